// The postgres driver on a real server (the one ./test starts): the alias's
// keys, the login and connection errors, values through prepared statements,
// every error kind the server's SQLSTATEs map to, lost connections and the
// reconnect, and how table names are resolved. The dialect's parameter
// parser and the choice of encryption need no server.

#include "Config.h"
#include "Connection.h"
#include "postgres/PostgresConnection.h"
#include "SqlParams.h"

#include "EngineTestSupport.h"
#include "PgPair.h"
#include "PgTestUtil.h"

#include <libpq-fe.h>

#include <chrono>
#include <clocale>
#include <thread>

using engine::Connection;
using engine::ErrorKind;
using engine::Value;
using enginetest::expectEngineError;
using enginetest::ScopedEnv;
using testutil::TempDir;

namespace {

// ---- the alias's keys ---------------------------------------------------------

std::string keyword(const engine::PostgresParams& p, const std::string& key)
{
    // The pairs are searched in order and the first match is returned, so a keyword passed twice
    // would show its earlier value.
    for (const auto& [k, v] : p.keywords)
        if (k == key)
            return v;
    // A marker instead of an empty string, so that a test can tell a key that was not passed to
    // libpq from one passed with an empty value.
    return "(unset)";
}

// Runs an alias text through the same two stages for every alias test: parsing, then turning the
// first alias into parameters. The text is given directly, with a made-up path that error texts
// quote as "/cfg/aliases.ini:<line>:". An error from either stage leaves through here, so the
// tests wrap the whole call.
engine::PostgresParams paramsOf(const std::string& text)
{
    const auto cfg = engine::Config::parse(text, "/cfg/aliases.ini");
    return engine::PostgresParams::fromAlias(cfg.aliases().at(0), cfg.path());
}

TEST(PostgresAlias, PasswordKeyIsRefusedNamingTheLineAndNeverTheValue)
{
    const auto e = testutil::thrown<engine::EDBEngineError>([] {
        // Line numbers count from the section header and include comments: header 1, driver 2,
        // host 3, comment 4, Password 5, hence the ":5:" expected below. The capital P also shows
        // that the key is recognised in another case.
        paramsOf("[Lab 2 v2]\ndriver = postgres\nhost = db.example.org\n; the clerk's\nPassword = Tajna-42\n");
    });
    // An ASSERT, because the lines after it dereference `e`, which is empty when nothing was
    // thrown.
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::ConfigMalformed);
    EXPECT_EQ(std::string(e->what()),
              "/cfg/aliases.ini:5: a password does not belong in the alias file; put it in "
              "~/.pgpass (or the file that passfile names), or let the program ask for it");
    // The exact comparison above already implies this. It is kept as a rule of its own, so that it
    // still holds when somebody rewords the message and its expected text together.
    EXPECT_EQ(std::string(e->what()).find("Tajna-42"), std::string::npos);
}

TEST(PostgresAlias, UnknownKeyAndBadBusyTimeoutNameTheirLine)
{
    // The message lists the keys the driver knows, in order, so adding or renaming a key in the
    // driver means changing this expected text too.
    expectEngineError([] { paramsOf("[A]\ndriver = postgres\nhost = h\ndatabase = persons\n"); },
                      ErrorKind::ConfigMalformed,
                      "/cfg/aliases.ini:4: unknown key \"database\" in alias \"A\" (the postgres driver knows driver, "
                      "host, port, dbname, user, service, sslmode, sslrootcert, connect_timeout, keepalives, "
                      "keepalives_idle, tcp_user_timeout, application_name, passfile, target_session_attrs, busy_timeout, "
                      "answer_timeout, changed_rows, password)");
    expectEngineError([] { paramsOf("[A]\ndriver = postgres\n\nbusy_timeout = 2s\n"); }, ErrorKind::ConfigMalformed,
                      "/cfg/aliases.ini:4: busy_timeout must be a number of milliseconds from 0 to 2147483647, not \"2s\"");
}

// Every value libpq would misread, take for "no limit" or refuse only at the
// connect is refused when the file is read, naming its line.
struct BadValueCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // nothing but letters, digits and underscores, as googletest demands.
    const char* name;
    const char* lines;  // after "[A]\ndriver = postgres\n", so the first is line 3
    int line;
    // The message after the "path:line: " prefix, which the test itself puts in front.
    const char* why;
};

class PostgresAliasValue : public ::testing::TestWithParam<BadValueCase> {};

TEST_P(PostgresAliasValue, IsRefusedNamingItsLine)
{
    const auto& c = GetParam();
    expectEngineError([&] { paramsOf(std::string("[A]\ndriver = postgres\n") + c.lines); },
                      ErrorKind::ConfigMalformed, "/cfg/aliases.ini:" + std::to_string(c.line) + ": " + c.why);
}

// Besides single bad values, the cases cover lists. "5432," splits into "5432" and an empty entry,
// and the empty one is what the message quotes. Port counts are checked against host counts: 3
// ports for 2 hosts are refused, and an alias with no host counts as 1 host, so 2 ports are too
// many there.
INSTANTIATE_TEST_SUITE_P(
    EachKey, PostgresAliasValue,
    ::testing::Values(
        BadValueCase{"PortTooLarge", "host = h\nport = 70000\n", 4,
                     "port must be a port number from 1 to 65535 (one for each host, separated by commas), not "
                     "\"70000\""},
        BadValueCase{"PortNotANumber", "port = abc\n", 3,
                     "port must be a port number from 1 to 65535 (one for each host, separated by commas), not \"abc\""},
        BadValueCase{"PortZero", "port = 0\n", 3,
                     "port must be a port number from 1 to 65535 (one for each host, separated by commas), not \"0\""},
        BadValueCase{"PortListEntry", "host = a,b\nport = 5432,\n", 4,
                     "port must be a port number from 1 to 65535 (one for each host, separated by commas), not \"\""},
        BadValueCase{"MorePortsThanHosts", "host = a,b\nport = 1,2,3\n", 4,
                     "port names 3 ports for 2 hosts: give one port for all hosts, or one for each"},
        BadValueCase{"PortsWithoutHosts", "port = 1,2\nsslmode = disable\n", 3,
                     "port names 2 ports for 1 host: give one port for all hosts, or one for each"},
        BadValueCase{"ConnectTimeoutZero", "connect_timeout = 0\n", 3,
                     "connect_timeout must be a number of seconds from 2 to 2147483647, not \"0\""},
        BadValueCase{"ConnectTimeoutNegative", "connect_timeout = -5\n", 3,
                     "connect_timeout must be a number of seconds from 2 to 2147483647, not \"-5\""},
        BadValueCase{"ConnectTimeoutOne", "connect_timeout = 1\n", 3,
                     "connect_timeout must be a number of seconds from 2 to 2147483647, not \"1\""},
        BadValueCase{"ConnectTimeoutText", "host = h\n\nconnect_timeout = abc\n", 5,
                     "connect_timeout must be a number of seconds from 2 to 2147483647, not \"abc\""},
        BadValueCase{"AnswerTimeoutZero", "answer_timeout = 0\n", 3,
                     "answer_timeout must be a number of seconds from 1 to 86400, not \"0\""},
        BadValueCase{"AnswerTimeoutUnit", "answer_timeout = 30s\n", 3,
                     "answer_timeout must be a number of seconds from 1 to 86400, not \"30s\""},
        BadValueCase{"SslMode", "sslmode = sometimes\n", 3,
                     "sslmode must be one of disable, allow, prefer, require, verify-ca, verify-full, not \"sometimes\""},
        BadValueCase{"TargetSessionAttrs", "target_session_attrs = master\n", 3,
                     "target_session_attrs must be one of any, read-write, read-only, primary, standby, "
                     "prefer-standby, not \"master\""},
        BadValueCase{"Keepalives", "keepalives = yes\n", 3, "keepalives must be one of 0, 1, not \"yes\""},
        BadValueCase{"TcpUserTimeout", "tcp_user_timeout = -1\n", 3,
                     "tcp_user_timeout must be a whole number from 0 to 2147483647, not \"-1\""}),
    [](const ::testing::TestParamInfo<BadValueCase>& i) { return std::string(i.param.name); });

TEST(PostgresAlias, HostAndPortListsAndTheirSessionKind)
{
    ScopedEnv env;
    // The variable is removed so that a value in the environment of whoever runs the tests cannot
    // take the place of the default checked here.
    env.set("PGTARGETSESSIONATTRS", std::nullopt);
    // Several servers: the one that takes writes.
    auto p = paramsOf("[A]\ndriver = postgres\nhost = 127.0.0.1,127.0.0.2\nport = 5432,5433\n");
    EXPECT_EQ(keyword(p, "host"), "127.0.0.1,127.0.0.2");
    EXPECT_EQ(keyword(p, "port"), "5432,5433");
    // The alias names two hosts and no session kind, so the driver adds this keyword itself. With
    // an explicit target_session_attrs, as in the next alias, the alias's value stands.
    EXPECT_EQ(keyword(p, "target_session_attrs"), "read-write");
    EXPECT_EQ(p.answerTimeoutSeconds, 30);
    // One port for two hosts is accepted and holds for both; a list of ports has to match the
    // number of hosts.
    p = paramsOf("[A]\ndriver = postgres\nhost = a,b\nport = 5432\ntarget_session_attrs = prefer-standby\n"
                 "answer_timeout = 5\n");
    EXPECT_EQ(keyword(p, "target_session_attrs"), "prefer-standby");
    // answer_timeout belongs to the engine. libpq refuses connection keywords it does not know, so
    // the value must stay out of the keyword list and travel in the field of its own checked next.
    EXPECT_EQ(keyword(p, "answer_timeout"), "(unset)");
    EXPECT_EQ(p.answerTimeoutSeconds, 5);
    // One server: libpq's own default.
    EXPECT_EQ(keyword(paramsOf("[A]\ndriver = postgres\nhost = a\n"), "target_session_attrs"), "(unset)");
}

TEST(PostgresAlias, ConnectTimeoutDefaultsToTenSecondsAndTheBusyTimeoutIsTheEngines)
{
    ScopedEnv env;
    // Without this, a PGCONNECT_TIMEOUT set outside the test would keep the default of 10 from
    // being added.
    env.set("PGCONNECT_TIMEOUT", std::nullopt);
    auto p = paramsOf("[A]\ndriver = postgres\nhost = /run/postgresql\n");
    EXPECT_EQ(keyword(p, "connect_timeout"), "10");
    // As with answer_timeout, this key is not a libpq keyword. It is kept in busyTimeoutMs, in
    // milliseconds, with 2000 when the alias does not give it.
    EXPECT_EQ(keyword(p, "busy_timeout"), "(unset)");
    EXPECT_EQ(p.busyTimeoutMs, 2000);
    p = paramsOf("[A]\ndriver = postgres\nconnect_timeout = 3\nbusy_timeout = 150\n");
    EXPECT_EQ(keyword(p, "connect_timeout"), "3");
    EXPECT_EQ(p.busyTimeoutMs, 150);
    // With a usable limit in the environment the driver passes no keyword, because an explicit one
    // would override the variable. The order is therefore: the alias's key, then a positive
    // PGCONNECT_TIMEOUT, then 10 seconds.
    env.set("PGCONNECT_TIMEOUT", "4");
    EXPECT_EQ(keyword(paramsOf("[A]\ndriver = postgres\n"), "connect_timeout"), "(unset)");
    // libpq reads 0 or less as no limit at all.
    env.set("PGCONNECT_TIMEOUT", "0");
    EXPECT_EQ(keyword(paramsOf("[A]\ndriver = postgres\n"), "connect_timeout"), "10");
}

struct SslCase {
    const char* name;
    std::string lines;       // after [A] and driver
    bool rootCert;           // ~/.postgresql/root.crt exists
    std::string pgsslmode;   // PGSSLMODE, or empty
    std::string expected;    // the sslmode passed to libpq, or "(unset)"
};
// googletest finds this overload through the parameter's namespace and prints the name with a
// failing case. Without it the struct would be shown as raw bytes, which say nothing about the
// case.
void PrintTo(const SslCase& c, std::ostream* os) { *os << c.name; }

class PostgresSslMode : public ::testing::TestWithParam<SslCase> {};

TEST_P(PostgresSslMode, IsChosenForRemoteTcpHostsOnly)
{
    const auto& c = GetParam();
    // Declared before `env`, so it is destroyed after it: HOME has its old value again before the
    // temporary folder object goes.
    TempDir home;
    ScopedEnv env;
    // These variables can all change the choice of encryption. HOME leads to
    // ~/.postgresql/root.crt, PGSSLROOTCERT names another certificate, and PGHOST would supply a
    // host to the case that gives none. Pointing HOME at an empty folder and removing the others
    // leaves the case's own fields to decide.
    env.set("HOME", home.path());
    env.set("PGSSLROOTCERT", std::nullopt);
    env.set("PGHOST", std::nullopt);
    // An empty field means that the variable is removed, not that it is set to an empty string.
    env.set("PGSSLMODE", c.pgsslmode.empty() ? std::nullopt : std::optional<std::string>(c.pgsslmode));
    if (c.rootCert) {
        ASSERT_EQ(::mkdir(home.file(".postgresql").c_str(), 0700), 0);
        // The content is no certificate. The choice of mode depends on the file being there, and
        // no connection is made that would read it.
        testutil::writeFile(home.file(".postgresql/root.crt"), "not checked here\n");
    }
    EXPECT_EQ(keyword(paramsOf("[A]\ndriver = postgres\n" + c.lines), "sslmode"), c.expected);
}

// The cases fix an order of precedence. An sslmode in the alias wins; otherwise PGSSLMODE is left
// to libpq; otherwise a remote host gets "require", or "verify-full" when a root certificate is at
// hand. Loopback addresses, socket folders and a missing host add no keyword. One remote entry in
// a host list is enough to count as remote.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostgresSslMode,
    ::testing::Values(SslCase{"RemoteHost", "host = db.example.org\n", false, "", "require"},
                      SslCase{"RemoteHostWithRootCertificate", "host = db.example.org\n", true, "", "verify-full"},
                      SslCase{"RemoteAddress", "host = 10.1.2.3\n", false, "", "require"},
                      SslCase{"Localhost", "host = localhost\n", false, "", "(unset)"},
                      SslCase{"LoopbackNet", "host = 127.8.0.1\n", false, "", "(unset)"},
                      SslCase{"LoopbackV6", "host = ::1\n", false, "", "(unset)"},
                      SslCase{"SocketFolder", "host = /run/postgresql\n", false, "", "(unset)"},
                      SslCase{"NoHost", "dbname = persons\n", false, "", "(unset)"},
                      SslCase{"HostListWithARemoteOne", "host = localhost,db.example.org\n", false, "", "require"},
                      SslCase{"AliasSaysDisable", "host = db.example.org\nsslmode = disable\n", false, "", "disable"},
                      SslCase{"AliasSaysPrefer", "host = db.example.org\nsslmode = prefer\n", false, "", "prefer"},
                      SslCase{"EnvironmentDecides", "host = db.example.org\n", false, "prefer", "(unset)"},
                      SslCase{"RootCertificateOfTheAlias", "host = db.example.org\nsslrootcert = /etc/hostname\n",
                              false, "", "verify-full"}));

// ---- on the server -----------------------------------------------------------

class OnServer : public enginetest::FreshConnections {
protected:
    void SetUp() override
    {
        // Comes before anything that needs the server, the creation of the database included.
        PERSONS_REQUIRE_PG_SERVER();
        FreshConnections::SetUp();
        // Each test gets a database of its own, so tables named t or v in different tests do not
        // meet.
        db_ = std::make_unique<pgtest::TempDatabase>();
    }
    void TearDown() override
    {
        // The engine's connections are closed before the database object goes, since PostgreSQL
        // refuses a plain DROP DATABASE while sessions are connected to it. When no database was
        // made, the reset below does nothing.
        FreshConnections::TearDown();
        db_.reset();
    }
    // Writes an alias for the test's database, with `extra` as further alias lines, and opens it
    // by name as callers of the engine do. Lines in `extra` need their own line ends, as in
    // "busy_timeout = 200\n".
    std::shared_ptr<engine::PostgresConnection> open(const std::string& extra = {})
    {
        db_->useAlias(dir_, "Lab 2 v2", extra);
        // The cast gives tests access to the driver's own class, for instance to backendPid(). The
        // check below is an EXPECT because googletest's ASSERT macros return without a value and
        // cannot stand in a function that returns one.
        auto c = std::dynamic_pointer_cast<engine::PostgresConnection>(Connection::forAlias("Lab 2 v2"));
        EXPECT_TRUE(c);
        return c;
    }

    TempDir dir_;
    // Belongs to the fixture, so variables changed by a test stay changed through TearDown and are
    // put back when the fixture object is destroyed.
    ScopedEnv env_;
    std::unique_ptr<pgtest::TempDatabase> db_;
};

TEST_F(OnServer, ValuesGoThroughPreparedStatementsUnchanged)
{
    auto c = open();
    c->exec("CREATE TABLE v (k bigint PRIMARY KEY, i bigint, f double precision, t text, b bytea, n text)");
    // The server knows parameters as $1, $2 and so on, so the text with :names is rewritten before
    // it is prepared. Numbers follow the order of the names: :k is 1 and :n is 6.
    auto ins = c->prepare(c->parseParameters("INSERT INTO v VALUES (:k, :i, :f, :t, :b, :n)").text);
    ASSERT_EQ(ins->parameterCount(), 6);
    ins->bind(1, Value::integer(1));
    // This is -(2^53 + 1), which a double cannot hold. Had the value passed through one on the
    // way, it would come back as -9007199254740992.
    ins->bind(2, Value::integer(-9007199254740993));
    // 0.1 has no exact binary form, so it comes back equal only if enough digits, or the bits
    // themselves, travel both ways.
    ins->bind(3, Value::real(0.1));
    ins->bind(4, Value::text("Иванов 'x' sslmode=disable"));
    // The length 3 is given because the bytes start with a zero, where a plain C string would end.
    // Zero and 0xff are also bytes that the server would refuse in text.
    ins->bind(5, Value::blob(std::string("\0\x01\xff", 3)));
    ins->bind(6, Value::null());
    // step() tells whether a row is there. An INSERT without RETURNING gives none, so false is the
    // sign of success here; a failure would throw.
    EXPECT_FALSE(ins->step());
    ins->reset();
    EXPECT_EQ(c->changes(), 1);

    auto sel = c->prepare("SELECT i, f, t, b, n FROM v WHERE k = $1");
    sel->bind(1, Value::integer(1));
    ASSERT_TRUE(sel->step());
    EXPECT_EQ(sel->column(0), Value::integer(-9007199254740993));
    EXPECT_EQ(sel->column(1), Value::real(0.1));
    EXPECT_EQ(sel->column(2), Value::text("Иванов 'x' sslmode=disable"));
    EXPECT_EQ(sel->column(3), Value::blob(std::string("\0\x01\xff", 3)));
    EXPECT_TRUE(sel->column(4).isNull());
    EXPECT_EQ(sel->columnName(0), "i");
    // The type comes from the result itself and carries the SQL name of the table's column type.
    EXPECT_EQ(sel->columnDeclType(0), "bigint");
    EXPECT_FALSE(sel->step());
    sel->reset();
    // A statement runs again with new values.
    sel->bind(1, Value::integer(2));
    // No row has k = 2. A statement that still held the first value would find the row with k = 1
    // and return true.
    EXPECT_FALSE(sel->step());
    sel->reset();
}

// The application runs in the user's locale, whose decimal separator may be a
// comma; what goes to the server and comes back must not depend on it.
TEST_F(OnServer, RealsTravelTheSameUnderALocaleWithADecimalComma)
{
    // Copied into a string, because a later setlocale call may overwrite the text its result
    // points to.
    const std::string was = std::setlocale(LC_NUMERIC, nullptr);
    // setlocale returns null and changes nothing when a locale is not installed, so the second
    // name is tried next and a skipped test leaves the locale as it was.
    if (!std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma here";
    // The locale belongs to the whole process. Restoring it in a destructor also covers an ASSERT
    // that leaves the test early; otherwise later tests would run with the decimal comma.
    struct Restore {
        std::string locale;
        ~Restore() { std::setlocale(LC_NUMERIC, locale.c_str()); }
    } restore{was};
    auto c = open();
    c->exec("CREATE TABLE r (k bigint PRIMARY KEY, f double precision)");
    auto ins = c->prepare(c->parseParameters("INSERT INTO r VALUES (:k, :f)").text);
    ins->bind(1, Value::integer(1));
    // 2.25 is exact in binary, so a difference can come from the separator but not from rounding.
    ins->bind(2, Value::real(2.25));
    EXPECT_FALSE(ins->step());
    ins->reset();
    // The second column is turned into text by the server and so shows what the server stored.
    // Comparing the number alone could miss two conversions that are wrong in opposite ways.
    auto sel = c->prepare("SELECT f, f::text FROM r WHERE k = 1");
    ASSERT_TRUE(sel->step());
    EXPECT_EQ(sel->column(0), Value::real(2.25));
    EXPECT_EQ(sel->column(1), Value::text("2.25"));
    sel->reset();
}

// An update object keeps its prepared statements after the data sets let the
// connection go; dropping them then must not touch the closed connection.
TEST_F(OnServer, AStatementMayOutliveItsConnection)
{
    auto c = open();
    auto s = c->prepare("SELECT 1");
    // Drops the test's own reference; closeAll then closes the engine's shared connections. The
    // statement is now the one object left from that session.
    c.reset();
    engine::Connection::closeAll();
    EXPECT_THROW(s->step(), engine::EDBEngineError);
    // Destroyed here explicitly, so that clean-up after the close is part of what the test runs.
    s.reset();
}

// A statement's text of any length is cut where an error quotes it.
TEST_F(OnServer, ErrorsOfAStatementQuoteItsTextCut)
{
    // The text starts with 18 characters and grows by 4 until it reaches 300: after 71 rounds it
    // has 302. It stays valid SQL with one parameter, and being plain ASCII its first 80 bytes are
    // also its first 80 characters.
    std::string sql = "SELECT $1::integer";
    while (sql.size() < 300)
        sql += " + 0";
    const std::string shown = sql.substr(0, 80) + "…";
    auto c = open();
    auto s = c->prepare(sql);
    // The statement has one parameter, so number 2 is refused by bind() itself, before any step.
    expectEngineError([&] { s->bind(2, Value::integer(1)); }, ErrorKind::Misuse,
                      "Parameter 2 is out of range for \"" + shown + "\" (it has 1)");
    c.reset();
    engine::Connection::closeAll();
    expectEngineError([&] { s->step(); }, ErrorKind::Misuse, "The statement \"" + shown + "\" outlived its connection");
    s.reset();
}

// An alias key as the server's session sees it: one question, its answer.
struct SessionKeyCase {
    // Printed by PrintTo and also used as the test's name, so the same limits on its characters
    // apply.
    const char* name;
    std::string aliasLines;
    std::string question;
    // The answer's columns; "<db>" stands for the test's database.
    std::vector<std::string> answer;
};
void PrintTo(const SessionKeyCase& c, std::ostream* os) { *os << c.name; }

// OnServer is already a googletest fixture, so the parameter comes in through WithParamInterface.
// TestWithParam would bring a second ::testing::Test base and make the class ambiguous.
class SessionKey : public OnServer, public ::testing::WithParamInterface<SessionKeyCase> {};

TEST_P(SessionKey, ReachesTheSessionAsWritten)
{
    const SessionKeyCase& c = GetParam();
    auto conn = open(c.aliasLines);
    auto s = conn->prepare(c.question);
    ASSERT_TRUE(s->step());
    for (size_t i = 0; i < c.answer.size(); ++i)
        EXPECT_EQ(s->column(int(i)), Value::text(c.answer[i] == "<db>" ? db_->name() : c.answer[i])) << i;
    s->reset();
}

// busy_timeout in the alias is in milliseconds and reaches the server as lock_timeout, so another
// session's lock ends the wait there. The server prints settings in the largest unit that fits:
// 250 gives "250ms", while 2000 would give "2s".
INSTANTIATE_TEST_SUITE_P(
    Keys, SessionKey,
    ::testing::Values(
        // Pasted into a connection string this would turn encryption off and
        // name another database; as one keyword's value it is only a name.
        SessionKeyCase{"EachKeyStaysOneValue", "application_name = clerk sslmode=disable dbname=postgres\n",
                       "SELECT current_setting('application_name'), current_database()",
                       {"clerk sslmode=disable dbname=postgres", "<db>"}},
        SessionKeyCase{"LockTimeoutComesFromBusyTimeout", "busy_timeout = 250\n", "SHOW lock_timeout", {"250ms"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An alias that cannot be opened says the same, whether its connection was
// asked for at once or started ahead (as a data set starts it) and finished
// when asked for.
void expectOpenError(ErrorKind kind, const std::string& text)
{
    expectEngineError([] { Connection::forAlias("Lab 2 v2"); }, kind, text);
    // Called outside the check on purpose: starting ahead must not throw, and the failure has to
    // come out of forAlias. It also means that the failed attempt before it must not keep the
    // alias from being tried again.
    Connection::startConnecting("Lab 2 v2");
    expectEngineError([] { Connection::forAlias("Lab 2 v2"); }, kind, text);
}

TEST_F(OnServer, ConnectionErrorsSayWhatFailed)
{
    const auto srv = pgtest::server();
    // Roles belong to the whole server and not to one database, so the process id keeps test
    // programs running at the same time from using the same name.
    const std::string role = "clerk_" + std::to_string(::getpid());
    {
        pgtest::RawPg admin("postgres");
        // A run that broke off may have left a role of this name, and CREATE ROLE would then fail.
        admin.exec("DROP ROLE IF EXISTS " + role);
        // The role's password exists only on the server: nothing here can give it.
        admin.exec("CREATE ROLE " + role + " LOGIN PASSWORD '" + pgtest::randomSecret() + "'");
    }
    TempDir home;
    // Takes away the places where libpq could find a password: ~/.pgpass, the file PGPASSFILE
    // names, and PGPASSWORD. With any of them giving one, the error would no longer be that the
    // server asks for a password.
    env_.set("HOME", home.path());
    env_.set("PGPASSFILE", home.file("no-such-pgpass"));
    env_.set("PGPASSWORD", std::nullopt);

    testutil::writeAliasConfig(dir_, db_->tcpAliasSection("Lab 2 v2", role));
    expectOpenError(ErrorKind::Login,
                      "Login failed for alias \"Lab 2 v2\": the server asks for a password");

    // This alias connects through the socket, and the expected text is put together from the
    // server's folder and port. Apart from the database name the alias is right, so the failure
    // can only be the missing database.
    testutil::writeAliasConfig(dir_, "[Lab 2 v2]\ndriver = postgres\nhost = " + srv->host + "\nport = " + srv->port
                                         + "\ndbname = no_such_db\nuser = " + srv->user + "\n");
    expectOpenError(ErrorKind::DatabaseMissing,
                      "Database not found for alias \"Lab 2 v2\": connection to server on socket \"" + srv->host
                          + "/.s.PGSQL." + srv->port + "\" failed: FATAL:  database \"no_such_db\" does not exist");

    testutil::writeAliasConfig(dir_, "[Lab 2 v2]\ndriver = postgres\nhost = " + srv->host + "\nport = " + srv->port
                                         + "\ndbname = " + db_->name() + "\nuser = nobody_here\n");
    expectOpenError(ErrorKind::Login,
                      "Login failed for alias \"Lab 2 v2\": connection to server on socket \"" + srv->host
                          + "/.s.PGSQL." + srv->port + "\" failed: FATAL:  role \"nobody_here\" does not exist");

    // A port nobody listens on: the server's own port plus one is free unless
    // something else took it, and then this case says so.
    const std::string closed = std::to_string(std::stoi(srv->port) + 1);
    // libpq reports the refusal and its hint on separate lines; the engine's text has them in one,
    // joined by "; ". The timeout is the smallest the alias accepts, in case the port does not
    // refuse at once.
    testutil::writeAliasConfig(dir_, "[Lab 2 v2]\ndriver = postgres\nhost = 127.0.0.1\nport = " + closed
                                         + "\ndbname = x\nuser = x\nconnect_timeout = 2\n");
    expectOpenError(ErrorKind::ServerUnreachable,
                      "Cannot connect to the database server for alias \"Lab 2 v2\": connection to server at "
                      "\"127.0.0.1\", port " + closed + " failed: Connection refused; Is the server running on "
                      "that host and accepting TCP/IP connections?");
    pgtest::RawPg("postgres").exec("DROP ROLE " + role);
}

// ---- errors by SQLSTATE ---------------------------------------------------------

struct StateCase {
    const char* name;
    std::string statement;  // run by the engine on the person-like table t
    ErrorKind kind;
    // The whole message: in most cases a prefix for the kind, the server's message, then its
    // detail in parentheses when there is one. The server's part is compared literally, so the
    // server must send its messages in English.
    std::string text;
    std::string state;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class ServerError : public OnServer, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ServerError, HasItsKindAndTheServersText)
{
    const auto& c = GetParam();
    auto conn = open();
    // Created before t, whose column p refers to it. Its single row has key 1, which makes 7 a
    // reference to nothing.
    conn->exec("CREATE TABLE p (k bigint PRIMARY KEY)");
    conn->exec("INSERT INTO p VALUES (1)");
    conn->exec("CREATE TABLE t (k bigint PRIMARY KEY, name text NOT NULL, short varchar(3), n integer "
               "CHECK (n >= 0), p bigint REFERENCES p)");
    // The UPDATE cases need this row, since an UPDATE that touches no rows breaks no constraint.
    // It is also the row whose key the KeyViolation case repeats.
    conn->exec("INSERT INTO t VALUES (1, 'a', NULL, 0, NULL)");
    const auto e = testutil::thrown<engine::EDBEngineError>([&] { conn->exec(c.statement); });
    ASSERT_TRUE(e);
    // Kinds are compared by name so that a failure prints words and not enumeration numbers.
    EXPECT_EQ(enginetest::kindName(e->kind()), enginetest::kindName(c.kind)) << e->what();
    EXPECT_EQ(std::string(e->what()), c.text);
    EXPECT_EQ(e->sqlState(), c.state);
    // The connection is still usable.
    EXPECT_NO_THROW(conn->exec("SELECT 1"));
}

// The three misfits fail in different places. 'abc' cannot be read as an integer at all (22P02),
// 99999999999 is a valid bigint too large for integer (22003), and 'abcd' has 4 characters for a
// varchar(3) (22001). All end up as ValueDoesNotFit, while sqlState() still tells them apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerError,
    ::testing::Values(
        StateCase{"KeyViolation", "INSERT INTO t VALUES (1, 'b', NULL, 0, NULL)", ErrorKind::KeyViolation,
                  "Key violation: duplicate key value violates unique constraint \"t_pkey\" (Key (k)=(1) already "
                  "exists.)",
                  "23505"},
        StateCase{"RequiredField", "INSERT INTO t (k) VALUES (2)", ErrorKind::RequiredField,
                  "Field value required: null value in column \"name\" of relation \"t\" violates not-null "
                  "constraint (Failing row contains (2, null, null, null, null).)",
                  "23502"},
        StateCase{"NotANumber", "UPDATE t SET n = 'abc'", ErrorKind::ValueDoesNotFit,
                  "Value does not fit the column: invalid input syntax for type integer: \"abc\"", "22P02"},
        StateCase{"OutOfRange", "UPDATE t SET n = 99999999999", ErrorKind::ValueDoesNotFit,
                  "Value does not fit the column: integer out of range", "22003"},
        StateCase{"TooLong", "UPDATE t SET short = 'abcd'", ErrorKind::ValueDoesNotFit,
                  "Value does not fit the column: value too long for type character varying(3)", "22001"},
        StateCase{"Check", "UPDATE t SET n = -1", ErrorKind::Constraint,
                  "Constraint violated: new row for relation \"t\" violates check constraint \"t_n_check\" (Failing "
                  "row contains (1, a, null, -1, null).)",
                  "23514"},
        StateCase{"ForeignKey", "UPDATE t SET p = 7", ErrorKind::Constraint,
                  "Constraint violated: insert or update on table \"t\" violates foreign key constraint \"t_p_fkey\" "
                  "(Key (p)=(7) is not present in table \"p\".)",
                  "23503"},
        StateCase{"TableMissing", "SELECT * FROM chelovek", ErrorKind::TableMissing,
                  "Table not found: relation \"chelovek\" does not exist", "42P01"},
        StateCase{"Syntax", "SELEC 1", ErrorKind::Syntax, "syntax error at or near \"SELEC\"", "42601"}));

TEST_F(OnServer, TextTheServerCannotHoldIsRefusedWithItsText)
{
    auto c = open();
    c->exec("CREATE TABLE t (k bigint PRIMARY KEY, name text)");
    auto ins = c->prepare("INSERT INTO t VALUES (1, $1)");
    // The first text has a zero byte in the middle and needs its length given, or it would shrink
    // to "a" and be stored without complaint. The second holds 0xff, a byte that occurs nowhere in
    // valid UTF-8.
    for (const auto& [bytes, text] :
         {std::pair<std::string, std::string>{std::string("a\0b", 3),
                                              "Value does not fit the column: invalid byte sequence for encoding "
                                              "\"UTF8\": 0x00"},
          {"a\xff", "Value does not fit the column: invalid byte sequence for encoding \"UTF8\": 0xff"}}) {
        ins->bind(1, Value::text(bytes));
        // bind() accepts the bytes and step() reports them. After reset() the same statement takes
        // the next value, so one refusal does not use it up.
        expectEngineError([&] { ins->step(); }, ErrorKind::ValueDoesNotFit, text);
        ins->reset();
    }
    EXPECT_EQ(db_->raw().value("SELECT count(*) FROM t"), "0");
}

TEST_F(OnServer, NoPrivilegeIsReadOnly)
{
    const std::string role = "reader_" + std::to_string(::getpid());
    pgtest::RawPg admin("postgres");
    admin.exec("DROP ROLE IF EXISTS " + role);
    admin.exec("CREATE ROLE " + role + " LOGIN");
    // Made by the test's own user, who therefore owns the table; the reader role gets SELECT and
    // nothing else. The alias is written by hand below because it has to log in as that role.
    db_->raw().exec("CREATE TABLE t (k bigint PRIMARY KEY)");
    db_->raw().exec("GRANT SELECT ON t TO " + role);
    const auto srv = pgtest::server();
    testutil::writeAliasConfig(dir_, "[Lab 2 v2]\ndriver = postgres\nhost = " + srv->host + "\nport = " + srv->port
                                         + "\ndbname = " + db_->name() + "\nuser = " + role + "\n");
    {
        auto c = Connection::forAlias("Lab 2 v2");
        // Reading must work first, so that the refusal below is about writing and not about the
        // table as a whole.
        c->exec("SELECT * FROM t");
        expectEngineError([&] { c->exec("INSERT INTO t VALUES (1)"); }, ErrorKind::ReadOnly,
                          "The database " + srv->host + ":" + srv->port + "/" + db_->name()
                              + " is read-only for this user (permission denied for table t)");
    }
    // The order matters: the reader's session is ended, then its rights are taken back, then the
    // role goes. DROP ROLE is refused while a grant still names the role, and the REVOKE has to
    // run in the database that holds t.
    Connection::closeAll();
    db_->raw().exec("REVOKE ALL ON t FROM " + role);
    admin.exec("DROP ROLE " + role);
}

TEST_F(OnServer, RowLockedByAnotherConnectionIsLockedAfterTheBusyTimeout)
{
    auto c = open("busy_timeout = 200\n");
    c->exec("CREATE TABLE t (k bigint PRIMARY KEY, name text)");
    c->exec("INSERT INTO t VALUES (1, 'a')");
    // A second session whose open transaction holds the lock on row 1 until its COMMIT. The
    // engine's UPDATE waits for it up to 200 ms and then gives up.
    pgtest::RawPg other(db_->name());
    other.exec("BEGIN");
    other.exec("UPDATE t SET name = 'b' WHERE k = 1");
    auto upd = c->prepare("UPDATE t SET name = $1 WHERE k = 1");
    upd->bind(1, Value::text("c"));
    expectEngineError([&] { upd->step(); }, ErrorKind::Locked,
                      "The record is locked or was changed by another user (canceling statement due to lock "
                      "timeout); try again when it has finished");
    upd->reset();
    other.exec("COMMIT");
    // The same statement runs again without a new bind, so reset() keeps the bound value "c". It
    // then overwrites the 'b' that the other session committed.
    EXPECT_FALSE(upd->step());
    upd->reset();
    EXPECT_EQ(db_->raw().value("SELECT name FROM t"), "c");
}

TEST_F(OnServer, CommitThatRollsBackIsAFailure)
{
    auto c = open();
    c->exec("CREATE TABLE t (k bigint PRIMARY KEY)");
    c->beginImmediate();
    c->exec("INSERT INTO t VALUES (1)");
    // The duplicate key makes PostgreSQL mark the whole transaction as failed. It answers a later
    // COMMIT by rolling back and reports no error for that, so commit() has to notice the
    // difference itself.
    EXPECT_THROW(c->exec("INSERT INTO t VALUES (1)"), engine::EDBEngineError);
    expectEngineError([&] { c->commit(); }, ErrorKind::Other,
                      "The transaction was rolled back by the server; nothing was written");
    EXPECT_FALSE(c->inTransaction());
    // Asked through another session: the first INSERT, which had succeeded, is gone as well.
    EXPECT_EQ(db_->raw().value("SELECT count(*) FROM t"), "0");
}

// Waits (bounded) until the server process `pid` has gone.
void waitUntilGone(pgtest::RawPg& raw, int pid)
{
    // 250 tries with 20 ms between them bound the wait at about 5 seconds plus the queries. It is
    // needed because pg_terminate_backend sends a signal and returns, possibly before the process
    // has ended.
    for (int i = 0; i < 250; ++i) {
        if (raw.value("SELECT count(*) FROM pg_stat_activity WHERE pid = $1", {Value::integer(pid)}) == "0")
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "server process " << pid << " did not end";
}

TEST_F(OnServer, SessionEndedWhileIdleIsMadeAgainByTheNextAction)
{
    auto c = open();
    c->exec("CREATE TABLE t (k bigint PRIMARY KEY)");
    // Prepared in the session about to be ended. A prepared statement exists in its own session
    // alone, so the new session does not know it.
    auto count = c->prepare("SELECT count(*) FROM t");
    // Taken before the session is ended, for comparison afterwards: one reconnect must raise the
    // number by exactly 1.
    const auto generation = c->generation();
    const int pid = c->backendPid();
    db_->raw().exec("SELECT pg_terminate_backend($1)", {Value::integer(pid)});
    waitUntilGone(db_->raw(), pid);

    // The next action finds the session gone before it sends anything,
    // connects again, prepares the statement of the lost session again on
    // the new one, and runs.
    ASSERT_TRUE(count->step());
    EXPECT_EQ(count->column(0), Value::integer(0));
    count->reset();
    EXPECT_EQ(c->generation(), generation + 1);
    EXPECT_NE(c->backendPid(), pid);
    // lock_timeout is a setting of the session and would be the server's default on a new one.
    // Reading "2s", the default busy timeout of 2000 ms, shows that the reconnect sets it again.
    auto s = c->prepare("SHOW lock_timeout");
    ASSERT_TRUE(s->step());
    EXPECT_EQ(s->column(0), Value::text("2s"));
    s->reset();
}

// Ends the engine's session from the server's side once a statement of it
// waits in pg_sleep.
std::thread terminateWhenSleeping(const std::string& db)
{
    // `db` is captured by value because the thread goes on after this function has returned, when
    // a reference might point to a string that no longer exists.
    return std::thread([db] {
        // The thread opens a connection of its own: a libpq connection must not be used by two
        // threads at the same time, and the test's thread is busy waiting in its statement.
        pgtest::RawPg killer(db);
        for (int i = 0; i < 250; ++i) {
            // count() over pg_terminate_backend gives the number of sessions signalled, so "0"
            // means that nothing is sleeping yet. Waiting for the PgSleep event makes sure the
            // statement is running and the connection is not just idle; the killer's own session
            // is left out.
            if (killer.value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname = "
                             "current_database() AND pid <> pg_backend_pid() AND wait_event = 'PgSleep'")
                != "0")
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

TEST_F(OnServer, SessionEndedDuringAStatementIsLostAtOnceWithOneText)
{
    auto c = open();
    // 30 seconds is far longer than the killer's tries last. If the killer gives up, the sleep
    // ends by itself and the test fails instead of hanging.
    auto sleep = c->prepare("SELECT pg_sleep(30)");
    std::thread killer = terminateWhenSleeping(db_->name());
    expectEngineError([&] { sleep->step(); }, ErrorKind::ConnectionLost,
                      "The connection to the database server was lost (terminating connection due to administrator "
                      "command)");
    // A std::thread that is destroyed while joinable ends the program. expectEngineError returns
    // normally even when its check fails, so this line is reached.
    killer.join();
    sleep->reset();
    auto one = c->prepare("SELECT 1");
    ASSERT_TRUE(one->step());
    one->reset();
}

TEST_F(OnServer, AnswerThatDoesNotComeIsGivenUpAfterTheBound)
{
    auto c = open("answer_timeout = 2\n");
    auto one = c->prepare("SELECT 1");
    // Read before the process is stopped, since after the reconnect the connection would report
    // the new session's process.
    const int pid = c->backendPid();
    {
        // The server process stops as a machine that hangs does: the
        // socket stays open and nothing comes back.
        pgpair::Frozen frozen(pid);
        expectEngineError([&] { one->step(); }, ErrorKind::ConnectionLost,
                          "The database server did not answer within 2 s; the connection was closed");
        one->reset();
    }
    // The connection was closed: the server ends that session once it runs again.
    waitUntilGone(db_->raw(), pid);
    // The statement prepared before the loss runs again on a new session, once the old one has
    // gone.
    ASSERT_TRUE(one->step());
    EXPECT_EQ(one->column(0), Value::integer(1));
    one->reset();
}

TEST_F(OnServer, ConnectTimeoutBoundsAServerThatAcceptsAndNeverAnswers)
{
    const auto srv = pgtest::server();
    // Stands between the engine and the server as a socket that takes the connection and then says
    // nothing. This differs from a closed port, which refuses at once.
    pgpair::SocketProxy silent(*srv, pgpair::SocketProxy::Mode::Silent);
    // The alias names the proxy's folder but the server's port, because a PostgreSQL socket's file
    // name contains the port: the client looks for ".s.PGSQL.<port>" in the folder.
    testutil::writeAliasConfig(dir_, "[Lab 2 v2]\ndriver = postgres\nhost = " + silent.folder() + "\nport = "
                                         + srv->port + "\ndbname = " + db_->name() + "\nconnect_timeout = 2\n");
    // Asked for at once, libpq bounds the wait; started ahead, the engine does.
    for (const bool ahead : {false, true}) {
        if (ahead)
            Connection::startConnecting("Lab 2 v2");
        const auto e = testutil::thrown<engine::EDBEngineError>([] { Connection::forAlias("Lab 2 v2"); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind(), ErrorKind::ServerUnreachable);
        // Parts of the text are compared, not the whole, as the two ways of waiting need not word
        // it alike. Both must say that the time ran out and name the place tried.
        EXPECT_NE(std::string(e->what()).find("timeout expired"), std::string::npos) << e->what();
        EXPECT_NE(std::string(e->what()).find(silent.folder()), std::string::npos) << e->what();
    }
}

// A connection started ahead is made while the program goes on: the server
// has started its session before anyone asks for the connection, and the
// alias's connection is that session.
TEST_F(OnServer, AConnectionStartedAheadIsTheSessionTheServerStartedMeanwhile)
{
    // Through the socket, where the server asks for no password: the whole
    // session starts without another word from the program.
    const auto srv = pgtest::server();
    // The application name marks this session in pg_stat_activity, and the process id keeps it
    // apart from the sessions of another test run.
    const std::string name = "persons_ahead_" + std::to_string(::getpid());
    testutil::writeAliasConfig(dir_, "[Lab 2 v2]\ndriver = postgres\nhost = " + srv->host + "\nport = " + srv->port
                                         + "\ndbname = " + db_->name() + "\nuser = " + srv->user
                                         + "\napplication_name = " + name + "\n");
    Connection::startConnecting("Lab 2 v2");
    pgtest::RawPg admin("postgres");
    std::string pid;
    for (int i = 0; i < 200 && pid.empty(); ++i) {
        // max() over no rows is null, which coalesce turns into an empty string, the sign to keep
        // looking. The loop makes 200 tries 25 ms apart, about 5 seconds, and meanwhile nothing
        // calls into the engine.
        pid = admin.value("SELECT coalesce(max(pid)::text, '') FROM pg_stat_activity WHERE application_name = $1",
                          {Value::text(name)});
        if (pid.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_FALSE(pid.empty()) << "no session started for the alias";
    auto c = std::dynamic_pointer_cast<engine::PostgresConnection>(Connection::forAlias("Lab 2 v2"));
    ASSERT_TRUE(c);
    // Equal process ids prove that forAlias took over the session already started and did not open
    // a second one.
    EXPECT_EQ(std::to_string(c->backendPid()), pid);
    // Asked again, the same connection; and it works.
    EXPECT_EQ(Connection::forAlias("Lab 2 v2"), c);
    auto one = c->prepare("SELECT 1");
    ASSERT_TRUE(one->step());
    EXPECT_EQ(one->column(0), Value::integer(1));
    one->reset();
}

TEST_F(OnServer, ServerThatStaysAwayIsReportedAtEachAction)
{
    auto c = open();
    auto one = c->prepare("SELECT 1");
    // Sessions of this database are refused from now on.
    pgtest::RawPg admin("postgres");
    // This stops new sessions and leaves existing ones alone, which is why the engine's session is
    // ended separately. The admin session is in the database "postgres" and is touched by neither.
    admin.exec("ALTER DATABASE " + db_->name() + " ALLOW_CONNECTIONS false");
    admin.exec("SELECT pg_terminate_backend($1)", {Value::integer(c->backendPid())});
    // There is no wait for the process to end, so this step may meet the dying session or already
    // a refused reconnect. The test therefore asks for an engine error here and checks kind and
    // text at the next step.
    EXPECT_THROW(one->step(), engine::EDBEngineError);
    one->reset();
    const auto e = testutil::thrown<engine::EDBEngineError>([&] { one->step(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->kind(), ErrorKind::ConnectionLost);
    EXPECT_NE(std::string(e->what()).find("could not be made again"), std::string::npos) << e->what();
    one->reset();
    // Once sessions are allowed again, the same statement works with no further call: a failed
    // reconnect does not put the connection out of use for good.
    admin.exec("ALTER DATABASE " + db_->name() + " ALLOW_CONNECTIONS true");
    ASSERT_TRUE(one->step());
    one->reset();
}

TEST_F(OnServer, TableNamesResolveAsUnquotedSqlNamesThem)
{
    auto c = open();
    // Quoting keeps the capital C. An unquoted name is folded to lower case, so looking up
    // "Chelovek" means chelovek, and the lookup fails although a table with exactly the given
    // spelling exists.
    c->exec("CREATE TABLE \"Chelovek\" (x text)");
    expectEngineError([&] { c->tableInfo("Chelovek"); }, ErrorKind::TableMissing,
                      "Table not found: Chelovek (no table chelovek on " + c->databasePath() + ")");
    c->exec("CREATE TABLE chelovek (soc_nom bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, famil text NOT "
            "NULL, imya text DEFAULT 'x')");
    // All three spellings fold to chelovek and must find the new table, not the quoted one beside
    // it. The name returned is the folded one.
    for (const char* name : {"Chelovek", "CHELOVEK", "chelovek"}) {
        const auto info = c->tableInfo(name);
        EXPECT_EQ(info.name, "chelovek");
        // An ASSERT, since the lines below index up to columns[2] and would read past the end of a
        // shorter list.
        ASSERT_EQ(info.columns.size(), 3u);
        EXPECT_EQ(info.columns[0].name, "soc_nom");
        EXPECT_EQ(info.columns[0].declType, "bigint");
        EXPECT_TRUE(info.columns[0].primaryKey);
        EXPECT_FALSE(info.columns[0].hasDefault);  // the server numbers it at the insert
        EXPECT_TRUE(info.columns[1].notNull);
        EXPECT_FALSE(info.columns[1].primaryKey);
        // The default is the expression as the server gives it back, with the type cast it adds,
        // and not the 'x' written in the CREATE TABLE.
        EXPECT_EQ(info.columns[2].defaultSql, "'x'::text");
    }
    // A name that is no identifier at all is only a name that is not there.
    expectEngineError([&] { c->tableInfo("a.b\"; DROP TABLE chelovek"); }, ErrorKind::TableMissing,
                      "Table not found: a.b\"; DROP TABLE chelovek (no table a.b\"; drop table chelovek on "
                          + c->databasePath() + ")");
    // The query would fail if the name had been run as SQL and the table dropped. A count of "0"
    // shows that the table is still there, and still empty.
    EXPECT_EQ(db_->raw().value("SELECT count(*) FROM chelovek"), "0");
}

} // namespace
