#pragma once

// Logins on the test server: a role that logs in over TCP with a password
// (scram-sha-256), a login prompt that answers from a script and remembers
// what it was asked, and a search for a password left in files.

#include "LoginPrompt.h"
#include "PgTestUtil.h"

#include <optional>
#include <string>
#include <vector>

namespace pgtest {

// A LOGIN role with a random password, dropped when the object goes. The
// password lives only in this object's memory and on the server.
class PasswordRole {
public:
    PasswordRole();
    ~PasswordRole();
    PasswordRole(const PasswordRole&) = delete;
    PasswordRole& operator=(const PasswordRole&) = delete;

    const std::string& name() const { return name_; }
    const std::string& password() const { return password_; }
    // Lets the role read and write the tables of `db`; drop `db` before the role.
    void grantAll(TempDatabase& db) const;

private:
    std::string name_;
    std::string password_;
};

// A login prompt that gives its answers in turn (nullopt: Cancel) and
// cancels when it has none left. Installed for its lifetime.
class ScriptedLogin final : public engine::LoginPrompt {
public:
    struct Answer {
        std::string user;
        std::string password;
    };
    explicit ScriptedLogin(std::vector<std::optional<Answer>> answers);
    ~ScriptedLogin() override;

    std::optional<engine::LoginAnswer> ask(const engine::LoginRequest& request) override;
    // What was asked, in order (the request's texts, without any answer).
    const std::vector<engine::LoginRequest>& requests() const { return requests_; }

private:
    std::vector<std::optional<Answer>> answers_;
    std::vector<engine::LoginRequest> requests_;
    engine::LoginPrompt* previous_;
};

// Every regular file below `dir` (recursively) whose bytes hold `secret`.
std::vector<std::string> filesHolding(const std::string& dir, const std::string& secret);

} // namespace pgtest
