// The window of rows a data set holds around its current row: the first and
// last rows and what the data set knows of them, rows whose keys are the
// extremes of the key's type, steps of any size, the scroll bar's mapping over
// any range of keys, and reads that fail, which leave the data set as it was.

#include "DbTestSupport.h"

#include <limits>
#include <tuple>

using namespace dbtest;

namespace {

constexpr int64_t kMaxKey = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinKey = std::numeric_limits<int64_t>::min();

using Kind = DataSetKind;

class WindowBase : public PersonDatabase {
protected:
    // Table1, a live query that writes at once, or Query1 with cached updates and UpdateSQL1.
    db::TDataSet& makeFor(Kind kind)
    {
        if (kind == Kind::Table)
            return makeTable();
        db::TQuery& q = makeQuery(u"Select * FROM Chelovek"_s, kind == Kind::CachedQuery);
        if (kind == Kind::CachedQuery)
            makeUpdateSql(q);
        return q;
    }

    static int64_t key(const db::TDataSet& ds) { return ds.fieldByName("Soc_nom").value().asInteger(); }
};

class WindowTest : public WindowBase, public ::testing::WithParamInterface<Kind> {
protected:
    db::TDataSet& make() { return makeFor(GetParam()); }
};

// ---- keys at the ends of the key's range ------------------------------------------------

// The demo persons (keys 1 to 12) and two more whose keys are the smallest
// and the largest that a key can be.
class ExtremeKeys : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Without AUTOINCREMENT: once a table has held the largest key, only
        // a plain table can give a new row a key of its own choosing.
        testutil::execScript(dbPath,
                             "CREATE TABLE Plain (Soc_nom INTEGER PRIMARY KEY, Famil TEXT NOT NULL, Imya TEXT,"
                             " Otchest TEXT, Kod_predp INTEGER, Dolgnost TEXT, Kod_addresa INTEGER, Zan TEXT) STRICT;"
                             "INSERT INTO Plain SELECT * FROM Chelovek; DROP TABLE Chelovek;"
                             "ALTER TABLE Plain RENAME TO Chelovek");
        testutil::execSql(dbPath, "INSERT INTO Chelovek (Soc_nom, Famil) VALUES (" + std::to_string(kMinKey)
                                      + ", 'Первый'), (" + std::to_string(kMaxKey) + ", 'Последний')");
    }
};

TEST_P(ExtremeKeys, AreOrdinaryRowsAtEitherEnd)
{
    for (int rows : {1, 3}) {
        SCOPED_TRACE(rows);
        db::TDataSet& ds = make();
        link(ds, rows);
        ds.open();
        EXPECT_EQ(key(ds), kMinKey);
        EXPECT_EQ(famil(ds), "Первый");
        ds.last();
        EXPECT_EQ(key(ds), kMaxKey);
        EXPECT_EQ(famil(ds), "Последний");
        EXPECT_TRUE(ds.atLastRow());
        ds.prior();
        EXPECT_EQ(key(ds), 12);
        ds.next();
        EXPECT_EQ(key(ds), kMaxKey);
        EXPECT_EQ(ds.moveBy(1), 0);
        EXPECT_EQ(key(ds), kMaxKey);
        ds.first();
        EXPECT_EQ(ds.moveBy(1), 1);
        EXPECT_EQ(key(ds), 1);
        EXPECT_EQ(ds.moveBy(-1), -1);
        EXPECT_EQ(key(ds), kMinKey);
        EXPECT_TRUE(ds.atFirstRow());
        EXPECT_EQ(rowCount(ds), 14u);
        ds.close();
    }
}

TEST_P(ExtremeKeys, ARowStartedAfterTheLastStandsAfterTheLargestKey)
{
    db::TDataSet& ds = make();
    link(ds, 3);
    ds.open();
    ds.append();
    ds.fieldByName("Famil").setAsString(u"Новый"_s);
    ds.post();
    if (GetParam() == Kind::CachedQuery) {
        // Not yet in the table: it stays where it was started, after every key.
        ds.last();
        EXPECT_EQ(famil(ds), "Новый");
        ds.prior();
        EXPECT_EQ(key(ds), kMaxKey);
        const auto all = column(ds);
        ASSERT_EQ(all.size(), 15u);
        EXPECT_EQ(all[13], "Последний");
        EXPECT_EQ(all[14], "Новый");
    } else {
        // In the table with whatever key the table gave it, and the data set on it.
        EXPECT_EQ(famil(ds), "Новый");
        EXPECT_EQ(fileCount(), 15);
        EXPECT_EQ(rowCount(ds), 15u);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ExtremeKeys, ::testing::Values(Kind::Table, Kind::LiveQuery, Kind::CachedQuery),
                         [](const auto& info) { return std::string(kindName(info.param)); });

// ---- what the data set knows of its ends ---------------------------------------------------

// Each operation leaves the data set on its first or last row, and the data
// set knows it: the navigator's first and prior (next and last) are disabled
// by this, and Down on the last row starts a new row.
struct EndCase {
    const char* name;
    int rows;             // rows the control shows
    bool cachedOnly;      // only for a query with cached updates
    bool directOnly;      // only for a data set that writes at once
    void (*run)(db::TQuery* query, db::TDataSet& ds);
    bool onFirst;         // else on the last row
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

void addAtTheEnd(db::TDataSet& ds)
{
    ds.append();
    ds.fieldByName("Famil").setAsString(u"Новый"_s);
    ds.post();
    ds.last();
}

const EndCase kEndCases[] = {
    {"RefreshOnTheFirstRow", 3, false, false, [](db::TQuery*, db::TDataSet& ds) { ds.refresh(); }, true},
    {"RefreshOnTheLastRow", 3, false, false, [](db::TQuery*, db::TDataSet& ds) { ds.last(); ds.refresh(); }, false},
    {"RefreshOnTheLastRowOfAOneRowWindow", 1, false, false,
     [](db::TQuery*, db::TDataSet& ds) { ds.last(); ds.refresh(); }, false},
    {"RefreshOnTheFirstRowOfAOneRowWindow", 1, false, false, [](db::TQuery*, db::TDataSet& ds) { ds.refresh(); },
     true},
    {"PriorOntoTheFirstRow", 1, false, false, [](db::TQuery*, db::TDataSet& ds) { ds.next(); ds.prior(); }, true},
    {"NextOntoTheLastRow", 1, false, false, [](db::TQuery*, db::TDataSet& ds) { ds.last(); ds.prior(); ds.next(); },
     false},
    {"StepsOntoTheLastRow", 3, false, false, [](db::TQuery*, db::TDataSet& ds) { ds.moveBy(11); }, false},
    {"ClickOnTheLastRowAfterAnEditWasStored", 3, false, false,
     [](db::TQuery*, db::TDataSet& ds) {
         ds.last();
         ds.setActiveIndex(1);
         ds.edit();
         ds.fieldByName("Imya").setAsString(u"Новое"_s);
         ds.setActiveIndex(2);
     },
     false},
    {"ScrollBarAtTheEnd", 3, false, false, [](db::TQuery*, db::TDataSet& ds) { ds.moveToFraction(1.0); }, false},
    {"ScrollBarAtTheStart", 3, false, false,
     [](db::TQuery*, db::TDataSet& ds) { ds.last(); ds.moveToFraction(0.0); }, true},
    {"NewRowStoredAtTheEnd", 3, false, true, [](db::TQuery*, db::TDataSet& ds) { addAtTheEnd(ds); }, false},
    {"NewRowStoredInTheMiddleThenLast", 3, false, true,
     [](db::TQuery*, db::TDataSet& ds) {
         ds.moveBy(5);
         ds.insert();
         ds.fieldByName("Famil").setAsString(u"Новый"_s);
         ds.post();
     },
     false},
    {"ApplyOfANewRowAtTheEnd", 3, true, false,
     [](db::TQuery* q, db::TDataSet& ds) {
         addAtTheEnd(ds);
         q->applyUpdates();
     },
     false},
    {"ApplyOnTheFirstRow", 3, true, false,
     [](db::TQuery* q, db::TDataSet& ds) {
         ds.edit();
         ds.fieldByName("Imya").setAsString(u"Новое"_s);
         ds.post();
         q->applyUpdates();
     },
     true},
};

class KnownEnds : public WindowBase, public ::testing::WithParamInterface<std::tuple<Kind, EndCase>> {};

TEST_P(KnownEnds, TheDataSetKnowsItStandsAtAnEnd)
{
    const auto& [kind, c] = GetParam();
    if ((c.cachedOnly && kind != Kind::CachedQuery) || (c.directOnly && kind == Kind::CachedQuery))
        GTEST_SKIP() << "not a case of this kind of data set";
    db::TDataSet& ds = makeFor(kind);
    link(ds, c.rows);
    ds.open();
    c.run(dynamic_cast<db::TQuery*>(&ds), ds);
    EXPECT_STREQ(stateName(ds.state()), "browse");
    if (c.onFirst) {
        EXPECT_TRUE(ds.atFirstRow());
        EXPECT_FALSE(ds.atLastRow());
        EXPECT_EQ(key(ds), 1);
        EXPECT_EQ(ds.positionFraction(), 0.0);
    } else {
        EXPECT_TRUE(ds.atLastRow());
        EXPECT_FALSE(ds.atFirstRow());
        EXPECT_EQ(ds.positionFraction(), 1.0);
        // It is the last row indeed.
        const int64_t here = key(ds);
        EXPECT_EQ(ds.moveBy(1), 0);
        EXPECT_EQ(key(ds), here);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KnownEnds,
                         ::testing::Combine(::testing::Values(Kind::Table, Kind::LiveQuery, Kind::CachedQuery),
                                            ::testing::ValuesIn(kEndCases)),
                         [](const auto& info) {
                             return std::string(kindName(std::get<0>(info.param))) + "_"
                                 + std::get<1>(info.param).name;
                         });

// ---- steps of any size ---------------------------------------------------------------------

// A person table of 3000 rows shown ten at a time.
class LongSteps : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        testutil::execSql(dbPath, "WITH RECURSIVE n(i) AS (SELECT 13 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                                  " INSERT INTO Chelovek (Soc_nom, Famil) SELECT i, 'Person ' || i FROM n");
    }

    // The window holds at most ten consecutive rows and the current row.
    void expectWindow(const db::TDataSet& ds)
    {
        ASSERT_GE(ds.windowSize(), 1);
        EXPECT_LE(ds.windowSize(), 10);
        ASSERT_GE(ds.activeIndex(), 0);
        ASSERT_LT(ds.activeIndex(), ds.windowSize());
        for (int i = 1; i < ds.windowSize(); ++i)
            EXPECT_LT(ds.windowRow(i - 1).pos, ds.windowRow(i).pos);
        EXPECT_EQ(*ds.windowRow(ds.activeIndex()).key, key(ds));
    }
};

TEST_P(LongSteps, AStepOfAnySizeLandsWhereItShouldWithinABoundedWindow)
{
    db::TDataSet& ds = make();
    link(ds, 10);
    ds.open();
    struct Step {
        int n;
        int moved;
        int64_t landsOn;
        bool atEnd;
    };
    const Step steps[] = {
        {1, 1, 2, false},
        {16000, 2998, 3000, true},
        {std::numeric_limits<int>::max(), 0, 3000, true},
        {-1, -1, 2999, false},
        {-2500, -2500, 499, false},
        {std::numeric_limits<int>::min(), -498, 1, true},
        {std::numeric_limits<int>::min(), 0, 1, true},
        {std::numeric_limits<int>::max(), 2999, 3000, true},
        {-2999, -2999, 1, true},
        {1500, 1500, 1501, false},
        {0, 0, 1501, false},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.n);
        EXPECT_EQ(ds.moveBy(st.n), st.moved);
        EXPECT_EQ(key(ds), st.landsOn);
        expectWindow(ds);
        if (st.n > 0) {
            EXPECT_EQ(ds.eof(), st.moved < st.n);
            EXPECT_EQ(ds.atLastRow(), st.atEnd);
        } else if (st.n < 0) {
            EXPECT_EQ(ds.bof(), st.moved > st.n);
            EXPECT_EQ(ds.atFirstRow(), st.atEnd);
        }
    }
}

TEST_P(LongSteps, AStepOverRowsDeletedPendingSkipsThem)
{
    if (GetParam() != Kind::CachedQuery)
        GTEST_SKIP() << "only a query with cached updates holds pending deletes";
    db::TDataSet& ds = make();
    link(ds, 10);
    ds.open();
    ds.moveBy(99);  // key 100
    for (int i = 0; i < 1000; ++i)
        ds.remove();  // keys 100 to 1099
    EXPECT_EQ(key(ds), 1100);
    ds.first();
    EXPECT_EQ(ds.moveBy(100), 100);
    EXPECT_EQ(key(ds), 1101);
    expectWindow(ds);
    EXPECT_EQ(ds.moveBy(-100), -100);
    EXPECT_EQ(key(ds), 1);
    EXPECT_EQ(ds.moveBy(5000), 1999);
    EXPECT_EQ(key(ds), 3000);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LongSteps, ::testing::Values(Kind::Table, Kind::CachedQuery),
                         [](const auto& info) { return std::string(kindName(info.param)); });

// ---- the scroll bar's mapping over a range of keys wider than an int64 --------------------

class WideKeyRange : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        // Keys from -9e18 to 9e18, one row per tenth of the range.
        testutil::execSql(dbPath, "DELETE FROM Chelovek");
        testutil::execSql(dbPath, "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 10)"
                                  " INSERT INTO Chelovek (Soc_nom, Famil)"
                                  " SELECT -9000000000000000000 + i * 1800000000000000000, 'Row ' || i FROM n");
    }
};

TEST_P(WideKeyRange, TheScrollBarLandsOnTheRowAtThatFractionAndShowsWhereItIs)
{
    db::TDataSet& ds = make();
    link(ds, 3);
    ds.open();
    for (int tenth = 0; tenth <= 10; ++tenth) {
        SCOPED_TRACE(tenth);
        // Halfway between two rows: the first row after that point.
        ds.moveToFraction(tenth == 0 ? 0.0 : (tenth - 0.5) / 10.0);
        EXPECT_EQ(famil(ds), "Row " + std::to_string(tenth));
        EXPECT_NEAR(ds.positionFraction(), tenth / 10.0, 1e-9);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WideKeyRange, ::testing::Values(Kind::Table, Kind::LiveQuery, Kind::CachedQuery),
                         [](const auto& info) { return std::string(kindName(info.param)); });

} // namespace
