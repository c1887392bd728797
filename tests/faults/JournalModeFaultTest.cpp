// Opening a database must not change the user's file before the program has
// used it: the engine switches the file to WAL journal mode only once a data
// set has opened on it, so a start that fails leaves the file byte for byte
// as it was.

#include "FaultTestSupport.h"

using namespace faulttest;
using namespace Qt::Literals::StringLiterals;

namespace {

class JournalMode : public ProgramDataSets {
protected:
    void SetUp() override
    {
        ProgramDataSets::SetUp();
        testutil::execSql(dbPath, "PRAGMA journal_mode=DELETE");
        before = testutil::readFile(dbPath);
    }
    Value mode() const { return testutil::queryValue(dbPath, "PRAGMA journal_mode"); }
    std::string before;
};

// A table data set that names a missing table, or a query that fails to open.
struct FailedOpenCase {
    const char* name;
    const char* table;  // empty: the query below
    const char* sql;
};

void PrintTo(const FailedOpenCase& c, std::ostream* os) { *os << c.name; }

class JournalModeAfterAFailedOpen : public JournalMode, public ::testing::WithParamInterface<FailedOpenCase> {};

TEST_P(JournalModeAfterAFailedOpen, LeavesTheFileAsItWas)
{
    const FailedOpenCase& c = GetParam();
    db::TDataSet& ds = *c.table ? static_cast<db::TDataSet&>(makeTable(QString::fromUtf8(c.table)))
                                : makeQuery(QString::fromUtf8(c.sql));
    EXPECT_THROW(ds.open(), std::exception);
    EXPECT_EQ(mode(), Value::text("delete"));
    EXPECT_EQ(testutil::readFile(dbPath), before);
    EXPECT_FALSE(testutil::fileExists(dbPath + "-wal"));
}

INSTANTIATE_TEST_SUITE_P(Opens, JournalModeAfterAFailedOpen,
                         ::testing::Values(FailedOpenCase{"TableMissing", "Nobody.DB", ""},
                                           FailedOpenCase{"QueryWithASyntaxError", "", "Select * FROM Chelovek WHER 1"},
                                           FailedOpenCase{"QueryOfAMissingTable", "", "Select * FROM Nobody"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JournalMode, TheFirstDataSetThatOpensSwitchesTheFileToWal)
{
    EXPECT_THROW(makeTable(u"Nobody.DB"_s).open(), std::exception);
    EXPECT_EQ(mode(), Value::text("delete"));
    db::TTable& t = makeTable();
    t.open();
    EXPECT_EQ(mode(), Value::text("wal"));
    // And writes go on as before.
    t.edit();
    t.fieldByName("Famil").setAsString(u"Петренко"_s);
    t.post();
    EXPECT_EQ(fileFamil(1), "Петренко");
}

// The program itself, whose start fails after the engine opened the file
// (the form's table is not in it): the file is left alone.
TEST(JournalModeAtStartUp, AStartThatFailsLeavesTheFileAsItWas)
{
    testutil::TempDir dir;
    const std::string db = testutil::makePersonDatabase(dir);
    testutil::execScript(db, "PRAGMA journal_mode=DELETE; ALTER TABLE Chelovek RENAME TO Persons");
    const std::string before = testutil::readFile(db);
    const std::string config = dir.file("aliases.ini");
    testutil::writeFile(config, testutil::aliasSection("Lab 2 v2", db));
    testutil::ProcessOptions o;
    o.env = {{"DBENGINE_CONFIG", config}, {"QT_QPA_PLATFORM", "offscreen"}};
    const auto r = testutil::runProcess({"timeout", "-k", "5", "60", PERSONS_AUTOANSWER}, o);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.out.find("Chelovek"), std::string::npos) << r.describe();
    EXPECT_EQ(testutil::queryValue(db, "PRAGMA journal_mode"), Value::text("delete"));
    EXPECT_EQ(testutil::readFile(db), before);
}

} // namespace
