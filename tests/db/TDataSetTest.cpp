// The data set's state machine: every operation in every state, on a table,
// on a live query that writes at once and on a query with cached updates;
// an empty data set; settling the current row before a move; what linked
// controls hand over and hear; field lookup; and the bounded window of rows.

#include "DbTestSupport.h"

#include <tuple>

using namespace dbtest;
using db::TDataSetState;

namespace {

// ---- every operation in every state --------------------------------------------

enum class From { Closed, Browse, Edit, Insert };
// Delete maps to the data set's remove(); the other operators call the method that bears their
// name.
enum class Op { Open, First, Last, Next, Prior, Insert, Edit, Post, Cancel, Delete, Refresh };
// What the person table holds after the operation, for a data set that writes
// at once: as before, Петрова (key 2) changed to "Изменённая", a new row
// "Новый", or Петрова deleted. A data set with cached updates shows the same
// rows while the file stays as it was.
enum class After { Unchanged, Changed, Added, Deleted };
using Kind = DataSetKind;

const char* fromName(From f)
{
    switch (f) {
    case From::Closed: return "Closed";
    case From::Browse: return "Browse";
    case From::Edit: return "Edit";
    case From::Insert: return "Insert";
    }
    // Reached only by a value outside the enumerators. The switch has no default label, so a
    // compiler that warns about unhandled enumerators points here when From grows.
    return "";
}

const char* opName(Op op)
{
    switch (op) {
    case Op::Open: return "Open";
    case Op::First: return "First";
    case Op::Last: return "Last";
    case Op::Next: return "Next";
    case Op::Prior: return "Prior";
    case Op::Insert: return "Insert";
    case Op::Edit: return "Edit";
    case Op::Post: return "Post";
    case Op::Cancel: return "Cancel";
    case Op::Delete: return "Delete";
    case Op::Refresh: return "Refresh";
    }
    return "";
}

// Lets every exception through, so the caller decides what an error means: the tests wrap this
// call in a try block, in expectDatabaseError() or in EXPECT_NO_THROW.
void run(db::TDataSet& ds, Op op)
{
    switch (op) {
    case Op::Open: ds.open(); break;
    case Op::First: ds.first(); break;
    case Op::Last: ds.last(); break;
    case Op::Next: ds.next(); break;
    case Op::Prior: ds.prior(); break;
    case Op::Insert: ds.insert(); break;
    case Op::Edit: ds.edit(); break;
    case Op::Post: ds.post(); break;
    case Op::Cancel: ds.cancel(); break;
    case Op::Delete: ds.remove(); break;
    case Op::Refresh: ds.refresh(); break;
    }
}

// One row of the table below, filled by position, so the order of the members is part of the
// format. Only the last member has a default that the rows rely on, so a row names it just where
// the cached query ends on a different row.
struct OperationCase {
    From from;
    Op op;
    TDataSetState state;
    std::string error;                     // without the data set's name; empty: none
    // An empty string is a real expectation, not a missing one: after an insert the new row is
    // current and its Famil reads as "". Only nullopt turns the check off.
    std::optional<std::string> current;    // Famil of the current row; nullopt: not checked
    After after;
    // Where a new row that was posted into the buffer stays before Петрова
    // instead of moving to the end of the table, the current row differs.
    std::optional<std::string> cachedCurrent = std::nullopt;
};

void PrintTo(const OperationCase& c, std::ostream* os) { *os << fromName(c.from) << "_" << opName(c.op); }

// In key order, Иванов being key 1 and Соколов key 12. rowsAfter() counts on Петрова standing at
// index 1, and LargeTable adds its own rows from key 13 on, so a change of this list touches both.
const std::vector<std::string> kDemo = {"Иванов", "Петрова", "Сидоров", "Кузнецова", "Смирнов", "Попова",
                                        "Васильев", "Морозова", "Новиков", "Фёдорова", "Лебедева", "Соколов"};

// Builds the expected Famil column from the demo rows. For After::Added the flag picks the place:
// true gives Иванов, Новый, Петрова and so on, as the buffer shows a row where it was inserted;
// false puts Новый thirteenth, after Соколов, as the table itself orders it.
std::vector<std::string> rowsAfter(After after, bool newRowAtItsPlace)
{
    std::vector<std::string> rows = kDemo;
    switch (after) {
    case After::Unchanged: break;
    case After::Changed: rows[1] = "Изменённая"; break;
    case After::Deleted: rows.erase(rows.begin() + 1); break;
    case After::Added:
        if (newRowAtItsPlace)
            rows.insert(rows.begin() + 1, "Новый");
        else
            rows.push_back("Новый");
        break;
    }
    return rows;
}

// The text without its prefix. The test puts the data set's name and a colon before it, so one
// table row serves tables and queries alike.
const std::string kClosed = "Cannot perform this operation on a closed dataset";
const std::string kNotEditing = "Dataset not in edit or insert mode";
constexpr auto B = TDataSetState::dsBrowse;
constexpr auto E = TDataSetState::dsEdit;
constexpr auto I = TDataSetState::dsInsert;
constexpr auto C = TDataSetState::dsInactive;
// Unchanged describes what has been stored, not what is on the screen: an edit still being typed
// counts as unchanged until something posts it.
const auto U = After::Unchanged;
const auto Ch = After::Changed;
const auto Ad = After::Added;
const auto De = After::Deleted;
// For rows where the current row is left open: a closed data set has none to compare, and after a
// delete the table does not lay down which neighbour takes over.
const std::optional<std::string> any = std::nullopt;

// A move out of an edited or new row posts it first and then moves from where the row ended up.
// Take Insert with Next: when written at once, Новый lands at the end, so there is no next row and
// it stays current; in the buffer it stays before Петрова, so Петрова comes next. Prior differs
// the same way, giving Соколов or Иванов. Insert with Delete just discards the new row, so nothing
// is stored and Петрова is current again.
const std::vector<OperationCase> kOperations = {
    {From::Closed, Op::Open, B, "", "Иванов", U},
    {From::Closed, Op::First, C, kClosed, any, U},
    {From::Closed, Op::Last, C, kClosed, any, U},
    {From::Closed, Op::Next, C, kClosed, any, U},
    {From::Closed, Op::Prior, C, kClosed, any, U},
    {From::Closed, Op::Insert, C, kClosed, any, U},
    {From::Closed, Op::Edit, C, kClosed, any, U},
    {From::Closed, Op::Post, C, kClosed, any, U},
    {From::Closed, Op::Cancel, C, kClosed, any, U},
    {From::Closed, Op::Delete, C, kClosed, any, U},
    {From::Closed, Op::Refresh, C, kClosed, any, U},

    {From::Browse, Op::Open, B, "", "Петрова", U},
    {From::Browse, Op::First, B, "", "Иванов", U},
    {From::Browse, Op::Last, B, "", "Соколов", U},
    {From::Browse, Op::Next, B, "", "Сидоров", U},
    {From::Browse, Op::Prior, B, "", "Иванов", U},
    {From::Browse, Op::Insert, I, "", "", U},
    {From::Browse, Op::Edit, E, "", "Петрова", U},
    {From::Browse, Op::Post, B, kNotEditing, "Петрова", U},
    {From::Browse, Op::Cancel, B, "", "Петрова", U},
    {From::Browse, Op::Delete, B, "", any, De},
    {From::Browse, Op::Refresh, B, "", "Петрова", U},

    {From::Edit, Op::Open, E, "", "Изменённая", U},
    {From::Edit, Op::First, B, "", "Иванов", Ch},
    {From::Edit, Op::Last, B, "", "Соколов", Ch},
    {From::Edit, Op::Next, B, "", "Сидоров", Ch},
    {From::Edit, Op::Prior, B, "", "Иванов", Ch},
    {From::Edit, Op::Insert, I, "", "", Ch},
    {From::Edit, Op::Edit, E, "", "Изменённая", U},
    {From::Edit, Op::Post, B, "", "Изменённая", Ch},
    {From::Edit, Op::Cancel, B, "", "Петрова", U},
    {From::Edit, Op::Delete, B, "", any, De},
    {From::Edit, Op::Refresh, B, "", "Изменённая", Ch},

    {From::Insert, Op::Open, I, "", "Новый", U},
    {From::Insert, Op::First, B, "", "Иванов", Ad},
    {From::Insert, Op::Last, B, "", "Новый", Ad, "Соколов"},
    {From::Insert, Op::Next, B, "", "Новый", Ad, "Петрова"},
    {From::Insert, Op::Prior, B, "", "Соколов", Ad, "Иванов"},
    {From::Insert, Op::Insert, I, "", "", Ad},
    {From::Insert, Op::Edit, I, "", "Новый", U},
    {From::Insert, Op::Post, B, "", "Новый", Ad},
    {From::Insert, Op::Cancel, B, "", "Петрова", U},
    {From::Insert, Op::Delete, B, "", "Петрова", U},
    {From::Insert, Op::Refresh, B, "", "Новый", Ad},
};

// The parameter is a driver paired with a tuple of kind and case. That nesting is why the name
// generator below calls std::get twice to reach the case.
class DataSetOperation : public OnEachDriverWith<PersonDatabase, std::tuple<Kind, OperationCase>> {};

// Brings the data set into the starting state, runs one operation, then checks the state, the
// current row and the stored rows, in that order. With 44 table rows and three kinds this makes
// 132 tests for each driver.
TEST_P(DataSetOperation, HasItsEffectInEachState)
{
    const auto& [kind, c] = theCase();
    // The two branches return references to different classes, and the conditional operator needs
    // one common type. Casting one branch to the base is enough, as the other then converts to it.
    db::TDataSet& ds = kind == Kind::Table ? static_cast<db::TDataSet&>(makeTable())
                                           : makeQuery(u"Select * FROM Chelovek"_s, kind == Kind::CachedQuery);
    const bool cached = kind == Kind::CachedQuery;

    // All open cases start on Петрова, the second row, so that First, Next and Prior each have a
    // row to go to. The assertion ends the test here if that start is wrong, as every later
    // expectation depends on it.
    if (c.from != From::Closed) {
        ds.open();
        ds.next();
        ASSERT_EQ(famil(ds), "Петрова");
    }
    // A value must really be set. An edit or a new row left untouched would be dropped by the next
    // move, and the cases expecting Changed or Added would find nothing stored.
    if (c.from == From::Edit) {
        ds.edit();
        ds.fieldByName("Famil").setAsString(u"Изменённая"_s);
    } else if (c.from == From::Insert) {
        ds.insert();
        ds.fieldByName("Famil").setAsString(u"Новый"_s);
    }

    if (c.error.empty()) {
        // Catching here puts the message and this case's name into the report. FAIL() also leaves
        // the test, so the checks below do not run after an operation that broke off.
        try {
            run(ds, c.op);
        } catch (const std::exception& e) {
            FAIL() << "unexpected error: " << e.what();
        }
    } else {
        // For a table in the Closed state the whole text is "Table1: Cannot perform this operation
        // on a closed dataset". The state and row checks still follow, since a refused operation
        // must leave both as they were.
        expectDatabaseError([&] { run(ds, c.op); }, ds.name() + ": " + c.error);
    }

    // Comparing names rather than enum values makes a failure readable, and the STREQ form
    // compares the characters where EXPECT_EQ would compare pointers.
    EXPECT_STREQ(stateName(ds.state()), stateName(c.state));
    // The cached expectation wins only for a cached query and only where the table row gives one;
    // otherwise all three kinds share the same current row.
    const std::optional<std::string> current = cached && c.cachedCurrent ? c.cachedCurrent : c.current;
    if (current) {
        EXPECT_EQ(famil(ds), *current);
    }

    if (cached) {
        // Whatever the operation, nothing may reach the file until the cached changes are applied.
        EXPECT_EQ(fileFamils(), kDemo);
        const auto* q = static_cast<db::TQuery*>(&ds);
        // One operation leaves at most one pending change. Deleting a row in the middle of an edit
        // still counts as one, and so does Insert from Insert, where the first row is posted and
        // the second is still being typed.
        EXPECT_EQ(q->pending().size(), c.after == After::Unchanged ? 0u : 1u);
        // The expected lists hold stored rows only, so in edit or insert state the row being typed
        // would not match them.
        if (c.state == TDataSetState::dsBrowse) {
            EXPECT_EQ(column(ds), rowsAfter(c.after, true));
        }
    } else {
        EXPECT_EQ(fileFamils(), rowsAfter(c.after, false));
        if (c.state == TDataSetState::dsBrowse) {
            EXPECT_EQ(column(ds), rowsAfter(c.after, false));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, DataSetOperation,
    ::testing::Combine(::testing::ValuesIn(kDrivers),
                       ::testing::Combine(::testing::Values(Kind::Table, Kind::LiveQuery, Kind::CachedQuery),
                                          ::testing::ValuesIn(kOperations))),
    [](const auto& info) {
        // GoogleTest needs a unique name for each test. Driver, kind, starting state and operation
        // are all that goes into it, so a second table row for the same state and operation would
        // clash.
        const OperationCase& c = std::get<1>(std::get<1>(info.param));
        return std::get<0>(info.param) + "_" + kindName(std::get<0>(std::get<1>(info.param))) + "_" + fromName(c.from)
            + "_" + opName(c.op);
    });

// ---- an empty data set ------------------------------------------------------------

class EmptyDataSet : public OnEachDriverWith<EmptyPersonDatabase, Kind> {
protected:
    db::TDataSet& make()
    {
        if (theCase() == Kind::Table)
            return makeTable();
        return makeQuery(u"Select * FROM Chelovek"_s, theCase() == Kind::CachedQuery);
    }
};

TEST_P(EmptyDataSet, OpensWithNoRowsAndMovesRaiseNothing)
{
    db::TDataSet& ds = make();
    ds.open();
    EXPECT_STREQ(stateName(ds.state()), "browse");
    EXPECT_TRUE(ds.isEmpty());
    EXPECT_TRUE(ds.bof());
    // With no rows the start and the end coincide, so both flags hold at once.
    EXPECT_TRUE(ds.eof());
    // The fields come from the table's columns and not from a row, so all eight exist here too.
    EXPECT_EQ(ds.fields().size(), 8u);
    // The operations left out change the state or raise an error on an empty data set; the next
    // two tests cover edit, post and delete. The loop keeps using one data set, so each operation
    // also proves that the one before left it usable.
    for (Op op : {Op::First, Op::Last, Op::Next, Op::Prior, Op::Refresh, Op::Cancel}) {
        SCOPED_TRACE(opName(op));
        EXPECT_NO_THROW(run(ds, op));
        EXPECT_TRUE(ds.isEmpty());
        EXPECT_STREQ(stateName(ds.state()), "browse");
        // Reading a field with no current row yields null and does not raise an error.
        EXPECT_TRUE(ds.fieldByName("Famil").isNull());
    }
    // moveBy() returns the number of rows really passed, not the number asked for.
    EXPECT_EQ(ds.moveBy(5), 0);
    EXPECT_EQ(ds.moveBy(-5), 0);
}

TEST_P(EmptyDataSet, DeleteAndPostReportTheirErrorsWithTheName)
{
    db::TDataSet& ds = make();
    ds.open();
    expectDatabaseError([&] { ds.remove(); }, ds.name() + ": Cannot perform this operation on an empty dataset");
    expectDatabaseError([&] { ds.post(); }, ds.name() + ": Dataset not in edit or insert mode");
    EXPECT_STREQ(stateName(ds.state()), "browse");
}

TEST_P(EmptyDataSet, EditActsAsInsertAndThePostedRowIsTheFirst)
{
    db::TDataSet& ds = make();
    ds.open();
    ds.edit();
    EXPECT_STREQ(stateName(ds.state()), "insert");
    // The row being typed already counts as a row, so the data set stops being empty before
    // anything is posted, and cancel makes it empty again.
    EXPECT_FALSE(ds.isEmpty());
    ds.cancel();
    EXPECT_TRUE(ds.isEmpty());

    ds.edit();
    ds.fieldByName("Famil").setAsString(u"Первый"_s);
    ds.post();
    EXPECT_STREQ(stateName(ds.state()), "browse");
    EXPECT_EQ(column(ds), std::vector<std::string>{"Первый"});
    if (theCase() == Kind::CachedQuery) {
        EXPECT_EQ(fileCount(), 0);
        EXPECT_EQ(static_cast<db::TQuery&>(ds).pending().size(), 1u);
    } else {
        // The posted row gets key 1, so the insert cancelled above used up no key.
        EXPECT_EQ(fileRows("Soc_nom, Famil"), (Texts{{"1", "Первый"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EmptyDataSet,
                         ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::Values(Kind::Table, Kind::LiveQuery, Kind::CachedQuery)),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + kindName(std::get<1>(info.param)); });

// ---- settling the current row ------------------------------------------------------

class Settling : public OnEachDriverWith<PersonDatabase, Kind> {
protected:
    db::TDataSet& make()
    {
        if (theCase() == Kind::Table)
            return makeTable();
        return makeQuery(u"Select * FROM Chelovek"_s, theCase() == Kind::CachedQuery);
    }
    // The cast is valid only for the cached kind, as a table is no TQuery. The other kinds have no
    // pending changes to count and give 0, which lets the tests compare without a branch.
    size_t pendingCount(db::TDataSet& ds)
    {
        return theCase() == Kind::CachedQuery ? static_cast<db::TQuery&>(ds).pending().size() : 0;
    }
};

TEST_P(Settling, AMoveDropsAnEditThatChangedNothing)
{
    db::TDataSet& ds = make();
    ds.open();
    // Taken before the loop, so every round is held against the same untouched rows and a stray
    // write in an early round shows up in all later ones.
    const Texts before = fileRows();
    for (Op move : {Op::First, Op::Last, Op::Next, Op::Prior, Op::Refresh, Op::Insert}) {
        SCOPED_TRACE(opName(move));
        // The previous round may have ended on any row; these two calls bring each round back to
        // Петрова.
        ds.first();
        ds.next();
        ds.edit();
        run(ds, move);
        // Insert drops the old edit and then opens a new row, which has to be cancelled before the
        // data set can be browsing again.
        if (move == Op::Insert)
            ds.cancel();
        EXPECT_STREQ(stateName(ds.state()), "browse");
        EXPECT_EQ(pendingCount(ds), 0u);
        EXPECT_EQ(fileRows(), before);
    }
}

TEST_P(Settling, AMoveDropsANewRowThatWasNotTouched)
{
    db::TDataSet& ds = make();
    ds.open();
    ds.next();
    ds.insert();
    ds.next();
    EXPECT_STREQ(stateName(ds.state()), "browse");
    // The blank row goes first, which makes Петрова current again, and the move then starts from
    // there. Landing on Петрова would mean that dropping the row had been taken for the move
    // itself.
    EXPECT_EQ(famil(ds), "Сидоров");
    EXPECT_EQ(pendingCount(ds), 0u);
    EXPECT_EQ(fileCount(), 12);
    EXPECT_EQ(column(ds), kDemo);
}

TEST_P(Settling, AMoveThatCannotStoreTheRowDoesNotHappen)
{
    db::TDataSet& ds = make();
    ds.open();
    ds.next();
    ds.edit();
    ds.fieldByName("Imya").setAsString(u"Мария-Луиза"_s);
    // Another program holds a write on the row: the file's lock, the server's row lock.
    SecondConnection other = secondConnection();
    other.begin();
    // Setting Zan to its own value takes the lock on the row with key 2 without changing any data,
    // so the file comparison at the end still holds.
    if (onServer())
        other.exec("UPDATE Chelovek SET Zan = Zan WHERE Soc_nom = 2");
    if (theCase() == Kind::CachedQuery) {
        // The buffer takes the row; no lock is needed until the changes are applied.
        ds.next();
        EXPECT_EQ(famil(ds), "Сидоров");
        EXPECT_EQ(pendingCount(ds), 1u);
    } else {
        // The error comes from storing the row, before any move. State, current row and typed
        // value must all survive it, so that the user can try again or cancel.
        expectEngineError([&] { ds.next(); }, engine::ErrorKind::Locked);
        EXPECT_STREQ(stateName(ds.state()), "edit");
        EXPECT_EQ(famil(ds), "Петрова");
        EXPECT_EQ(text(ds, "Imya"), "Мария-Луиза");
    }
    other.exec("ROLLBACK");
    // Index 1 is Петрова's row. Her name is still the old one in both branches: the refused post
    // wrote nothing, and the cached one is waiting in the buffer.
    EXPECT_EQ(fileRows("Imya")[1][0], "Мария");
}

TEST_P(Settling, PriorOnTheFirstRowAndNextOnTheLastStayWithoutAnError)
{
    db::TDataSet& ds = make();
    ds.open();
    EXPECT_NO_THROW(ds.prior());
    EXPECT_EQ(famil(ds), "Иванов");
    EXPECT_TRUE(ds.bof());
    ds.last();
    EXPECT_NO_THROW(ds.next());
    EXPECT_EQ(famil(ds), "Соколов");
    EXPECT_TRUE(ds.eof());
    // Already on row 12, so no row is passed. Three back leads to row 9, Новиков, and of the
    // hundred asked for next only the eight down to row 1 can be made.
    EXPECT_EQ(ds.moveBy(3), 0);
    EXPECT_EQ(ds.moveBy(-3), -3);
    EXPECT_EQ(famil(ds), "Новиков");
    EXPECT_EQ(ds.moveBy(-100), -8);
    EXPECT_EQ(famil(ds), "Иванов");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Settling,
                         ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::Values(Kind::Table, Kind::LiveQuery, Kind::CachedQuery)),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + kindName(std::get<1>(info.param)); });

// ---- linked controls -----------------------------------------------------------------

class LinkedControls : public OnEachDriver<PersonDatabase> {};
PERSONS_ON_EACH_DRIVER(LinkedControls);

// The order inside next() is what counts: collect the text from the linked control, see that the
// row is now modified, post it, then move.
TEST_P(LinkedControls, TypedTextIsHandedOverBeforeAMoveSettlesTheRow)
{
    db::TTable& t = makeTable();
    TestLink& edit = link(t);
    t.open();
    t.next();
    edit.dataSource()->edit();  // the user starts typing
    ASSERT_STREQ(stateName(t.state()), "edit");
    edit.type("Famil", u"Петровская"_s);
    // Nothing was set on the field yet: without the hand-over the row would
    // count as unchanged and the edit would be dropped.
    EXPECT_FALSE(t.modified());
    t.next();
    EXPECT_FALSE(edit.holdsText());
    EXPECT_EQ(fileFamil(2), "Петровская");
    EXPECT_EQ(famil(t), "Сидоров");
}

TEST_P(LinkedControls, TypedTextIsHandedOverBeforeAPost)
{
    db::TQuery& q = makeQuery();
    TestLink& edit = link(q);
    q.open();
    edit.dataSource()->edit();
    edit.type("Famil", u"Иванова"_s);
    q.post();
    EXPECT_EQ(famil(q), "Иванова");
    ASSERT_EQ(q.pending().size(), 1u);
    // Index 1 is Famil, counted in the table's column order with Soc_nom at 0.
    EXPECT_EQ(q.pending().inOrder()[0]->newValue(1), Value::text("Иванова"));
}

// The hand-over happens inside post() and fails before anything is written. The control keeps its
// text, the field keeps 101 and the data set stays in edit state, so the user can correct the
// entry where it stands.
TEST_P(LinkedControls, TextTheFieldRefusesStopsThePostAndStaysWithTheControl)
{
    db::TTable& t = makeTable();
    TestLink& cell = link(t);
    t.open();
    cell.dataSource()->edit();
    cell.type("Kod_predp", u"сто один"_s);
    expectDatabaseError([&] { t.post(); }, "Table1: 'сто один' is not a valid integer value for field " + named("Kod_predp"));
    EXPECT_STREQ(stateName(t.state()), "edit");
    EXPECT_TRUE(cell.holdsText());
    EXPECT_EQ(t.fieldByName("Kod_predp").value(), Value::integer(101));
    EXPECT_EQ(fileRows("Kod_predp")[0][0], "101");
}

TEST_P(LinkedControls, AutoEditPutsABrowsingDataSetIntoEditStateOnlyWhenOn)
{
    db::TTable& t = makeTable();
    TestLink& l = link(t);
    t.open();
    l.dataSource()->setAutoEdit(false);
    l.dataSource()->edit();
    EXPECT_STREQ(stateName(t.state()), "browse");
    l.dataSource()->setAutoEdit(true);
    l.dataSource()->edit();
    EXPECT_STREQ(stateName(t.state()), "edit");
}

TEST_P(LinkedControls, ControlsHearStateAndFieldChanges)
{
    db::TTable& t = makeTable();
    TestLink& l = link(t);
    t.open();
    // Opening the table has already sent events; clearing them leaves just those of the edit that
    // follows.
    l.events.clear();
    t.edit();
    t.fieldByName("Zan").setAsString(u"в отпуске"_s);
    t.post();
    // In order: edit() changes the state, setting the field reports that one field by name, and
    // post() changes the state back.
    EXPECT_EQ(l.events, (std::vector<std::string>{"editingChanged", "recordChanged " + named("Zan"), "editingChanged"}));
    l.events.clear();
    t.close();
    EXPECT_EQ(l.events, std::vector<std::string>{"activeChanged"});
}

// ---- fields --------------------------------------------------------------------------

class Fields : public OnEachDriver<PersonDatabase> {};
PERSONS_ON_EACH_DRIVER(Fields);

TEST_P(Fields, AreTheTablesColumnsInOrderAndAreFoundWithoutRegardToCase)
{
    db::TTable& t = makeTable();
    t.open();
    std::vector<std::string> names;
    for (const auto& f : t.fields())
        names.push_back(f->fieldName());
    std::vector<std::string> expected;
    for (const char* n : {"Soc_nom", "Famil", "Imya", "Otchest", "Kod_predp", "Dolgnost", "Kod_addresa", "Zan"})
        expected.push_back(named(n));
    EXPECT_EQ(names, expected);
    // Compares addresses: the lookup must return the data set's own field object, not an equal
    // copy.
    EXPECT_EQ(&t.fieldByName("FAMIL"), t.fields()[1].get());
    // findField() answers an unknown name with nullptr, while fieldByName() raises an error, as
    // the next test shows.
    EXPECT_EQ(t.findField("Familia"), nullptr);
}

TEST_P(Fields, MissingFieldIsAnErrorNamingTheDataSet)
{
    db::TTable& t = makeTable();
    db::TQuery& q = makeQuery();
    t.open();
    q.open();
    expectDatabaseError([&] { t.fieldByName("Familia"); }, "Table1: Field 'Familia' not found");
    expectDatabaseError([&] { q.fieldByName("Soc nom"); }, "Query1: Field 'Soc nom' not found");
}

TEST_P(Fields, SettingAValueOutsideEditOrInsertIsRefused)
{
    db::TTable& t = makeTable();
    t.open();
    expectDatabaseError([&] { t.fieldByName("Famil").setAsString(u"x"_s); },
                        "Table1: Dataset not in edit or insert mode");
    EXPECT_EQ(famil(t), "Иванов");
}

TEST_P(Fields, OldValueIsTheRowAsReadWhileTheNewOneIsTyped)
{
    db::TTable& t = makeTable();
    t.open();
    t.edit();
    t.fieldByName("Famil").setAsString(u"Иванченко"_s);
    EXPECT_EQ(t.fieldByName("Famil").value(), Value::text("Иванченко"));
    EXPECT_EQ(t.fieldByName("Famil").oldValue(), Value::text("Иванов"));
    t.post();
    // Posting makes the stored row the new starting point, so the old value moves on from Иванов
    // to Иванченко.
    EXPECT_EQ(t.fieldByName("Famil").oldValue(), Value::text("Иванченко"));
}

// ---- the window of rows ----------------------------------------------------------------

// A person table of 50 000 rows, shown ten rows at a time.
class LargeTable : public OnEachDriverWith<PersonDatabase, Kind> {
protected:
    void SetUp() override
    {
        // The base class creates the table and its twelve rows, so it must run first. If it skips
        // the test there may be no database to fill, hence the early return.
        PersonDatabase::SetUp();
        if (skipped())
            return;
        // Adds keys 13 to 50000 after the demo rows, which leaves keys 1 to 50000 without a gap,
        // so a row's key equals its position. The tests below do their arithmetic on that.
        dbExec("WITH RECURSIVE n(i) AS (SELECT 13 UNION ALL SELECT i + 1 FROM n WHERE i < 50000)"
               " INSERT INTO Chelovek (Soc_nom, Famil) SELECT i, 'Person ' || i FROM n");
        // The server's key sequence does not see keys written by hand.
        if (onServer())
            dbExec("SELECT setval(pg_get_serial_sequence('chelovek', 'soc_nom'), 50000)");
    }

    db::TDataSet& make()
    {
        if (theCase() == Kind::Table)
            return makeTable();
        return makeQuery(u"Select * FROM Chelovek"_s, theCase() == Kind::CachedQuery);
    }

    int64_t key(const db::TDataSet& ds) { return ds.fieldByName("Soc_nom").value().asInteger(); }

    // The window is at most what the control shows, its rows follow each other
    // in key order, and the current row is in it.
    void expectWindow(const db::TDataSet& ds, int rows)
    {
        // These assertions guard the row access below against a bad index. A failing ASSERT leaves
        // only this helper, and the calling test goes on.
        ASSERT_GE(ds.windowSize(), 1);
        EXPECT_LE(ds.windowSize(), rows);
        ASSERT_GE(ds.activeIndex(), 0);
        ASSERT_LT(ds.activeIndex(), ds.windowSize());
        // Neighbouring keys must differ by exactly one, which holds only while the table has no
        // gaps. Once rows have been inserted or deleted this check no longer fits, so the test
        // that does so looks at the window size alone.
        for (int i = 1; i < ds.windowSize(); ++i)
            EXPECT_EQ(*ds.windowRow(i).key, *ds.windowRow(i - 1).key + 1);
        EXPECT_EQ(*ds.windowRow(ds.activeIndex()).key, key(ds));
    }
};

TEST_P(LargeTable, WindowStaysWithinWhatTheControlShows)
{
    db::TDataSet& ds = make();
    // The link comes before open() and states that ten rows are visible; this is the limit the
    // window is held to.
    link(ds, 10);
    ds.open();
    EXPECT_EQ(key(ds), 1);
    expectWindow(ds, 10);

    ds.last();
    EXPECT_EQ(key(ds), 50000);
    EXPECT_EQ(ds.windowSize(), 10);
    // Ten rows ending at 50000 begin at 49991, and the current row is the last of them, index 9.
    EXPECT_EQ(*ds.windowRow(0).key, 49991);
    EXPECT_EQ(ds.activeIndex(), 9);
    expectWindow(ds, 10);

    ds.first();
    // From key 1, 25 rows on is key 26, and 7 back is key 19. The first jump goes beyond the ten
    // rows of the window, so it has to be read anew around the target.
    EXPECT_EQ(ds.moveBy(25), 25);
    EXPECT_EQ(key(ds), 26);
    expectWindow(ds, 10);
    EXPECT_EQ(ds.moveBy(-7), -7);
    EXPECT_EQ(key(ds), 19);
    expectWindow(ds, 10);

    ds.moveToFraction(0.5);
    // The middle of an even number of rows falls between two of them, so either neighbour is
    // accepted.
    EXPECT_NEAR(double(key(ds)), 25000.0, 1.0);
    expectWindow(ds, 10);
    ds.moveToFraction(1.0);
    EXPECT_EQ(key(ds), 50000);
    expectWindow(ds, 10);
    ds.moveToFraction(0.0);
    EXPECT_EQ(key(ds), 1);
    expectWindow(ds, 10);

    ds.moveToFraction(0.25);
    // Thirty single steps are three windows' worth, so the window has to follow the current row
    // and cannot just stay where the jump put it.
    for (int i = 0; i < 30; ++i)
        ds.next();
    expectWindow(ds, 10);
    ds.refresh();
    expectWindow(ds, 10);
}

TEST_P(LargeTable, InsertAndDeleteKeepTheWindowBounded)
{
    db::TDataSet& ds = make();
    link(ds, 10);
    ds.open();
    ds.moveToFraction(0.5);
    ds.insert();
    EXPECT_LE(ds.windowSize(), 10);
    ds.fieldByName("Famil").setAsString(u"Новый"_s);
    ds.post();
    EXPECT_LE(ds.windowSize(), 10);
    // The last row depends on the kind: for the table it is the row just posted, while the buffer
    // keeps that row in the middle and 50000 is still last. The size limit must hold for both.
    ds.last();
    ds.remove();
    EXPECT_LE(ds.windowSize(), 10);
    ds.first();
    ds.remove();
    EXPECT_LE(ds.windowSize(), 10);
    // With key 1 deleted, the row that followed it moves up to be the current one.
    EXPECT_EQ(key(ds), 2);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LargeTable,
                         ::testing::Combine(::testing::ValuesIn(kDrivers), ::testing::Values(Kind::Table, Kind::CachedQuery)),
                         [](const auto& info) { return std::get<0>(info.param) + "_" + kindName(std::get<1>(info.param)); });

} // namespace
