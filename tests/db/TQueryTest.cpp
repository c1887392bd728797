// A query with cached updates: posts and deletes wait in the pending-change
// buffer and not in the file, one change per row, the rows shown as the
// buffer has them (also after a refresh), closing drops the buffer; which
// queries are live, and what a read-only result refuses.

#include "DbTestSupport.h"

#include <functional>

using namespace dbtest;
using db::TUpdateKind;

namespace {

// Drives a query over a table of twelve persons, keys 1 to 12, and compares three views: the
// pending buffer, the rows the query shows and the rows the database holds. The first half makes,
// merges, applies and takes back changes; the second half opens different SQL texts and checks
// which can be changed, which are read-only and which fail to open. Tests take the driver as a
// parameter, and the table-driven ones combine it with a case struct. Row positions, keys and
// counts in the expectations rest on the demo rows and their order, so changing those rows breaks
// many tests at once.
class CachedUpdatesBase : public PersonDatabase {
protected:
    // Opens with the default text of makeQuery and no update statements; a test that wants them
    // calls makeUpdateSql itself. After open the query stands on the first row, which some tests
    // rely on by editing without moving first.
    db::TQuery& openQuery()
    {
        db::TQuery& q = makeQuery();
        q.open();
        return q;
    }
    // Works on the current row, so callers move there first. The post at the end is what turns the
    // edit into a pending change; a test that needs an unposted edit calls edit itself.
    static void change(db::TDataSet& ds, const std::string& field, const QString& value)
    {
        ds.edit();
        ds.fieldByName(field).setAsString(value);
        ds.post();
    }
};

class CachedUpdates : public OnEachDriver<CachedUpdatesBase> {};
PERSONS_ON_EACH_DRIVER(CachedUpdates);

// Makes one change of each kind on three different rows, so that the buffer must hold three
// entries in the order they were made: modify of key 2, delete of key 4, then the insert.
TEST_P(CachedUpdates, PostsAndDeletesWaitInTheBufferAndNotInTheFile)
{
    db::TQuery& q = openQuery();
    const Texts before = fileRows();
    moveTo(q, "Петрова");
    change(q, "Famil", u"Петренко"_s);
    moveTo(q, "Кузнецова");
    q.remove();
    moveTo(q, "Попова");
    // insert puts the new row before the current one, so it is shown directly ahead of the row
    // with key 6 and not at the end.
    q.insert();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    q.post();

    EXPECT_EQ(fileRows(), before);
    const auto changes = q.pending().inOrder();
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0]->kind, TUpdateKind::ukModify);
    EXPECT_EQ(changes[0]->key, std::optional<int64_t>(2));
    EXPECT_EQ(changes[1]->kind, TUpdateKind::ukDelete);
    EXPECT_EQ(changes[1]->key, std::optional<int64_t>(4));
    EXPECT_EQ(changes[2]->kind, TUpdateKind::ukInsert);
    // A new row has no key while it is pending; the table gives it one only when the change is
    // applied.
    EXPECT_FALSE(changes[2]->key);
    EXPECT_TRUE(q.updatesPending());

    // The query shows the rows as the buffer has them: the changed row with
    // its new value, the deleted one gone, the new one where it was inserted.
    EXPECT_EQ(column(q), (std::vector<std::string>{"Иванов", "Петренко", "Сидоров", "Смирнов", "Орлов", "Попова",
                                                   "Васильев", "Морозова", "Новиков", "Фёдорова", "Лебедева",
                                                   "Соколов"}));
    // A table data set on the same file still shows what the file holds.
    db::TTable& t = makeTable();
    // Opening stands on the first row, so one next reaches key 2, the row whose surname the query
    // has changed only in its buffer.
    t.open();
    t.next();
    EXPECT_EQ(famil(t), "Петрова");
}

// One sequence of edits with its expected outcome. The steps get a freshly opened query over
// unchanged demo rows, so positions used in them count from the full list of twelve.
struct SequenceCase {
    const char* name;
    std::function<void(db::TQuery&)> steps;
    // Empty when the steps cancel each other out, as when a new row is deleted again.
    std::vector<TUpdateKind> kinds;  // the buffer afterwards, in order
    std::vector<std::string> shown;  // Famil of every row shown afterwards
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failing case would be printed as raw bytes instead of by its name.
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

// Finds the row by its zero-based position among the rows shown, pending changes included: index 1
// is the second row. That still works after the surname was changed, but an earlier insert or
// delete above the row shifts the index.
void editRow(db::TQuery& q, int index, const std::string& field, const QString& value)
{
    q.first();
    q.moveBy(index);
    q.edit();
    q.fieldByName(field).setAsString(value);
    q.post();
}

// Builds an expected list by applying f to a fresh copy of the demo surnames, so that a case
// states only its difference. The list must match the demo rows in content and order, as must
// kAllFamil further down.
std::vector<std::string> demoWith(std::function<void(std::vector<std::string>&)> f)
{
    std::vector<std::string> rows = {"Иванов", "Петрова", "Сидоров", "Кузнецова", "Смирнов", "Попова",
                                     "Васильев", "Морозова", "Новиков", "Фёдорова", "Лебедева", "Соколов"};
    f(rows);
    return rows;
}

class ChangesOfOneRow : public OnEachDriverWith<CachedUpdatesBase, SequenceCase> {};

// The buffer must hold the net effect of the steps and not their history. The kinds, the rows
// shown and the untouched file are checked together, since a wrong merge could leave any one of
// them right.
TEST_P(ChangesOfOneRow, AreHeldAsOneChange)
{
    const SequenceCase& c = theCase();
    db::TQuery& q = openQuery();
    const Texts before = fileRows();
    c.steps(q);
    std::vector<TUpdateKind> kinds;
    for (const auto* change : q.pending().inOrder())
        kinds.push_back(change->kind);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(column(q), c.shown);
    EXPECT_EQ(fileRows(), before);
}

// Runs each sequence on each driver. The last argument joins driver and case into the test name,
// for example postgres_ChangedTwice; case names must therefore be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ChangesOfOneRow,
    ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::Values(
        SequenceCase{"ChangedTwice",
                     [](db::TQuery& q) {
                         editRow(q, 1, "Famil", u"Петренко"_s);
                         // Touches the first name only, so the expected surnames show just the
                         // first edit; the point is that the second edit joins the pending modify
                         // and adds no entry.
                         editRow(q, 1, "Imya", u"Марина"_s);
                     },
                     {TUpdateKind::ukModify}, demoWith([](auto& r) { r[1] = "Петренко"; })},
        SequenceCase{"ChangedThenDeleted",
                     [](db::TQuery& q) {
                         editRow(q, 1, "Famil", u"Петренко"_s);
                         q.first();
                         q.next();
                         // The delete takes the place of the modify: the buffer ends with one
                         // ukDelete and not a modify followed by a delete.
                         q.remove();
                     },
                     {TUpdateKind::ukDelete}, demoWith([](auto& r) { r.erase(r.begin() + 1); })},
        SequenceCase{"NewRowThenDeleted",
                     [](db::TQuery& q) {
                         q.next();
                         q.insert();
                         q.fieldByName("Famil").setAsString(u"Орлов"_s);
                         q.post();
                         // After the post the new row is current, so this deletes it. The table
                         // never had the row, so the insert leaves the buffer and no delete
                         // replaces it.
                         q.remove();
                     },
                     {}, demoWith([](auto&) {})},
        SequenceCase{"NewRowChangedAgain",
                     [](db::TQuery& q) {
                         q.next();
                         q.insert();
                         q.fieldByName("Famil").setAsString(u"Орлов"_s);
                         q.post();
                         // The new row was inserted before the second row and so stands at index
                         // 1; first and next lead back to it. Editing it changes the pending
                         // insert, which stays an insert because there is no table row to modify.
                         q.first();
                         q.next();
                         q.edit();
                         q.fieldByName("Famil").setAsString(u"Орловский"_s);
                         q.post();
                     },
                     {TUpdateKind::ukInsert}, demoWith([](auto& r) { r.insert(r.begin() + 1, "Орловский"); })},
        SequenceCase{"NewRowDeletedWhileStillBeingEntered",
                     [](db::TQuery& q) {
                         q.insert();
                         q.fieldByName("Famil").setAsString(u"Орлов"_s);
                         // The row was never posted, so remove only throws the entry away; the
                         // buffer was empty before and stays empty.
                         q.remove();
                     },
                     {}, demoWith([](auto&) {})},
        SequenceCase{"TwoRowsChanged",
                     [](db::TQuery& q) {
                         editRow(q, 4, "Famil", u"Смирнова"_s);
                         editRow(q, 0, "Famil", u"Иванова"_s);
                     },
                     {TUpdateKind::ukModify, TUpdateKind::ukModify}, demoWith([](auto& r) {
                         r[0] = "Иванова";
                         r[4] = "Смирнова";
                     })})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// Follows three edits of one row through a single pending change. Value indexes are column
// positions: 0 is Soc_nom, 1 Famil, 2 Imya, 3 Otchest and so on up to 7, Zan.
TEST_P(CachedUpdates, ARowChangedTwiceKeepsItsFirstOldValuesAndItsLatestNewOnes)
{
    db::TQuery& q = openQuery();
    editRow(q, 1, "Famil", u"Петренко"_s);
    editRow(q, 1, "Imya", u"Марина"_s);
    editRow(q, 1, "Famil", u"Петрушина"_s);
    ASSERT_EQ(q.pending().size(), 1u);
    const db::TPendingChange& c = *q.pending().inOrder()[0];
    // The surname went from the table's value through two new ones. The old value must be the
    // table's, not the one the second surname edit replaced, and the new value must be the last.
    EXPECT_EQ(c.oldValues()[1], Value::text("Петрова"));
    EXPECT_EQ(c.oldValues()[2], Value::text("Мария"));
    EXPECT_EQ(c.newValue(1), Value::text("Петрушина"));
    EXPECT_EQ(c.newValue(2), Value::text("Марина"));
    // A column nobody changed gives its old value as its new one; only changedFields tells the two
    // situations apart.
    EXPECT_EQ(c.newValue(3), Value::text("Сергеевна"));
    EXPECT_EQ(c.changedFields(), (std::vector<bool>{false, true, true, false, false, false, false, false}));
    // The field's old value is still the one read from the table.
    EXPECT_EQ(q.fieldByName("Famil").oldValue(), Value::text("Петрова"));
}

// The buffer keeps the records of changes that have left it for the changes
// made after; a new change must hold its own values and nothing of the one
// whose record it took, whatever the kinds.
TEST_P(CachedUpdates, ChangesMadeAfterAnApplyHoldNothingOfTheAppliedOnes)
{
    // The first round leaves two modifies, a delete and an insert to be applied; the second round
    // makes an insert, a modify, a delete and an insert. The kinds fall in a different order, so
    // values carried over from an applied change would show up.
    db::TQuery& q = openQuery();
    makeUpdateSql(q);
    editRow(q, 0, "Famil", u"Иваненко"_s);
    editRow(q, 1, "Imya", u"Марина"_s);
    q.first();
    q.moveBy(2);
    q.remove();  // Сидоров
    q.insert();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    // Sets Zan in the first new row only. The later new rows leave it alone, so this value
    // appearing in them would have come from an applied change; the null at index 7 and the '-'
    // read from the database at the end check for that.
    q.fieldByName("Zan").setAsString(u"штатный"_s);
    q.post();
    ASSERT_EQ(q.pending().size(), 4u);
    q.applyUpdates();
    ASSERT_EQ(q.pending().size(), 0u);

    // A new row, a changed row, a deleted row and a second new row, after
    // records of other kinds were freed for them.
    q.first();
    q.insert();
    q.fieldByName("Famil").setAsString(u"Зайцев"_s);
    q.post();
    // The row is found by surname because the first round deleted key 3 and added rows, which
    // moved the positions.
    moveTo(q, "Смирнов");
    change(q, "Otchest", u"Петрович"_s);
    moveTo(q, "Попова");
    q.remove();
    q.last();
    q.insert();
    q.fieldByName("Imya").setAsString(u"Ольга"_s);
    q.fieldByName("Famil").setAsString(u"Белова"_s);
    q.post();

    const auto c = q.pending().inOrder();
    ASSERT_EQ(c.size(), 4u);
    // A default-constructed Value is null, which is what a field never typed into a new row must
    // hold.
    const Value null;
    EXPECT_EQ(c[0]->kind, TUpdateKind::ukInsert);
    EXPECT_FALSE(c[0]->key);
    // A new row keeps no old values: it has none.
    EXPECT_TRUE(c[0]->oldValues().empty());
    EXPECT_EQ(c[0]->newValue(1), Value::text("Зайцев"));
    EXPECT_EQ(c[0]->newValue(7), null);
    EXPECT_EQ(c[0]->changedFields(), (std::vector<bool>{false, true, false, false, false, false, false, false}));

    EXPECT_EQ(c[1]->kind, TUpdateKind::ukModify);
    EXPECT_EQ(c[1]->key, std::optional<int64_t>(5));
    EXPECT_EQ(c[1]->oldValues()[1], Value::text("Смирнов"));
    // Old values cover the whole row and not just the edited column, so the unchanged surname is
    // present beside the old patronymic.
    EXPECT_EQ(c[1]->oldValues()[3], Value::text("Александрович"));
    EXPECT_EQ(c[1]->newValue(1), Value::text("Смирнов"));
    EXPECT_EQ(c[1]->newValue(3), Value::text("Петрович"));
    EXPECT_EQ(c[1]->changedFields(), (std::vector<bool>{false, false, false, true, false, false, false, false}));

    EXPECT_EQ(c[2]->kind, TUpdateKind::ukDelete);
    EXPECT_EQ(c[2]->key, std::optional<int64_t>(6));
    EXPECT_EQ(c[2]->oldValues()[1], Value::text("Попова"));
    // A delete has no new values, and none of its eight columns counts as changed, though its old
    // values are complete.
    EXPECT_TRUE(c[2]->newValues().empty());
    EXPECT_EQ(c[2]->changedFields(), std::vector<bool>(8, false));

    EXPECT_EQ(c[3]->kind, TUpdateKind::ukInsert);
    EXPECT_FALSE(c[3]->key);
    EXPECT_TRUE(c[3]->oldValues().empty());
    EXPECT_EQ(c[3]->newValue(1), Value::text("Белова"));
    EXPECT_EQ(c[3]->newValue(2), Value::text("Ольга"));
    EXPECT_EQ(c[3]->changedFields(), (std::vector<bool>{false, true, true, false, false, false, false, false}));

    // And they are applied as they are: the file gets exactly them.
    q.applyUpdates();
    // Reads one value straight from the database, past the query, so the checks below do not
    // depend on what the query shows.
    auto one = [&](const std::string& sql) { return dbValue(sql); };
    EXPECT_EQ(one("SELECT count(*) FROM Chelovek WHERE Famil IN ('Зайцев', 'Белова')"), "2");
    EXPECT_EQ(fileFamil(5), "Смирнов");
    EXPECT_EQ(one("SELECT Otchest FROM Chelovek WHERE Soc_nom = 5"), "Петрович");
    // fileFamil answers "(none)" when no row has the key, which here means that the delete was
    // carried out.
    EXPECT_EQ(fileFamil(6), "(none)");
    // Joining a NULL with || gives NULL for the whole text, hence the coalesce: an empty Zan shows
    // as '-', and "Ольга/-" checks both columns at once.
    EXPECT_EQ(one("SELECT Imya || '/' || coalesce(Zan, '-') FROM Chelovek WHERE Famil = 'Белова'"), "Ольга/-");
}

// Once the table's surname has been replaced in the buffer, the delete must still carry what the
// table holds. With the edited surname as its old value, a delete statement that compares old
// values would match no row.
TEST_P(CachedUpdates, AChangedRowThenDeletedIsDeletedByItsOriginalValues)
{
    db::TQuery& q = openQuery();
    editRow(q, 1, "Famil", u"Петренко"_s);
    q.first();
    q.next();
    q.remove();
    ASSERT_EQ(q.pending().size(), 1u);
    const db::TPendingChange& c = *q.pending().inOrder()[0];
    EXPECT_EQ(c.kind, TUpdateKind::ukDelete);
    EXPECT_EQ(c.oldValues()[0], Value::integer(2));
    EXPECT_EQ(c.oldValues()[1], Value::text("Петрова"));
}

// Combines the three kinds of pending change with three outside changes: one to a row without a
// pending change, one to a row with one, and a new row.
TEST_P(CachedUpdates, RefreshKeepsThePendingChangesOverTheRowsReadAgain)
{
    db::TQuery& q = openQuery();
    editRow(q, 1, "Famil", u"Петренко"_s);
    moveTo(q, "Кузнецова");
    q.remove();
    moveTo(q, "Попова");
    q.insert();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    q.post();
    // Another program changes rows meanwhile.
    dbScript("UPDATE Chelovek SET Famil = 'Сидоренко' WHERE Soc_nom = 3;"
                                 "UPDATE Chelovek SET Imya = 'Маша' WHERE Soc_nom = 2;"
                                 "INSERT INTO Chelovek (Famil) VALUES ('Чужой')");
    q.refresh();
    // The current row is a pending new one without a key, so the refresh must find its place again
    // from the buffer and not from the table.
    EXPECT_EQ(famil(q), "Орлов");
    EXPECT_EQ(q.pending().size(), 3u);
    // Thirteen rows: twelve from the demo, less the pending delete, plus the pending new row and
    // the one another program added. Key 3 shows the outside change because nothing is pending for
    // it, while key 2 keeps its pending surname.
    EXPECT_EQ(column(q), (std::vector<std::string>{"Иванов", "Петренко", "Сидоренко", "Смирнов", "Орлов", "Попова",
                                                   "Васильев", "Морозова", "Новиков", "Фёдорова", "Лебедева",
                                                   "Соколов", "Чужой"}));
}

TEST_P(CachedUpdates, ClosingDropsThePendingChanges)
{
    db::TQuery& q = openQuery();
    editRow(q, 1, "Famil", u"Петренко"_s);
    q.last();
    q.remove();
    q.close();
    // Checked both before and after the reopening, so that changes neither outlive the close nor
    // come back with the open.
    EXPECT_FALSE(q.updatesPending());
    q.open();
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(column(q), fileFamils());
    EXPECT_EQ(fileCount(), 12);
}

TEST_P(CachedUpdates, CancelUpdatesDropsThePendingChangesAndShowsTheFile)
{
    db::TQuery& q = openQuery();
    editRow(q, 1, "Famil", u"Петренко"_s);
    q.insert();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    // Called while the new row is still being entered and not posted: that entry has to go as well
    // as the posted modify, and the query returns to browse.
    q.cancelUpdates();
    EXPECT_STREQ(stateName(q.state()), "browse");
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(column(q), fileFamils());
}

// Taking changes back: only the buffer changes, the rows show as the file has them.
TEST_P(CachedUpdates, RevertRecordDropsOneRowsChangeAndLeavesTheOthers)
{
    db::TQuery& q = openQuery();
    const Texts before = fileRows();
    moveTo(q, "Петрова");
    change(q, "Famil", u"Петренко"_s);
    moveTo(q, "Сидоров");
    q.insert();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    q.post();
    moveTo(q, "Кузнецова");
    change(q, "Imya", u"Оля"_s);
    ASSERT_EQ(q.pending().size(), 3u);

    moveTo(q, "Петренко");
    // revertRecord takes a row of the window, and activeIndex is the current row's place in that
    // window, so this expression means the current row.
    q.revertRecord(q.windowRow(q.activeIndex()));
    EXPECT_EQ(famil(q), "Петрова");
    EXPECT_EQ(q.pending().size(), 2u);
    // A pending new row goes; the row after it becomes current.
    moveTo(q, "Орлов");
    q.revertRecord(q.windowRow(q.activeIndex()));
    EXPECT_EQ(famil(q), "Сидоров");
    EXPECT_EQ(q.pending().size(), 1u);
    // The surnames equal the file's although one change is still pending, because that change
    // touches only a first name; the next check shows that it survived.
    EXPECT_EQ(column(q), fileFamils());
    moveTo(q, "Кузнецова");
    EXPECT_EQ(text(q, "Imya"), "Оля");
    EXPECT_EQ(fileRows(), before);
    // A row without a change: nothing happens.
    q.first();
    q.revertRecord(q.windowRow(q.activeIndex()));
    EXPECT_EQ(q.pending().size(), 1u);
}

TEST_P(CachedUpdates, RevertRecordCancelsTheRowBeingEditedFirst)
{
    db::TQuery& q = openQuery();
    // Leaves a posted change on the first row, while the edit that follows stays unposted. The
    // revert has to drop both layers, so both columns must end with the table's values.
    change(q, "Famil", u"Иваненко"_s);
    q.edit();
    q.fieldByName("Imya").setAsString(u"Ян"_s);
    q.revertRecord(q.windowRow(q.activeIndex()));
    EXPECT_STREQ(stateName(q.state()), "browse");
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(famil(q), "Иванов");
    EXPECT_EQ(text(q, "Imya"), "Иван");
}

TEST_P(CachedUpdates, RevertDeletesBringsBackEveryDeletedRowAndKeepsTheOtherChanges)
{
    db::TQuery& q = openQuery();
    moveTo(q, "Петрова");
    change(q, "Famil", u"Петренко"_s);
    q.remove();  // a changed row deleted: one pending delete
    moveTo(q, "Смирнов");
    q.remove();
    moveTo(q, "Соколов");
    change(q, "Imya", u"Пётр"_s);
    ASSERT_TRUE(q.deletesPending());
    // Twelve rows less the two deleted; the row that was changed and then deleted counts once.
    ASSERT_EQ(rowCount(q), 10u);

    q.revertDeletes();
    EXPECT_FALSE(q.deletesPending());
    EXPECT_EQ(q.pending().size(), 1u);
    // The row that was changed before its delete comes back with the table's surname, not the
    // edited one: its delete had replaced the modify, so nothing of the edit is left to restore.
    EXPECT_EQ(column(q), fileFamils());
    moveTo(q, "Соколов");
    EXPECT_EQ(text(q, "Imya"), "Пётр");
    EXPECT_EQ(fileCount(), 12);
}

TEST_P(CachedUpdates, TheFailedChangeIsKnownUntilItIsChangedAgainOrTakenBack)
{
    db::TQuery& q = openQuery();
    makeUpdateSql(q);
    // Makes a repeated surname fail on the database side. The buffer takes the duplicate without
    // complaint, so the violation appears only when the changes are applied.
    dbExec("CREATE UNIQUE INDEX famil_once ON Chelovek (Famil)");
    moveTo(q, "Петрова");
    change(q, "Famil", u"Иванов"_s);  // taken by row 1
    moveTo(q, "Сидоров");
    change(q, "Zan", u"совместитель"_s);
    EXPECT_EQ(q.failedChange(), nullptr);

    // The caller gets EAbort, while the message itself goes to the error reporter; the test reads
    // it from reported. The failing change was made first, so the change to key 3 has not been
    // written yet.
    EXPECT_THROW(q.applyUpdates(), db::EAbort);
    const std::string violation = onServer() ? "Key violation: duplicate key value violates unique constraint "
                                               "\"famil_once\" (Key (famil)=(Иванов) already exists.)"
                                             : "Key violation: UNIQUE constraint failed: Chelovek.Famil";
    ASSERT_EQ(reported.texts, std::vector<std::string>{violation});
    ASSERT_NE(q.failedChange(), nullptr);
    EXPECT_EQ(q.failedChange()->key, 2);
    EXPECT_EQ(q.failedError(), violation);

    // Changed again: it waits to be tried anew, unmarked.
    q.first();
    // Two rows now show the same surname, so the second is reached by position. moveBy returns how
    // far it really moved, and 1 confirms that the row was there.
    ASSERT_EQ(q.moveBy(1), 1);
    ASSERT_EQ(text(q, "Soc_nom"), "2");
    change(q, "Imya", u"Маша"_s);
    // The new edit joins the same pending change and clears its failure mark, but the duplicate
    // surname is still in it, so the next apply fails again.
    EXPECT_EQ(q.failedChange(), nullptr);
    EXPECT_THROW(q.applyUpdates(), db::EAbort);
    ASSERT_NE(q.failedChange(), nullptr);
    // Taken back: the others apply.
    q.revertRecord(q.windowRow(q.activeIndex()));
    EXPECT_EQ(q.failedChange(), nullptr);
    EXPECT_EQ(famil(q), "Петрова");
    q.applyUpdates();
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(dbValue("SELECT Zan FROM Chelovek WHERE Soc_nom = 3"), "совместитель");
    EXPECT_EQ(fileFamil(2), "Петрова");
    // One report for each of the two failed applies and none for the last.
    EXPECT_EQ(reported.texts.size(), 2u);
}

TEST_P(CachedUpdates, CannotBeTurnedOffWhileChangesArePending)
{
    db::TQuery& q = openQuery();
    editRow(q, 1, "Famil", u"Петренко"_s);
    // The refusal must leave both the mode and the buffer as they were, so that the pending change
    // can still be applied or cancelled.
    expectDatabaseError([&] { q.setCachedUpdates(false); },
                        "Query1: Cannot turn off cached updates while changes are pending");
    EXPECT_TRUE(q.cachedUpdates());
    EXPECT_EQ(q.pending().size(), 1u);
}

TEST_P(CachedUpdates, ModifiedRowsAreMarkedByTheirStatus)
{
    db::TQuery& q = openQuery();
    // Gives the query a window of five rows. After the edit and the insert, index 1 is the changed
    // row, 2 the new one and 3 the untouched row that the new one was put before.
    link(q, 5);
    q.first();
    editRow(q, 1, "Famil", u"Петренко"_s);
    q.first();
    q.moveBy(2);
    q.insert();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    q.post();
    q.first();
    ASSERT_EQ(q.windowSize(), 5);
    EXPECT_EQ(q.windowRow(0).status, db::TUpdateStatus::usUnmodified);
    EXPECT_EQ(q.windowRow(1).status, db::TUpdateStatus::usModified);
    EXPECT_EQ(q.windowRow(2).status, db::TUpdateStatus::usInserted);
    EXPECT_EQ(q.windowRow(3).status, db::TUpdateStatus::usUnmodified);
}

// The query shows 17 rows, twelve from the table and five pending, through a window of four, so
// walking them in either direction has to bring in rows beyond the window and fit the new ones
// between them.
TEST_P(CachedUpdates, NewRowsKeepTheirPlacesAmongEachOther)
{
    db::TQuery& q = openQuery();
    link(q, 4);
    moveTo(q, "Сидоров");
    for (const QString& s : {u"А"_s, u"Б"_s}) {
        // Each new row stands before the current one, which is the row just added.
        q.insert();
        q.fieldByName("Famil").setAsString(s);
        q.post();
    }
    // The second new row is current and the first stands after it. Inserting here puts the third
    // between them, giving Б, В, А before key 3.
    q.next();  // on А
    q.insert();
    q.fieldByName("Famil").setAsString(u"В"_s);
    q.post();
    q.first();
    q.insert();
    q.fieldByName("Famil").setAsString(u"Первая"_s);
    q.post();
    q.last();
    // append puts its row after the last one, where insert would have put it before.
    q.append();
    q.fieldByName("Famil").setAsString(u"Последняя"_s);
    q.post();
    const std::vector<std::string> expected = {"Первая", "Иванов", "Петрова", "Б", "В", "А", "Сидоров",
                                               "Кузнецова", "Смирнов", "Попова", "Васильев", "Морозова",
                                               "Новиков", "Фёдорова", "Лебедева", "Соколов", "Последняя"};
    EXPECT_EQ(column(q), expected);
    // Walking backwards meets them in the same places.
    std::vector<std::string> backwards;
    q.last();
    // The first surname is taken before moving, so the starting row is included. moveBy returns -1
    // for a full step back; on the first row it cannot move, returns something else and ends the
    // loop.
    do
        backwards.push_back(famil(q));
    while (q.moveBy(-1) == -1);
    EXPECT_EQ(backwards, std::vector<std::string>(expected.rbegin(), expected.rend()));
    EXPECT_EQ(q.pending().size(), 5u);
    EXPECT_EQ(fileCount(), 12);
}

// ---- which queries can be changed ---------------------------------------------------

class QueryResults : public OnEachDriver<PersonDatabase> {};
PERSONS_ON_EACH_DRIVER(QueryResults);

TEST_P(QueryResults, LiveQueryWithConditionAndColumnsShowsAndChangesOnlyThose)
{
    // The trailing -- comment runs to the end of its line, so anything put after this text on the
    // same line would be lost in it. The key column is among the three selected, and the change
    // must carry it.
    db::TQuery& q = makeQuery(u"SELECT Soc_nom, Famil, Kod_predp FROM Chelovek WHERE Kod_predp = 101 -- first"_s);
    q.open();
    ASSERT_TRUE(q.canModify());
    ASSERT_EQ(q.fields().size(), 3u);
    EXPECT_EQ(q.fields()[2]->fieldName(), named("Kod_predp"));
    EXPECT_EQ(column(q), (std::vector<std::string>{"Иванов", "Петрова", "Васильев"}));
    q.first();
    q.edit();
    q.fieldByName("Famil").setAsString(u"Иванченко"_s);
    q.post();
    ASSERT_EQ(q.pending().size(), 1u);
    EXPECT_EQ(q.pending().inOrder()[0]->key, std::optional<int64_t>(1));
}

struct ReadOnlyCase {
    const char* name;
    QString sql;
    // Live changes have to be asked for: the last of the general cases has a text that could be
    // live and is read-only only because this is false.
    bool requestLive;
    size_t rows;
};

void PrintTo(const ReadOnlyCase& c, std::ostream* os) { *os << c.name; }

class ReadOnlyResult : public OnEachDriverWith<PersonDatabase, ReadOnlyCase> {};

TEST_P(ReadOnlyResult, OpensForReadingAndRefusesChangesWithTheName)
{
    const ReadOnlyCase& c = theCase();
    db::TQuery& q = makeQuery(c.sql);
    q.setRequestLive(c.requestLive);
    q.open();
    EXPECT_FALSE(q.canModify());
    EXPECT_EQ(rowCount(q), c.rows);
    const Texts before = fileRows();
    q.first();
    // Tries the ways into a change one after another on the same open query. Each must fail with
    // the same message and leave the state at browse, or the next attempt would start from a
    // half-begun edit.
    for (const auto& [what, op] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"edit", [&] { q.edit(); }}, {"insert", [&] { q.insert(); }}, {"append", [&] { q.append(); }},
             {"delete", [&] { q.remove(); }}}) {
        SCOPED_TRACE(what);
        expectDatabaseError(op, "Query1: Cannot modify a read-only dataset");
        EXPECT_STREQ(stateName(q.state()), "browse");
    }
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(fileRows(), before);
}

// The row counts follow from the demo data. The join pairs each key with the next one, so twelve
// rows give 11 pairs, the last having no successor; the grouping gives one row for each of the
// five Kod_predp values.
INSTANTIATE_TEST_SUITE_P(
    Queries, ReadOnlyResult,
    ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::Values(
        ReadOnlyCase{"Join", u"SELECT a.Famil, b.Famil FROM Chelovek a JOIN Chelovek b ON b.Soc_nom = a.Soc_nom + 1"_s,
                     true, 11},
        ReadOnlyCase{"Aggregate", u"SELECT count(*) FROM Chelovek"_s, true, 1},
        ReadOnlyCase{"GroupBy", u"SELECT Kod_predp, count(*) FROM Chelovek GROUP BY Kod_predp"_s, true, 5},
        ReadOnlyCase{"OrderBy", u"SELECT * FROM Chelovek ORDER BY Famil"_s, true, 12},
        ReadOnlyCase{"Distinct", u"SELECT DISTINCT Zan FROM Chelovek"_s, true, 5},
        ReadOnlyCase{"LiveShapeWithoutRequestLive", u"Select * FROM Chelovek"_s, false, 12})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// A clause after the condition that a keyed page cannot carry makes the query
// read-only, as ORDER BY does; which clauses a dialect has is its own.
INSTANTIATE_TEST_SUITE_P(
    ClausesAfterTheCondition, ReadOnlyResult,
    ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::Values(
        ReadOnlyCase{"LimitAndOffset", u"SELECT * FROM Chelovek WHERE Soc_nom > 2 LIMIT 3 OFFSET 2"_s, true, 3})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });
// PostgreSQL only, as SQLite has no such clauses in this form. Keys above 2 are ten rows: skipping
// three leaves 7, fetching takes 4 and the locking clause keeps all 10; keys up to 5 give 5.
INSTANTIATE_TEST_SUITE_P(
    ServerClausesAfterTheCondition, ReadOnlyResult,
    ::testing::Combine(::testing::Values(std::string("postgres")), ::testing::Values(
        ReadOnlyCase{"Offset", u"SELECT * FROM Chelovek WHERE Soc_nom > 2 OFFSET 3"_s, true, 7},
        ReadOnlyCase{"Fetch", u"SELECT * FROM Chelovek WHERE Soc_nom > 2 FETCH FIRST 4 ROWS ONLY"_s, true, 4},
        ReadOnlyCase{"ForUpdate", u"SELECT * FROM Chelovek WHERE Soc_nom > 2 FOR UPDATE"_s, true, 10},
        ReadOnlyCase{"ForShare", u"select famil from chelovek where soc_nom <= 5 for share"_s, true, 5})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

TEST_P(QueryResults, ReadOnlyResultOnAnEmptyTableRefusesEditToo)
{
    dbExec("DELETE FROM Chelovek");
    db::TQuery& q = makeQuery(u"SELECT Famil FROM Chelovek ORDER BY Famil"_s);
    q.open();
    EXPECT_TRUE(q.isEmpty());
    // On an empty live query edit starts a new row instead of failing, so the read-only check has
    // to come before that step.
    expectDatabaseError([&] { q.edit(); }, "Query1: Cannot modify a read-only dataset");
    // remove looks for a row before it looks at whether the result can be changed, so the message
    // here is the one about the empty data set.
    expectDatabaseError([&] { q.remove(); }, "Query1: Cannot perform this operation on an empty dataset");
    EXPECT_STREQ(stateName(q.state()), "browse");
}

// A text that cannot open: the query stays closed and nothing of the text
// ran. The error is the engine's, of its kind, with the driver's text.
struct OpenRefusalCase {
    const char* name;
    QString sql;
    // None: any engine error will do.
    std::optional<engine::ErrorKind> kind;
    // The expected message for each driver; both stay empty and are not compared when kind is
    // none.
    std::string sqliteText, serverText;
};

void PrintTo(const OpenRefusalCase& c, std::ostream* os) { *os << c.name; }

class OpenRefusal : public OnEachDriverWith<PersonDatabase, OpenRefusalCase> {};

TEST_P(OpenRefusal, LeavesTheQueryClosedAndRunsNothing)
{
    const OpenRefusalCase& c = theCase();
    db::TQuery& q = makeQuery(c.sql);
    if (c.kind) {
        EXPECT_EQ(expectEngineError([&] { q.open(); }, *c.kind), onServer() ? c.serverText : c.sqliteText);
    } else {
        EXPECT_THROW(q.open(), engine::EDBEngineError);
    }
    EXPECT_FALSE(q.active());
    // Several of the texts contain a DELETE, some of them as the first statement. Twelve rows left
    // shows that not even the part before the refused statement took effect.
    EXPECT_EQ(fileCount(), 12);
}

// The server refuses a second statement in a prepared one by itself.
const char* const kSecondStatementOnServer = "cannot insert multiple commands into a prepared statement";
// The message quotes the second statement, and the two cases with two statements end in the same
// one, so they can share this text. Changing either case's second statement means changing it here
// too.
const char* const kSecondStatement = "The statement text holds more than one statement; only one can run at a time. "
                                     "The second begins: \"delete from chelovek where soc_nom = 5\"";

INSTANTIATE_TEST_SUITE_P(
    Texts, OpenRefusal,
    ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::Values(
        OpenRefusalCase{"NotAQuery", u"DELETE FROM Chelovek"_s, std::nullopt, {}, {}},
        OpenRefusalCase{"SyntaxError", u"Select * FROM Chelovek WHERE"_s, engine::ErrorKind::Syntax,
                        "incomplete input", "syntax error at end of input"},
        OpenRefusalCase{"MissingTable", u"Select * FROM Chelovek2"_s, engine::ErrorKind::TableMissing,
                        "Table not found: Chelovek2", "Table not found: relation \"chelovek2\" does not exist"},
        OpenRefusalCase{"QueryThenSecondStatement",
                        u"Select * FROM Chelovek; delete from chelovek where soc_nom = 5"_s, engine::ErrorKind::Syntax,
                        kSecondStatement, kSecondStatementOnServer},
        OpenRefusalCase{"TwoStatements",
                        u"delete from chelovek where soc_nom = 1; delete from chelovek where soc_nom = 5"_s,
                        engine::ErrorKind::Syntax, kSecondStatement, kSecondStatementOnServer})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// A text that opens, as one line or as the lines of the SQL property.
struct OpensCase {
    const char* name;
    // Given to setSql line by line. The lines must be joined with white space between them, or
    // "Select *" and "FROM Chelovek" would run together.
    QStringList sql;
    std::vector<std::string> famil;  // the first column, top to bottom
    // None: either, as long as it opens.
    std::optional<bool> canModify;
};

void PrintTo(const OpensCase& c, std::ostream* os) { *os << c.name; }

class Opens : public OnEachDriverWith<PersonDatabase, OpensCase> {};

TEST_P(Opens, ShowsTheRowsOfTheText)
{
    const OpensCase& c = theCase();
    db::TQuery& q = makeQuery();
    q.setSql(c.sql);
    q.open();
    if (c.canModify) {
        EXPECT_EQ(q.canModify(), *c.canModify);
    }
    EXPECT_EQ(column(q), c.famil);
}

const std::vector<std::string> kAllFamil = {"Иванов", "Петрова", "Сидоров", "Кузнецова", "Смирнов", "Попова",
                                           "Васильев", "Морозова", "Новиков", "Фёдорова", "Лебедева", "Соколов"};

// In the first case only a comment and another semicolon follow the query's own semicolon, which
// must not count as a second statement; compare the refused text that has a delete there. Its
// canModify is left open, as the case is only about opening.
INSTANTIATE_TEST_SUITE_P(
    Texts, Opens,
    ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::Values(
        OpensCase{"TrailingSemicolonsAndCommentsAreNoSecondStatement",
                  {u"Select * FROM Chelovek WHERE Soc_nom < 3; -- the first two\n;"_s}, {"Иванов", "Петрова"},
                  std::nullopt},
        OpensCase{"TableNamedInAnyCase", {u"select * from CHELOVEK"_s}, kAllFamil, true},
        OpensCase{"SqlPropertyIsTheLinesJoined", {u"Select *"_s, u"FROM Chelovek"_s, u"WHERE Kod_predp = 105"_s},
                  {"Лебедева", "Соколов"}, true})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

} // namespace
