#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace engine {

// A password held only as long as it is needed. Its bytes live in a buffer
// of its own, which is overwritten when the secret is cleared, moved from or
// destroyed: no copy lingers in freed memory, in the object it was moved out
// of, or in the string it was made from. It is never printed; there is no
// conversion to text but data().
class Secret {
public:
    Secret() = default;
    // Takes the bytes of `text` and overwrites them there (its whole buffer),
    // leaving it empty.
    explicit Secret(std::string&& text);
    // Copies `size` bytes from `bytes`; the caller wipes its own.
    Secret(const char* bytes, size_t size);
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    // The buffer itself changes hands: the bytes are not copied.
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    ~Secret();

    // NUL-terminated; "" when empty.
    const char* data() const { return bytes_ ? bytes_ : ""; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Overwrites the bytes; the buffer stays the secret's until it is destroyed.
    void clear() noexcept;

private:
    void release() noexcept;

    char* bytes_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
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
