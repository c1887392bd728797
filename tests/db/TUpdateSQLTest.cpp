// Applying a query's pending changes through its update statements: how the
// parameters are bound, what each kind of change writes, the order and the
// single commit, the modification buttons' edge cases, and the failures that
// stop an apply (one report, nothing lost, the changes after it still pending).

#include "DbTestSupport.h"

#include "sqlite/SqliteConnection.h"

#include <sqlite3.h>

using namespace dbtest;
using db::TUpdateKind;
using engine::ErrorKind;

namespace {

// Counts the commits of the engine's connection and can refuse them, which
// makes COMMIT itself fail as it would when the disk refuses the write.
class CommitWatch {
public:
    // The query must run on the file engine: for another kind of connection the cast yields null,
    // and handle() is called on its result. That is why the tests that run on both drivers build a
    // watch only when not on the server.
    explicit CommitWatch(db::TQuery& q)
        : db_(std::dynamic_pointer_cast<engine::SqliteConnection>(q.connection())->handle())
    {
        // SQLite keeps the raw pointer to this object and one commit hook per connection, so the
        // object has to stay at its address while registered. Copying is deleted for that reason.
        sqlite3_commit_hook(db_, &CommitWatch::onCommit, this);
    }
    // Takes the hook off before the object is gone, otherwise the connection's next commit would
    // call into a dead object. The connection must therefore still be open when the watch ends.
    ~CommitWatch() { sqlite3_commit_hook(db_, nullptr, nullptr); }
    CommitWatch(const CommitWatch&) = delete;
    CommitWatch& operator=(const CommitWatch&) = delete;

    // Counts attempts, not successes: a refused commit is counted before it is turned down.
    int commits = 0;
    bool refuse = false;

private:
    // Static because SQLite takes a plain C function; the object comes back through the user data
    // pointer. A nonzero result makes SQLite roll the transaction back and fail the COMMIT with a
    // constraint error.
    static int onCommit(void* self)
    {
        auto* w = static_cast<CommitWatch*>(self);
        ++w->commits;
        return w->refuse ? 1 : 0;
    }
    sqlite3* db_;
};

class ApplyUpdatesBase : public PersonDatabase {
protected:
    // Lists the kinds in the order in which the changes are pending, so one comparison checks both
    // what is left in the buffer and its order.
    static std::vector<TUpdateKind> pendingKinds(const db::TQuery& q)
    {
        std::vector<TUpdateKind> kinds;
        for (const auto* c : q.pending().inOrder())
            kinds.push_back(c->kind);
        return kinds;
    }
    // Runs the apply and expects it to end as the silent abort.
    static void applyExpectingAbort(db::TQuery& q) { EXPECT_TRUE(thrown<db::EAbort>([&] { q.applyUpdates(); })); }
    // Applies and expects no failure, showing the reported text when one came.
    void applyAll(db::TQuery& q)
    {
        // The text after << is evaluated only when the expectation fails, so it shows what was
        // reported during the apply itself.
        EXPECT_NO_THROW(q.applyUpdates()) << (reported.texts.empty() ? std::string() : reported.texts.back());
    }
};

// The apply on each driver.
class ApplyUpdates : public OnEachDriver<ApplyUpdatesBase> {};
PERSONS_ON_EACH_DRIVER(ApplyUpdates);

// What only a file has: its engine's commit hook, its progress handler that
// interrupts reads, its file lock and its text, bytes that are not UTF-8,
// columns without a type. These run on a person file only.
class FileApplyUpdates : public ApplyUpdatesBase {};

// ---- binding -----------------------------------------------------------------------

struct BindingCase {
    const char* name;
    TUpdateKind kind;
    // The position in this list is the column in Capture: entry 3 is bound into p3. The same
    // parameter may stand in the list more than once.
    std::vector<std::pair<std::string, Value>> params;  // parameter as written, value it takes
};

// GoogleTest finds this by its name and prints the case as its short name instead of a dump of its
// bytes.
void PrintTo(const BindingCase& c, std::ostream* os) { *os << c.name; }

class Binding : public OnEachDriverWith<ApplyUpdatesBase, BindingCase> {};

// The statement of the change's kind records what each parameter was bound
// to in a table of its own (one row, so that it affects exactly one row).
TEST_P(Binding, ParametersTakeOldOrNewValuesByTheirNames)
{
    const BindingCase& c = theCase();
    std::string columns, values, create = "CREATE TABLE Capture (";
    // Builds three parallel lists. For DeletedRow the file gets "CREATE TABLE Capture (p0, p1, p2,
    // p3, p4" and the statement selects ":OLD_Soc_nom, :OLD_Famil, ..." for the same columns.
    // Without a declared type SQLite converts nothing on storing, so a number bound as text would
    // be seen as text.
    for (size_t i = 0; i < c.params.size(); ++i) {
        const std::string col = "p" + std::to_string(i);
        // The server needs a type; what is bound is compared as text there.
        create += (i ? ", " : "") + col + (onServer() ? " text" : "");
        columns += (i ? ", " : "") + col;
        values += (i ? ", " : "") + c.params[i].first;
    }
    dbExec(create + ")");
    // It is an insert whatever the kind under test, even for a delete, because what matters here
    // is the binding and not the effect on the person table.
    const QString capture = QString::fromStdString("insert into Capture (" + columns + ")\nvalues (" + values + ")");

    db::TQuery& q = makeQuery();
    db::TUpdateSQL& u = makeUpdateSql(q);
    u.setSql(c.kind, {capture});
    q.open();
    switch (c.kind) {
    case TUpdateKind::ukModify:
        // The query opens on its first row, Иванов with key 1, so no move is needed before the
        // edit.
        q.edit();
        q.fieldByName("Famil").setAsString(u"Иванченко"_s);
        // Typed as text, but expected to be bound as the integer 555, so the case also covers the
        // conversion by the field's type.
        q.fieldByName("Kod_predp").setAsString(u"555"_s);
        q.post();
        break;
    case TUpdateKind::ukInsert:
        // Soc_nom and Imya are left untouched, which is why the NewRow case expects null for them.
        q.insert();
        q.fieldByName("Famil").setAsString(u"Орлов"_s);
        q.fieldByName("Kod_predp").setAsString(u"7"_s);
        q.post();
        break;
    case TUpdateKind::ukDelete:
        // Moves from Иванов to Петрова, the row with key 2 that the DeletedRow case describes.
        q.next();
        q.remove();
        break;
    }
    applyAll(q);
    EXPECT_TRUE(reported.texts.empty());

    if (onServer()) {
        const Texts rows = dbRows("SELECT * FROM Capture");
        ASSERT_EQ(rows.size(), 1u);
        for (size_t i = 0; i < c.params.size(); ++i) {
            SCOPED_TRACE(c.params[i].first);
            const Value& v = c.params[i].second;
            // Brings the expected Value to the text form the server's rows come in: null becomes
            // "NULL", the integer 555 becomes "555", and text is taken by its bytes.
            EXPECT_EQ(rows[0][i], v.isNull()                          ? std::string("NULL")
                                  : v.type() == Value::Type::Integer ? std::to_string(v.asInteger())
                                                                     : v.bytes());
        }
        return;
    }
    const auto rows = testutil::queryRows(dbPath, "SELECT * FROM Capture");
    ASSERT_EQ(rows.size(), 1u);
    for (size_t i = 0; i < c.params.size(); ++i) {
        SCOPED_TRACE(c.params[i].first);
        // On the file the Values are compared directly, without going through text, so storage
        // types count here as well as contents.
        EXPECT_EQ(rows[0][i], c.params[i].second) << "bound " << rows[0][i].toDisplay();
    }
}

const Value kNull = Value::null();

// The cases fix the naming rules. Letter case does not matter, OLD_ asks for the value before the
// change, and a name without its prefix gives the current one. Unknown names, OLD_ with nothing
// after it and OLDFamil without the underscore are bound to null. A colon inside quotes is plain
// text, not a parameter. A new row has no old values, so its OLD_ parameters are null, while a
// deleted row gives its stored values under both forms.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Binding,
    ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::Values(
        // Иванов (key 1) with Famil and Kod_predp changed.
        BindingCase{"ChangedRow",
                    TUpdateKind::ukModify,
                    {{":Famil", Value::text("Иванченко")},
                     {":FAMIL", Value::text("Иванченко")},
                     {":OLD_Famil", Value::text("Иванов")},
                     {":old_famil", Value::text("Иванов")},
                     {":Old_FAMIL", Value::text("Иванов")},
                     {":Imya", Value::text("Иван")},
                     {":OLD_Imya", Value::text("Иван")},
                     {":Kod_predp", Value::integer(555)},
                     {":OLD_Kod_predp", Value::integer(101)},
                     {":Soc_nom", Value::integer(1)},
                     {":OLD_Soc_nom", Value::integer(1)},
                     {":Famil", Value::text("Иванченко")},
                     {":Nosuch", kNull},
                     {":OLD_Nosuch", kNull},
                     {":OLD_", kNull},
                     {":OLDFamil", kNull},
                     {"':Famil'", Value::text(":Famil")}}},
        // A new row with Famil and Kod_predp typed.
        BindingCase{"NewRow",
                    TUpdateKind::ukInsert,
                    {{":Famil", Value::text("Орлов")},
                     {":OLD_Famil", kNull},
                     {":Imya", kNull},
                     {":Kod_predp", Value::integer(7)},
                     {":Soc_nom", kNull},
                     {":OLD_Soc_nom", kNull},
                     {":Nosuch", kNull}}},
        // Петрова (key 2) deleted.
        BindingCase{"DeletedRow",
                    TUpdateKind::ukDelete,
                    {{":OLD_Soc_nom", Value::integer(2)},
                     {":OLD_Famil", Value::text("Петрова")},
                     {":Famil", Value::text("Петрова")},
                     {":Kod_predp", Value::integer(101)},
                     {":Nosuch", kNull}}})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// ---- what each kind writes ---------------------------------------------------------

TEST_P(ApplyUpdates, EachKindOfChangeIsWrittenByItsStatement)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    moveTo(q, "Сидоров");
    q.remove();
    moveTo(q, "Попова");
    // The new row is opened before Попова in the query, yet it ends up last in the table because
    // the table gives it the next key.
    q.insert();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    q.fieldByName("Imya").setAsString(u"Олег"_s);
    q.fieldByName("Otchest").setAsString(u"Олегович"_s);
    q.fieldByName("Kod_predp").setAsString(u"106"_s);
    q.fieldByName("Dolgnost").setAsString(u"сторож"_s);
    q.fieldByName("Kod_addresa").setAsString(u"13"_s);
    q.fieldByName("Zan").setAsString(u"штатный"_s);
    q.post();

    q.applyUpdates();

    EXPECT_TRUE(reported.texts.empty());
    EXPECT_FALSE(q.updatesPending());
    EXPECT_STREQ(stateName(q.state()), "browse");
    const Texts rows = fileRows();
    // Twelve demo rows, less Сидоров, plus Орлов, make twelve again, so the count alone proves
    // little and the rows are checked one by one.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "Иванов", "Иоанн", "Петрович", "101", "инженер", "1", "штатный"}));
    // The helper answers "(none)" when no row has the key, which tells a deleted row from one with
    // an empty name.
    EXPECT_EQ(fileFamil(3), "(none)");
    // The key was never typed. The demo rows end at 12, so the table numbers this one 13.
    EXPECT_EQ(rows.back(), (std::vector<std::string>{"13", "Орлов", "Олег", "Олегович", "106", "сторож", "13", "штатный"}));
    // The other rows are as they were.
    EXPECT_EQ(rows[1], (std::vector<std::string>{"2", "Петрова", "Мария", "Сергеевна", "101", "бухгалтер", "2", "штатный"}));
}

TEST_P(ApplyUpdates, ARowChangedInTwoEditsWritesBothChanges)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Петрова", "Famil", u"Петренко"_s);
    // The row is found by the name the first edit gave it, as the query already shows pending
    // values over the stored ones.
    change(q, "Петренко", "Imya", u"Маша"_s);
    // Two edits of one row must merge into one pending change. Otchest, which neither edit
    // touched, has to keep its stored value.
    ASSERT_EQ(q.pending().size(), 1u);
    q.applyUpdates();
    EXPECT_EQ(fileRows("Famil, Imya, Otchest")[1], (std::vector<std::string>{"Петренко", "Маша", "Сергеевна"}));
}

TEST_F(FileApplyUpdates, AllChangesAreWrittenWithOneCommit)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    change(q, "Петрова", "Imya", u"Маша"_s);
    addRow(q, u"Орлов"_s);
    // Installed after the edits and just before the apply, so the count covers the apply alone.
    CommitWatch watch(q);
    q.applyUpdates();
    EXPECT_EQ(watch.commits, 1);
    EXPECT_EQ(fileCount(), 13);
}

TEST_P(ApplyUpdates, ChangesAreAppliedInTheOrderInWhichTheyWereMade)
{
    // The growing id records the order in which the statements ran. The person table itself is not
    // written, as the three statements insert into Log instead.
    dbExec(onServer() ? "CREATE TABLE Log (id serial PRIMARY KEY, what TEXT)"
                      : "CREATE TABLE Log (id INTEGER PRIMARY KEY, what TEXT)");
    db::TQuery& q = makeQuery();
    makeUpdateSql(q, {u"insert into Log (what) values ('modify ' || :OLD_Famil)"_s},
                  {u"insert into Log (what) values ('insert ' || :Famil)"_s},
                  {u"insert into Log (what) values ('delete ' || :OLD_Famil)"_s});
    q.open();
    change(q, "Смирнов", "Imya", u"Дима"_s);
    moveTo(q, "Петрова");
    q.remove();
    // Moves away from the place of the deletion, so that the order of the changes differs from the
    // order of the rows and the two cannot be confused.
    q.first();
    addRow(q, u"Орлов"_s);
    change(q, "Иванов", "Imya", u"Ваня"_s);
    change(q, "Смирнов", "Zan", u"уволен"_s);  // the same row again: it keeps its place

    applyAll(q);

    // Five edits leave four lines: the second change of Смирнов joined his first, which keeps its
    // place at the head.
    EXPECT_EQ(dbRows("SELECT what FROM Log ORDER BY id"),
              (Texts{{"modify Смирнов"}, {"delete Петрова"}, {"insert Орлов"}, {"modify Иванов"}}));
}

TEST_F(FileApplyUpdates, ApplyWithAnEmptyBufferRunsNothing)
{
    db::TQuery& q = openProgramQuery();
    CommitWatch watch(q);
    // Another program holds the write lock: an apply that began a
    // transaction would have to wait for it and fail.
    testutil::RawDb other(dbPath);
    other.exec("BEGIN IMMEDIATE");
    EXPECT_NO_THROW(q.applyUpdates());
    // Lets go of the write lock before the remaining checks.
    other.exec("ROLLBACK");
    EXPECT_EQ(watch.commits, 0);
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_STREQ(stateName(q.state()), "browse");
}

TEST_P(ApplyUpdates, ApplyPostsTheRowBeingEditedFirst)
{
    db::TQuery& q = openProgramQuery();
    q.edit();
    q.fieldByName("Famil").setAsString(u"Иванченко"_s);
    // No post() was called: the row is still in edit state, and the apply has to store it in the
    // buffer before it writes.
    q.applyUpdates();
    EXPECT_STREQ(stateName(q.state()), "browse");
    EXPECT_EQ(fileFamil(1), "Иванченко");
    EXPECT_FALSE(q.updatesPending());
}

TEST_P(ApplyUpdates, AfterAnApplyTheRowsOldValuesAreWhatTheTableHolds)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Famil", u"Иванченко"_s);
    q.applyUpdates();
    q.first();
    // Before the apply the old value was Иванов. Afterwards the written value is the new baseline,
    // so a later change compares with what the table holds now.
    EXPECT_EQ(q.fieldByName("Famil").oldValue(), Value::text("Иванченко"));
    EXPECT_EQ(q.windowRow(q.activeIndex()).status, db::TUpdateStatus::usUnmodified);
}

TEST_P(ApplyUpdates, ApplyingTwiceRunsOnlyWhatIsStillPending)
{
    db::TQuery& q = openProgramQuery();
    addRow(q, u"Орлов"_s);
    change(q, "Петрова", "Imya", u"Маша"_s);
    moveTo(q, "Соколов");
    q.remove();
    q.applyUpdates();
    // Taken between the two applies. If the second one ran the insert again, another Орлов would
    // appear and the comparison below would fail.
    const Texts after = fileRows();
    ASSERT_EQ(after.size(), 12u);

    // The commits are counted by the file engine's commit hook; the server
    // has no such hook, and there the rows must stay as they were.
    std::optional<CommitWatch> watch;
    // Optional because the watch can only be built on the file engine's connection, and it has to
    // live past this branch until the second apply is done.
    if (!onServer())
        watch.emplace(q);
    q.applyUpdates();
    if (watch) {
        EXPECT_EQ(watch->commits, 0);
    }
    EXPECT_EQ(fileRows(), after);
    EXPECT_TRUE(reported.texts.empty());
}

TEST_P(ApplyUpdates, ANewRowAppliedCarriesItsKeyAndCanBeChangedAndDeletedAgain)
{
    db::TQuery& q = openProgramQuery();
    q.next();
    addRow(q, u"Орлов"_s);
    q.applyUpdates();
    EXPECT_EQ(famil(q), "Орлов");
    // The key came from the table during the apply and was carried back into the query's row.
    // Without it the later update and delete could not find the row.
    EXPECT_EQ(q.fieldByName("Soc_nom").value(), Value::integer(13));

    q.edit();
    q.fieldByName("Famil").setAsString(u"Орловский"_s);
    q.post();
    // Once applied, the row counts as a stored one, so editing it must give a modify. A second
    // insert would duplicate it.
    ASSERT_EQ(pendingKinds(q), std::vector<TUpdateKind>{TUpdateKind::ukModify});
    q.applyUpdates();
    EXPECT_EQ(fileFamil(13), "Орловский");
    EXPECT_EQ(fileCount(), 13);

    moveTo(q, "Орловский");
    q.remove();
    q.applyUpdates();
    EXPECT_EQ(fileFamil(13), "(none)");
    EXPECT_EQ(fileCount(), 12);
    EXPECT_TRUE(reported.texts.empty());
}

TEST_P(ApplyUpdates, NewRowsGetTheirKeysInTheOrderTheyWereMadeAndAreShownWithThem)
{
    db::TQuery& q = openProgramQuery();
    // The rows are made in the order А, Б, В but stand in the query as Б, А, В: Б before the first
    // row, А before Сидоров, В at the end. Keys 13, 14 and 15 must follow the order of making, not
    // the position.
    moveTo(q, "Сидоров");
    addRow(q, u"А"_s);
    q.first();
    addRow(q, u"Б"_s);
    q.last();
    q.append();
    q.fieldByName("Famil").setAsString(u"В"_s);
    q.post();
    moveTo(q, "Петрова");
    q.applyUpdates();
    // The rows move when the query is read again with the new keys, yet the cursor stays on the
    // row it was on, not on its old position.
    EXPECT_EQ(famil(q), "Петрова");
    EXPECT_EQ(fileRows("Soc_nom, Famil").size(), 15u);
    EXPECT_EQ(fileFamil(13), "А");
    EXPECT_EQ(fileFamil(14), "Б");
    EXPECT_EQ(fileFamil(15), "В");
    // The query now shows them where the table keeps them, with their keys.
    EXPECT_EQ(column(q, "Soc_nom"), (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11",
                                                              "12", "13", "14", "15"}));
}

// ---- the modification buttons' edge cases -------------------------------------------

TEST_P(ApplyUpdates, DeleteWhileANewRowIsBeingEnteredDropsIt)
{
    db::TQuery& q = openProgramQuery();
    q.next();
    q.insert();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    // The row was never posted, so removing it only cancels the entry: nothing becomes pending,
    // and the cursor falls back to Петрова, where the insert was begun.
    q.remove();
    EXPECT_STREQ(stateName(q.state()), "browse");
    EXPECT_EQ(famil(q), "Петрова");
    EXPECT_FALSE(q.updatesPending());
    q.applyUpdates();
    EXPECT_EQ(fileCount(), 12);
}

TEST_P(ApplyUpdates, InsertWhileAChangedRowIsEditedStoresItFirst)
{
    db::TQuery& q = openProgramQuery();
    link(q, 3);
    q.next();
    q.edit();
    q.fieldByName("Famil").setAsString(u"Петренко"_s);
    q.insert();
    EXPECT_STREQ(stateName(q.state()), "insert");
    ASSERT_EQ(pendingKinds(q), std::vector<TUpdateKind>{TUpdateKind::ukModify});
    EXPECT_EQ(q.pending().inOrder()[0]->newValue(1), Value::text("Петренко"));
    // The new row stands before the row that was being changed.
    ASSERT_LT(q.activeIndex() + 1, q.windowSize());
    EXPECT_EQ(q.windowRow(q.activeIndex() + 1).values[1], Value::text("Петренко"));
    EXPECT_TRUE(famil(q).empty());
    EXPECT_EQ(fileFamil(2), "Петрова");
}

TEST_P(ApplyUpdates, KeyTypedIntoANewRowIsNotWritten)
{
    db::TQuery& q = openProgramQuery();
    q.insert();
    // The number is accepted into the row but is not stored: the table picks the key itself, 13
    // and not 500.
    q.fieldByName("Soc_nom").setAsString(u"500"_s);
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    q.post();
    q.applyUpdates();
    EXPECT_EQ(fileFamil(500), "(none)");
    EXPECT_EQ(fileFamil(13), "Орлов");
    // The query's row now carries the key the table gave it.
    EXPECT_EQ(q.fieldByName("Soc_nom").value(), Value::integer(13));
}

TEST_P(ApplyUpdates, ChangedKeyWritesTheOtherColumnsToTheRowOfTheOldKey)
{
    db::TQuery& q = openProgramQuery();
    q.next();
    q.edit();
    // Both the key and the name are changed. The update finds its row by the old key 2, so the
    // name reaches that row, and 99 appears nowhere in the table.
    q.fieldByName("Soc_nom").setAsString(u"99"_s);
    q.fieldByName("Famil").setAsString(u"Петренко"_s);
    q.post();
    q.applyUpdates();
    EXPECT_EQ(fileFamil(2), "Петренко");
    EXPECT_EQ(fileFamil(99), "(none)");
    EXPECT_EQ(fileCount(), 12);
    EXPECT_TRUE(reported.texts.empty());
    // The query shows the row as the table has it, with its old key.
    EXPECT_EQ(text(q, "Soc_nom"), "2");
    EXPECT_EQ(famil(q), "Петренко");
    // Leaving the row and coming back shows that the old key is held by the query's data and not
    // just by the current row's display.
    q.prior();
    q.next();
    EXPECT_EQ(text(q, "Soc_nom"), "2");
}

class ApplyUpdatesOnEmptyTable : public OnEachDriver<ApplyUpdatesBase> {
protected:
    // Keeps the fixture from filling the person table, so the query opens empty.
    bool withDemoRows() const override { return false; }
};
PERSONS_ON_EACH_DRIVER(ApplyUpdatesOnEmptyTable);

TEST_P(ApplyUpdatesOnEmptyTable, EditOnAnEmptyResultStartsANewRow)
{
    db::TQuery& q = openProgramQuery();
    ASSERT_TRUE(q.isEmpty());
    // There is no row to edit, so the state becomes insert and the post below leaves an insert,
    // not a modify, in the buffer.
    q.edit();
    EXPECT_STREQ(stateName(q.state()), "insert");
    q.fieldByName("Famil").setAsString(u"Первый"_s);
    q.post();
    ASSERT_EQ(pendingKinds(q), std::vector<TUpdateKind>{TUpdateKind::ukInsert});
    q.applyUpdates();
    // In a table without rows the numbering starts at 1.
    EXPECT_EQ(fileRows("Soc_nom, Famil"), (Texts{{"1", "Первый"}}));
}

TEST_P(ApplyUpdatesOnEmptyTable, DeleteAndPostOnAnEmptyResultReportTheirErrorsWithTheName)
{
    db::TQuery& q = openProgramQuery();
    expectDatabaseError([&] { q.remove(); }, "Query1: Cannot perform this operation on an empty dataset");
    expectDatabaseError([&] { q.post(); }, "Query1: Dataset not in edit or insert mode");
}

// ---- failures ---------------------------------------------------------------------

TEST_P(ApplyUpdates, RowDeletedByAnotherProgramIsUpdateFailedAndStopsTheApply)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    change(q, "Петрова", "Imya", u"Маша"_s);
    change(q, "Смирнов", "Imya", u"Дима"_s);
    // The update for key 2 now affects no row. A statement that does not affect exactly one row
    // counts as failed, even though the engine itself reports no error.
    dbExec("DELETE FROM Chelovek WHERE Soc_nom = 2");

    applyExpectingAbort(q);

    EXPECT_EQ(reported.texts, std::vector<std::string>{"Update failed"});
    EXPECT_EQ(reported.isDatabaseError, std::vector<bool>{true});
    // The change before it is written; it and the one after stay pending.
    EXPECT_EQ(fileRows("Imya")[0][0], "Иоанн");
    EXPECT_EQ(dbRows("SELECT Imya FROM Chelovek WHERE Soc_nom = 5"), (Texts{{"Дмитрий"}}));
    // The buffer gives up what was written, key 1, and keeps the failed change first with the
    // untried one behind it, so a later apply resumes at the failed row.
    ASSERT_EQ(q.pending().size(), 2u);
    EXPECT_EQ(q.pending().inOrder()[0]->key, std::optional<int64_t>(2));
    EXPECT_EQ(q.pending().inOrder()[1]->key, std::optional<int64_t>(5));
    EXPECT_STREQ(stateName(q.state()), "browse");
}

TEST_P(ApplyUpdates, DeleteOfARowAnotherProgramDeletedIsUpdateFailed)
{
    db::TQuery& q = openProgramQuery();
    moveTo(q, "Петрова");
    q.remove();
    dbExec("DELETE FROM Chelovek WHERE Soc_nom = 2");
    applyExpectingAbort(q);
    EXPECT_EQ(reported.texts, std::vector<std::string>{"Update failed"});
    EXPECT_EQ(pendingKinds(q), std::vector<TUpdateKind>{TUpdateKind::ukDelete});
}

TEST_P(ApplyUpdates, StatementThatChangesMoreThanOneRowIsUpdateFailedAndUndone)
{
    db::TQuery& q = makeQuery();
    // Selects by the employer's number instead of the key. Иванов and Петрова both have 101, so
    // one pending change would hit at least two rows.
    makeUpdateSql(q, {u"update chelovek set Zan = :Zan where Kod_predp = :OLD_Kod_predp"_s});
    q.open();
    change(q, "Иванов", "Zan", u"уволен"_s);
    const Texts before = fileRows();
    applyExpectingAbort(q);
    EXPECT_EQ(reported.texts, std::vector<std::string>{"Update failed"});
    // The engine had already run the update when the row count showed the failure, so the equality
    // proves that the statement was undone.
    EXPECT_EQ(fileRows(), before);
    EXPECT_EQ(q.pending().size(), 1u);
}

// Each of the three statements is one statement: a second one in its text
// fails the apply with the engine's error before anything runs.
// Rows with pending changes that another program deleted stay where they
// stood, walked forwards and backwards, beside the table's rows and the
// pending new rows, in a window small enough that the reads come in pages.
TEST_P(ApplyUpdates, ChangedRowsTheTableLostAreShownWhereTheyStoodWalkedEitherWay)
{
    db::TQuery& q = openProgramQuery();
    link(q, 3);
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    change(q, "Попова", "Imya", u"Лена"_s);
    change(q, "Соколов", "Imya", u"Паша"_s);
    moveTo(q, "Попова");
    addRow(q, u"Орлов"_s);  // before Попова
    // Keys 1, 6 and 12 carry pending changes and stay visible. Key 5, Смирнов, has none and
    // disappears. That leaves eight rows of the table, three lost ones and the new Орлов: twelve
    // shown.
    dbExec("DELETE FROM Chelovek WHERE Soc_nom IN (1, 5, 6, 12)");
    q.refresh();

    const std::vector<std::string> forwards = column(q);
    EXPECT_EQ(forwards, (std::vector<std::string>{"Иванов", "Петрова", "Сидоров", "Кузнецова", "Орлов", "Попова",
                                                  "Васильев", "Морозова", "Новиков", "Фёдорова", "Лебедева",
                                                  "Соколов"}));
    std::vector<std::string> backwards;
    q.last();
    // moveBy answers how far it really moved, so it gives -1 until the first row is reached.
    // Testing after the push is what gets the first row into the list.
    do
        backwards.push_back(famil(q));
    while (q.moveBy(-1) == -1);
    EXPECT_EQ(std::vector<std::string>(backwards.rbegin(), backwards.rend()), forwards);
    q.last();
    EXPECT_EQ(text(q, "Imya"), "Паша");
    EXPECT_EQ(q.windowRow(q.activeIndex()).status, db::TUpdateStatus::usModified);
    q.first();
    EXPECT_EQ(text(q, "Imya"), "Иоанн");
    // A row deleted without a change of this program's is simply gone.
    EXPECT_EQ(std::count(forwards.begin(), forwards.end(), "Смирнов"), 0);
}

// A marker of the database's own beside the named parameters would take one
// of their values (here the new surname would be looked for as the key).
TEST_P(ApplyUpdates, StatementWithAMarkerOfItsOwnIsRefusedAndWritesNothing)
{
    db::TQuery& q = makeQuery();
    const std::string marker = onServer() ? "$1" : "?";
    makeUpdateSql(q, {u"update chelovek set Famil = :Famil where Soc_nom = "_s + QString::fromStdString(marker)});
    q.open();
    change(q, "Иванов", "Famil", u"Иванченко"_s);
    const Texts before = fileRows();
    applyExpectingAbort(q);
    ASSERT_EQ(reported.texts.size(), 1u);
    EXPECT_EQ(reported.texts[0], "The statement holds the parameter marker \"" + marker
                                     + "\" (at character 52): its parameters are named here, as :name, and a "
                                       "marker of its own would stand for another parameter's value");
    EXPECT_EQ(reported.kinds[0], std::optional<ErrorKind>(ErrorKind::Syntax));
    EXPECT_EQ(fileRows(), before);
    EXPECT_EQ(q.pending().size(), 1u);
}

TEST_P(ApplyUpdates, StatementTextWithASecondStatementIsRefusedAndWritesNothing)
{
    // The first statement deletes the changed row and the second deletes key 5, so a run of either
    // would show in the rows compared afterwards.
    const QStringList two = {u"delete from chelovek where soc_nom = :OLD_Soc_nom;"_s,
                             u"delete from chelovek where soc_nom = 5"_s};
    for (const TUpdateKind kind : {TUpdateKind::ukModify, TUpdateKind::ukInsert, TUpdateKind::ukDelete}) {
        SCOPED_TRACE(int(kind));
        // The three kinds share one fixture, so the reports of the previous round are cleared
        // before the count of one is checked again.
        reported = {};
        db::TQuery& q = makeQuery();
        db::TUpdateSQL& u = makeUpdateSql(q);
        u.setSql(kind, two);
        q.open();
        if (kind == TUpdateKind::ukModify)
            change(q, "Иванов", "Imya", u"Иоанн"_s);
        else if (kind == TUpdateKind::ukInsert)
            addRow(q, u"Орлов"_s);
        else {
            moveTo(q, "Иванов");
            q.remove();
        }
        const Texts before = fileRows();
        applyExpectingAbort(q);
        ASSERT_EQ(reported.texts.size(), 1u);
        EXPECT_EQ(reported.texts[0],
                  onServer() ? "cannot insert multiple commands into a prepared statement"
                             : "The statement text holds more than one statement; only one can run at a "
                               "time. The second begins: \"delete from chelovek where soc_nom = 5\"");
        // The two engines word the refusal differently, but the kind of error must be the same for
        // both.
        EXPECT_EQ(reported.kinds[0], std::optional<ErrorKind>(ErrorKind::Syntax));
        EXPECT_EQ(fileRows(), before);
        EXPECT_EQ(q.pending().size(), 1u);
        q.close();
    }
}

TEST_P(ApplyUpdates, KeyViolationInTheMiddleWritesWhatCameBeforeAndKeepsTheRest)
{
    dbExec("CREATE UNIQUE INDEX ChelovekFamil ON Chelovek (Famil)");
    db::TQuery& q = openProgramQuery();
    // The changes are made in the order key 3, new row, key 5, so the failing insert has one
    // change before it and one after it.
    change(q, "Сидоров", "Famil", u"Первый"_s);
    q.first();
    addRow(q, u"Иванов"_s);  // a second Иванов
    change(q, "Смирнов", "Famil", u"Третий"_s);

    applyExpectingAbort(q);

    ASSERT_EQ(reported.texts.size(), 1u);
    EXPECT_EQ(reported.texts[0], onServer() ? "Key violation: duplicate key value violates unique constraint "
                                              "\"chelovekfamil\" (Key (famil)=(Иванов) already exists.)"
                                            : "Key violation: UNIQUE constraint failed: Chelovek.Famil");
    EXPECT_EQ(reported.kinds[0], std::optional<ErrorKind>(ErrorKind::KeyViolation));
    EXPECT_EQ(fileFamil(3), "Первый");
    EXPECT_EQ(fileFamil(5), "Смирнов");
    EXPECT_EQ(fileCount(), 12);
    EXPECT_EQ(pendingKinds(q), (std::vector<TUpdateKind>{TUpdateKind::ukInsert, TUpdateKind::ukModify}));
    // What is still pending is still shown.
    const auto shown = column(q);
    EXPECT_EQ(shown[0], "Иванов");
    EXPECT_EQ(shown[1], "Иванов");
    EXPECT_EQ(shown[2], "Петрова");
    EXPECT_EQ(shown[3], "Первый");
    // The pending new row stands first and shifts the rest by one, so the row with key 5 is at
    // index 5, still with its unwritten name.
    EXPECT_EQ(shown[5], "Третий");

    // The user mends the new row and applies again: the rest is written.
    q.first();
    q.edit();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    q.post();
    q.applyUpdates();
    // The one report is still that of the first apply, so the second one added none.
    EXPECT_EQ(reported.texts.size(), 1u);
    EXPECT_FALSE(q.updatesPending());
    // The server's key sequence is not rolled back with the failed insert:
    // the numbers it gave that row in the failed apply stay unused.
    const std::string newKey = dbValue("SELECT Soc_nom FROM Chelovek WHERE Famil = 'Орлов'");
    // The failed insert had already drawn a number from the sequence, so the successful one must
    // lie above 13. On the file the undone insert uses up nothing, and 13 is given out again.
    if (onServer())
        EXPECT_GT(std::stoll(newKey), 13);
    else
        EXPECT_EQ(newKey, "13");
    EXPECT_EQ(fileFamil(5), "Третий");
}

TEST_P(ApplyUpdates, ReportCameAfterTheTransactionEndedAndTheEarlierChangesWereCommitted)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    change(q, "Петрова", "Imya", u"Маша"_s);
    dbExec("DELETE FROM Chelovek WHERE Soc_nom = 2");
    // Starts as true so that the test fails if the reporter is never called.
    bool inTransaction = true;
    std::string imyaSeenByAnotherProgram;
    // Replaces the fixture's collecting reporter, so the state is sampled at the moment of the
    // report. Looking after the apply has returned could not tell whether the transaction ended
    // before or after the message.
    db::setErrorReporter([&](const std::exception&) {
        inTransaction = q.connection()->inTransaction();
        imyaSeenByAnotherProgram = fileRows("Imya")[0][0];
    });
    applyExpectingAbort(q);
    EXPECT_FALSE(inTransaction);
    EXPECT_EQ(imyaSeenByAnotherProgram, "Иоанн");
}

// The rows cannot be read again once the apply has committed: what was
// written has left the buffer, the failed change's message is still shown
// once, and the read's own error ends the apply. (The rows are read again
// because a new row on screen was written: it shows its key only then.)
struct RereadFailsCase {
    const char* name;
    // Decides whether the row with key 2 is deleted behind the query's back, which makes the
    // second of the three changes fail.
    bool aChangeFails;
    std::vector<std::string> reported;
    size_t stillPending;
};

void PrintTo(const RereadFailsCase& c, std::ostream* os) { *os << c.name; }

class RereadAfterApplyFails : public FileApplyUpdates, public ::testing::WithParamInterface<RereadFailsCase> {};

TEST_P(RereadAfterApplyFails, TheCommitAndTheFailedChangeStillReachTheUser)
{
    const RereadFailsCase& c = GetParam();
    db::TQuery& q = openProgramQuery();
    link(q, 4);
    addRow(q, u"Орлов"_s);
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    change(q, "Петрова", "Imya", u"Маша"_s);
    change(q, "Смирнов", "Imya", u"Дима"_s);
    if (c.aChangeFails)
        testutil::execSql(dbPath, "DELETE FROM Chelovek WHERE Soc_nom = 2");
    q.first();

    ReadsFailAfterCommit fault(*q.connection());
    const auto e = thrown<engine::EDBEngineError>([&] { q.applyUpdates(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(std::string(e->what()), "interrupted");
    EXPECT_GT(fault.interrupted, 0);
    fault.stop();

    EXPECT_EQ(reported.texts, c.reported);
    EXPECT_EQ(q.pending().size(), c.stillPending);
    EXPECT_EQ(fileRows("Imya")[0][0], "Иоанн");
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT Imya FROM Chelovek WHERE Soc_nom = 5"),
              (Texts{{c.aChangeFails ? "Дмитрий" : "Дима"}}));
    EXPECT_STREQ(stateName(q.state()), "browse");
    // The data set is whole: it moves, shows the file with what is still
    // pending over it, and a second apply writes only what was not written.
    q.refresh();
    const auto imya = column(q, "Imya");
    EXPECT_EQ(imya[0], "Иоанн");
    // A row the file lost is still shown, with its pending change.
    EXPECT_EQ(imya[1], "Маша");
    EXPECT_EQ(imya[4], "Дима");
    EXPECT_EQ(imya.size(), 13u);
    if (c.aChangeFails)
        testutil::execSql(dbPath, "INSERT INTO Chelovek (Soc_nom, Famil) VALUES (2, 'Петрова')");
    reported.texts.clear();
    if (c.aChangeFails)
        q.applyUpdates();
    EXPECT_FALSE(q.updatesPending());
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT Imya FROM Chelovek WHERE Soc_nom IN (1, 2, 5) ORDER BY Soc_nom"),
              (Texts{{"Иоанн"}, {"Маша"}, {"Дима"}}));
}

// In the first case key 1 is written while keys 2 and 5 stay pending, hence 2. In the second all
// three are written, so there is neither a report nor anything pending.
INSTANTIATE_TEST_SUITE_P(
    Cases, RereadAfterApplyFails,
    ::testing::Values(RereadFailsCase{"AfterAFailedChange", true, {"Update failed"}, 2},
                      RereadFailsCase{"AfterEveryChangeWasWritten", false, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileApplyUpdates, LockHeldByAnotherProgramFailsTheApplyWithTheEnginesErrorAndKeepsEverything)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    addRow(q, u"Орлов"_s);
    const Texts before = fileRows();
    {
        testutil::RawDb other(dbPath);
        // Takes SQLite's write lock at once, without writing anything, so the apply is stopped
        // before its first change.
        other.exec("BEGIN IMMEDIATE");
        EXPECT_EQ(expectEngineError([&] { q.applyUpdates(); }, ErrorKind::Locked),
                  "The database " + dbPath
                      + " is locked by another program (database is locked); try again when it has finished");
        other.exec("ROLLBACK");
    }
    // A lock is no fault of a single change: it reaches the caller as the engine's error and does
    // not go through the reporter.
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_EQ(fileRows(), before);
    EXPECT_EQ(pendingKinds(q), (std::vector<TUpdateKind>{TUpdateKind::ukModify, TUpdateKind::ukInsert}));
    // A transaction left open would spoil the second apply below, which has to begin its own.
    EXPECT_FALSE(q.connection()->inTransaction());

    q.applyUpdates();
    EXPECT_EQ(fileRows("Imya")[0][0], "Иоанн");
    EXPECT_EQ(fileCount(), 13);
}

TEST_F(FileApplyUpdates, FailingCommitWritesNothingAndKeepsEverythingPending)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    addRow(q, u"Орлов"_s);
    moveTo(q, "Соколов");
    q.remove();
    const Texts before = fileRows();
    {
        // Lives in a block of its own so that the hook is gone before the second apply, which must
        // be able to commit.
        CommitWatch watch(q);
        watch.refuse = true;
        // By the time the commit is refused the three statements have already run, so changes may
        // leave the buffer only after the commit has succeeded.
        expectEngineError([&] { q.applyUpdates(); }, ErrorKind::Constraint);
        // One attempt: a refused commit is not tried again within the same apply.
        EXPECT_EQ(watch.commits, 1);
    }
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_EQ(fileRows(), before);
    EXPECT_EQ(pendingKinds(q), (std::vector<TUpdateKind>{TUpdateKind::ukModify, TUpdateKind::ukInsert,
                                                         TUpdateKind::ukDelete}));
    EXPECT_FALSE(q.connection()->inTransaction());
    // Nothing half-done is left to apply twice.
    q.applyUpdates();
    // One row added and one deleted leave twelve, which would not hold if a change had been lost
    // or applied twice.
    EXPECT_EQ(fileCount(), 12);
    EXPECT_EQ(fileFamil(13), "Орлов");
    EXPECT_EQ(fileFamil(12), "(none)");
    EXPECT_EQ(fileRows("Imya")[0][0], "Иоанн");
}

TEST_P(ApplyUpdates, FailedPostBeforeTheApplyAppliesNothing)
{
    db::TQuery& q = openProgramQuery();
    TestLink& cell = link(q);
    change(q, "Петрова", "Imya", u"Маша"_s);
    q.first();
    cell.dataSource()->edit();
    // The text only sits in the cell so far. It is turned into a number when the apply posts the
    // row, and there it fails.
    cell.type("Kod_predp", u"abc"_s);
    const Texts before = fileRows();
    expectDatabaseError([&] { q.applyUpdates(); }, "Query1: 'abc' is not a valid integer value for field " + named("Kod_predp"));
    EXPECT_TRUE(reported.texts.empty());
    // The row stays in edit so that the text can be corrected, and the earlier change of Петрова
    // stays pending and unwritten.
    EXPECT_STREQ(stateName(q.state()), "edit");
    EXPECT_EQ(fileRows(), before);
    EXPECT_EQ(q.pending().size(), 1u);
}

TEST_P(ApplyUpdates, ApplyNeedsAnOpenQueryWithCachedUpdates)
{
    db::TQuery& closed = makeQuery();
    makeUpdateSql(closed);
    expectDatabaseError([&] { closed.applyUpdates(); }, "Query1: Cannot perform this operation on a closed dataset");
    // The last argument switches cached updates off, so there is no buffer to apply even though
    // the query is open.
    db::TQuery& direct = makeQuery(u"Select * FROM Chelovek"_s, false);
    direct.open();
    expectDatabaseError([&] { direct.applyUpdates(); }, "Query1: Cached updates are not enabled");
}

// ---- without update statements --------------------------------------------------------

TEST_F(FileApplyUpdates, WithoutAnUpdateObjectRowsAreWrittenByTheirKeys)
{
    const std::string cp1251 = "\xCC\xE0\xF0\xE8\xFF";
    // Puts the bytes in behind the query's back, in a column of the same row that is changed
    // below. Writing the whole row would risk converting them.
    testutil::execSql(dbPath, "UPDATE Chelovek SET Otchest = ?1 WHERE Soc_nom = 2", {Value::text(cp1251)});
    // No update object is attached, so the query has to build its own statements from the key and
    // the changed fields.
    db::TQuery& q = makeQuery();
    q.open();
    change(q, "Петрова", "Imya", u"Маша"_s);
    moveTo(q, "Сидоров");
    q.remove();
    addRow(q, u"Орлов"_s);
    q.applyUpdates();
    EXPECT_FALSE(q.updatesPending());
    // Only the changed field is written: the other bytes stay as they were.
    EXPECT_EQ(testutil::queryRows(dbPath, "SELECT Imya, Otchest FROM Chelovek WHERE Soc_nom = 2")[0],
              (testutil::Row{Value::text("Маша"), Value::text(cp1251)}));
    EXPECT_EQ(fileFamil(3), "(none)");
    EXPECT_EQ(fileFamil(13), "Орлов");
}

// ---- a person table this program did not make ------------------------------------------

class ApplyToForeignTable : public FileApplyUpdates {
protected:
    void SetUp() override
    {
        // The base makes the file and its usual person table first. The script then replaces that
        // table with one of the same name in other letter case, with two extra columns.
        FileApplyUpdates::SetUp();
        testutil::execScript(dbPath,
                             "DROP TABLE Chelovek;"
                             "CREATE TABLE chelovek (soc_nom INTEGER PRIMARY KEY, FAMIL VARCHAR(30) NOT NULL,"
                             " Imya VARCHAR(20), Otchest VARCHAR(20), Kod_predp NUMERIC, Dolgnost TEXT,"
                             " Kod_addresa INT, Zan, Extra TEXT DEFAULT 'нетронуто', Born DATE);"
                             "INSERT INTO chelovek VALUES (1, 'Иванов', 'Иван', 'Петрович', 101, 'инженер', 1, 'штатный',"
                             " 'своё', '1970-01-31'),"
                             " (2, 'Петрова', 'Мария', NULL, 'сто два', NULL, 2, 7, 'её', NULL)");
    }
};

TEST_F(ApplyToForeignTable, StatementsWriteOnlyTheSevenColumnsAndKeepTheValuesTypes)
{
    db::TQuery& q = openProgramQuery();
    EXPECT_EQ(q.fields().size(), 10u);
    EXPECT_EQ(q.fields()[8]->fieldName(), "Extra");
    // The row holds text in a numeric column and a number in Zan, which has no declared type. The
    // update writes these columns back along with Imya, so a binding by the declared type would
    // alter them.
    change(q, "Петрова", "Imya", u"Маша"_s);
    addRow(q, u"Орлов"_s);
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty());
    // typeof shows the storage type, which a comparison of the displayed text would miss: the
    // integer 7 and the text '7' look the same.
    EXPECT_EQ(testutil::queryRows(dbPath, "SELECT Imya, Kod_predp, typeof(Kod_predp), Zan, typeof(Zan), Extra"
                                          " FROM chelovek WHERE soc_nom = 2")[0],
              (testutil::Row{Value::text("Маша"), Value::text("сто два"), Value::text("text"), Value::integer(7),
                             Value::text("integer"), Value::text("её")}));
    // Extra has its default, which SQLite fills in only when the insert does not name the column.
    // An insert naming it with a null would have stored NULL. The key is 3, the next after the two
    // rows.
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT soc_nom, FAMIL, Extra, Born FROM chelovek WHERE FAMIL = 'Орлов'"),
              (Texts{{"3", "Орлов", "нетронуто", "NULL"}}));
}

} // namespace
