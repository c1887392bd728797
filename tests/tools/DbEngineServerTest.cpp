// dbengine for an alias on a PostgreSQL server, run as a child process: the
// section that alias set writes, what alias list shows of it, and demo
// --alias on the real test server, which refuses to touch a table already
// there.

#include "LoginTestUtil.h"
#include "PgTestUtil.h"
#include "TestUtil.h"

#include <libpq-fe.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable. runOnTerminal copies it as the starting
// environment of the child.
extern char** environ;

namespace fs = std::filesystem;
using testutil::ProcessResult;
using testutil::TempDir;

namespace {

std::string dbengine() { return DBENGINE_TOOL; }

// What a terminal showed of a program run on it, and how the program ended.
struct TerminalRun {
    std::string screen;
    // Stays -1 until the child has been waited for.
    int exitCode = -1;
};

// Runs argv on a new pseudo-terminal, its controlling terminal, as a person
// at a terminal runs it: each time `prompt` shows, the next of `answers` is
// typed ("\x04", Ctrl+D, ends the input; others are followed by Enter).
// Bounded: a program still running after 60 seconds is killed.
TerminalRun runOnTerminal(const std::vector<std::string>& argv, const testutil::Env& changes,
                          const std::string& prompt, const std::vector<std::string>& answers)
{
    std::vector<std::string> env;
    // The environment is copied into strings of our own, so that the changes below reach the child
    // alone and the test process keeps its variables.
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const auto& [name, value] : changes) {
        // The "=" belongs to the prefix: dropping PATH must not drop a variable such as PATHS. The
        // old entry goes in either case, so a change without a value unsets the variable and one
        // with a value never leaves two entries of the same name.
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
        if (value)
            env.push_back(name + "=" + *value);
    }
    // execve wants arrays of char pointers closed by a null pointer. They point into argv and env,
    // so neither may change from here on. All of it is built before the fork, which leaves the
    // child nothing to do but execve.
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv)
        cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (auto& e : env)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int master = -1;
    // forkpty gives the child a new session with the new terminal as its controlling terminal and
    // as its standard streams. The parent keeps the master side, where it reads what the program
    // shows and writes what a person would type.
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    // The child leaves with _exit, not exit, so that a failed execve does not run the exit
    // handlers of the test program or flush its buffers a second time. 127 is the code a shell
    // also gives for a command it cannot run.
    if (pid == 0) {
        ::execve(cargv[0], cargv.data(), cenv.data());
        ::_exit(127);
    }
    TerminalRun run;
    size_t answered = 0;
    // The steady clock is used because a change of the system time must not shorten or stretch the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        // The wait is cut into steps of 100 ms, so the deadline is looked at even while the
        // program shows nothing.
        if (::poll(&p, 1, 100) < 0 && errno != EINTR)
            break;
        // A hang-up is read as well: output written just before the program ended may still wait
        // in the terminal, and it is the read after it that ends the loop.
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0 && errno != EINTR)
                break;  // EIO: the program has gone and the terminal with it
            if (n > 0)
                run.screen.append(buf, size_t(n));
        }
        size_t shown = 0;
        // The prompts are counted over the whole screen, not in the latest piece, because one
        // prompt may arrive split over two reads.
        for (size_t at = run.screen.find(prompt); at != std::string::npos; at = run.screen.find(prompt, at + 1))
            ++shown;
        // One answer is typed for each prompt shown. With the answers "not-it" and "\x04", the
        // first prompt makes shown 1 and sends "not-it"; only when a second prompt makes shown 2
        // is "\x04" sent. Typing ahead of the prompt could lose the input or have it echoed, since
        // the program may not have turned the echo off yet.
        if (answered < shown && answered < answers.size()) {
            const std::string& a = answers[answered++];
            // Ctrl+D at the start of a line is the end of input by itself; an Enter after it would
            // be one more line typed.
            const std::string line = a == "\x04" ? a : a + "\n";
            EXPECT_EQ(::write(master, line.data(), line.size()), ssize_t(line.size()));
        }
    }
    // Without the kill, the waitpid below would wait for as long as the program hangs.
    if (std::chrono::steady_clock::now() >= deadline)
        ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    // A program ended by a signal gets 128 plus the signal's number, as in a shell: one killed at
    // the deadline reports 128 + 9 = 137, which no test here takes for a normal exit.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// Each test has a folder of its own with the alias file in it, so the aliases of the person
// running the tests are neither read nor changed.
class DbEngineServer : public testing::Test {
protected:
    ProcessResult run(std::vector<std::string> args) const
    {
        // Callers pass only the arguments; args is a copy, so the path of the command can be put
        // in front.
        args.insert(args.begin(), dbengine());
        testutil::ProcessOptions o;
        o.env = {{"DBENGINE_CONFIG", config}};
        o.workingDir = dir.path();
        return testutil::runProcess(args, o);
    }

    TempDir dir;
    // Built from dir, so it must stay declared after it: members are initialized in the order of
    // their declaration.
    const std::string config = dir.file("aliases.ini");
};

TEST_F(DbEngineServer, AliasSetWritesTheServersKeysAndListShowsThem)
{
    // The comment and the sqlite alias are there to be preserved; the new section must be added
    // behind them.
    testutil::writeFile(config, "; mine\n[Local]\ndriver = sqlite\ndatabase = /p.db\n");
    ProcessResult r = run({"alias", "set", "Lab 2 v2", "--driver", "postgres", "--host", "db.example.org", "--port",
                           "5432", "--dbname", "persons", "--user", "clerk", "--sslmode=verify-full"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // The message shows the values in the form of a connection string, with the driver apart from
    // them.
    EXPECT_EQ(r.out, "Defined alias \"Lab 2 v2\" in " + config
                         + ": driver postgres, host=db.example.org port=5432 dbname=persons user=clerk "
                           "sslmode=verify-full\n");
    // The whole file is compared: the old text byte for byte, one empty line, then the new section
    // with its keys. --sslmode=verify-full, given in the form with "=", is stored like the others.
    EXPECT_EQ(testutil::readFile(config), "; mine\n[Local]\ndriver = sqlite\ndatabase = /p.db\n\n[Lab 2 v2]\n"
                                          "driver = postgres\nhost = db.example.org\nport = 5432\n"
                                          "dbname = persons\nuser = clerk\nsslmode = verify-full\n");

    // No --driver this time: the alias keeps its own, which is why --user is accepted. Only user
    // changes, from clerk to boss, as the list below shows.
    r = run({"alias", "set", "Lab 2 v2", "--user", "boss"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    r = run({"alias", "list"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // One line for each alias in the order of the file, its fields separated by tabs. The sqlite
    // alias shows its path and the server's alias its connection values.
    EXPECT_EQ(r.out, "Local\tsqlite\t/p.db\n"
                     "Lab 2 v2\tpostgres\thost=db.example.org port=5432 dbname=persons user=boss "
                     "sslmode=verify-full\n");
}

// An alias moved to another driver keeps only what the new driver knows: the
// file's database goes when the alias moves to a server, the server's keys go
// when it moves back to a file, and the rest of the file stays.
TEST_F(DbEngineServer, AnAliasMovesToAnotherDriverWithTheKeysThatDriverKnows)
{
    testutil::writeFile(config, "; mine\n[Lab 2 v2]\ndriver = sqlite\ndatabase = /p.db\nbusy_timeout = 500\n\n"
                                "[Other]\ndatabase = /o.db\n");
    ProcessResult r = run({"alias", "set", "Lab 2 v2", "--driver", "postgres", "--host", "db.example.org", "--dbname",
                           "persons"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // The driver is changed in its own line, the database line is gone, and busy_timeout stays
    // because both drivers take it. The new keys go to the end of the section, before the empty
    // line that separates it from [Other].
    EXPECT_EQ(testutil::readFile(config), "; mine\n[Lab 2 v2]\ndriver = postgres\nbusy_timeout = 500\n"
                                          "host = db.example.org\ndbname = persons\n\n[Other]\ndatabase = /o.db\n");

    r = run({"alias", "set", "Lab 2 v2", "--driver", "sqlite", "--database", "/q.db"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // The way back: host and dbname go, busy_timeout has survived both moves, and the database now
    // stands last because it was added anew.
    EXPECT_EQ(testutil::readFile(config), "; mine\n[Lab 2 v2]\ndriver = sqlite\nbusy_timeout = 500\n"
                                          "database = /q.db\n\n[Other]\ndatabase = /o.db\n");

    // Moving needs what the new driver cannot do without; the file stays as it was.
    const std::string before = testutil::readFile(config);
    // This needs more than the options given, so it fails with 1, whereas the --database below is
    // wrong usage and ends with 2.
    r = run({"alias", "set", "Lab 2 v2", "--driver", "postgres"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.err, "dbengine: Alias \"Lab 2 v2\" moves to the postgres driver: give --host, --port, --dbname or "
                     "--user\n");
    r = run({"alias", "set", "Other", "--driver", "postgres", "--host", "h", "--database", "/p.db"});
    EXPECT_EQ(r.exitCode, 2) << r.describe();
    // rfind(text, 0) looks at position 0 only, so a result of 0 means "starts with text". The list
    // of options goes on after the part compared here.
    EXPECT_EQ(r.err.rfind("dbengine: --database is not an option of the postgres driver (its options: --host, ", 0), 0u)
        << r.err;
    EXPECT_EQ(testutil::readFile(config), before);
    // A fresh server alias shows the same demand in the other direction, where the sqlite driver
    // wants a database.
    testutil::writeFile(config, "[S]\ndriver = postgres\nhost = h\n");
    r = run({"alias", "set", "S", "--driver", "sqlite"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.err, "dbengine: Alias \"S\" moves to the sqlite driver: give --database\n");
    EXPECT_EQ(testutil::readFile(config), "[S]\ndriver = postgres\nhost = h\n");
}

// Every value is judged before the file is written, by the checker the engine
// reads the file with: a value or an option the driver cannot use is wrong
// usage (exit 2) naming the option; what the file cannot do without fails
// (exit 1). The file stays as it was either way.
TEST_F(DbEngineServer, RefusesWhatDoesNotBelongInAServersAlias)
{
    // Local gives the cases an existing sqlite alias to change; S is defined nowhere and stands
    // for a new one.
    const std::string before = "[Local]\ndriver = sqlite\ndatabase = /p.db\n";
    testutil::writeFile(config, before);
    const std::string tryHelp = "\nTry \"dbengine --help\".\n";
    // Expected both for Local and for the new alias S given without --driver: a new alias counts
    // as sqlite unless told otherwise.
    const std::string notOnAFile = "is not an option of the sqlite driver (its options: --database, --busy-timeout, "
                                   "--changed-rows); a server's alias needs --driver postgres"
        + tryHelp;
    struct Case {
        std::vector<std::string> args;
        int exit;
        // The start of what is said on standard error.
        std::string err;
    };
    // Those cases whose text ends in tryHelp or a line break pin the message to its end; the
    // others stop before a part that may vary. The ports "1,2,3" for the hosts "a,b" show that
    // values are also judged against each other: each is fine alone, but 3 ports do not fit 2
    // hosts.
    const Case cases[] = {
        {{"alias", "set", "S", "--driver", "postgres", "--host", "h", "--password", "x"},
         2,
         "dbengine: alias set takes no password: it would stand in the alias file for anyone to read; put it in "
         "~/.pgpass, or let the program ask for it" + tryHelp},
        {{"alias", "set", "S", "--driver", "postgres"},
         1,
         "dbengine: Alias \"S\" is not defined in " + config
             + ": a new postgres alias needs --host, --port, --dbname or --user\n"},
        {{"alias", "set", "S", "--driver", "postgres", "--database", "/p.db"},
         2,
         "dbengine: --database is not an option of the postgres driver (its options: --host, --port, --dbname, "},
        {{"alias", "set", "S", "--host", "h"}, 2, "dbengine: --host " + notOnAFile},
        {{"alias", "set", "Local", "--host", "h"}, 2, "dbengine: --host " + notOnAFile},
        {{"alias", "set", "Local", "--sslmode=require"}, 2, "dbengine: --sslmode " + notOnAFile},
        {{"alias", "set", "Local", "--driver", "postgres", "--port", "abc"},
         2,
         "dbengine: wrong value for --port: port must be a port number from 1 to 65535 (one for each host, "
         "separated by commas), not \"abc\"" + tryHelp},
        {{"alias", "set", "S", "--driver", "postgres", "--host", "h", "--sslmode", "sometimes"},
         2,
         "dbengine: wrong value for --sslmode: sslmode must be one of disable, allow, prefer, require, verify-ca, "
         "verify-full, not \"sometimes\"" + tryHelp},
        {{"alias", "set", "S", "--driver", "postgres", "--host", "h", "--connect-timeout=soon"},
         2,
         "dbengine: wrong value for --connect-timeout: connect_timeout must be a number of seconds from "},
        {{"alias", "set", "S", "--driver", "postgres", "--host", "a,b", "--port", "1,2,3"},
         2,
         "dbengine: wrong value for --port: port names 3 ports for 2 hosts"},
        {{"alias", "set", "S", "--driver", "postgres", "--host", "h", "--busy-timeout", "-5"},
         2,
         "dbengine: wrong value for --busy-timeout: busy_timeout must be a number of milliseconds from 0 to "
         "2147483647, not \"-5\"" + tryHelp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.describe();
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
        // Checked after each case, which also means that the next one starts from the same file.
        EXPECT_EQ(testutil::readFile(config), before);
    }
}

TEST_F(DbEngineServer, DemoCreatesThePersonTableOnTheServerOnce)
{
    // The tests that need a real server start with this requirement, before anything is created.
    PERSONS_REQUIRE_PG_SERVER();
    pgtest::TempDatabase db;
    testutil::writeFile(config, db.aliasSection("Lab 2 v2"));
    ProcessResult r = run({"demo", "--alias", "Lab 2 v2"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const auto srv = pgtest::server();
    // The place as dbengine words it in its messages: host:port/database.
    const std::string where = srv->host + ":" + srv->port + "/" + db.name();
    EXPECT_EQ(r.out, "Created the table Chelovek with 12 demo persons in " + where + " (alias \"Lab 2 v2\")\n");
    // The messages write Chelovek and the queries chelovek; PostgreSQL folds a name without quotes
    // to lower case, so both reach the same table.
    EXPECT_EQ(db.raw().value("SELECT count(*) FROM chelovek"), "12");
    // Together with the count of 12, the lowest and highest number show that the demo persons are
    // numbered 1 to 12.
    EXPECT_EQ(db.raw().value("SELECT min(soc_nom) || '-' || max(soc_nom) FROM chelovek"), "1-12");
    EXPECT_EQ(db.raw().value("SELECT format_type(atttypid, atttypmod) FROM pg_attribute "
                             "WHERE attrelid = 'chelovek'::regclass AND attname = 'soc_nom'"),
              "bigint");
    // The identity column numbers the next person after the demo ones.
    EXPECT_EQ(db.raw().value("INSERT INTO chelovek (famil) VALUES ('x') RETURNING soc_nom"), "13");
    // Takes the extra person out again, so that the count after the refused second demo is 12 once
    // more.
    db.raw().exec("DELETE FROM chelovek WHERE soc_nom = 13");

    r = run({"demo", "--alias", "Lab 2 v2"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.err, "dbengine: The table Chelovek already exists in " + where
                         + " (alias \"Lab 2 v2\"); nothing was changed\n");
    EXPECT_EQ(db.raw().value("SELECT count(*) FROM chelovek"), "12");
}

TEST_F(DbEngineServer, DemoAndWatchInstallTheTriggerThatAnnouncesChanges)
{
    PERSONS_REQUIRE_PG_SERVER();
    pgtest::TempDatabase db;
    // Two aliases in one file, one on the server and one on a sqlite file, since watch treats them
    // differently.
    testutil::writeFile(config, db.aliasSection("Lab 2 v2") + "\n" + "[File]\ndriver = sqlite\ndatabase = "
                                    + testutil::makePersonDatabase(dir) + "\n");
    ProcessResult r = run({"demo", "--alias", "Lab 2 v2"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // The cast to regclass is an error when the table does not exist, so this query is used only
    // while chelovek is there.
    const std::string trigger = "SELECT count(*) FROM pg_trigger WHERE tgrelid = 'chelovek'::regclass "
                                "AND tgname = 'persons_changes'";
    EXPECT_EQ(db.raw().value(trigger), "1");

    // A commit of the table is announced on the channel, with the table's name.
    pgtest::RawPg listener(db.name());
    listener.exec("LISTEN persons_changes");
    db.raw().exec("UPDATE chelovek SET zan = 'x' WHERE soc_nom = 1");
    // PQnotifies reads nothing from the server itself; it hands out what libpq has already taken
    // in. Running a query makes libpq read the connection, and the notification with it.
    EXPECT_EQ(listener.value("SELECT 1"), "1");
    PGnotify* n = PQnotifies(listener.handle());
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->extra, "chelovek");
    // The notification was allocated by libpq, and the caller has to free it with libpq's own
    // function.
    PQfreemem(n);

    // Dropped, watch puts it back; once more, it renews it.
    db.raw().exec("DROP TRIGGER persons_changes ON chelovek");
    // The first round finds no trigger and the second finds the one just installed. Both must
    // succeed and leave exactly one.
    for (int i = 0; i < 2; ++i) {
        r = run({"watch", "--alias", "Lab 2 v2"});
        ASSERT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_EQ(r.out.rfind("Installed the trigger that announces changes of the table chelovek in ", 0), 0u) << r.out;
        EXPECT_EQ(db.raw().value(trigger), "1");
    }
    // A file needs nothing; a missing table is the engine's error.
    r = run({"watch", "--alias", "File"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out.rfind("Nothing to install for alias \"File\"", 0), 0u) << r.out;
    db.raw().exec("DROP TABLE chelovek");
    // The alias is still defined and the server still answers; only the table is missing, so this
    // fails with 1. Without --alias, below, it is wrong usage and exits with 2.
    r = run({"watch", "--alias", "Lab 2 v2"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find("Chelovek"), std::string::npos) << r.err;
    r = run({"watch"});
    EXPECT_EQ(r.exitCode, 2) << r.describe();
}

TEST_F(DbEngineServer, DemoForAnUndefinedAliasSaysSoAndChangesNothing)
{
    // The defined alias names a database that does not exist yet. If demo fell back on this alias,
    // local.db would appear, and the check in the loop would find it.
    const std::string before = "[Local]\ndriver = sqlite\ndatabase = " + dir.file("local.db") + "\n";
    testutil::writeFile(config, before);
    struct Case {
        std::string alias, shown;
    };
    // A name of any length is cut in the message.
    for (const Case& c : {Case{"Lab 2 v2", "Lab 2 v2"}, Case{std::string(300, 'n'), std::string(80, 'n') + "…"}}) {
        // The name of 300 letters is expected as its first 80 followed by "…"; the short name is
        // shown whole.
        const ProcessResult r = run({"demo", "--alias", c.alias});
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_EQ(r.err, "dbengine: Alias \"" + c.shown + "\" is not defined in " + config + "\n");
        EXPECT_EQ(testutil::readFile(config), before);
        EXPECT_FALSE(testutil::fileExists(dir.file("local.db")));
    }
}

TEST_F(DbEngineServer, DemoOnAnUnreachableServerSaysWhyAndChangesNothing)
{
    // The test counts on nothing listening on port 1 of this machine, so the connection is refused
    // at once. It needs no test server, and connect_timeout keeps it short if no answer comes.
    testutil::writeFile(config, "[Lab 2 v2]\ndriver = postgres\nhost = 127.0.0.1\nport = 1\ndbname = x\n"
                                "user = x\nconnect_timeout = 2\n");
    const ProcessResult r = run({"demo", "--alias", "Lab 2 v2"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    // Only the beginning is compared, up to the reason of the failure; libpq may add advice of its
    // own after it.
    EXPECT_EQ(r.err.rfind("dbengine: Cannot connect to the database server for alias \"Lab 2 v2\": connection to "
                          "server at \"127.0.0.1\", port 1 failed: Connection refused",
                          0),
              0u)
        << r.err;
}

// A server that asks for a password which libpq does not find: dbengine asks
// on the terminal it runs on, without echo; without a terminal it says where
// the password belongs, and that a ~/.pgpass libpq ignored needs mode 0600.
class DbEngineServerLogin : public DbEngineServer {
protected:
    void SetUp() override
    {
        // GoogleTest calls TearDown even when SetUp ended early, which is why TearDown has to cope
        // with members that were never filled.
        PERSONS_REQUIRE_PG_SERVER();
        // The role comes first because both the grants and the alias need it. The alias names this
        // role and holds no password, so a login has to get the password from elsewhere.
        role_ = std::make_unique<pgtest::PasswordRole>();
        db_ = std::make_unique<pgtest::TempDatabase>();
        role_->grantAll(*db_);
        testutil::writeFile(config, db_->tcpAliasSection("Lab 2 v2", role_->name()));
        const auto srv = pgtest::server();
        // As in the messages, host:port/database. The host is the numeric address, to match the
        // TCP alias written above.
        where_ = "127.0.0.1:" + srv->port + "/" + db_->name();
    }
    void TearDown() override
    {
        // No test may leave the password in a file of the working folder, where the alias file is.
        // Only dir is searched, not home, where one test writes the password into .pgpass on
        // purpose. role_ is empty when SetUp stopped early.
        if (role_) {
            EXPECT_TRUE(pgtest::filesHolding(dir.path(), role_->password()).empty());
        }
        // The database goes before the role: PostgreSQL refuses to drop a role while rights
        // granted to it still exist.
        db_.reset();
        role_.reset();
    }
    testutil::Env env() const
    {
        // Closes the ways by which libpq could find a password unasked: HOME is an empty folder
        // without a .pgpass, and the two variables are unset. Otherwise the settings of whoever
        // runs the tests could make the login succeed without a question.
        return {{"DBENGINE_CONFIG", config}, {"HOME", home.path()}, {"PGPASSFILE", std::nullopt},
                {"PGPASSWORD", std::nullopt}};
    }
    // dbengine demo --alias without a controlling terminal, as from a script.
    ProcessResult demoWithoutTerminal() const
    {
        testutil::ProcessOptions o;
        o.env = env();
        o.workingDir = dir.path();
        // setsid starts the command in a new session, which has no controlling terminal, even when
        // the tests themselves run on one. --wait makes setsid stay until the command ends and
        // return its exit code.
        return testutil::runProcess({"setsid", "--wait", dbengine(), "demo", "--alias", "Lab 2 v2"}, o);
    }
    // Asks the catalog, so a missing table gives "0" and not an error as a count of its rows
    // would.
    std::string tableCount() { return db_->raw().value("SELECT count(*) FROM pg_tables WHERE tablename = 'chelovek'"); }

    // Stands in for the home folder and is separate from dir, so a .pgpass written here is not
    // found by the search in TearDown.
    TempDir home;
    std::unique_ptr<pgtest::PasswordRole> role_;
    std::unique_ptr<pgtest::TempDatabase> db_;
    std::string where_;
};

TEST_F(DbEngineServerLogin, OnATerminalThePasswordIsAskedWithoutEcho)
{
    // The question names the role, the server and the alias, so that a person knows which password
    // is wanted.
    const std::string prompt = "Password for " + role_->name() + " on the server " + where_ + " (alias \"Lab 2 v2\"): ";
    const TerminalRun r
        = runOnTerminal({dbengine(), "demo", "--alias", "Lab 2 v2"}, env(), prompt, {role_->password()});
    EXPECT_EQ(r.exitCode, 0) << r.screen;
    EXPECT_NE(r.screen.find(prompt), std::string::npos) << r.screen;
    // The screen holds all that the terminal sent back, so typed characters would be in it if the
    // echo were on.
    EXPECT_EQ(r.screen.find(role_->password()), std::string::npos) << "the password was echoed:\n" << r.screen;
    EXPECT_NE(r.screen.find("Created the table Chelovek with 12 demo persons in " + where_), std::string::npos)
        << r.screen;
    EXPECT_EQ(db_->raw().value("SELECT count(*) FROM chelovek"), "12");
}

TEST_F(DbEngineServerLogin, AWrongPasswordOnATerminalIsAskedAgainWithTheServersWords)
{
    // Only the start of the question is matched, and runOnTerminal counts each time it appears:
    // "not-it" answers the first, the end of input the second.
    const std::string prompt = "Password for " + role_->name();
    // The second question is answered with the end of input, which cancels.
    const TerminalRun r
        = runOnTerminal({dbengine(), "demo", "--alias", "Lab 2 v2"}, env(), prompt, {"not-it", "\x04"});
    EXPECT_EQ(r.exitCode, 1) << r.screen;
    EXPECT_NE(r.screen.find("dbengine: Login failed for alias \"Lab 2 v2\": the login was cancelled"),
              std::string::npos)
        << r.screen;
    // The reason the server gave for refusing the first password has to be shown, but without the
    // "FATAL:" that the server puts before it.
    EXPECT_NE(r.screen.find("password authentication failed for user \"" + role_->name() + "\""), std::string::npos)
        << r.screen;
    EXPECT_EQ(r.screen.find("not-it"), std::string::npos) << r.screen;
    EXPECT_EQ(r.screen.find("FATAL:"), std::string::npos) << r.screen;
    // That sentence belongs to the commands that edit the alias file. demo fails here because of a
    // login and was not going to change the file.
    EXPECT_EQ(r.screen.find("the file was not changed"), std::string::npos) << r.screen;
    EXPECT_EQ(tableCount(), "0");
}

TEST_F(DbEngineServerLogin, WithoutATerminalItSaysWhereThePasswordBelongs)
{
    const std::string pgpass = home.file(".pgpass");
    ProcessResult r = demoWithoutTerminal();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.out, "");
    // Two lines: what went wrong, then what to do about it, with the full path of the file under
    // the HOME of this run.
    EXPECT_EQ(r.err, "dbengine: Login failed for alias \"Lab 2 v2\": the server asks for a password\n"
                     "dbengine: there is no terminal to ask for the password on: put it in "
                         + pgpass + " (mode 0600, a line host:port:dbname:user:password), then run this again\n");
    EXPECT_EQ(tableCount(), "0");

    // A password file that others may read is ignored by libpq; the message
    // says so, with the mode it needs.
    const auto srv = pgtest::server();
    // The line is correct in each field, so when the login fails below, the cause can only be the
    // mode of the file.
    testutil::writeFile(pgpass, "127.0.0.1:" + srv->port + ":" + db_->name() + ":" + role_->name() + ":"
                                    + role_->password() + "\n");
    // 0644 lets the group and others read the file, and libpq then skips it as if it had no entry.
    ASSERT_EQ(::chmod(pgpass.c_str(), 0644), 0);
    r = demoWithoutTerminal();
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.err.find("the server asks for a password. The password file " + pgpass
                         + " was not read: its mode is 0644, and it is read only with mode 0600 (chmod 600 " + pgpass
                         + ")\n"),
              std::string::npos)
        << r.err;
    // The file holds the password, and the message that speaks of the file must not quote from it.
    EXPECT_EQ(r.err.find(role_->password()), std::string::npos);
    EXPECT_EQ(tableCount(), "0");

    // Nothing but the mode changes between the failed run and this one, which finds the password
    // and creates the table.
    ASSERT_EQ(::chmod(pgpass.c_str(), 0600), 0);
    r = demoWithoutTerminal();
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(db_->raw().value("SELECT count(*) FROM chelovek"), "12");
    std::filesystem::remove(pgpass);
}

} // namespace
