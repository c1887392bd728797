// The sqlite driver: values keep their exact bytes both ways, each failure of
// SQLite becomes the engine error of the right kind and text, a second
// program's lock is reported as Locked and nothing is written, and a file the
// user may only read is read but not written.

#include "sqlite/SqliteConnection.h"

#include "EngineTestSupport.h"

#include <cstdint>
#include <limits>
#include <sqlite3.h>
#include <sys/stat.h>

using engine::Connection;
using engine::ErrorKind;
using engine::Value;
using enginetest::expectEngineError;
using enginetest::ScopedEnv;
using testutil::TempDir;

namespace {

// Drives an engine connection against a person database made for each test, and checks the outcome
// by reading the same file past the engine, through its path. SetUp writes the database, then an
// alias for it, and opens the connection by that alias; the fixtures with parameters build on this
// and add one case each. The tests go from stored values to errors, statement tails, and locks and
// savepoints shared with a second raw connection. The file-mode tests at the end stand apart: they
// prepare a folder with restricted modes and open their own connection there.
class SqliteDriver : public enginetest::FreshConnections {
protected:
    void SetUp() override
    {
        FreshConnections::SetUp();
        // The file-mode tests point this variable at their own configuration; here it is given no
        // value before the alias is looked up.
        env.set("DBENGINE_CONFIG", std::nullopt);
        dbPath = testutil::makePersonDatabase(dir);
        // The setting follows the section's lines and so belongs to this alias. It keeps the wait
        // for a lock short: the lock test runs into another program's lock twice.
        testutil::writeAliasConfig(dir, testutil::aliasSection("Lab 2 v2", dbPath) + "busy_timeout = 100\n");
        // Needs both steps above: the alias must be in the configuration and its database must
        // exist.
        conn = Connection::forAlias("Lab 2 v2");
    }
    void TearDown() override
    {
        // The fixture gives up its share of the connection before the base class tears down. The
        // members, the temporary folder among them, live on until the fixture itself is destroyed.
        conn.reset();
        FreshConnections::TearDown();
    }

    // One value of a query run through the engine.
    Value engineValue(const std::string& sql, const Value& param = Value::null())
    {
        auto s = conn->prepare(sql);
        // Declared after the statement, so it is destroyed first, while the statement it refers to
        // still exists; this also holds when step() throws.
        engine::StatementReset guard(*s);
        if (s->parameterCount() > 0)
            s->bind(1, param);
        // An ASSERT cannot be used here, as it returns without a value and this function must
        // return one.
        EXPECT_TRUE(s->step()) << sql;
        // The result is built before the guard is destroyed, so the column is read while the row
        // is still current.
        return s->column(0);
    }

    void engineExec(const std::string& sql, const std::vector<Value>& params)
    {
        // The text goes to prepare() with SQLite's own "?1" markers, which parseParameters would
        // refuse. Parameters count from 1, so params[0] is bound to "?1".
        auto s = conn->prepare(sql);
        engine::StatementReset guard(*s);
        for (size_t i = 0; i < params.size(); ++i)
            s->bind(int(i) + 1, params[i]);
        // Steps to the end, dropping any rows, since a statement has done all its work only when
        // step() returns false.
        while (s->step()) {
        }
    }

    // Declared first and so destroyed last: the folder outlasts the connection to the file in it.
    TempDir dir;
    ScopedEnv env;
    std::string dbPath;
    std::shared_ptr<Connection> conn;
};

// ---- values keep their bytes ----------------------------------------------------

struct ValueCase {
    const char* name;
    Value value;
};

// Shows the name and not the value, whose bytes may hold a NUL or be no valid text.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// SqliteDriver is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ValueBytes : public SqliteDriver, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueBytes, WrittenByTheEngineAndReadRawAreIdentical)
{
    // Column v has no declared type, so SQLite applies no conversion and stores each value in the
    // type it was bound with.
    testutil::execSql(dbPath, "CREATE TABLE Bytes (id INTEGER PRIMARY KEY, v)");
    const Value& v = GetParam().value;
    engineExec("INSERT INTO Bytes (id, v) VALUES (1, ?1)", {v});
    const auto rows = testutil::queryRows(dbPath, "SELECT v FROM Bytes WHERE id = 1");
    // Must stop the test on failure, because the next line indexes the first row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], v) << "stored as " << rows[0][0].toDisplay();
    // Nothing in a value is ever taken for SQL.
    EXPECT_EQ(testutil::countRows(dbPath), 12);
}

// The other direction is tested on its own: in a round trip through the engine alone, a fault in
// writing could be undone by the same fault in reading.
TEST_P(ValueBytes, WrittenRawAndReadByTheEngineAreIdentical)
{
    testutil::execSql(dbPath, "CREATE TABLE Bytes (id INTEGER PRIMARY KEY, v)");
    const Value& v = GetParam().value;
    testutil::execSql(dbPath, "INSERT INTO Bytes (id, v) VALUES (1, ?1)", {v});
    const Value read = engineValue("SELECT v FROM Bytes WHERE id = 1");
    EXPECT_EQ(read, v) << "read as " << read.toDisplay();
}

// The strings with a NUL are built with an explicit length, since a plain literal would end at the
// NUL: "a\0b" would become "a", and the blob would be empty. The two integer limits would not both
// survive a detour through a double, which rounds 9223372036854775807 up to 9223372036854775808.
INSTANTIATE_TEST_SUITE_P(
    Values, ValueBytes,
    ::testing::Values(ValueCase{"RussianText", Value::text("Фёдорова Татьяна")},
                      ValueCase{"TextThatIsNotUtf8", Value::text("\xD0\x28\xFF\xFE cp1251: \xC8\xE2\xE0\xED")},
                      ValueCase{"Quotes", Value::text("O'Brien \"Jr\" `x` [y]")},
                      ValueCase{"SqlLookingText", Value::text("x'); DROP TABLE Chelovek; -- /* :OLD_Famil")},
                      ValueCase{"EmbeddedNul", Value::text(std::string("a\0b", 3))},
                      ValueCase{"EmptyTextIsNotNull", Value::text("")},
                      ValueCase{"BlobWithNulAndHighBytes", Value::blob(std::string("\0\x01\xFF\x80", 4))},
                      ValueCase{"EmptyBlob", Value::blob("")},
                      ValueCase{"LargestInteger", Value::integer(std::numeric_limits<int64_t>::max())},
                      ValueCase{"SmallestInteger", Value::integer(std::numeric_limits<int64_t>::min())},
                      ValueCase{"Float", Value::real(0.1)},
                      ValueCase{"Null", Value::null()}),
    [](const auto& info) { return std::string(info.param.name); });

// A strict column checks the type of a value and not its encoding, so bytes bound as text are
// accepted whatever they spell.
TEST_F(SqliteDriver, TextThatIsNotUtf8FitsAStrictTextColumnUnchanged)
{
    const std::string bytes = "\xC8\xE2\xE0\xED\xEE\xE2";  // "Иванов" in cp1251
    engineExec("UPDATE Chelovek SET Famil = ?1 WHERE Soc_nom = 1", {Value::text(bytes)});
    EXPECT_EQ(testutil::queryValue(dbPath, "SELECT Famil FROM Chelovek WHERE Soc_nom = 1"), Value::text(bytes));
    EXPECT_EQ(engineValue("SELECT Famil FROM Chelovek WHERE Soc_nom = 1"), Value::text(bytes));
}

// ---- error kinds ------------------------------------------------------------------

struct ErrorCase {
    const char* name;
    std::string sql;
    ErrorKind kind;
    std::string text;
    // SQLite's extended result code where there is one, which tells a primary key from a unique
    // index although both are a KeyViolation.
    int nativeCode;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class StatementError : public SqliteDriver, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(StatementError, HasItsKindTextAndNativeCodeAndWritesNothing)
{
    // The CHECK case needs the extra table and the unique-index case needs the index. Both must
    // exist before the snapshot below is taken and the statement runs.
    testutil::execScript(dbPath, "CREATE TABLE Checked (v INTEGER CHECK (v > 0));"
                                 "CREATE UNIQUE INDEX ChelovekImya ON Chelovek (Imya)");
    const ErrorCase& c = GetParam();
    // Ordered by key, so that the two snapshots differ only if the data does.
    const auto before = testutil::queryText(dbPath, "SELECT * FROM Chelovek ORDER BY Soc_nom");
    const auto e = enginetest::thrown<engine::EDBEngineError>([&] { conn->exec(c.sql); });
    ASSERT_TRUE(e);
    EXPECT_EQ(enginetest::kindName(e->kind()), enginetest::kindName(c.kind));
    EXPECT_EQ(std::string(e->what()), c.text);
    EXPECT_EQ(e->nativeCode(), c.nativeCode);
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT * FROM Chelovek ORDER BY Soc_nom"), before);
    EXPECT_EQ(testutil::countRows(dbPath, "Checked"), 0);
    // A failed statement must not leave a transaction open behind it.
    EXPECT_FALSE(conn->inTransaction());
}

// The kind does not follow from the native code alone: a missing table, a missing column and a
// syntax error all carry SQLITE_ERROR, but only the first is TableMissing. Control characters in a
// name or token appear escaped in the message, so a line break becomes a backslash and an n and
// the message stays on one line.
INSTANTIATE_TEST_SUITE_P(
    Kinds, StatementError,
    ::testing::Values(
        ErrorCase{"DuplicateKey", "INSERT INTO Chelovek (Soc_nom, Famil) VALUES (1, 'x')", ErrorKind::KeyViolation,
                  "Key violation: UNIQUE constraint failed: Chelovek.Soc_nom", SQLITE_CONSTRAINT_PRIMARYKEY},
        ErrorCase{"DuplicateInUniqueIndex", "UPDATE Chelovek SET Imya = 'Иван' WHERE Soc_nom = 2",
                  ErrorKind::KeyViolation, "Key violation: UNIQUE constraint failed: Chelovek.Imya",
                  SQLITE_CONSTRAINT_UNIQUE},
        ErrorCase{"RequiredFieldLeftEmpty", "INSERT INTO Chelovek (Imya) VALUES ('Пётр')", ErrorKind::RequiredField,
                  "Field value required: NOT NULL constraint failed: Chelovek.Famil", SQLITE_CONSTRAINT_NOTNULL},
        ErrorCase{"TextInAStrictIntegerColumn", "UPDATE Chelovek SET Kod_predp = 'abc' WHERE Soc_nom = 1",
                  ErrorKind::ValueDoesNotFit,
                  "Value does not fit the column: cannot store TEXT value in INTEGER column Chelovek.Kod_predp",
                  SQLITE_CONSTRAINT_DATATYPE},
        ErrorCase{"CheckConstraint", "INSERT INTO Checked (v) VALUES (0)", ErrorKind::Constraint,
                  "Constraint violated: CHECK constraint failed: v > 0", SQLITE_CONSTRAINT_CHECK},
        ErrorCase{"MissingTable", "SELECT * FROM Chelovek2", ErrorKind::TableMissing, "Table not found: Chelovek2",
                  SQLITE_ERROR},
        ErrorCase{"MissingTableWithALineBreakInItsName", "SELECT * FROM \"Che\nlovek\"", ErrorKind::TableMissing,
                  "Table not found: Che\\nlovek", SQLITE_ERROR},
        ErrorCase{"ControlCharacterInTheStatement", "SELECT \x01", ErrorKind::Syntax,
                  "unrecognized token: \"\\x01\"", SQLITE_ERROR},
        ErrorCase{"MissingColumn", "UPDATE Chelovek SET Familia = 'x'", ErrorKind::Syntax,
                  "no such column: Familia", SQLITE_ERROR},
        ErrorCase{"SyntaxError", "UPDAT Chelovek SET Famil = 'x'", ErrorKind::Syntax,
                  "near \"UPDAT\": syntax error", SQLITE_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- one statement per text ---------------------------------------------------------

struct TailCase {
    const char* name;
    std::string sql;
    std::string second;  // the statement the error quotes; empty: the text is accepted
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class StatementTail : public SqliteDriver, public ::testing::WithParamInterface<TailCase> {};

// SQLite prepares the first statement of a text and silently leaves the
// rest; a second statement is refused instead, whatever it is, and nothing
// of the text runs.
TEST_P(StatementTail, OnlyBlanksCommentsAndSemicolonsMayFollowTheStatement)
{
    const TailCase& c = GetParam();
    const auto before = testutil::queryText(dbPath, "SELECT * FROM Chelovek ORDER BY Soc_nom");
    if (c.second.empty()) {
        EXPECT_NO_THROW(conn->exec(c.sql));
    } else {
        expectEngineError([&] { conn->exec(c.sql); }, ErrorKind::Syntax,
                          "The statement text holds more than one statement; only one can run at a time. "
                          "The second begins: \"" + c.second + "\"");
        // Shows that the first statement did not run either: in TwoDeletes it would have removed
        // person 1, so the refusal has to come before any step.
        EXPECT_EQ(testutil::queryText(dbPath, "SELECT * FROM Chelovek ORDER BY Soc_nom"), before);
    }
}

// The quoted second statement begins after all blanks, comments and empty statements, so "SELECT
// 1;;  ; " and what follows it lead straight to the DELETE. A word that is no statement, such as
// "garbage", is still refused as a second one. An unclosed block comment counts as a comment to
// the end, and a semicolon inside quotes ends nothing.
INSTANTIATE_TEST_SUITE_P(
    Texts, StatementTail,
    ::testing::Values(
        TailCase{"TwoDeletes", "delete from chelovek where soc_nom = 1; delete from chelovek where soc_nom = 5",
                 "delete from chelovek where soc_nom = 5"},
        TailCase{"SecondAfterBlankLines", "SELECT 1;\n\n  \tDROP TABLE Chelovek", "DROP TABLE Chelovek"},
        TailCase{"SecondAfterAComment", "SELECT 1; -- and then\nDELETE FROM Chelovek", "DELETE FROM Chelovek"},
        TailCase{"SecondAfterEmptyStatements", "SELECT 1;;  ; /* x */ ;DELETE FROM Chelovek",
                 "DELETE FROM Chelovek"},
        TailCase{"SomethingThatIsNoStatement", "SELECT 1; garbage", "garbage"},
        TailCase{"TrailingSemicolons", "SELECT 1;;;", ""},
        TailCase{"TrailingBlanks", "SELECT 1; \n\t\r\f ", ""},
        TailCase{"TrailingLineComment", "SELECT 1; -- DELETE FROM Chelovek", ""},
        TailCase{"TrailingBlockComments", "SELECT 1 /* a */; /* DELETE FROM Chelovek */ ; -- b\n", ""},
        TailCase{"UnterminatedBlockComment", "SELECT 1; /* DELETE FROM Chelovek", ""},
        TailCase{"SemicolonInsideAString", "SELECT 'a; DELETE FROM Chelovek'", ""},
        TailCase{"SemicolonInsideAQuotedName", "SELECT 1 AS \"a;DELETE FROM Chelovek\"", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqliteDriver, StatementRunsAgainAfterItFailed)
{
    auto s = conn->prepare("INSERT INTO Chelovek (Soc_nom, Famil) VALUES (?1, 'Новиков')");
    s->bind(1, Value::integer(1));
    EXPECT_THROW(s->step(), engine::EDBEngineError);
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the failed
    // step must not leave it in that state; no reset() is called here.
    s->bind(1, Value::integer(40));
    EXPECT_FALSE(s->step());
    s->reset();
    // The 12 persons and number 40; the failed insert of key 1 added nothing.
    EXPECT_EQ(testutil::countRows(dbPath), 13);
    EXPECT_EQ(conn->lastNumberedKey(conn->tableInfo("Chelovek"), true), 40);
    EXPECT_EQ(conn->changes(), 1);
}

// ---- a second program ------------------------------------------------------------

TEST_F(SqliteDriver, DatabaseIsInWalModeOnceADataSetHasOpened)
{
    // A separate database, since the fixture already has a connection to its own and SQLite leaves
    // WAL mode only when no other connection is using the file.
    TempDir other;
    const std::string path = testutil::makePersonDatabase(other);
    testutil::execSql(path, "PRAGMA journal_mode=DELETE");
    // Without this the last check could pass on a file that had been in WAL mode all along.
    ASSERT_EQ(testutil::queryValue(path, "PRAGMA journal_mode"), Value::text("delete"));
    testutil::writeAliasConfig(other, testutil::aliasSection("Wal", path));
    const auto c = Connection::forAlias("Wal");
    // Reading a table's description must leave the journal mode alone; the switch belongs to
    // dataSetOpened(). The mode is kept in the file, so a separate connection can see it.
    c->tableInfo("Chelovek");
    EXPECT_EQ(testutil::queryValue(path, "PRAGMA journal_mode"), Value::text("delete"));
    c->dataSetOpened();
    EXPECT_EQ(testutil::queryValue(path, "PRAGMA journal_mode"), Value::text("wal"));
}

TEST_F(SqliteDriver, WriteLockOfAnotherProgramIsReportedAsLockedAndNothingIsWritten)
{
    testutil::RawDb other(dbPath);
    // Takes the write lock at once, without waiting for a first write. SQLite locks between
    // connections, so one in the same process stands in for another program.
    other.exec("BEGIN IMMEDIATE");
    const std::string text = "The database " + dbPath
        + " is locked by another program (database is locked); try again when it has finished";

    expectEngineError([&] { conn->beginImmediate(); }, ErrorKind::Locked, text);
    EXPECT_FALSE(conn->inTransaction());
    // A write outside a transaction meets the same lock and must give the same error.
    expectEngineError([&] { conn->exec("DELETE FROM Chelovek WHERE Soc_nom = 1"); }, ErrorKind::Locked, text);

    other.exec("ROLLBACK");
    EXPECT_EQ(testutil::countRows(dbPath), 12);
    // Once the other program has finished, the same connection writes again.
    conn->beginImmediate();
    conn->exec("DELETE FROM Chelovek WHERE Soc_nom = 1");
    conn->commit();
    EXPECT_EQ(testutil::countRows(dbPath), 11);
}

TEST_F(SqliteDriver, RollingBackToASavepointUndoesOnlyWhatCameAfterIt)
{
    conn->beginImmediate();
    conn->exec("DELETE FROM Chelovek WHERE Soc_nom = 1");
    conn->savepoint("step");
    conn->exec("DELETE FROM Chelovek WHERE Soc_nom = 2");
    // Brings back person 2 but leaves the savepoint in place, which is why it is released next;
    // the deletion of person 1 came earlier and stays.
    conn->rollbackToSavepoint("step");
    conn->releaseSavepoint("step");
    // The same savepoint again, now kept.
    conn->savepoint("step");
    conn->exec("DELETE FROM Chelovek WHERE Soc_nom = 3");
    conn->releaseSavepoint("step");
    // Releasing a savepoint inside a transaction does not commit it; the deletions become lasting
    // with commit().
    EXPECT_TRUE(conn->inTransaction());
    conn->commit();
    // Persons 1 and 3 are gone, and 2 was restored by the rollback, so 2 and 4 remain.
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT Soc_nom FROM Chelovek WHERE Soc_nom <= 4 ORDER BY Soc_nom"),
              (std::vector<std::vector<std::string>>{{"2"}, {"4"}}));
    // Outside a transaction there is nothing to roll back to.
    expectEngineError([&] { conn->rollbackToSavepoint("step"); }, ErrorKind::Syntax,
                      "no such savepoint: step");
}

TEST_F(SqliteDriver, ReaderOfAnotherProgramDoesNotBlockAWrite)
{
    testutil::RawDb other(dbPath);
    other.exec("BEGIN");
    // A plain BEGIN takes no snapshot; this first read does, so it has to come before the write.
    // The commit below can succeed beside an open reader only in WAL mode.
    EXPECT_EQ(other.query("SELECT count(*) FROM Chelovek")[0][0], Value::integer(12));
    conn->beginImmediate();
    conn->exec("DELETE FROM Chelovek WHERE Soc_nom = 1");
    conn->commit();
    // The reader keeps its snapshot until it ends.
    EXPECT_EQ(other.query("SELECT count(*) FROM Chelovek")[0][0], Value::integer(12));
    other.exec("COMMIT");
    EXPECT_EQ(testutil::countRows(dbPath), 11);
}

// ---- file modes, as the unprivileged user ------------------------------------

// A person database that may be read but not written, with its alias
// configuration; `folderMode` 0555 keeps anyone but root from creating files
// beside it.
void makeReadOnlyDatabase(const std::string& dir, const std::string& journalMode, mode_t folderMode = 0755)
{
    const std::string db = testutil::makePersonDatabase(dir + "/persons.db");
    // Must come before the chmod, as changing the journal mode writes to the file.
    testutil::execSql(db, "PRAGMA journal_mode=" + journalMode);
    ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
    // The path is relative, and the errors expected below name the database inside this folder, so
    // it is resolved against the configuration's own place.
    testutil::writeFile(dir + "/aliases.ini", testutil::aliasSection("Lab 2 v2", "persons.db") + "busy_timeout = 100\n");
    ASSERT_EQ(::chmod((dir + "/aliases.ini").c_str(), 0644), 0);
    // Done last: with 0555 no file could be created in the folder any more, except by root.
    ASSERT_EQ(::chmod(dir.c_str(), folderMode), 0);
}

TEST(SqliteFileModes, ReadOnlyDatabaseIsReadAndAWriteIsReportedAsReadOnly)
{
    // The first function prepares the folder and the second does the checks. The DELETE journal
    // mode matters, because such a file can be read without making any file beside it.
    testutil::withFileModes(
        [](const std::string& dir) { makeReadOnlyDatabase(dir, "DELETE"); },
        [](const std::string& dir) {
            ScopedEnv env;
            env.set("DBENGINE_CONFIG", dir + "/aliases.ini");
            // The alias has the same name as in the other tests, so earlier connections are closed
            // before it is looked up for this folder.
            Connection::closeAll();
            const auto conn = Connection::forAlias("Lab 2 v2");
            auto count = conn->prepare("SELECT count(*) FROM Chelovek");
            ASSERT_TRUE(count->step());
            EXPECT_EQ(count->column(0).asInteger(), 12);
            // Ends the read, so that the write below is tried with no statement still open.
            count->reset();
            const std::string db = dir + "/persons.db";
            expectEngineError([&] { conn->exec("DELETE FROM Chelovek WHERE Soc_nom = 1"); }, ErrorKind::ReadOnly,
                              "The database " + db + " is read-only (attempt to write a readonly database)");
            EXPECT_EQ(testutil::countRows(db), 12);
        });
}

// SQLite cannot read a WAL database whose folder cannot hold the shared
// memory file beside it: the open fails, and the error must say which file
// and why rather than pass for a missing or damaged database.
TEST(SqliteFileModes, ReadOnlyWalDatabaseInAFolderThatCannotBeWrittenIsReportedAsReadOnly)
{
    testutil::withFileModes(
        [](const std::string& dir) { makeReadOnlyDatabase(dir, "WAL", 0555); },
        [](const std::string& dir) {
            ScopedEnv env;
            env.set("DBENGINE_CONFIG", dir + "/aliases.ini");
            Connection::closeAll();
            const std::string db = dir + "/persons.db";
            // The error is expected from opening by alias, before any statement is prepared.
            expectEngineError([] { Connection::forAlias("Lab 2 v2"); }, ErrorKind::ReadOnly,
                              "The database " + db
                                  + " is read-only here: its folder does not let the program make the journal or "
                                    "shared-memory file beside it (attempt to write a readonly database)");
            // Had the shared-memory file been made, the folder would have been writable and the
            // case would not be the one meant.
            EXPECT_FALSE(testutil::fileExists(db + "-shm"));
        });
}

TEST(SqliteFileModes, UnreadableDatabaseIsAnErrorNamingTheFile)
{
    testutil::withFileModes(
        [](const std::string& dir) {
            makeReadOnlyDatabase(dir, "DELETE");
            // Comes after the helper, which has to write the database and sets its mode to 0444
            // itself.
            ASSERT_EQ(::chmod((dir + "/persons.db").c_str(), 0000), 0);
        },
        [](const std::string& dir) {
            ScopedEnv env;
            env.set("DBENGINE_CONFIG", dir + "/aliases.ini");
            Connection::closeAll();
            const std::string db = dir + "/persons.db";
            const auto e = enginetest::thrown<engine::EDBEngineError>([] { Connection::forAlias("Lab 2 v2"); });
            ASSERT_TRUE(e);
            EXPECT_EQ(enginetest::kindName(e->kind()), enginetest::kindName(ErrorKind::IO));
            // rfind with position 0 can match only at the start, so this tests the beginning of
            // the message; the system's reason after it is looked for separately.
            EXPECT_EQ(std::string(e->what()).rfind("Cannot open the database " + db + ": ", 0), 0u) << e->what();
            EXPECT_NE(std::string(e->what()).find("Permission denied"), std::string::npos) << e->what();
        });
}

} // namespace
