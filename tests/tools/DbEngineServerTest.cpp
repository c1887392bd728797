// dbengine for an alias on a PostgreSQL server, run as a child process: the
// section that alias set writes, what alias list shows of it, and demo
// --alias on the real test server, which refuses to touch a table already
// there.

#include "PgTestUtil.h"
#include "TestUtil.h"

#include <filesystem>

namespace fs = std::filesystem;
using testutil::ProcessResult;
using testutil::TempDir;

namespace {

std::string dbengine() { return DBENGINE_TOOL; }

class DbEngineServer : public testing::Test {
protected:
    ProcessResult run(std::vector<std::string> args) const
    {
        args.insert(args.begin(), dbengine());
        testutil::ProcessOptions o;
        o.env = {{"DBENGINE_CONFIG", config}};
        o.workingDir = dir.path();
        return testutil::runProcess(args, o);
    }

    TempDir dir;
    const std::string config = dir.file("aliases.ini");
};

TEST_F(DbEngineServer, AliasSetWritesTheServersKeysAndListShowsThem)
{
    testutil::writeFile(config, "; mine\n[Local]\ndriver = sqlite\ndatabase = /p.db\n");
    ProcessResult r = run({"alias", "set", "Lab 2 v2", "--driver", "postgres", "--host", "db.example.org", "--port",
                           "5432", "--dbname", "persons", "--user", "clerk", "--sslmode=verify-full"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, "Defined alias \"Lab 2 v2\" in " + config
                         + ": driver postgres, host=db.example.org port=5432 dbname=persons user=clerk "
                           "sslmode=verify-full\n");
    EXPECT_EQ(testutil::readFile(config), "; mine\n[Local]\ndriver = sqlite\ndatabase = /p.db\n\n[Lab 2 v2]\n"
                                          "driver = postgres\nhost = db.example.org\nport = 5432\n"
                                          "dbname = persons\nuser = clerk\nsslmode = verify-full\n");

    r = run({"alias", "set", "Lab 2 v2", "--user", "boss"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    r = run({"alias", "list"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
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
    EXPECT_EQ(testutil::readFile(config), "; mine\n[Lab 2 v2]\ndriver = postgres\nbusy_timeout = 500\n"
                                          "host = db.example.org\ndbname = persons\n\n[Other]\ndatabase = /o.db\n");

    r = run({"alias", "set", "Lab 2 v2", "--driver", "sqlite", "--database", "/q.db"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(testutil::readFile(config), "; mine\n[Lab 2 v2]\ndriver = sqlite\nbusy_timeout = 500\n"
                                          "database = /q.db\n\n[Other]\ndatabase = /o.db\n");

    // Moving needs what the new driver cannot do without; the file stays as it was.
    const std::string before = testutil::readFile(config);
    r = run({"alias", "set", "Lab 2 v2", "--driver", "postgres"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.err, "dbengine: Alias \"Lab 2 v2\" moves to the postgres driver: give --host, --port, --dbname or "
                     "--user\n");
    r = run({"alias", "set", "Other", "--driver", "postgres", "--host", "h", "--database", "/p.db"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.err, "dbengine: Alias \"Other\": the postgres driver names a server, not a database file: give "
                     "--host, --port, --dbname, --user\n");
    EXPECT_EQ(testutil::readFile(config), before);
    testutil::writeFile(config, "[S]\ndriver = postgres\nhost = h\n");
    r = run({"alias", "set", "S", "--driver", "sqlite"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.err, "dbengine: Alias \"S\" moves to the sqlite driver: give --database\n");
    EXPECT_EQ(testutil::readFile(config), "[S]\ndriver = postgres\nhost = h\n");
}

TEST_F(DbEngineServer, RefusesWhatDoesNotBelongInAServersAlias)
{
    const std::string before = "[Local]\ndriver = sqlite\ndatabase = /p.db\n";
    testutil::writeFile(config, before);
    struct Case {
        std::vector<std::string> args;
        int exit;
        std::string err;
    };
    const Case cases[] = {
        {{"alias", "set", "S", "--driver", "postgres", "--host", "h", "--password", "x"},
         2,
         "dbengine: alias set takes no password: it would stand in the alias file for anyone to read; put it in "
         "~/.pgpass, or let the program ask for it\nTry \"dbengine --help\".\n"},
        {{"alias", "set", "S", "--driver", "postgres"},
         1,
         "dbengine: Alias \"S\" is not defined in " + config
             + ": a new postgres alias needs --host, --port, --dbname or --user\n"},
        {{"alias", "set", "S", "--driver", "postgres", "--database", "/p.db"},
         1,
         "dbengine: Alias \"S\": the postgres driver names a server, not a database file: give --host, --port, "
         "--dbname, --user\n"},
        {{"alias", "set", "S", "--host", "h"},
         1,
         "dbengine: Alias \"S\": --host, --port, --dbname, --user and --sslmode belong to a server's alias "
         "(--driver postgres)\n"},
        {{"alias", "set", "Local", "--host", "h"},
         1,
         "dbengine: " + config
             + ":4: unknown key \"host\" in alias \"Local\" (the sqlite driver knows driver, database, "
               "busy_timeout, changed_rows)\ndbengine: the file was not changed\n"},
        {{"alias", "set", "Local", "--driver", "postgres", "--port", "abc"},
         1,
         "dbengine: " + config
             + ":3: port must be a port number from 1 to 65535 (one for each host, separated by commas), not "
               "\"abc\"\ndbengine: the file was not changed\n"},
        {{"alias", "set", "S", "--driver", "postgres", "--host", "h", "--sslmode", "sometimes"},
         1,
         "dbengine: " + config
             + ":8: sslmode must be one of disable, allow, prefer, require, verify-ca, verify-full, not "
               "\"sometimes\"\ndbengine: the file was not changed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[3]);
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << r.describe();
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(testutil::readFile(config), before);
    }
}

TEST_F(DbEngineServer, DemoCreatesThePersonTableOnTheServerOnce)
{
    PERSONS_REQUIRE_PG_SERVER();
    pgtest::TempDatabase db;
    testutil::writeFile(config, db.aliasSection("Lab 2 v2"));
    ProcessResult r = run({"demo", "--alias", "Lab 2 v2"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const auto srv = pgtest::server();
    const std::string where = srv->host + ":" + srv->port + "/" + db.name();
    EXPECT_EQ(r.out, "Created the table Chelovek with 12 demo persons in " + where + " (alias \"Lab 2 v2\")\n");
    EXPECT_EQ(db.raw().value("SELECT count(*) FROM chelovek"), "12");
    EXPECT_EQ(db.raw().value("SELECT min(soc_nom) || '-' || max(soc_nom) FROM chelovek"), "1-12");
    EXPECT_EQ(db.raw().value("SELECT format_type(atttypid, atttypmod) FROM pg_attribute "
                             "WHERE attrelid = 'chelovek'::regclass AND attname = 'soc_nom'"),
              "bigint");
    // The identity column numbers the next person after the demo ones.
    EXPECT_EQ(db.raw().value("INSERT INTO chelovek (famil) VALUES ('x') RETURNING soc_nom"), "13");
    db.raw().exec("DELETE FROM chelovek WHERE soc_nom = 13");

    r = run({"demo", "--alias", "Lab 2 v2"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.err, "dbengine: The table Chelovek already exists in " + where
                         + " (alias \"Lab 2 v2\"); nothing was changed\n");
    EXPECT_EQ(db.raw().value("SELECT count(*) FROM chelovek"), "12");
}

TEST_F(DbEngineServer, DemoForAnUndefinedAliasSaysSoAndChangesNothing)
{
    const std::string before = "[Local]\ndriver = sqlite\ndatabase = " + dir.file("local.db") + "\n";
    testutil::writeFile(config, before);
    struct Case {
        std::string alias, shown;
    };
    // A name of any length is cut in the message.
    for (const Case& c : {Case{"Lab 2 v2", "Lab 2 v2"}, Case{std::string(300, 'n'), std::string(80, 'n') + "…"}}) {
        const ProcessResult r = run({"demo", "--alias", c.alias});
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_EQ(r.err, "dbengine: Alias \"" + c.shown + "\" is not defined in " + config + "\n");
        EXPECT_EQ(testutil::readFile(config), before);
        EXPECT_FALSE(testutil::fileExists(dir.file("local.db")));
    }
}

TEST_F(DbEngineServer, DemoOnAnUnreachableServerSaysWhyAndChangesNothing)
{
    testutil::writeFile(config, "[Lab 2 v2]\ndriver = postgres\nhost = 127.0.0.1\nport = 1\ndbname = x\n"
                                "user = x\nconnect_timeout = 2\n");
    const ProcessResult r = run({"demo", "--alias", "Lab 2 v2"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.err.rfind("dbengine: Cannot connect to the database server for alias \"Lab 2 v2\": connection to "
                          "server at \"127.0.0.1\", port 1 failed: Connection refused",
                          0),
              0u)
        << r.err;
}

} // namespace
