// admin::createPersonDatabase and the person table it makes from
// data::PersonTable, checked in the file through a raw SQLite connection.

#include "AdminError.h"
#include "PersonDatabase.h"
#include "PersonTable.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using admin::AdminError;
using data::PersonTable;
using engine::Value;
using testutil::TempDir;

// Names come back sorted because directory_iterator yields entries in no fixed order; the tests
// compare the whole vector with ==. Subfolders are listed but not entered.
std::vector<std::string> folderEntries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Turns the outcome into one string, so a single EXPECT_EQ checks both that creation failed and
// the exact wording. Success gives "no error". Only AdminError is caught; another exception type
// leaves the helper and fails the test.
std::string createError(const std::string& path, bool withDemoRows = true)
{
    try {
        admin::createPersonDatabase(path, withDemoRows);
    } catch (const AdminError& e) {
        return e.what();
    }
    return "no error";
}

// An absent optional becomes SQL NULL rather than empty text, so the comparison with the stored
// rows keeps the two apart.
Value textOrNull(std::optional<std::string_view> v) { return v ? Value::text(std::string(*v)) : Value::null(); }
Value integerOrNull(std::optional<int64_t> v) { return v ? Value::integer(*v) : Value::null(); }

TEST(PersonTableConstants, NamesThatTheWindowUses)
{
    EXPECT_EQ(PersonTable::alias, "Lab 2 v2");
    // Counts plain ASCII spaces. A no-break space looks the same in an editor, and if it stood in
    // both the constant and the literal above, that comparison would still pass.
    EXPECT_EQ(std::count(PersonTable::alias.begin(), PersonTable::alias.end(), ' '), 2);
    EXPECT_EQ(PersonTable::fileName, "Chelovek.DB");
    EXPECT_EQ(PersonTable::name, "Chelovek");
    // Other tests rely on this size: the refusal cases expect 12 rows afterwards, and
    // KeyNumbersItself expects 13 as the next key.
    EXPECT_EQ(PersonTable::demoPersons().size(), 12u);
}

TEST(PersonDatabaseCreate, TableHasTheColumnsInOrderAndIsStrict)
{
    TempDir dir;
    const std::string db = testutil::makePersonDatabase(dir);
    // notnull is quoted because NOTNULL is an SQL keyword. pk is 0 for a column outside the
    // primary key, otherwise its position in the key counted from 1.
    const auto columns = testutil::queryText(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('Chelovek')");
    const std::vector<std::vector<std::string>> expected = {
        {"Soc_nom", "INTEGER", "0", "1"}, {"Famil", "TEXT", "1", "0"},     {"Imya", "TEXT", "0", "0"},
        {"Otchest", "TEXT", "0", "0"},    {"Kod_predp", "INTEGER", "0", "0"}, {"Dolgnost", "TEXT", "0", "0"},
        {"Kod_addresa", "INTEGER", "0", "0"}, {"Zan", "TEXT", "0", "0"},
    };
    EXPECT_EQ(columns, expected);
    for (size_t i = 0; i < PersonTable::columns.size(); ++i)
        EXPECT_EQ(columns[i][0], PersonTable::columns[i]);
    // STRICT makes SQLite enforce the declared column types, which the type refusals in
    // PersonTableRefuses depend on.
    EXPECT_EQ(testutil::queryValue(db, "SELECT strict FROM pragma_table_list('Chelovek')"), Value::integer(1));
}

TEST(PersonDatabaseCreate, FileIsInWalModeAndAloneInItsFolder)
{
    TempDir dir;
    const std::string db = testutil::makePersonDatabase(dir);
    // An open WAL database normally has -wal and -shm files beside it, which SQLite removes when
    // the last connection closes cleanly. Finding the database alone shows that creation left no
    // such files. The listing comes before the query below, which opens the file again.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"persons.db"});
    // Bytes 18 and 19 of the header are 2 in a database in WAL mode.
    const std::string header = testutil::readFile(db).substr(0, 20);
    // The signature is 16 bytes including its final NUL. The explicit length keeps that byte;
    // building the string from the literal alone would stop at 15.
    EXPECT_EQ(header.substr(0, 16), std::string("SQLite format 3\0", 16));
    EXPECT_EQ(int(header[18]), 2);
    EXPECT_EQ(int(header[19]), 2);
    EXPECT_EQ(testutil::queryValue(db, "PRAGMA journal_mode"), Value::text("wal"));
}

TEST(PersonDatabaseCreate, DemoRowsAreStoredAsDefinedWithKeysFromOne)
{
    TempDir dir;
    const std::string db = testutil::makePersonDatabase(dir);
    const auto rows = testutil::queryRows(db, "SELECT * FROM Chelovek ORDER BY Soc_nom");
    const auto persons = PersonTable::demoPersons();
    // Must be an ASSERT: the loop runs to rows.size() and indexes persons with the same i, so a
    // longer result would read past its end.
    ASSERT_EQ(rows.size(), persons.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& p = persons[i];
        // Position decides the key: persons[0] must have Soc_nom 1 and persons[11] must have 12.
        // The values follow the table's column order, as SELECT * returns them.
        const std::vector<Value> expected = {
            Value::integer(int64_t(i + 1)), Value::text(std::string(p.famil)), textOrNull(p.imya),
            textOrNull(p.otchest), integerOrNull(p.kodPredp), textOrNull(p.dolgnost),
            integerOrNull(p.kodAddresa), textOrNull(p.zan),
        };
        EXPECT_EQ(rows[i], expected) << "person " << i + 1 << " (" << p.famil << ")";
    }
    // Compares with a fixed literal, independently of demoPersons(). In SQL, || gives NULL if any
    // operand is NULL, so a match also shows that all three name parts are present.
    EXPECT_EQ(testutil::queryValue(db, "SELECT Famil || ' ' || Imya || ' ' || Otchest FROM Chelovek WHERE Soc_nom = 1"),
              Value::text("Иванов Иван Петрович"));
}

TEST(PersonDatabaseCreate, WithoutDemoRowsTheTableIsEmpty)
{
    TempDir dir;
    const std::string db = testutil::makePersonDatabase(dir, false);
    EXPECT_EQ(testutil::countRows(db), 0);
    EXPECT_EQ(testutil::queryValue(db, "SELECT strict FROM pragma_table_list('Chelovek')"), Value::integer(1));
}

TEST(PersonDatabaseCreate, KeyNumbersItself)
{
    TempDir dir;
    const std::string db = testutil::makePersonDatabase(dir);
    // Soc_nom is left out on purpose. An INTEGER PRIMARY KEY is the rowid, and SQLite fills it
    // with the largest existing one plus 1, here 12 + 1 = 13.
    testutil::execSql(db, "INSERT INTO Chelovek (Famil) VALUES (?1)", {Value::text("Новый")});
    EXPECT_EQ(testutil::queryValue(db, "SELECT Soc_nom FROM Chelovek WHERE Famil = 'Новый'"), Value::integer(13));
}

// One rejected INSERT. name becomes part of the test's name, so it must be unique and hold no
// spaces; message need only be a part of the error text.
struct StrictCase {
    const char* name;
    std::string sql;
    std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// StrictCase. Without it, a failure would print the struct's raw bytes.
void PrintTo(const StrictCase& c, std::ostream* os) { *os << c.name; }

class PersonTableRefuses : public testing::TestWithParam<StrictCase> {};

// A plain table would store every one of these; the person table must refuse
// them so that the engine's "value does not fit" errors can be tested on it.
TEST_P(PersonTableRefuses, ValueThatDoesNotFit)
{
    TempDir dir;
    const std::string db = testutil::makePersonDatabase(dir);
    try {
        testutil::execSql(db, GetParam().sql);
        // Reached only if the INSERT succeeded. FAIL records the failure and returns, so the row
        // count below is then skipped.
        FAIL() << "stored: " << GetParam().sql;
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
    // The demo rows alone remain, so the refused INSERT left no partial row.
    EXPECT_EQ(testutil::countRows(db), 12);
}

// A strict table first tries a lossless conversion, so '12' or 1.0 would fit an INTEGER column;
// 'abc' and 1.5 cannot be converted. The key column reports "datatype mismatch" instead, because
// it is the rowid and has its own check.
INSTANTIATE_TEST_SUITE_P(
    Cases, PersonTableRefuses,
    testing::Values(
        StrictCase{"LettersInKodPredp", "INSERT INTO Chelovek (Famil, Kod_predp) VALUES ('X', 'abc')",
                   "cannot store TEXT value in INTEGER column Chelovek.Kod_predp"},
        StrictCase{"FractionInKodPredp", "INSERT INTO Chelovek (Famil, Kod_predp) VALUES ('X', 1.5)",
                   "cannot store REAL value in INTEGER column Chelovek.Kod_predp"},
        StrictCase{"LettersInKodAddresa", "INSERT INTO Chelovek (Famil, Kod_addresa) VALUES ('X', 'дом 5')",
                   "cannot store TEXT value in INTEGER column Chelovek.Kod_addresa"},
        StrictCase{"BlobInFamil", "INSERT INTO Chelovek (Famil) VALUES (x'00ff')",
                   "cannot store BLOB value in TEXT column Chelovek.Famil"},
        StrictCase{"NoSurname", "INSERT INTO Chelovek (Imya) VALUES ('Иван')",
                   "NOT NULL constraint failed: Chelovek.Famil"},
        StrictCase{"DuplicateKey", "INSERT INTO Chelovek (Soc_nom, Famil) VALUES (1, 'X')",
                   "UNIQUE constraint failed: Chelovek.Soc_nom"},
        StrictCase{"LettersInKey", "INSERT INTO Chelovek (Soc_nom, Famil) VALUES ('a', 'X')",
                   "datatype mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

// make receives a path in a fresh temporary folder and puts there the object that creation must
// refuse to replace.
struct ExistingCase {
    const char* name;
    std::function<void(const std::string& path)> make;
};

void PrintTo(const ExistingCase& c, std::ostream* os) { *os << c.name; }

class PersonDatabaseExisting : public testing::TestWithParam<ExistingCase> {};

// The snapshot is taken after make and before createError, then compared field by field. All kinds
// of object must give the same message.
TEST_P(PersonDatabaseExisting, IsRefusedAndLeftAsItWas)
{
    TempDir dir;
    const std::string path = dir.file("persons.db");
    GetParam().make(path);
    const auto entriesBefore = folderEntries(dir.path());
    struct stat before {};
    // lstat describes a link itself; stat would follow the dangling one and fail.
    ASSERT_EQ(::lstat(path.c_str(), &before), 0);
    // Only a regular file has content to compare: a folder cannot be read as a file, and the
    // dangling link leads nowhere.
    const bool regular = S_ISREG(before.st_mode);
    const std::string contentBefore = regular ? testutil::readFile(path) : std::string();

    EXPECT_EQ(createError(path),
              "Cannot create the database " + path + ": the file already exists (it was left as it is)");

    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // An unchanged inode number guards against the object being deleted and recreated with
    // identical content.
    EXPECT_EQ(after.st_ino, before.st_ino);
    if (regular) {
        EXPECT_EQ(testutil::readFile(path), contentBefore);
    }
    // Catches side files and, in the DanglingLink case, a gone.db created through the link.
    EXPECT_EQ(folderEntries(dir.path()), entriesBefore);
}

// The PersonDatabase case is made without demo rows while createError asks for them, so filling
// the existing table would show up as a change. The link target gone.db is relative and therefore
// resolves inside the temporary folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, PersonDatabaseExisting,
    testing::Values(
        ExistingCase{"FileWithContent", [](const std::string& p) { testutil::writeFile(p, "precious data\n"); }},
        ExistingCase{"EmptyFile", [](const std::string& p) { testutil::writeFile(p, ""); }},
        ExistingCase{"PersonDatabase", [](const std::string& p) { testutil::makePersonDatabase(p, false); }},
        ExistingCase{"Folder", [](const std::string& p) { std::filesystem::create_directory(p); }},
        // SQLite would follow the link and create the file it names.
        ExistingCase{"DanglingLink", [](const std::string& p) { ASSERT_EQ(::symlink("gone.db", p.c_str()), 0); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PersonDatabaseCreate, MissingFolderIsAnErrorAndCreatesNothing)
{
    TempDir dir;
    const std::string path = dir.file("no/such/persons.db");
    // Two levels are missing, but the message names only the direct parent, no/such. The empty
    // listing below proves that no was not created either.
    EXPECT_EQ(createError(path), "Cannot create the database " + path + ": cannot create a file in the folder "
                                     + dir.file("no/such") + ": No such file or directory");
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

TEST(PersonDatabaseCreate, EmptyPathIsAnError)
{
    EXPECT_EQ(createError(""), "Cannot create a database: no path given");
}

TEST(PersonDatabaseModes, ReadOnlyFolderLeavesNothingBehind)
{
    // Mode 0555 keeps read and search but drops write: creating a file is denied, while
    // folderEntries can still list the folder.
    testutil::withFileModes([](const std::string& dir) { ASSERT_EQ(::chmod(dir.c_str(), 0555), 0); },
                            [](const std::string& dir) {
                                const std::string path = dir + "/persons.db";
                                EXPECT_EQ(createError(path), "Cannot create the database " + path
                                                                 + ": cannot create a file in the folder " + dir
                                                                 + ": Permission denied");
                                EXPECT_TRUE(folderEntries(dir).empty());
                            });
}

} // namespace
