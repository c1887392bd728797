// The window of rows a data set holds around its current row: the first and
// last rows and what the data set knows of them, rows whose keys are the
// extremes of the key's type, steps of any size, the scroll bar's mapping over
// any range of keys, and reads that fail, which leave the data set as it was.

#include "DbTestSupport.h"

#include <limits>

using namespace dbtest;

namespace {

constexpr int64_t kMaxKey = std::numeric_limits<int64_t>::max();
constexpr int64_t kMinKey = std::numeric_limits<int64_t>::min();

enum class Kind { Table, LiveQuery, CachedQuery };

const char* kindName(Kind k)
{
    switch (k) {
    case Kind::Table: return "Table";
    case Kind::LiveQuery: return "LiveQuery";
    case Kind::CachedQuery: return "CachedQuery";
    }
    return "";
}

class WindowTest : public PersonDatabase, public ::testing::WithParamInterface<Kind> {
protected:
    db::TDataSet& make()
    {
        if (GetParam() == Kind::Table)
            return makeTable();
        return makeQuery(u"Select * FROM Chelovek"_s, GetParam() == Kind::CachedQuery);
    }

    static int64_t key(const db::TDataSet& ds) { return ds.fieldByName("Soc_nom").value().asInteger(); }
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

} // namespace
