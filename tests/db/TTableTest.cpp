// A table data set writing straight into the table: what a posted edit, a
// posted new row and a delete leave in the file, the values a new row starts
// with, failed posts that keep the user's values and write nothing, rows
// changed by another program, and a person table this program did not make.

#include "DbTestSupport.h"

#include <QVariant>

#include <functional>
#include <sys/stat.h>

using namespace dbtest;
using engine::ErrorKind;

namespace {

// Drives a TTable through open, move, edit or insert, typing and post, then reads Chelovek back by
// a path of its own, so that what the data set shows and what the table holds are checked apart.
// The TEST_P tests on TableWrites and TableOpening are written for the file engine and a server
// alike; those that lean on file locks, strict typing or the file engine's own messages have
// fixtures bound to a file. The starting rows have keys 1 to 12, Иванов first and Петрова second,
// so one next() lands on key 2, and a count of 11 or 13 means one row gone or added. TableDefaults
// and ForeignPersonTable replace that table after the base set-up.
class TableWrites : public OnEachDriver<PersonDatabase> {};
PERSONS_ON_EACH_DRIVER(TableWrites);

// What only a file has: bytes that are not UTF-8, its file lock, its
// progress handler that interrupts the reads after a commit.
class FileTableWrites : public PersonDatabase {};

// The untouched fields are checked in two ways: Imya would be damaged by a round trip through
// decoded text, and Zan would fall back to its old value if post wrote the whole row as it was
// read.
TEST_F(FileTableWrites, PostedEditWritesOnlyTheChangedFields)
{
    // Imya holds bytes that are not UTF-8 (cp1251 "Мария"): a field that is
    // not changed must not be written back, or they would be mangled.
    const std::string cp1251 = "\xCC\xE0\xF0\xE8\xFF";
    // The bytes go in as a bound parameter because they cannot stand in the SQL text: 0xCC opens a
    // two-byte UTF-8 sequence and 0xE0 cannot continue it.
    testutil::execSql(dbPath, "UPDATE Chelovek SET Imya = ?1 WHERE Soc_nom = 2", {Value::text(cp1251)});
    db::TTable& t = makeTable();
    t.open();
    t.next();
    t.edit();
    t.fieldByName("Famil").setAsString(u"Петренко"_s);
    // Another program changes a field of the same row meanwhile.
    testutil::execSql(dbPath, "UPDATE Chelovek SET Zan = 'совместитель' WHERE Soc_nom = 2");
    // The row was read before the other program's update, so the statement sent here may name
    // Famil only.
    t.post();

    const auto row = testutil::queryRows(dbPath, "SELECT * FROM Chelovek WHERE Soc_nom = 2");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0][1], Value::text("Петренко"));
    EXPECT_EQ(row[0][2], Value::text(cp1251));
    EXPECT_EQ(row[0][4], Value::integer(101));
    EXPECT_EQ(row[0][7], Value::text("совместитель"));
    // The row is shown as the table now holds it.
    EXPECT_EQ(text(t, "Zan"), "совместитель");
    // Compared as a Value made of the same bytes, not as a decoded string, which could hide a
    // damaged byte.
    EXPECT_EQ(t.fieldByName("Imya").value(), Value::text(cp1251));
    // The other rows are untouched.
    EXPECT_EQ(fileFamil(1), "Иванов");
    EXPECT_EQ(fileFamil(3), "Сидоров");
}

// The value is typed as text but the column holds integers. A post that stored "101" as it was
// typed could change the value's type while the row still looked the same.
TEST_P(TableWrites, PostedEditOfAValueToItsOwnValueLeavesTheRowAsItWas)
{
    db::TTable& t = makeTable();
    t.open();
    const Texts before = fileRows();
    t.edit();
    t.fieldByName("Kod_predp").setAsString(u"101"_s);
    t.post();
    EXPECT_EQ(fileRows(), before);
    // The field must hold the integer 101 again, not the text that was typed.
    EXPECT_EQ(t.fieldByName("Kod_predp").value(), Value::integer(101));
}

// With three rows in the window and key 2 current, the new row takes index 1 and pushes key 2 down
// to index 2; key 3 drops out of the window.
TEST_P(TableWrites, NewRowStandsBeforeTheCurrentOneAndThePostGivesItTheNextKey)
{
    db::TTable& t = makeTable();
    link(t, 3);
    t.open();
    t.next();
    t.insert();
    ASSERT_EQ(t.windowSize(), 3);
    EXPECT_EQ(t.activeIndex(), 1);
    EXPECT_EQ(*t.windowRow(0).key, 1);
    // An empty key marks a row the table does not hold yet; code that walks the window must test
    // the key before using it.
    EXPECT_FALSE(t.windowRow(1).key);
    EXPECT_EQ(*t.windowRow(2).key, 2);
    // No column of this table gives a new row a starting value, so every field is null;
    // TableDefaults covers the other case.
    for (const auto& f : t.fields()) {
        SCOPED_TRACE(f->fieldName());
        EXPECT_TRUE(f->isNull());
    }

    t.fieldByName("Famil").setAsString(u"Орлов"_s);
    t.fieldByName("Kod_predp").setAsString(u"104"_s);
    t.post();
    // The key was left null, so the table chose the one after 12. Imya was never typed and is
    // stored as NULL, not as an empty text.
    EXPECT_EQ(fileRows("Soc_nom, Famil, Imya, Kod_predp").back(), (std::vector<std::string>{"13", "Орлов", "NULL", "104"}));
    EXPECT_EQ(fileCount(), 13);
    // The stored row is current, with the key the table gave it.
    EXPECT_EQ(famil(t), "Орлов");
    EXPECT_EQ(t.fieldByName("Soc_nom").value(), Value::integer(13));
}

// The key 500 lies far from 13, the next one the table would give, so a typed key that was ignored
// would show at once.
TEST_P(TableWrites, KeyTypedIntoANewRowIsTheKeyItGets)
{
    db::TTable& t = makeTable();
    t.open();
    t.insert();
    t.fieldByName("Soc_nom").setAsString(u"500"_s);
    t.fieldByName("Famil").setAsString(u"Орлов"_s);
    t.post();
    EXPECT_EQ(fileFamil(500), "Орлов");
    EXPECT_EQ(t.fieldByName("Soc_nom").value(), Value::integer(500));
}

TEST_P(TableWrites, DeleteRemovesTheRowFromTheFileAtOnce)
{
    db::TTable& t = makeTable();
    t.open();
    t.next();
    t.remove();
    EXPECT_EQ(fileFamil(2), "(none)");
    EXPECT_EQ(fileCount(), 11);
    // The cursor has to leave the deleted row; which neighbour it takes is not fixed here.
    EXPECT_NE(famil(t), "Петрова");

    t.last();
    // No row follows key 12, so the cursor must fall back to the one before it, key 11.
    t.remove();
    EXPECT_EQ(fileFamil(12), "(none)");
    EXPECT_EQ(famil(t), "Лебедева");
    // The loop ends only because a successful remove() also takes the row out of the data set; if
    // the deleted row stayed visible, isEmpty() would not become true.
    while (!t.isEmpty())
        t.remove();
    EXPECT_EQ(fileCount(), 0);
    expectDatabaseError([&] { t.remove(); }, "Table1: Cannot perform this operation on an empty dataset");
}

TEST_P(TableWrites, RefreshShowsWhatAnotherProgramWrote)
{
    db::TTable& t = makeTable();
    t.open();
    t.next();
    // One change of each sort: key 2 is renamed, key 3 goes, and a row is added behind the rest.
    // The count stays 12 (12 - 1 + 1), so the names have to be checked as well.
    dbScript("UPDATE Chelovek SET Famil = 'Петрова-Водкина' WHERE Soc_nom = 2;"
                                 "DELETE FROM Chelovek WHERE Soc_nom = 3;"
                                 "INSERT INTO Chelovek (Famil) VALUES ('Орлов')");
    EXPECT_EQ(famil(t), "Петрова");  // nothing rereads by itself
    t.refresh();
    EXPECT_EQ(famil(t), "Петрова-Водкина");
    const auto all = column(t);
    EXPECT_EQ(all.size(), 12u);
    // With key 3 gone the keys run 1, 2, 4, so index 2 is now the row with key 4.
    EXPECT_EQ(all[2], "Кузнецова");
    EXPECT_EQ(all.back(), "Орлов");
}

// ---- the values a new row starts with ------------------------------------------------

// On a person file only: the table is made anew in the file engine's dialect.
class TableDefaults : public PersonDatabase {
protected:
    // The base set-up has to come first: it leaves the file and the Chelovek table that the script
    // drops. The new table stays empty, so the first row posted gets key 1.
    void SetUp() override
    {
        PersonDatabase::SetUp();
        testutil::execScript(dbPath, "DROP TABLE Chelovek;"
                                     "CREATE TABLE Chelovek (Soc_nom INTEGER PRIMARY KEY,"
                                     " Famil TEXT NOT NULL DEFAULT 'Безымянный', Imya TEXT,"
                                     " Kod_predp INTEGER DEFAULT 101, Koef REAL DEFAULT (1.5 * 2),"
                                     " Zan TEXT DEFAULT 'штатный')");
    }
};

// Covers literal defaults, an expression, a column without a default and the key, which stays null
// until the post because the table assigns it.
TEST_F(TableDefaults, NewRowStartsWithTheTablesDefaults)
{
    db::TTable& t = makeTable();
    t.open();
    ASSERT_TRUE(t.isEmpty());
    t.insert();
    EXPECT_TRUE(t.fieldByName("Soc_nom").isNull());
    EXPECT_EQ(t.fieldByName("Famil").value(), Value::text("Безымянный"));
    EXPECT_TRUE(t.fieldByName("Imya").isNull());
    EXPECT_EQ(t.fieldByName("Kod_predp").value(), Value::integer(101));
    // The default is declared as the expression (1.5 * 2), so it must be worked out to 3.0 and not
    // shown as its source text.
    EXPECT_EQ(t.fieldByName("Koef").value(), Value::real(3.0));
    EXPECT_EQ(t.fieldByName("Zan").value(), Value::text("штатный"));
    // Defaults alone are not a change: a move drops the row.
    t.first();
    // The move did not post the row: Famil is NOT NULL but had its default, so a post would have
    // succeeded and left a row here.
    EXPECT_TRUE(t.isEmpty());

    t.insert();
    t.fieldByName("Imya").setAsString(u"Олег"_s);
    // Clearing a field that had a default must send an explicit NULL. If the column were just left
    // out of the insert, the table would fill in 'штатный' again.
    t.fieldByName("Zan").setAsString(QString());
    t.post();
    // Famil and Kod_predp keep their defaults, Koef 3.0 reads back as "3", and the cleared Zan is
    // NULL.
    EXPECT_EQ(fileRows(), (Texts{{"1", "Безымянный", "Олег", "101", "3", "NULL"}}));
}

// ---- failed posts --------------------------------------------------------------------

struct FailedPostCase {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores.
    const char* name;
    bool inserting;                                   // else editing Петрова (key 2)
    // Called once the data set is already in edit or insert state; it must not post.
    std::function<void(db::TDataSet&)> type;          // what the user types
    // Only the fields listed here are compared after the failed post.
    std::vector<std::pair<std::string, Value>> typed; // what the fields hold afterwards
    // When true, a second connection holds the write lock from before the post until the typed
    // values have been checked.
    bool lockedByAnotherProgram;
    ErrorKind kind;
    std::string text;  // {db} stands for the database path
};

// Googletest finds this overload by argument type and prints the case's name; without it a failure
// would show the struct as raw bytes.
void PrintTo(const FailedPostCase& c, std::ostream* os) { *os << c.name; }

// On a person file only: the texts are the file engine's, one case needs its
// strict typing and two its write lock. The server's refusals are tested
// beside the other cases on each driver.
class FailedPost : public PersonDatabase, public ::testing::WithParamInterface<FailedPostCase> {};

// Both kinds of case start from key 2: an edit changes Петрова, an insert puts a new row before
// her. That is why cancel() must end on Петрова in either case.
TEST_P(FailedPost, KeepsStateAndTypedValuesAndWritesNothing)
{
    const FailedPostCase& c = GetParam();
    db::TTable& t = makeTable();
    t.open();
    t.next();
    if (c.inserting)
        t.insert();
    else
        t.edit();
    c.type(t);
    // Taken after the typing and before the post, so a difference later can only come from the
    // post or the cancel.
    const Texts before = fileRows();
    // Optional because only the lock cases need a second connection; it is declared out here so
    // that it outlives the block that opens it and still holds the lock during the post.
    std::optional<testutil::RawDb> other;
    if (c.lockedByAnotherProgram) {
        other.emplace(dbPath);
        // IMMEDIATE takes the write lock at once without changing any row; a plain BEGIN would
        // take no lock before its first statement, and the post would go through.
        other->exec("BEGIN IMMEDIATE");
    }

    std::string text = c.text;
    // The path is known only at run time. The 4 is the length of "{db}", and only the first
    // occurrence is replaced.
    if (auto at = text.find("{db}"); at != std::string::npos)
        text.replace(at, 4, dbPath);
    // The helper checks the error's kind and hands back its message, which is compared in full.
    EXPECT_EQ(expectEngineError([&] { t.post(); }, c.kind), text);

    EXPECT_STREQ(stateName(t.state()), c.inserting ? "insert" : "edit");
    // The edit must still count as changed, or a following move could drop the typed values
    // instead of trying to store them.
    EXPECT_TRUE(t.modified());
    for (const auto& [field, value] : c.typed) {
        SCOPED_TRACE(field);
        EXPECT_EQ(t.fieldByName(field).value(), value);
    }
    if (other)
        other->exec("ROLLBACK");
    EXPECT_EQ(fileRows(), before);
    // A transaction left open by the failed post would stay on the connection, which other data
    // sets on the same alias share.
    EXPECT_FALSE(t.connection()->inTransaction());

    // The user can still give up the row.
    t.cancel();
    EXPECT_STREQ(stateName(t.state()), "browse");
    EXPECT_EQ(famil(t), "Петрова");
    EXPECT_EQ(fileRows(), before);
}

// The two key cases collide with stored keys 1 and 3. The strict-typing case uses setValue()
// because setAsString() would refuse "abc" in the field itself, and the post would never reach the
// engine. The last function turns a case into its test name.
INSTANTIATE_TEST_SUITE_P(
    Failures, FailedPost,
    ::testing::Values(
        FailedPostCase{"DuplicateKeyTypedIntoAnEditedRow", false,
                       [](db::TDataSet& ds) {
                           // Key 2 is changed to 1, which Иванов has. Imya is typed too, to show
                           // that a value without fault also survives the refusal.
                           ds.fieldByName("Soc_nom").setAsString(u"1"_s);
                           ds.fieldByName("Imya").setAsString(u"Маша"_s);
                       },
                       {{"Soc_nom", Value::integer(1)}, {"Imya", Value::text("Маша")}},
                       false, ErrorKind::KeyViolation, "Key violation: UNIQUE constraint failed: Chelovek.Soc_nom"},
        FailedPostCase{"DuplicateKeyTypedIntoANewRow", true,
                       [](db::TDataSet& ds) {
                           ds.fieldByName("Soc_nom").setAsString(u"3"_s);
                           ds.fieldByName("Famil").setAsString(u"Орлов"_s);
                       },
                       {{"Soc_nom", Value::integer(3)}, {"Famil", Value::text("Орлов")}},
                       false, ErrorKind::KeyViolation, "Key violation: UNIQUE constraint failed: Chelovek.Soc_nom"},
        FailedPostCase{"RequiredSurnameLeftEmptyInANewRow", true,
                       [](db::TDataSet& ds) { ds.fieldByName("Imya").setAsString(u"Олег"_s); },
                       {{"Imya", Value::text("Олег")}, {"Famil", Value::null()}},
                       false, ErrorKind::RequiredField,
                       "Field value required: NOT NULL constraint failed: Chelovek.Famil"},
        FailedPostCase{"RequiredSurnameClearedInAnEditedRow", false,
                       [](db::TDataSet& ds) { ds.fieldByName("Famil").setAsString(QString()); },
                       {{"Famil", Value::null()}},
                       false, ErrorKind::RequiredField,
                       "Field value required: NOT NULL constraint failed: Chelovek.Famil"},
        FailedPostCase{"TextInAnIntegerColumnOfAStrictTable", false,
                       [](db::TDataSet& ds) { ds.fieldByName("Kod_predp").setValue(Value::text("abc")); },
                       {{"Kod_predp", Value::text("abc")}},
                       false, ErrorKind::ValueDoesNotFit,
                       "Value does not fit the column: cannot store TEXT value in INTEGER column Chelovek.Kod_predp"},
        FailedPostCase{"EditedRowWhileAnotherProgramHoldsTheWriteLock", false,
                       [](db::TDataSet& ds) { ds.fieldByName("Famil").setAsString(u"Петренко"_s); },
                       {{"Famil", Value::text("Петренко")}},
                       true, ErrorKind::Locked,
                       "The database {db} is locked by another program (database is locked); try again when it has "
                       "finished"},
        FailedPostCase{"NewRowWhileAnotherProgramHoldsTheWriteLock", true,
                       [](db::TDataSet& ds) { ds.fieldByName("Famil").setAsString(u"Орлов"_s); },
                       {{"Famil", Value::text("Орлов")}},
                       true, ErrorKind::Locked,
                       "The database {db} is locked by another program (database is locked); try again when it has "
                       "finished"}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows that a refused post can simply be repeated: the second one needs no new edit() and no
// retyping.
TEST_F(FileTableWrites, PostSucceedsOnceTheOtherProgramHasFinished)
{
    db::TTable& t = makeTable();
    t.open();
    t.edit();
    t.fieldByName("Famil").setAsString(u"Иванченко"_s);
    {
        testutil::RawDb other(dbPath);
        other.exec("BEGIN IMMEDIATE");
        EXPECT_THROW(t.post(), engine::EDBEngineError);
        // The other program wrote nothing; ending its transaction is what frees the lock.
        other.exec("COMMIT");
    }
    t.post();
    EXPECT_EQ(fileFamil(1), "Иванченко");
}

// The field checks typed text when it is set, so the error comes before any post and the old value
// 101 stays.
TEST_P(TableWrites, LettersTypedIntoAnIntegerFieldAreRefusedByTheField)
{
    db::TTable& t = makeTable();
    t.open();
    t.edit();
    expectDatabaseError([&] { t.fieldByName("Kod_predp").setAsString(u"abc"_s); },
                        "Table1: 'abc' is not a valid integer value for field " + named("Kod_predp"));
    EXPECT_EQ(t.fieldByName("Kod_predp").value(), Value::integer(101));
    // A refused value must not mark the row as changed, since the move below drops the edit only
    // for an unmodified row.
    EXPECT_FALSE(t.modified());
    EXPECT_STREQ(stateName(t.state()), "edit");
    // Nothing was changed, so moving on drops the edit.
    const Texts before = fileRows();
    t.next();
    EXPECT_EQ(fileRows(), before);
}

// The data set still holds its own copy of key 2, so edit() works; the missing row is noticed only
// when the post or delete finds nothing with that key.
TEST_P(TableWrites, RowDeletedByAnotherProgramCannotBeStoredOrDeleted)
{
    db::TTable& t = makeTable();
    t.open();
    t.next();
    dbExec("DELETE FROM Chelovek WHERE Soc_nom = 2");
    t.edit();
    t.fieldByName("Famil").setAsString(u"Петренко"_s);
    expectDatabaseError([&] { t.post(); }, "Table1: Record not found: it was deleted by another program");
    EXPECT_STREQ(stateName(t.state()), "edit");
    EXPECT_EQ(famil(t), "Петренко");
    t.cancel();
    expectDatabaseError([&] { t.remove(); }, "Table1: Record not found: it was deleted by another program");
    // The failed delete leaves the vanished row on show; the test does not refresh.
    EXPECT_EQ(famil(t), "Петрова");
    // Eleven is the other program's delete alone: the failed post did not insert the row afresh.
    EXPECT_EQ(fileCount(), 11);
}

// A new key typed into a row moves the row; the data set follows it there,
// and the row can be changed and deleted again like any other.
TEST_P(TableWrites, ARowWhoseKeyWasChangedIsFollowedAndCanBeChangedAndDeletedAgain)
{
    db::TTable& t = makeTable();
    link(t, 3);
    t.open();
    t.next();
    t.edit();
    t.fieldByName("Soc_nom").setAsString(u"77"_s);
    t.post();
    EXPECT_EQ(fileFamil(2), "(none)");
    EXPECT_EQ(fileFamil(77), "Петрова");
    EXPECT_EQ(text(t, "Soc_nom"), "77");
    EXPECT_EQ(famil(t), "Петрова");
    // It stands at its new place: the last row, after Соколов.
    EXPECT_TRUE(t.atLastRow());
    t.prior();
    EXPECT_EQ(famil(t), "Соколов");
    t.next();

    // This post and the delete after it must look the row up by 77; with the old key 2 they would
    // find no row.
    t.edit();
    t.fieldByName("Imya").setAsString(u"Маша"_s);
    t.post();
    EXPECT_EQ(dbRows("SELECT Imya FROM Chelovek WHERE Soc_nom = 77"), (Texts{{"Маша"}}));
    t.remove();
    EXPECT_EQ(fileFamil(77), "(none)");
    EXPECT_EQ(fileCount(), 11);
    // Errors can also arrive here without being thrown, so the list has to be empty as well.
    EXPECT_TRUE(reported.texts.empty());
}

// The file fails right after a write has committed: the write is not done
// again, and the data set stays whole.
TEST_F(FileTableWrites, ANewRowThatCannotBeReadBackIsStoredOnceAndTheDataSetBrowses)
{
    db::TTable& t = makeTable();
    link(t, 3);
    t.open();
    t.last();
    t.insert();
    t.fieldByName("Famil").setAsString(u"Орлов"_s);
    // Set up only after the row is typed, so that the open, the move and the insert can still
    // read; from here the insert commits and the reading back fails.
    ReadsFailAfterCommit fault(*t.connection());
    EXPECT_TRUE(thrown<engine::EDBEngineError>([&] { t.post(); }));
    // The exception does not mean that nothing was stored: the row is in the file, which makes 13.
    EXPECT_EQ(fileCount(), 13);
    // Stored: a second post is refused instead of storing it again.
    EXPECT_STREQ(stateName(t.state()), "browse");
    expectDatabaseError([&] { t.post(); }, "Table1: Dataset not in edit or insert mode");
    EXPECT_EQ(fileCount(), 13);
    EXPECT_EQ(famil(t), "Орлов");
    // The key is known although the row could not be read back, and the edit below needs it to
    // find the row.
    EXPECT_EQ(text(t, "Soc_nom"), "13");
    fault.stop();
    // The row is the table's: changing it changes the one row in the file.
    t.edit();
    t.fieldByName("Imya").setAsString(u"Олег"_s);
    t.post();
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT Famil, Imya FROM Chelovek WHERE Famil = 'Орлов'"),
              (Texts{{"Орлов", "Олег"}}));
    // Still 13 once reads work again: the later edit updated the stored row and did not add a
    // second one.
    EXPECT_EQ(rowCount(t), 13u);
}

// The delete commits and the reload after it fails, so the window must be put right from what it
// already holds.
TEST_F(FileTableWrites, ADeleteWhoseRowsCannotBeReadAfterwardsLeavesTheDataSetWhole)
{
    db::TTable& t = makeTable();
    link(t, 3);
    t.open();
    t.last();
    ReadsFailAfterCommit fault(*t.connection());
    EXPECT_TRUE(thrown<engine::EDBEngineError>([&] { t.remove(); }));
    EXPECT_EQ(fileFamil(12), "(none)");
    EXPECT_STREQ(stateName(t.state()), "browse");
    // Assertions, not expectations, because the rest of the test works on the current row and
    // needs a valid index.
    ASSERT_GE(t.activeIndex(), 0);
    ASSERT_LT(t.activeIndex(), t.windowSize());
    // The deleted key may not linger in the window, or a later edit or delete would aim at a row
    // that is gone.
    for (int i = 0; i < t.windowSize(); ++i)
        EXPECT_NE(t.windowRow(i).key, std::optional<int64_t>(12));
    fault.stop();
    // The current row is one of the table's, and an edit changes it.
    const std::string current = famil(t);
    t.edit();
    t.fieldByName("Imya").setAsString(u"Новое"_s);
    t.post();
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT Famil FROM Chelovek WHERE Imya = 'Новое'"), (Texts{{current}}));
    EXPECT_EQ(rowCount(t), 11u);
}

// ---- opening --------------------------------------------------------------------------

class TableOpening : public OnEachDriver<PersonDatabase> {};
PERSONS_ON_EACH_DRIVER(TableOpening);

// A failed open must leave neither an active data set nor fields behind. The two drivers name the
// place searched differently, and the server's text has the table name in small letters.
TEST_P(TableOpening, MissingTableOrOtherEndingIsAnErrorAndTheTableStaysClosed)
{
    db::TTable& missing = makeTable(u"Chelovek2.DB"_s);
    EXPECT_EQ(expectEngineError([&] { missing.open(); }, ErrorKind::TableMissing),
              onServer() ? "Table not found: Chelovek2 (no table chelovek2 on "
                      + engine::Connection::forAlias("Lab 2 v2")->databasePath() + ")"
                         : "Table not found: Chelovek2 (no such table in " + dbPath + ")");
    EXPECT_FALSE(missing.active());
    EXPECT_TRUE(missing.fields().empty());

    // The ending is part of the check: .DB is dropped to get the table's name, while another
    // ending is refused with an error kind of its own.
    db::TTable& otherType = makeTable(u"Chelovek.tab"_s);
    EXPECT_EQ(expectEngineError([&] { otherType.open(); }, ErrorKind::TableName),
              "Unsupported table type \".tab\" in table name \"Chelovek.tab\": this engine keeps tables of type .DB");
    EXPECT_FALSE(otherType.active());
}

TEST_P(TableOpening, TableNameMatchesWithoutRegardToCase)
{
    db::TTable& t = makeTable(u"CHELOVEK.db"_s);
    t.open();
    EXPECT_EQ(famil(t), "Иванов");
}

// Raw pointers are compared because the connection must be the same object, not an equal one. A
// transaction or a lock on it then concerns both data sets.
TEST_P(TableOpening, TableAndQueryOnOneAliasShareOneConnection)
{
    db::TTable& t = makeTable();
    db::TQuery& q = makeQuery();
    t.open();
    q.open();
    EXPECT_EQ(t.connection().get(), q.connection().get());
    EXPECT_EQ(t.connection().get(), engine::Connection::forAlias("Lab 2 v2").get());
}

TEST_P(TableOpening, ActivePropertyOpensAndCloses)
{
    db::TTable& t = makeTable();
    // Qt returns false when no declared property has this name and merely stores a dynamic one, so
    // the result proves that "Active" reaches the table.
    EXPECT_TRUE(t.setProperty("Active", QVariant(true)));
    EXPECT_TRUE(t.active());
    EXPECT_EQ(famil(t), "Иванов");
    t.setProperty("Active", QVariant(false));
    EXPECT_FALSE(t.active());
    EXPECT_STREQ(stateName(t.state()), "closed");
}

// ---- a person table this program did not make ------------------------------------------

// On a person file only: columns without a type and values of any type in them.
class ForeignPersonTable : public PersonDatabase {
protected:
    // Runs after the base set-up because it drops the table made there. 'сто два' goes into a
    // SMALLINT column: without STRICT, SQLite keeps text that it cannot turn into a number.
    void SetUp() override
    {
        PersonDatabase::SetUp();
        testutil::execScript(
            dbPath,
            "DROP TABLE Chelovek;"
            "CREATE TABLE Chelovek (Soc_nom INTEGER PRIMARY KEY AUTOINCREMENT, Famil VARCHAR(30) NOT NULL,"
            " Imya CHAR(20), Otchest VARCHAR(30), Kod_predp SMALLINT, Dolgnost NVARCHAR(40),"
            " Kod_addresa NUMERIC(6), Zan, Birth DATE, Salary DOUBLE PRECISION, Photo BLOB,"
            " Note TEXT DEFAULT 'нет');"
            "INSERT INTO Chelovek (Famil, Imya, Kod_predp, Kod_addresa, Birth, Salary, Note)"
            " VALUES ('Иванов', 'Иван', 101, 1, '1970-01-31', 1200.5, 'первый'),"
            "        ('Петрова', 'Мария', 'сто два', 2, '1980-02-29', NULL, 'вторая')");
    }
};

TEST_F(ForeignPersonTable, EveryColumnIsShownInTheTablesOrderWithItsType)
{
    db::TTable& t = makeTable();
    t.open();
    // The declared type decides, not the stored values: Kod_predp is an integer although one row
    // holds text, DATE counts as numeric, and Zan, declared without a type, is shown as a string.
    const std::vector<std::pair<std::string, db::TFieldType>> expected = {
        {"Soc_nom", db::TFieldType::ftInteger},  {"Famil", db::TFieldType::ftString},
        {"Imya", db::TFieldType::ftString},      {"Otchest", db::TFieldType::ftString},
        {"Kod_predp", db::TFieldType::ftInteger}, {"Dolgnost", db::TFieldType::ftString},
        {"Kod_addresa", db::TFieldType::ftNumeric}, {"Zan", db::TFieldType::ftString},
        {"Birth", db::TFieldType::ftNumeric},    {"Salary", db::TFieldType::ftFloat},
        {"Photo", db::TFieldType::ftBlob},       {"Note", db::TFieldType::ftString}};
    // An assertion, because the loop indexes the fields by the length of the expected list.
    ASSERT_EQ(t.fields().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(t.fields()[i]->fieldName(), expected[i].first);
        EXPECT_EQ(t.fields()[i]->dataType(), expected[i].second);
    }
    // The column is numeric, but the date is not a number and must be shown whole.
    EXPECT_EQ(text(t, "Birth"), "1970-01-31");
    EXPECT_EQ(text(t, "Salary"), "1200.5");
    t.next();
    // A plain table may hold text in an integer column; it is shown as it is.
    EXPECT_EQ(text(t, "Kod_predp"), "сто два");
}

TEST_F(ForeignPersonTable, EditWritesTheChangedFieldAndKeepsTheOthersAsTheyWere)
{
    db::TTable& t = makeTable();
    t.open();
    t.next();
    t.edit();
    t.fieldByName("Famil").setAsString(u"Петровская"_s);
    t.post();
    // typeof() tells whether the odd value is still text; a row written back through the integer
    // field could have turned it into a number or NULL.
    EXPECT_EQ(testutil::queryRows(dbPath, "SELECT Famil, Kod_predp, typeof(Kod_predp), Birth, Note FROM Chelovek"
                                          " WHERE Soc_nom = 2")[0],
              (testutil::Row{Value::text("Петровская"), Value::text("сто два"), Value::text("text"),
                             Value::text("1980-02-29"), Value::text("вторая")}));
}

TEST_F(ForeignPersonTable, NewRowTakesTheDefaultsOfTheExtraColumnsAndTheNextKey)
{
    db::TTable& t = makeTable();
    t.open();
    t.insert();
    EXPECT_EQ(text(t, "Note"), "нет");
    t.fieldByName("Famil").setAsString(u"Орлов"_s);
    // A decimal comma is accepted in typed text; the file gets the number 1500.25.
    t.fieldByName("Salary").setAsString(u"1500,25"_s);
    t.post();
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT Soc_nom, Famil, Salary, Note FROM Chelovek WHERE Famil = 'Орлов'"),
              (Texts{{"3", "Орлов", "1500.25", "нет"}}));
}

// ---- file modes, as the unprivileged user -----------------------------------------------

TEST(TableFileModes, PostToAReadOnlyDatabaseKeepsTheEditAndWritesNothing)
{
    testutil::withFileModes(
        [](const std::string& dir) {
            const std::string db = testutil::makePersonDatabase(dir + "/persons.db");
            testutil::execSql(db, "PRAGMA journal_mode=DELETE");
            ASSERT_EQ(::chmod(db.c_str(), 0444), 0);
            testutil::writeFile(dir + "/aliases.ini",
                                testutil::aliasSection("Lab 2 v2", "persons.db") + "busy_timeout = 100\n");
            ASSERT_EQ(::chmod((dir + "/aliases.ini").c_str(), 0644), 0);
        },
        [](const std::string& dir) {
            ::setenv("DBENGINE_CONFIG", (dir + "/aliases.ini").c_str(), 1);
            // A connection still open under this alias could be handed out again; closing them all
            // makes the alias resolve through the new settings.
            engine::Connection::closeAll();
            const std::string db = dir + "/persons.db";
            {
                // Built by hand because a plain TEST has no fixture. The inner block destroys the
                // table before the second closeAll().
                db::TTable t;
                t.setObjectName(u"Table1"_s);
                t.setDatabaseName(u"Lab 2 v2"_s);
                t.setTableName(u"Chelovek.DB"_s);
                t.open();
                EXPECT_EQ(t.fieldByName("Famil").asString(), u"Иванов"_s);
                t.edit();
                t.fieldByName("Famil").setAsString(u"Иванченко"_s);
                EXPECT_EQ(expectEngineError([&] { t.post(); }, ErrorKind::ReadOnly),
                          "The database " + db + " is read-only (attempt to write a readonly database)");
                EXPECT_STREQ(stateName(t.state()), "edit");
                EXPECT_EQ(t.fieldByName("Famil").asString(), u"Иванченко"_s);
            }
            engine::Connection::closeAll();
            // Read from the file after the connections are closed, so the typed name that the data
            // set kept cannot be mistaken for a stored one.
            EXPECT_EQ(testutil::queryText(db, "SELECT Famil FROM Chelovek WHERE Soc_nom = 1"), (Texts{{"Иванов"}}));
        });
}

} // namespace
