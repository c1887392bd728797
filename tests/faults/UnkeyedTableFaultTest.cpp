// Person tables that cannot be paged by the rowid: a table without rowid
// whose primary key is one INTEGER column is paged by that key and changed as
// any other; anything else that has no key to find its rows by (a table
// without rowid keyed otherwise, a view) is shown whole and read-only, and a
// change fails at once with a text naming the table and saying why.

#include "FaultTestSupport.h"

using namespace faulttest;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr const char* kColumns =
    "Famil TEXT NOT NULL, Imya TEXT, Otchest TEXT, Kod_predp INTEGER, Dolgnost TEXT, Kod_addresa INTEGER, Zan TEXT";

// Replaces the demo table by one of the same rows with another definition.
void remake(const std::string& db, const std::string& create, const std::string& into = "Chelovek")
{
    testutil::execScript(db, "ALTER TABLE Chelovek RENAME TO Demo; " + create + "; INSERT INTO " + into
                                 + " SELECT * FROM Demo; DROP TABLE Demo");
}

class WithoutRowidIntegerKey : public ProgramDataSets {
protected:
    void SetUp() override
    {
        ProgramDataSets::SetUp();
        remake(dbPath, "CREATE TABLE Chelovek (Soc_nom INTEGER PRIMARY KEY, " + std::string(kColumns) + ") WITHOUT ROWID");
    }
};

TEST_F(WithoutRowidIntegerKey, TheTableSectionPagesAndChangesItThroughItsKey)
{
    db::TTable& t = makeTable();
    link(t, 4);
    t.open();
    EXPECT_EQ(column(t).size(), 12u);
    t.last();
    EXPECT_EQ(famil(t), "Соколов");
    t.first();
    t.edit();
    t.fieldByName("Famil").setAsString(u"Петренко"_s);
    t.post();
    EXPECT_EQ(fileFamil(1), "Петренко");
    // Such a key is not given by the table: the user types it.
    t.insert();
    t.fieldByName("Soc_nom").setAsString(u"40"_s);
    t.fieldByName("Famil").setAsString(u"Орлов"_s);
    t.post();
    EXPECT_EQ(fileFamil(40), "Орлов");
    t.last();
    EXPECT_EQ(famil(t), "Орлов");
    t.remove();
    EXPECT_EQ(fileFamil(40), "(none)");
    EXPECT_EQ(fileCount(), 12);
}

TEST_F(WithoutRowidIntegerKey, TheQuerySectionAppliesThroughItsKey)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Петрова", "Imya", u"Маша"_s);
    q.last();
    q.remove();
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT Imya FROM Chelovek WHERE Soc_nom = 2"), (Texts{{"Маша"}}));
    EXPECT_EQ(fileFamil(12), "(none)");
    EXPECT_FALSE(q.updatesPending());
}

struct UnkeyedCase {
    const char* name;
    std::string create;  // the new definition; its rows come from the demo table
    std::string into;    // the table the rows go into
    std::string why;     // the end of the refusal, after "Cannot modify a read-only dataset. "
};

void PrintTo(const UnkeyedCase& c, std::ostream* os) { *os << c.name; }

class Unkeyed : public ProgramDataSets, public ::testing::WithParamInterface<UnkeyedCase> {
protected:
    void SetUp() override
    {
        ProgramDataSets::SetUp();
        remake(dbPath, GetParam().create, GetParam().into);
        before = testutil::readFile(dbPath);
        rowsBefore = testutil::queryText(dbPath, "SELECT * FROM Chelovek ORDER BY Soc_nom");
    }
    std::string refusal(const char* dataSet) const
    {
        return std::string(dataSet) + ": Cannot modify a read-only dataset. " + GetParam().why;
    }
    std::string before;
    Texts rowsBefore;
};

TEST_P(Unkeyed, TheTableSectionShowsEveryRowAndRefusesAChangeAtOnce)
{
    db::TTable& t = makeTable();
    link(t, 5);
    t.open();
    // In the table's own order (a table without rowid keeps its key's).
    std::vector<std::string> all;
    for (const auto& r : testutil::queryText(dbPath, "SELECT Famil FROM Chelovek"))
        all.push_back(r[0]);
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(column(t), all);
    t.last();
    EXPECT_EQ(famil(t), all.back());
    EXPECT_TRUE(t.atLastRow());
    t.first();
    EXPECT_EQ(famil(t), all.front());
    expectDatabaseError([&] { t.edit(); }, refusal("Table1"));
    expectDatabaseError([&] { t.insert(); }, refusal("Table1"));
    expectDatabaseError([&] { t.remove(); }, refusal("Table1"));
    EXPECT_EQ(t.state(), db::TDataSetState::dsBrowse);
    EXPECT_EQ(famil(t), all.front());
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT * FROM Chelovek ORDER BY Soc_nom"), rowsBefore);
}

TEST_P(Unkeyed, TheQuerySectionShowsEveryRowAndRefusesAChangeAtOnce)
{
    db::TQuery& q = openProgramQuery();
    link(q, 5);
    EXPECT_EQ(rowCount(q), 12u);
    q.first();
    expectDatabaseError([&] { q.edit(); }, refusal("Query1"));
    expectDatabaseError([&] { q.insert(); }, refusal("Query1"));
    expectDatabaseError([&] { q.remove(); }, refusal("Query1"));
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT * FROM Chelovek ORDER BY Soc_nom"), rowsBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Definitions, Unkeyed,
    ::testing::Values(
        UnkeyedCase{"WithoutRowidKeyedByText",
                    "CREATE TABLE Chelovek (Soc_nom INTEGER, " + std::string(kColumns)
                        + ", PRIMARY KEY (Famil)) WITHOUT ROWID",
                    "Chelovek",
                    "The table Chelovek has no key that finds its rows: a table without rowid needs an INTEGER "
                    "PRIMARY KEY of one column"},
        UnkeyedCase{"WithoutRowidKeyedByTwoColumns",
                    "CREATE TABLE Chelovek (Soc_nom INTEGER, " + std::string(kColumns)
                        + ", PRIMARY KEY (Soc_nom, Famil)) WITHOUT ROWID",
                    "Chelovek",
                    "The table Chelovek has no key that finds its rows: a table without rowid needs an INTEGER "
                    "PRIMARY KEY of one column"},
        UnkeyedCase{"View",
                    "CREATE TABLE Persons (Soc_nom INTEGER PRIMARY KEY, " + std::string(kColumns)
                        + "); CREATE VIEW Chelovek AS SELECT * FROM Persons",
                    "Persons",
                    "The table Chelovek is a view: its rows have no key that finds them"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
