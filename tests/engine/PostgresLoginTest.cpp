// Logging in to a server that wants a password: the engine asks its login
// prompt only when libpq finds no password of its own, asks again after a
// refused one with the server's text, gives up after three answers or a
// Cancel, does not loop on a right password for a missing database, logs in
// from ~/.pgpass without a question, and makes a lost connection again
// without asking. The password never shows up in an error text or a file.

#include "Connection.h"
#include "postgres/PostgresConnection.h"

#include "EngineTestSupport.h"
#include "LoginTestUtil.h"

#include <chrono>
#include <thread>
#include <sys/stat.h>

using engine::Connection;
using engine::ErrorKind;
using engine::Value;
using enginetest::expectEngineError;
using enginetest::ScopedEnv;
using pgtest::ScriptedLogin;
using testutil::TempDir;

namespace {

// Each case runs twice: connecting when the connection is asked for, and
// started ahead as a data set starts it (Connection::startConnecting) and
// finished when it is asked for.
bool startedAhead = false;

std::shared_ptr<Connection> openAlias()
{
    if (startedAhead)
        Connection::startConnecting("Lab 2 v2");
    return Connection::forAlias("Lab 2 v2");
}

class Login : public enginetest::FreshConnections, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        PERSONS_REQUIRE_PG_SERVER();
        FreshConnections::SetUp();
        startedAhead = GetParam();
        db_ = std::make_unique<pgtest::TempDatabase>();
        role_ = std::make_unique<pgtest::PasswordRole>();
        // No password that libpq could find by itself: an empty home, no
        // password file, no password in the environment.
        env_.set("HOME", home_.path());
        env_.set("PGPASSFILE", std::nullopt);
        env_.set("PGPASSWORD", std::nullopt);
        env_.set("PGUSER", std::nullopt);
        useAlias();
    }
    void TearDown() override
    {
        FreshConnections::TearDown();
        // No file the engine could have written holds the password.
        if (role_) {
            for (const auto* dir : {&home_, &config_})
                EXPECT_TRUE(pgtest::filesHolding(dir->path(), role_->password()).empty()) << dir->path();
            if (const auto srv = pgtest::server()) {
                EXPECT_TRUE(pgtest::filesHolding(srv->host, role_->password()).empty())
                    << "the server's folder or log holds the password";
            }
        }
        db_.reset();
        role_.reset();
    }
    void useAlias(const std::string& dbname = {})
    {
        std::string section = db_->tcpAliasSection("Lab 2 v2", role_->name());
        if (!dbname.empty())
            section.replace(section.find("dbname = " + db_->name()), 9 + db_->name().size(), "dbname = " + dbname);
        testutil::writeAliasConfig(config_, section);
    }
    std::string currentUser(const std::shared_ptr<Connection>& c)
    {
        auto s = c->prepare("SELECT current_user");
        EXPECT_TRUE(s->step());
        const std::string u = s->column(0).bytes();
        s->reset();
        return u;
    }
    // Checks that an error's text does not hold the password.
    template<class F>
    void expectLoginError(F&& f, ErrorKind kind, const std::string& text)
    {
        const auto e = testutil::thrown<engine::EDBEngineError>(std::forward<F>(f));
        ASSERT_TRUE(e);
        EXPECT_EQ(enginetest::kindName(e->kind()), enginetest::kindName(kind)) << e->what();
        EXPECT_EQ(std::string(e->what()), text);
        EXPECT_EQ(std::string(e->what()).find(role_->password()), std::string::npos);
    }
    ScriptedLogin::Answer right() const { return {role_->name(), role_->password()}; }
    ScriptedLogin::Answer wrong() const { return {role_->name(), "not-" + role_->password()}; }
    std::string refusedText() const
    {
        const auto srv = pgtest::server();
        return "connection to server at \"127.0.0.1\", port " + srv->port
            + " failed: FATAL:  password authentication failed for user \"" + role_->name() + "\"";
    }

    TempDir home_, config_;
    ScopedEnv env_;
    std::unique_ptr<pgtest::TempDatabase> db_;
    std::unique_ptr<pgtest::PasswordRole> role_;
};

TEST_P(Login, ARightAnswerLogsInAtTheFirstQuestion)
{
    ScriptedLogin prompt({right()});
    auto c = openAlias();
    EXPECT_EQ(currentUser(c), role_->name());
    ASSERT_EQ(prompt.requests().size(), 1u);
    const auto& r = prompt.requests()[0];
    EXPECT_EQ(r.alias, "Lab 2 v2");
    EXPECT_EQ(r.user, role_->name());  // from the alias
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.attempt, 1);
    EXPECT_EQ(r.server, "127.0.0.1:" + pgtest::server()->port + "/" + db_->name());
    EXPECT_EQ(r.hint, "");
}

TEST_P(Login, TheUserNameIsLibpqsDefaultWhenTheAliasHasNoneAndTheAnswerCanChangeIt)
{
    std::string section = db_->tcpAliasSection("Lab 2 v2", role_->name());
    section.erase(section.find("user = "), ("user = " + role_->name() + "\n").size());
    testutil::writeAliasConfig(config_, section);
    env_.set("PGUSER", "someone_else");
    ScriptedLogin prompt({right()});
    auto c = openAlias();
    EXPECT_EQ(currentUser(c), role_->name());
    ASSERT_EQ(prompt.requests().size(), 1u);
    EXPECT_EQ(prompt.requests()[0].user, "someone_else");
}

TEST_P(Login, AWrongAnswerAsksAgainWithTheServersMessage)
{
    ScriptedLogin prompt({wrong(), right()});
    auto c = openAlias();
    EXPECT_EQ(currentUser(c), role_->name());
    ASSERT_EQ(prompt.requests().size(), 2u);
    EXPECT_EQ(prompt.requests()[0].error, "");
    EXPECT_EQ(prompt.requests()[1].error, refusedText());
    EXPECT_EQ(prompt.requests()[1].attempt, 2);
    EXPECT_EQ(prompt.requests()[1].user, role_->name());
}

TEST_P(Login, ThreeWrongAnswersGiveTheLoginErrorWithoutAFourthQuestion)
{
    ScriptedLogin prompt({wrong(), wrong(), wrong(), right()});
    expectLoginError([] { openAlias(); }, ErrorKind::Login,
                     "Login failed for alias \"Lab 2 v2\": " + refusedText());
    ASSERT_EQ(prompt.requests().size(), size_t(engine::kLoginAttempts));
    EXPECT_EQ(prompt.requests()[2].attempt, 3);
    EXPECT_EQ(prompt.requests()[2].error, refusedText());
}

TEST_P(Login, CancelGivesTheLoginErrorAndNoConnection)
{
    ScriptedLogin prompt({std::nullopt});
    expectLoginError([] { openAlias(); }, ErrorKind::Login,
                     "Login failed for alias \"Lab 2 v2\": the login was cancelled");
    EXPECT_EQ(prompt.requests().size(), 1u);
    // The next data set to open asks again.
    ScriptedLogin again({right()});
    auto c = openAlias();
    EXPECT_EQ(currentUser(c), role_->name());
    EXPECT_EQ(again.requests().size(), 1u);
}

TEST_P(Login, AnEmptyPasswordAsksAgainSayingNoneWasGiven)
{
    ScriptedLogin prompt({ScriptedLogin::Answer{role_->name(), ""}, right()});
    auto c = openAlias();
    ASSERT_EQ(prompt.requests().size(), 2u);
    EXPECT_NE(prompt.requests()[1].error.find("no password supplied"), std::string::npos)
        << prompt.requests()[1].error;
}

TEST_P(Login, ARightPasswordForAMissingDatabaseIsItsOwnErrorWithoutAnotherQuestion)
{
    useAlias("no_such_db_here");
    ScriptedLogin prompt({right(), right()});
    const auto srv = pgtest::server();
    expectLoginError([] { openAlias(); }, ErrorKind::DatabaseMissing,
                     "Database not found for alias \"Lab 2 v2\": connection to server at \"127.0.0.1\", port "
                         + srv->port + " failed: FATAL:  database \"no_such_db_here\" does not exist");
    EXPECT_EQ(prompt.requests().size(), 1u);
}

TEST_P(Login, WithoutAPromptTheServersQuestionIsTheLoginError)
{
    ASSERT_EQ(engine::loginPrompt(), nullptr);
    expectLoginError([] { openAlias(); }, ErrorKind::Login,
                     "Login failed for alias \"Lab 2 v2\": the server asks for a password");
}

TEST_P(Login, APasswordFileOfModeSixHundredLogsInWithoutAQuestion)
{
    const auto srv = pgtest::server();
    const std::string pgpass = home_.file(".pgpass");
    testutil::writeFile(pgpass, "127.0.0.1:" + srv->port + ":*:" + role_->name() + ":" + role_->password() + "\n");
    ASSERT_EQ(::chmod(pgpass.c_str(), 0600), 0);
    ScriptedLogin prompt({});
    auto c = openAlias();
    EXPECT_EQ(currentUser(c), role_->name());
    EXPECT_TRUE(prompt.requests().empty());
    Connection::closeAll();
    // The file is the user's own: the test removes it before the check that
    // nothing else holds the password.
    ::unlink(pgpass.c_str());
}

// libpq ignores a ~/.pgpass that others may read and says so only on
// standard error; the question says it, naming the file and the mode it needs.
TEST_P(Login, APasswordFileOthersMayReadIsNamedInTheQuestion)
{
    const auto srv = pgtest::server();
    const std::string pgpass = home_.file(".pgpass");
    testutil::writeFile(pgpass, "127.0.0.1:" + srv->port + ":*:" + role_->name() + ":" + role_->password() + "\n");
    ASSERT_EQ(::chmod(pgpass.c_str(), 0644), 0);
    const std::string hint = "The password file " + pgpass
        + " was not read: its mode is 0644, and it is read only with mode 0600 (chmod 600 " + pgpass + ")";
    {
        ScriptedLogin prompt({right()});
        auto c = openAlias();
        EXPECT_EQ(currentUser(c), role_->name());
        ASSERT_EQ(prompt.requests().size(), 1u);
        EXPECT_EQ(prompt.requests()[0].hint, hint);
        Connection::closeAll();
    }
    expectLoginError([] { openAlias(); }, ErrorKind::Login,
                     "Login failed for alias \"Lab 2 v2\": the server asks for a password. " + hint);
    ::unlink(pgpass.c_str());
}

TEST_P(Login, AWrongPasswordInThePasswordFileAsksWithTheServersMessage)
{
    const auto srv = pgtest::server();
    const std::string pgpass = home_.file("pgpass");
    testutil::writeFile(pgpass, "127.0.0.1:" + srv->port + ":*:" + role_->name() + ":outdated\n");
    ASSERT_EQ(::chmod(pgpass.c_str(), 0600), 0);
    env_.set("PGPASSFILE", pgpass);
    ScriptedLogin prompt({right()});
    auto c = openAlias();
    EXPECT_EQ(currentUser(c), role_->name());
    ASSERT_EQ(prompt.requests().size(), 1u);
    EXPECT_EQ(prompt.requests()[0].error, refusedText() + "; password retrieved from file \"" + pgpass + "\"");
}

TEST_P(Login, ALostConnectionIsMadeAgainWithoutAQuestion)
{
    ScriptedLogin prompt({right()});
    auto c = std::dynamic_pointer_cast<engine::PostgresConnection>(openAlias());
    ASSERT_TRUE(c);
    auto who = c->prepare("SELECT current_user");
    const auto generation = c->generation();
    const int pid = c->backendPid();
    db_->raw().exec("SELECT pg_terminate_backend($1)", {Value::integer(pid)});
    for (int i = 0; i < 250; ++i) {
        if (db_->raw().value("SELECT count(*) FROM pg_stat_activity WHERE pid = $1", {Value::integer(pid)}) == "0")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The next action finds the session gone and logs in again with the
    // password the prompt gave, asking nothing.
    ASSERT_TRUE(who->step());
    EXPECT_EQ(who->column(0), Value::text(role_->name()));
    who->reset();
    EXPECT_EQ(c->generation(), generation + 1);
    EXPECT_EQ(prompt.requests().size(), 1u);
}

TEST_P(Login, AReconnectThatCanNoLongerLogInIsAnErrorWithoutAQuestion)
{
    ScriptedLogin prompt({right(), right()});
    auto c = std::dynamic_pointer_cast<engine::PostgresConnection>(openAlias());
    ASSERT_TRUE(c);
    auto one = c->prepare("SELECT 1");
    // The password changes on the server while the program runs.
    pgtest::RawPg admin("postgres");
    admin.exec("ALTER ROLE " + role_->name() + " PASSWORD '" + pgtest::randomSecret() + "'");
    admin.exec("SELECT pg_terminate_backend($1)", {Value::integer(c->backendPid())});
    EXPECT_THROW(one->step(), engine::EDBEngineError);
    one->reset();
    expectLoginError([&] { one->step(); }, ErrorKind::ConnectionLost,
                     "The connection to the database server was lost (" + refusedText()
                         + "); it could not be made again");
    one->reset();
    EXPECT_EQ(prompt.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(EachWayOfConnecting, Login, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StartedAhead" : "WhenAsked"; });

} // namespace
