#pragma once

#include <optional>
#include <string>

namespace engine {

// A password held only as long as it is needed: its bytes are overwritten
// when it is destroyed or cleared, so that a copy does not linger in freed
// memory. It is never printed; there is no conversion to text but data().
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string text) : text_(std::move(text)) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { clear(); }

    const char* data() const { return text_.c_str(); }
    bool empty() const { return text_.empty(); }
    void clear() noexcept;

private:
    std::string text_;
};

// What a driver asks when the server wants a password that it could not find
// in the user's own files (~/.pgpass, a passfile). The engine knows no
// windows: the application gives it a prompt, a test an answering one.
struct LoginRequest {
    std::string alias;   // "Lab 2 v2"
    std::string user;    // from the alias, else the client library's default
    // Empty on the first question; after a refused login, the server's own
    // message, shown with the next question.
    std::string error;
    int attempt = 1;     // 1, 2, 3
    // Where the login goes, for the person asked: "db.example.org:5432/persons".
    std::string server;
    // Why a password the user keeps for the server was not used, when that
    // can be told: a ~/.pgpass that libpq ignored for its permissions.
    std::string hint;
};

struct LoginAnswer {
    std::string user;
    Secret password;
};

class LoginPrompt {
public:
    virtual ~LoginPrompt();
    // The user's answer, or nullopt when the user cancelled.
    virtual std::optional<LoginAnswer> ask(const LoginRequest& request) = 0;
};

// How many times a driver asks before it gives up with the login error.
inline constexpr int kLoginAttempts = 3;

// The prompt drivers use; null (the default) means nobody can be asked, and a
// login that needs a password fails with the engine's login error.
LoginPrompt* loginPrompt();
// Installs a prompt (not owned); null removes it.
void setLoginPrompt(LoginPrompt* prompt);

} // namespace engine
