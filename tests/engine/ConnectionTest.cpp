// Opening an alias: the errors that name what was wrong (and leave no new
// file behind), the one shared connection per alias, table file names, and
// what the engine reads of a table's definition.

#include "Connection.h"

#include "EngineTestSupport.h"

#include <sys/stat.h>

using engine::Connection;
using engine::ErrorKind;
using enginetest::expectEngineError;
using enginetest::ScopedEnv;
using testutil::TempDir;

namespace {

// ---- forAlias errors ----------------------------------------------------------

// In `config`, `expected` and `database`, {dir} stands for the test's folder
// and {config} for the configuration file.
struct OpenErrorCase {
    const char* name;
    std::string config;
    ErrorKind kind;
    std::string expected;
    std::string database;  // a path that must not exist afterwards, or empty
};

void PrintTo(const OpenErrorCase& c, std::ostream* os) { *os << c.name; }

// Takes the text by value and returns it with every occurrence of both placeholders filled in. The
// configuration, the expected message and the path to check go through the same function, so a row
// can be written before the temporary folder has a name.
std::string expand(std::string s, const TempDir& dir, const std::string& config)
{
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"{dir}", dir.path()}, {"{config}", config}}) {
        // The search goes on behind the inserted text, so a replacement that itself contained the
        // placeholder could not loop forever. With /tmp/x for {dir}, a match at 0 continues at 6.
        for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
            s.replace(at, from.size(), to);
    }
    return s;
}

class ForAliasError : public enginetest::FreshConnections, public ::testing::WithParamInterface<OpenErrorCase> {};

TEST_P(ForAliasError, NamesWhatWasWrongAndCreatesNoFile)
{
    const OpenErrorCase& c = GetParam();
    TempDir dir;
    ScopedEnv env;
    env.set("DBENGINE_CONFIG", std::nullopt);
    // persons.db is present in every row, so rows about the alias, the driver or busy_timeout
    // cannot fail for want of a database file.
    testutil::makePersonDatabase(dir);
    testutil::writeFile(dir.file("notes.txt"), "these are notes, not a database\n");
    // SQLite takes a file of zero bytes for a new database, so opened in the normal way this one
    // would be accepted and could be filled.
    testutil::writeFile(dir.file("empty.db"), "");
    const std::string configPath = dir.file("aliases.ini");
    testutil::writeAliasConfig(dir, expand(c.config, dir, configPath));

    expectEngineError([] { Connection::forAlias("Lab 2 v2"); }, c.kind, expand(c.expected, dir, configPath));

    if (!c.database.empty()) {
        const std::string db = expand(c.database, dir, configPath);
        // SQLite puts its write-ahead log, shared memory index and rollback journal beside the
        // database under these endings, so a stray open could show up as one of them even without
        // the database itself. The empty suffix checks the path as given: a row naming
        // {dir}/notes.txt-wal looks for that side file, as notes.txt itself has to exist.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            SCOPED_TRACE(db + suffix);
            EXPECT_FALSE(testutil::fileExists(db + suffix));
        }
    }
    EXPECT_EQ(testutil::readFile(dir.file("notes.txt")), "these are notes, not a database\n");
    EXPECT_EQ(testutil::readFile(dir.file("empty.db")).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Aliases, ForAliasError,
    ::testing::Values(
        OpenErrorCase{"AliasNotDefined", "[Lab 2 v3]\ndriver = sqlite\ndatabase = persons.db\n",
                      ErrorKind::AliasUnknown, "Unknown alias \"Lab 2 v2\": it is not defined in {config}. "
                      "Define it with: dbengine alias set \"Lab 2 v2\" --database FILE", ""},
        OpenErrorCase{"AliasDefinedWithOtherBlanks", "[Lab 2  v2]\ndriver = sqlite\ndatabase = persons.db\n",
                      ErrorKind::AliasUnknown, "Unknown alias \"Lab 2 v2\": it is not defined in {config}. "
                      "Define it with: dbengine alias set \"Lab 2 v2\" --database FILE", ""},
        OpenErrorCase{"UnknownDriver", "[Lab 2 v2]\ndriver = tabfiles\ndatabase = persons.db\n",
                      ErrorKind::DriverUnknown,
                      "Alias \"Lab 2 v2\" in {config} names the unknown driver \"tabfiles\" (known drivers: sqlite, postgres)",
                      ""},
        OpenErrorCase{"NoDriver", "[Lab 2 v2]\ndatabase = persons.db\n", ErrorKind::DriverUnknown,
                      "Alias \"Lab 2 v2\" in {config} names the unknown driver \"\" (known drivers: sqlite, postgres)", ""},
        OpenErrorCase{"NoDatabase", "; aliases\n[Lab 2 v2]\ndriver = sqlite\n", ErrorKind::ConfigMalformed,
                      "{config}:2: alias \"Lab 2 v2\" names no database (database = PATH)", ""},
        OpenErrorCase{"BusyTimeoutNotANumber",
                      "[Lab 2 v2]\ndriver = sqlite\ndatabase = persons.db\nbusy_timeout = soon\n",
                      ErrorKind::ConfigMalformed,
                      "{config}:4: busy_timeout must be a number of milliseconds from 0 to 2147483647, not \"soon\"",
                      ""},
        OpenErrorCase{"BusyTimeoutWithTrailingText",
                      "[Lab 2 v2]\ndriver = sqlite\ndatabase = persons.db\nbusy_timeout = 100ms\n",
                      ErrorKind::ConfigMalformed,
                      "{config}:4: busy_timeout must be a number of milliseconds from 0 to 2147483647, not \"100ms\"",
                      ""},
        OpenErrorCase{"DatabaseFileMissing", "[Lab 2 v2]\ndriver = sqlite\ndatabase = {dir}/missing.db\n",
                      ErrorKind::DatabaseMissing, "Database file not found: {dir}/missing.db (alias \"Lab 2 v2\"). "
                      "Create a demo database there with: dbengine demo {dir}/missing.db, or point the alias at another file",
                      "{dir}/missing.db"},
        OpenErrorCase{"RelativeDatabaseFileMissing", "[Lab 2 v2]\ndriver = sqlite\ndatabase = missing.db\n",
                      ErrorKind::DatabaseMissing, "Database file not found: {dir}/missing.db (alias \"Lab 2 v2\"). "
                      "Create a demo database there with: dbengine demo {dir}/missing.db, or point the alias at another file",
                      "{dir}/missing.db"},
        OpenErrorCase{"DatabaseFolderMissing", "[Lab 2 v2]\ndriver = sqlite\ndatabase = {dir}/gone/persons.db\n",
                      ErrorKind::DatabaseMissing,
                      "Database file not found: {dir}/gone/persons.db (alias \"Lab 2 v2\"). "
                      "Create a demo database there with: dbengine demo {dir}/gone/persons.db, or point the alias at another file", "{dir}/gone"},
        OpenErrorCase{"DatabaseUnderAFile", "[Lab 2 v2]\ndriver = sqlite\ndatabase = {dir}/notes.txt/persons.db\n",
                      ErrorKind::DatabaseMissing,
                      "Database file not found: {dir}/notes.txt/persons.db (alias \"Lab 2 v2\"). "
                      "Create a demo database there with: dbengine demo {dir}/notes.txt/persons.db, or point the alias at another file", ""},
        OpenErrorCase{"DatabasePathWithABlankIsQuotedInTheNextStep",
                      "[Lab 2 v2]\ndriver = sqlite\ndatabase = {dir}/my files/missing.db\n", ErrorKind::DatabaseMissing,
                      "Database file not found: {dir}/my files/missing.db (alias \"Lab 2 v2\"). "
                      "Create a demo database there with: dbengine demo \"{dir}/my files/missing.db\", "
                      "or point the alias at another file",
                      "{dir}/my files/missing.db"},
        OpenErrorCase{"DatabaseIsAFolder", "[Lab 2 v2]\ndriver = sqlite\ndatabase = {dir}\n",
                      ErrorKind::NotADatabase, "The file {dir} is not a database (it is a folder)", ""},
        OpenErrorCase{"FileIsNotADatabase", "[Lab 2 v2]\ndriver = sqlite\ndatabase = notes.txt\n",
                      ErrorKind::NotADatabase, "The file {dir}/notes.txt is not a database (file is not a database)",
                      "{dir}/notes.txt-wal"},
        OpenErrorCase{"EmptyFileIsNotMadeADatabase", "[Lab 2 v2]\ndriver = sqlite\ndatabase = empty.db\n",
                      ErrorKind::NotADatabase, "The file {dir}/empty.db is not a database (it is empty)",
                      "{dir}/empty.db-wal"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- texts of unbounded size ---------------------------------------------------------

// A path or a name of any size, or with control characters, as the alias file
// may give them: the error stays short enough to read, keeps the start of a
// path and its file name, and shows a line break as "\n".
struct HugeTextCase {
    const char* name;
    // The alias section for a database path, or the whole configuration.
    std::string (*config)(const std::string& databasePath);
    std::string database;  // appended to the test's folder; {huge} is 100 000 characters of folders
    ErrorKind kind;
    std::vector<std::string> parts;  // each must be in the text; {dir} is the test's folder
};

void PrintTo(const HugeTextCase& c, std::ostream* os) { *os << c.name; }

std::string hugeFolders()
{
    std::string s;
    // Each round adds 201 characters, a slash and a name of 200, so the loop ends after 498 rounds
    // with 100098. A name of 200 stays below the usual limit of 255 for one name; it is the length
    // of the whole path that is too much for the system.
    while (s.size() < 100000)
        s += "/" + std::string(200, 'd');
    return s;
}

class ErrorOfUnboundedSize : public enginetest::FreshConnections,
                             public ::testing::WithParamInterface<HugeTextCase> {};

TEST_P(ErrorOfUnboundedSize, IsCutToAReadableLength)
{
    const HugeTextCase& c = GetParam();
    TempDir dir;
    ScopedEnv env;
    env.set("DBENGINE_CONFIG", std::nullopt);
    std::string database = dir.path() + c.database;
    if (const auto at = database.find("{huge}"); at != std::string::npos)
        database.replace(at, 6, hugeFolders());
    testutil::writeAliasConfig(dir, c.config(database));
    // Keeps the exception, as its text is checked by length and by parts, not as a whole;
    // ASSERT_TRUE stops the test before e is dereferenced if nothing was caught.
    const auto e = enginetest::thrown<engine::EDBEngineError>([] { Connection::forAlias("Lab 2 v2"); });
    ASSERT_TRUE(e);
    const std::string text = e->what();
    // Compared by name, so a mismatch prints readable kinds instead of numbers.
    EXPECT_EQ(enginetest::kindName(e->kind()), enginetest::kindName(c.kind)) << text;
    // The limit is in bytes, so the ellipsis counts as three in UTF-8. A failure prints only the
    // first 600, which keeps a huge text out of the log.
    EXPECT_LT(text.size(), 600u) << text.substr(0, 600);
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
    for (std::string part : c.parts) {
        if (const auto at = part.find("{dir}"); at != std::string::npos)
            part.replace(at, 5, dir.path());
        EXPECT_NE(text.find(part), std::string::npos) << "no \"" << part << "\" in " << text;
    }
}

// LongMissingDatabasePath adds 764 characters to the folder (three names of 250 with their
// slashes, then /missing.db): short enough for the system to answer that there is no such file,
// but over the limit of 600 for the message. The path of about 100000 characters is refused by the
// system itself, hence kind IO. The line break is a \r because a \n would end the line in the
// alias file; the message shows it as a backslash and r.
INSTANTIATE_TEST_SUITE_P(
    Texts, ErrorOfUnboundedSize,
    ::testing::Values(
        HugeTextCase{"DatabasePathTooLongForTheSystem",
                     [](const std::string& db) { return testutil::aliasSection("Lab 2 v2", db); },
                     "{huge}/persons.db", ErrorKind::IO, {"{dir}/ddd", "dd/persons.db: ", "\u2026"}},
        HugeTextCase{"LongMissingDatabasePath",
                     [](const std::string& db) { return testutil::aliasSection("Lab 2 v2", db); },
                     "/" + std::string(250, 'a') + "/" + std::string(250, 'b') + "/" + std::string(250, 'c')
                         + "/missing.db",
                     ErrorKind::DatabaseMissing, {"Database file not found: {dir}/aaa", "ccc/missing.db (alias"}},
        HugeTextCase{"DatabasePathWithALineBreak",
                     [](const std::string& db) { return testutil::aliasSection("Lab 2 v2", db); },
                     "/new\rline.db", ErrorKind::DatabaseMissing, {"{dir}/new\\rline.db"}},
        HugeTextCase{"HugeUnknownAlias",
                     [](const std::string& db) { return testutil::aliasSection(std::string(100000, 'A'), db); },
                     "/persons.db", ErrorKind::AliasUnknown, {"Unknown alias \"Lab 2 v2\""}},
        HugeTextCase{"HugeBusyTimeout",
                     [](const std::string& db) {
                         // Goes into the same section, after its last line. The value is far above
                         // 2147483647, and the message must quote its start and put the ellipsis
                         // before the closing quote.
                         return testutil::aliasSection("Lab 2 v2", db) + "busy_timeout = " + std::string(100000, '9')
                             + "\n";
                     },
                     "/persons.db", ErrorKind::ConfigMalformed, {"not \"9999", "9\u2026\""}},
        HugeTextCase{"HugeUnknownKey",
                     [](const std::string& db) {
                         return testutil::aliasSection("Lab 2 v2", db) + std::string(100000, 'k') + " = 1\n";
                     },
                     "/persons.db", ErrorKind::ConfigMalformed, {"unknown key \"kkkk", "k\u2026\""}}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the configuration's own path is the long one, so the error arises before an alias is read.
// The checks cover the length and both ends of the path, not the kind.
TEST(ErrorOfUnboundedSizeConfig, HugeConfigurationPathIsCut)
{
    TempDir dir;
    ScopedEnv env;
    env.set("DBENGINE_CONFIG", dir.path() + hugeFolders() + "/aliases.ini");
    const auto e = enginetest::thrown<engine::EDBEngineError>([] { Connection::forAlias("Lab 2 v2"); });
    ASSERT_TRUE(e);
    const std::string text = e->what();
    EXPECT_LT(text.size(), 600u) << text.substr(0, 600);
    EXPECT_NE(text.find(dir.path()), std::string::npos) << text;
    EXPECT_NE(text.find("dd/aliases.ini"), std::string::npos) << text;
}

class OpeningAnAlias : public enginetest::FreshConnections {};

TEST_F(OpeningAnAlias, DriverNameIsMatchedWithoutRegardToCase)
{
    TempDir dir;
    ScopedEnv env;
    env.set("DBENGINE_CONFIG", std::nullopt);
    testutil::makePersonDatabase(dir);
    testutil::writeAliasConfig(dir, "[Lab 2 v2]\nDriver = SQLite\nDatabase = persons.db\n");
    EXPECT_EQ(Connection::forAlias("Lab 2 v2")->databasePath(), dir.file("persons.db"));
}

TEST_F(OpeningAnAlias, AFailedOpenIsNotRemembered)
{
    TempDir dir;
    ScopedEnv env;
    env.set("DBENGINE_CONFIG", std::nullopt);
    // persons.db does not exist yet, so the first forAlias has to throw; makePersonDatabase then
    // creates the file and the same call must succeed, which it could not if the failure had been
    // stored for the alias.
    testutil::useAlias(dir, dir.file("persons.db"));
    EXPECT_THROW(Connection::forAlias("Lab 2 v2"), engine::EDBEngineError);
    testutil::makePersonDatabase(dir);
    EXPECT_EQ(Connection::forAlias("Lab 2 v2")->databasePath(), dir.file("persons.db"));
}

// ---- one connection per alias -------------------------------------------------

class SharedConnection : public enginetest::FreshConnections {
protected:
    void SetUp() override
    {
        FreshConnections::SetUp();
        env.set("DBENGINE_CONFIG", std::nullopt);
        testutil::makePersonDatabase(dir.file("one.db"));
        testutil::makePersonDatabase(dir.file("two.db"));
        // Two sections share one.db and the third has two.db, so tests can tell one connection per
        // alias from one per file. The names are relative to the temporary folder, where the alias
        // file is written.
        testutil::writeAliasConfig(dir, testutil::aliasSection("Lab 2 v2", "one.db")
                                            + testutil::aliasSection("Same File", "one.db")
                                            + testutil::aliasSection("Other", "two.db"));
    }

    TempDir dir;
    ScopedEnv env;
};

TEST_F(SharedConnection, OneConnectionPerAliasInTheProcess)
{
    const auto a = Connection::forAlias("Lab 2 v2");
    const auto b = Connection::forAlias("Lab 2 v2");
    // Compares addresses: an equal path would hold for two connections to one file too, as Same
    // File shows below.
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a->alias(), "Lab 2 v2");
    // Aliases are separate even when they name the same file.
    const auto same = Connection::forAlias("Same File");
    EXPECT_NE(same.get(), a.get());
    EXPECT_EQ(same->databasePath(), a->databasePath());
    EXPECT_EQ(Connection::forAlias("Other")->databasePath(), dir.file("two.db"));
}

TEST_F(SharedConnection, WhatOneUserWritesTheOtherSeesAtOnce)
{
    const auto a = Connection::forAlias("Lab 2 v2");
    const auto b = Connection::forAlias("Lab 2 v2");
    // Takes SQLite's write lock at once. The DELETE stays uncommitted, so a separate connection
    // would still count the deleted row; b sees it gone because it is the same connection as a.
    a->beginImmediate();
    a->exec("DELETE FROM Chelovek WHERE Soc_nom = 3");
    // Same connection, same transaction: no lock between them.
    auto s = b->prepare("SELECT count(*) FROM Chelovek");
    // Declared after s and so destroyed before it, also when the ASSERT below returns early.
    engine::StatementReset guard(*s);
    ASSERT_TRUE(s->step());
    EXPECT_EQ(s->column(0).asInteger(), 11);
    // Ends the read before the rollback, so no statement is still on a row when the transaction is
    // undone.
    s->reset();
    a->rollback();
    EXPECT_FALSE(b->inTransaction());
}

TEST_F(SharedConnection, CloseAllMakesTheNextUseOpenANewConnection)
{
    // Held across closeAll so that its memory cannot be reused; otherwise the new connection could
    // get the same address and the comparison would prove nothing.
    const auto held = Connection::forAlias("Lab 2 v2");
    Connection::closeAll();
    const auto fresh = Connection::forAlias("Lab 2 v2");
    EXPECT_NE(fresh.get(), held.get());
    EXPECT_EQ(Connection::forAlias("Lab 2 v2").get(), fresh.get());
}

// A shared connection is handed out again as long as someone holds it. While held exists, the
// rewritten file has no effect and forAlias returns the one.db connection; once the inner block
// drops the last reference, the next call reads the file again and opens two.db.
TEST_F(SharedConnection, ConnectionInUseKeepsItsFileAndAReleasedOneIsReopenedFromTheCurrentConfiguration)
{
    {
        const auto held = Connection::forAlias("Lab 2 v2");
        testutil::writeAliasConfig(dir, testutil::aliasSection("Lab 2 v2", "two.db"));
        EXPECT_EQ(Connection::forAlias("Lab 2 v2").get(), held.get());
        EXPECT_EQ(Connection::forAlias("Lab 2 v2")->databasePath(), dir.file("one.db"));
    }
    EXPECT_EQ(Connection::forAlias("Lab 2 v2")->databasePath(), dir.file("two.db"));
}

// ---- table file names -----------------------------------------------------------

struct TableNameCase {
    const char* name;
    std::string fileName;
    std::string table;  // empty: an error with `error`
    std::string error;
};

void PrintTo(const TableNameCase& c, std::ostream* os) { *os << c.name; }

class TableFileName : public ::testing::TestWithParam<TableNameCase> {};

// An empty table marks an error row, which is free for that use because a name with nothing before
// its ending is itself refused, as EndingOnly shows.
TEST_P(TableFileName, EndingSelectsTheEngineFormat)
{
    const TableNameCase& c = GetParam();
    if (c.table.empty())
        expectEngineError([&] { engine::tableFromFileName(c.fileName); }, ErrorKind::TableName, c.error);
    else
        EXPECT_EQ(engine::tableFromFileName(c.fileName), c.table);
}

// The folder is dropped and only the last dot counts, so Lab.2.Chelovek.DB gives Lab.2.Chelovek.
// The ending .DB is accepted in upper or lower case or left out; the other endings here are
// refused and quoted in the message as they were written.
INSTANTIATE_TEST_SUITE_P(
    Names, TableFileName,
    ::testing::Values(
        TableNameCase{"DotDB", "Chelovek.DB", "Chelovek", ""},
        TableNameCase{"LowerCaseEnding", "Chelovek.db", "Chelovek", ""},
        TableNameCase{"NoEnding", "Chelovek", "Chelovek", ""},
        TableNameCase{"FolderIsIgnored", "data/Chelovek.DB", "Chelovek", ""},
        TableNameCase{"DotsInsideTheName", "Lab.2.Chelovek.DB", "Lab.2.Chelovek", ""},
        TableNameCase{"OtherEnding", "Chelovek.tab", "",
                      "Unsupported table type \".tab\" in table name \"Chelovek.tab\": this engine keeps tables of "
                      "type .DB"},
        TableNameCase{"KeyFileEnding", "Chelovek.KEYS", "",
                      "Unsupported table type \".KEYS\" in table name \"Chelovek.KEYS\": this engine keeps tables of "
                      "type .DB"},
        TableNameCase{"EndingOnly", ".DB", "", "Table name \".DB\" names no table"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a table's definition -----------------------------------------------------

class TableDefinition : public SharedConnection {};

TEST_F(TableDefinition, PersonTableIsFoundWithoutRegardToCase)
{
    const auto conn = Connection::forAlias("Lab 2 v2");
    const engine::TableInfo info = conn->tableInfo("chelovek");
    EXPECT_EQ(info.name, "Chelovek");
    EXPECT_TRUE(info.strict);
    ASSERT_EQ(info.columns.size(), 8u);
    const std::vector<std::string> names = {"Soc_nom", "Famil", "Imya", "Otchest",
                                            "Kod_predp", "Dolgnost", "Kod_addresa", "Zan"};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(info.columns[i].name, names[i]);
    EXPECT_TRUE(info.columns[0].primaryKey);
    EXPECT_EQ(info.columns[0].declType, "INTEGER");
    EXPECT_TRUE(info.columns[1].notNull);
    EXPECT_FALSE(info.columns[2].notNull);
}

TEST_F(TableDefinition, MissingTableIsNamed)
{
    const auto conn = Connection::forAlias("Lab 2 v2");
    // The message gives the name as asked for and the resolved path of the database, though the
    // alias file says only one.db.
    expectEngineError([&] { conn->tableInfo("Chelovek2"); }, ErrorKind::TableMissing,
                      "Table not found: Chelovek2 (no such table in " + dir.file("one.db") + ")");
}

TEST_F(TableDefinition, DefaultsTypesAndStrictnessOfAForeignTable)
{
    // Runs on two.db before the alias is opened, so the connection sees both tables from the
    // start. The CHECK at the end of Plain is a table constraint and must not be counted as a
    // fifth column.
    testutil::execScript(dir.file("two.db"),
                         "CREATE TABLE Plain (id INTEGER PRIMARY KEY, name VARCHAR(30) NOT NULL DEFAULT 'x',"
                         " born DATE, note, CHECK (id > 0));"
                         "CREATE TABLE Tight (id INTEGER PRIMARY KEY, v TEXT) STRICT, WITHOUT ROWID");
    const auto conn = Connection::forAlias("Other");
    const engine::TableInfo plain = conn->tableInfo("PLAIN");
    EXPECT_FALSE(plain.strict);
    ASSERT_EQ(plain.columns.size(), 4u);
    // The declared type is kept as written, length included, although SQLite itself does not
    // enforce the length.
    EXPECT_EQ(plain.columns[1].declType, "VARCHAR(30)");
    EXPECT_TRUE(plain.columns[1].hasDefault);
    // The default is the SQL text, quotes included, not the value x.
    EXPECT_EQ(plain.columns[1].defaultSql, "'x'");
    EXPECT_EQ(plain.columns[2].declType, "DATE");
    EXPECT_EQ(plain.columns[3].declType, "");
    EXPECT_FALSE(plain.columns[3].hasDefault);
    // STRICT has to be recognised with another table option after it.
    EXPECT_TRUE(conn->tableInfo("Tight").strict);
}

} // namespace
