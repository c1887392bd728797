// Keys of deleted persons are never handed to new ones. Otherwise a change
// another program still holds for a deleted person, applied later, would
// land on the newcomer who took the key. The demo table counts its keys with
// AUTOINCREMENT; a table made without it is still used as before.

#include "FaultTestSupport.h"

using namespace faulttest;
using namespace Qt::Literals::StringLiterals;

namespace {

class ReusedKey : public ProgramDataSets {
protected:
    // A second program on the same file: a data set on an alias of its own,
    // and so a connection of its own.
    db::TTable& otherProgramsTable()
    {
        testutil::writeAliasConfig(dir, testutil::aliasSection("Lab 2 v2", dbPath) + "busy_timeout = 100\n"
                                            + testutil::aliasSection("Other program", dbPath));
        db::TTable& t = makeTable();
        t.setObjectName(u"OtherTable"_s);
        t.setDatabaseName(u"Other program"_s);
        t.open();
        return t;
    }
};

TEST_F(ReusedKey, APendingChangeOfADeletedLastPersonDoesNotLandOnTheNewcomer)
{
    db::TQuery& q = openProgramQuery();
    q.last();
    ASSERT_EQ(famil(q), "Соколов");
    q.edit();
    q.fieldByName("Dolgnost").setAsString(u"инженер"_s);
    q.post();

    db::TTable& other = otherProgramsTable();
    other.last();
    ASSERT_EQ(famil(other), "Соколов");
    other.remove();
    other.insert();
    other.fieldByName("Famil").setAsString(u"Орлов"_s);
    other.post();
    EXPECT_EQ(text(other, "Soc_nom"), "13");

    EXPECT_TRUE(thrown<db::EAbort>([&] { q.applyUpdates(); }));
    ASSERT_EQ(reported.texts.size(), 1u);
    EXPECT_EQ(reported.texts[0], "Update failed");
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT Soc_nom, Famil, Dolgnost FROM Chelovek WHERE Soc_nom >= 12"),
              (Texts{{"13", "Орлов", "NULL"}}));
    EXPECT_TRUE(q.updatesPending());
}

struct NewKeyCase {
    const char* name;
    bool autoincrement;
    int64_t expected;  // the key the new row gets after the last row was deleted
};

void PrintTo(const NewKeyCase& c, std::ostream* os) { *os << c.name; }

class NewKeyAfterTheLastRowWasDeleted : public ProgramDataSets, public ::testing::WithParamInterface<NewKeyCase> {
protected:
    void SetUp() override
    {
        ProgramDataSets::SetUp();
        if (!GetParam().autoincrement) {
            // The same table as a person might have made it, keys reused.
            testutil::execScript(dbPath,
                                 "CREATE TABLE Plain (Soc_nom INTEGER PRIMARY KEY, Famil TEXT NOT NULL, Imya TEXT,"
                                 " Otchest TEXT, Kod_predp INTEGER, Dolgnost TEXT, Kod_addresa INTEGER, Zan TEXT);"
                                 "INSERT INTO Plain SELECT * FROM Chelovek; DROP TABLE Chelovek;"
                                 "ALTER TABLE Plain RENAME TO Chelovek");
        }
    }
};

TEST_P(NewKeyAfterTheLastRowWasDeleted, ByTheTableSectionAndByAnApply)
{
    db::TTable& t = makeTable();
    t.open();
    t.last();
    t.remove();
    t.insert();
    t.fieldByName("Famil").setAsString(u"Орлов"_s);
    t.post();
    EXPECT_EQ(text(t, "Soc_nom"), std::to_string(GetParam().expected));
    EXPECT_EQ(fileFamil(GetParam().expected), "Орлов");

    // The query section: the last row deleted and a new one added in one apply.
    db::TQuery& q = openProgramQuery();
    q.last();
    q.remove();
    addRow(q, u"Зайцев"_s);
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_FALSE(q.updatesPending());
    if (GetParam().autoincrement) {
        EXPECT_EQ(fileFamil(GetParam().expected), "(none)");
        EXPECT_EQ(fileFamil(GetParam().expected + 1), "Зайцев");
    } else {
        EXPECT_EQ(fileFamil(GetParam().expected), "Зайцев");
    }
    EXPECT_EQ(fileCount(), 12);
}

INSTANTIATE_TEST_SUITE_P(Tables, NewKeyAfterTheLastRowWasDeleted,
                         ::testing::Values(NewKeyCase{"DemoTableNeverReusesAKey", true, 13},
                                           NewKeyCase{"TableWithoutAutoincrementReusesIt", false, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReusedKeyDemo, TheDemoTableCountsItsKeys)
{
    testutil::TempDir dir;
    const std::string db = dir.file("demo.db");
    const auto r = testutil::runProcess({DBENGINE_TOOL, "demo", db});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(testutil::queryText(db, "SELECT name, seq FROM sqlite_sequence"),
              (Texts{{"Chelovek", "12"}}));
    testutil::execSql(db, "DELETE FROM Chelovek WHERE Soc_nom = 12");
    testutil::execSql(db, "INSERT INTO Chelovek (Famil) VALUES ('Орлов')");
    EXPECT_EQ(testutil::queryText(db, "SELECT Soc_nom FROM Chelovek WHERE Famil = 'Орлов'"), (Texts{{"13"}}));
}

} // namespace
