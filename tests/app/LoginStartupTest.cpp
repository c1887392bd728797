// The login at start-up as a user meets it: the real program (its test build,
// whose boxes and login questions answer by themselves and print what they
// show) started as a child process against the test server, as a role whose
// password only the answers know. A right answer opens the window; a wrong
// one is asked again with the server's text; Cancel or three wrong answers
// end in the "Application Error" box and exit code 1. The password is in no
// output and no file afterwards.

#include "Connection.h"
#include "LoginTestUtil.h"
#include "PersonDatabase.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

enum class Reply { Right, Wrong, Cancel };

struct LoginCase {
    const char* name;
    std::vector<Reply> replies;
    bool starts;             // the window comes up, and the program ends with 0
    const char* errorText;   // the login error's text after "...alias \"Lab 2 v2\": "; "refused" for the server's
};
void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

size_t count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
}

class StartupLogin : public ::testing::TestWithParam<LoginCase> {
protected:
    void SetUp() override
    {
        PERSONS_REQUIRE_PG_SERVER();
        db_ = std::make_unique<pgtest::TempDatabase>();
        // The person table, made by its owner through the socket.
        const char* old = std::getenv("DBENGINE_CONFIG");
        const std::string oldConfig = old ? old : "";
        db_->useAlias(ownerDir_);
        admin::createPersonTableForAlias("Lab 2 v2");
        engine::Connection::closeAll();
        if (old)
            ::setenv("DBENGINE_CONFIG", oldConfig.c_str(), 1);
        else
            ::unsetenv("DBENGINE_CONFIG");
        role_ = std::make_unique<pgtest::PasswordRole>();
        role_->grantAll(*db_);
        config_ = dir_.file("aliases.ini");
        testutil::writeFile(config_, db_->tcpAliasSection("Lab 2 v2", role_->name()));
    }
    void TearDown() override
    {
        // The database first: the role's privileges on it go with it.
        db_.reset();
        role_.reset();
    }

    std::string refusedText() const
    {
        return "connection to server at \"127.0.0.1\", port " + pgtest::server()->port
            + " failed: FATAL:  password authentication failed for user \"" + role_->name() + "\"";
    }

    testutil::TempDir ownerDir_, dir_, home_;
    std::string config_;
    std::unique_ptr<pgtest::TempDatabase> db_;
    std::unique_ptr<pgtest::PasswordRole> role_;
};

TEST_P(StartupLogin, AnswersDecideWhetherTheWindowOpens)
{
    const LoginCase& c = GetParam();
    std::string answers;
    for (Reply r : c.replies) {
        if (r == Reply::Cancel)
            answers += "cancel\n";
        else
            answers += role_->name() + "\t" + (r == Reply::Wrong ? "wrong-" : "") + role_->password() + "\n";
    }
    const std::string answersFile = dir_.file("answers");
    // Readable by this user only, for the moment until the program has read
    // and removed it.
    testutil::writeFile(answersFile, "");
    ASSERT_EQ(::chmod(answersFile.c_str(), 0600), 0);
    testutil::writeFile(answersFile, answers);

    testutil::ProcessOptions opts;
    opts.env = {{"DBENGINE_CONFIG", config_},    {"QT_QPA_PLATFORM", "offscreen"},
                {"HOME", home_.path()},          {"XDG_CONFIG_HOME", std::nullopt},
                {"XDG_DATA_HOME", std::nullopt}, {"PGPASSFILE", std::nullopt},
                {"PGPASSWORD", std::nullopt},    {"PERSONS_AUTOANSWER_LOGINS", answersFile}};
    const auto r = testutil::runProcess({PERSONS_AUTOANSWER}, opts);

    // Asked before any window, once per answer used.
    const size_t asked = std::min(c.replies.size(), size_t(engine::kLoginAttempts));
    EXPECT_EQ(count(r.out, "LOGIN alias=[Lab 2 v2] user=[" + role_->name() + "] attempt="), asked) << r.describe();
    EXPECT_NE(r.out.find("LOGIN alias=[Lab 2 v2] user=[" + role_->name() + "] attempt=1 visible_windows=0\nerror=[]\n"),
              std::string::npos)
        << r.describe();
    for (size_t i = 1; i < asked; ++i)
        EXPECT_NE(r.out.find("attempt=" + std::to_string(i + 1) + " visible_windows=0\nerror=[" + refusedText() + "]\n"),
                  std::string::npos)
            << r.describe();
    if (c.starts) {
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_NE(r.out.find("STARTED visible_windows=1\n"), std::string::npos) << r.describe();
        EXPECT_EQ(r.out.find("BOX "), std::string::npos) << r.describe();
    } else {
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_EQ(r.out.find("STARTED"), std::string::npos) << r.describe();
        EXPECT_EQ(count(r.out, "BOX "), 1u) << r.describe();
        EXPECT_NE(r.out.find("BOX title=[Application Error] visible_windows=0\n"), std::string::npos) << r.describe();
        const std::string why = std::string(c.errorText) == "refused" ? refusedText() : c.errorText;
        EXPECT_NE(r.out.find("Login failed for alias \"Lab 2 v2\": " + why), std::string::npos) << r.describe();
    }

    // The answers file is gone as soon as the program has read it, and the
    // password is in nothing the program printed or left behind.
    EXPECT_FALSE(testutil::fileExists(answersFile));
    EXPECT_EQ(r.out.find(role_->password()), std::string::npos) << r.describe();
    EXPECT_EQ(r.err.find(role_->password()), std::string::npos) << r.describe();
    for (const auto* d : {&dir_, &home_})
        EXPECT_TRUE(pgtest::filesHolding(d->path(), role_->password()).empty()) << d->path();
    EXPECT_TRUE(pgtest::filesHolding(pgtest::server()->host, role_->password()).empty())
        << "the server's folder or log holds the password";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupLogin,
    ::testing::Values(LoginCase{"AnsweredRight", {Reply::Right}, true, ""},
                      LoginCase{"AnsweredWrongThenRight", {Reply::Wrong, Reply::Right}, true, ""},
                      LoginCase{"Cancelled", {Reply::Cancel}, false, "the login was cancelled"},
                      LoginCase{"CancelledAfterAWrongAnswer", {Reply::Wrong, Reply::Cancel}, false,
                                "the login was cancelled"},
                      LoginCase{"ThreeWrongAnswers", {Reply::Wrong, Reply::Wrong, Reply::Wrong, Reply::Right}, false,
                                "refused"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
