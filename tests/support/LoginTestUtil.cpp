/*
 * Creates throwaway PostgreSQL roles, swaps the engine's login prompt for a scripted one, and
 * scans folders for files containing a given text. The role and the prompt are tied to object
 * lifetime: constructors put them in place, destructors undo it. A role must outlive the databases
 * it was granted rights on, since PostgreSQL refuses to drop a role that still holds privileges.
 */
#include "LoginTestUtil.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace pgtest {

PasswordRole::PasswordRole()
{
    // The process id separates test binaries running at once, and the counter separates roles
    // within one process.
    static std::atomic<int> counter{0};
    name_ = "clerk_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    password_ = randomSecret();
    RawPg admin("postgres");
    admin.exec("DROP ROLE IF EXISTS " + name_);
    // password_encryption is scram-sha-256 on the test server, so the role
    // is stored with a SCRAM verifier; pg_hba asks for scram over TCP.
    admin.exec("CREATE ROLE " + name_ + " LOGIN PASSWORD '" + password_ + "'");
}

PasswordRole::~PasswordRole()
{
    // Whoever made it drops the databases it was granted rights on first.
    try {
        RawPg admin("postgres");
        admin.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE usename = $1",
                   {engine::Value::text(name_)});
        admin.exec("DROP ROLE IF EXISTS " + name_);
    } catch (const std::exception& e) {
        // An exception leaving a destructor would end the process, so a failed cleanup is recorded
        // as a test failure instead.
        ADD_FAILURE() << e.what();
    }
}

void PasswordRole::grantAll(TempDatabase& db) const
{
    db.raw().exec("GRANT ALL ON SCHEMA public TO " + name_);
    db.raw().exec("GRANT ALL ON ALL TABLES IN SCHEMA public TO " + name_);
    db.raw().exec("GRANT ALL ON ALL SEQUENCES IN SCHEMA public TO " + name_);
}

// The prompt in force is remembered before this one replaces it, so nested objects must be
// destroyed in reverse order.
ScriptedLogin::ScriptedLogin(std::vector<std::optional<Answer>> answers)
    : answers_(std::move(answers)), previous_(engine::loginPrompt())
{
    engine::setLoginPrompt(this);
}

ScriptedLogin::~ScriptedLogin() { engine::setLoginPrompt(previous_); }

std::optional<engine::LoginAnswer> ScriptedLogin::ask(const engine::LoginRequest& request)
{
    requests_.push_back(request);
    // The request just stored gives the index: with two answers, the third call has i = 2 and
    // cancels.
    const size_t i = requests_.size() - 1;
    if (i >= answers_.size() || !answers_[i])
        return std::nullopt;
    engine::LoginAnswer a;
    a.user = answers_[i]->user;
    a.password = engine::Secret(answers_[i]->password.data(), answers_[i]->password.size());
    return a;
}

std::vector<std::string> filesHolding(const std::string& dir, const std::string& secret)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             dir, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(secret) != std::string::npos)
            out.push_back(it->path().string());
    }
    return out;
}

} // namespace pgtest
