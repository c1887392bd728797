// After a row is written, the data set follows the row that was written: its
// key is the one the write itself stored (not a guess from the connection's
// last rowid or a key sequence), so the row shown after an apply is that row,
// and the next change of it is written to it and to no other person.

#include "DbTestSupport.h"

using namespace dbtest;

namespace {

class WrittenRowBase : public PersonDatabase {
protected:
    // Starts a new row with this key and surname and posts it.
    static void addKeyed(db::TDataSet& ds, const QString& key, const QString& surname)
    {
        ds.insert();
        ds.fieldByName("Soc_nom").setAsString(key);
        ds.fieldByName("Famil").setAsString(surname);
        ds.post();
    }
    // Changes the first name of the current row and applies it: the row the
    // data set shows must be the row that takes the change.
    void renameCurrentAndApply(db::TQuery& q, const QString& imya)
    {
        q.edit();
        q.fieldByName("Imya").setAsString(imya);
        q.post();
        q.applyUpdates();
        EXPECT_TRUE(reported.texts.empty()) << reported.texts.front();
    }
    // The current row is the table's row with this key, as the table holds it.
    void expectCurrentIsStoredRow(const db::TDataSet& ds, int64_t key, const std::string& surname)
    {
        EXPECT_EQ(text(ds, "Soc_nom"), std::to_string(key));
        EXPECT_EQ(famil(ds), surname);
        EXPECT_EQ(fileFamil(key), surname);
    }
    std::string fileImya(int64_t key) const
    {
        return dbValue("SELECT Imya FROM Chelovek WHERE Soc_nom = $1", {Value::integer(key)});
    }
};

class WrittenRow : public OnEachDriver<WrittenRowBase> {};
PERSONS_ON_EACH_DRIVER(WrittenRow);

const QString kKeyedInsert = u"insert into chelovek (Soc_nom, Famil) values (:Soc_nom, :Famil)"_s;

// ---- new rows ---------------------------------------------------------------------------

// An insert statement that writes the key the user typed keeps that key, also
// after the session has drawn another key from the table's own numbering.
TEST_P(WrittenRow, AnInsertThatWritesTheKeyFollowsThatKey)
{
    db::TQuery& q = openProgramQuery();
    addRow(q, u"Орлов"_s);
    q.applyUpdates();
    expectCurrentIsStoredRow(q, 13, "Орлов");

    q.updateObject()->setInsertSQL({kKeyedInsert});
    addKeyed(q, u"500"_s, u"Пятисотов"_s);
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty()) << reported.texts.front();
    expectCurrentIsStoredRow(q, 500, "Пятисотов");

    renameCurrentAndApply(q, u"Ян"_s);
    EXPECT_EQ(fileImya(500), "Ян");
    EXPECT_EQ(fileImya(13), "NULL");
    EXPECT_EQ(fileCount(), 14);
}

// ---- a changed key -------------------------------------------------------------------------

struct KeyChangeCase {
    const char* name;
    // The update object's modify statement; none: the rows are written by their keys.
    std::optional<QStringList> modify;
    int64_t storedKey;  // the key the row has in the table after the apply
};

void PrintTo(const KeyChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedKey : public OnEachDriverWith<WrittenRowBase, KeyChangeCase> {};

// Sidorov (key 3) is given the key 99 and a first name, and the change is
// applied: the data set then shows Sidorov under the key the table stored,
// and the next change goes to him, whether the write moved him to the new key
// or (the program's statement, which does not write the key) kept the old one.
TEST_P(ChangedKey, TheRowShownAfterTheApplyIsTheRowWritten)
{
    db::TQuery& q = makeQuery();
    if (theCase().modify)
        makeUpdateSql(q, *theCase().modify);
    q.open();
    link(q, 5);
    moveTo(q, "Сидоров");
    q.edit();
    q.fieldByName("Soc_nom").setAsString(u"99"_s);
    q.fieldByName("Imya").setAsString(u"Ян"_s);
    q.post();
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty()) << reported.texts.front();
    const int64_t key = theCase().storedKey;
    expectCurrentIsStoredRow(q, key, "Сидоров");
    EXPECT_EQ(fileImya(key), "Ян");

    renameCurrentAndApply(q, u"Яков"_s);
    EXPECT_EQ(fileImya(key), "Яков");
    EXPECT_EQ(fileFamil(4), "Кузнецова");
    EXPECT_EQ(fileImya(4), "Ольга");
    EXPECT_EQ(fileCount(), 12);
    // Walking away and back finds the same row.
    q.prior();
    q.next();
    expectCurrentIsStoredRow(q, key, "Сидоров");
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ChangedKey,
    ::testing::Combine(
        ::testing::ValuesIn(kDrivers),
        ::testing::Values(KeyChangeCase{"WrittenByItsKey", std::nullopt, 99},
                          KeyChangeCase{"StatementWritesTheKey",
                                        QStringList{u"update chelovek set Soc_nom = :Soc_nom, Imya = :Imya"_s,
                                                    u"where Soc_nom = :OLD_Soc_nom"_s},
                                        99},
                          KeyChangeCase{"ProgramsStatementKeepsTheKey", modifyLines(), 3})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

// ---- a table without rowid -------------------------------------------------------------

// The person table kept in its key's order, without a rowid, whose key the
// insert statement writes: SQLite has no last rowid to give for it.
class WithoutRowid : public WrittenRowBase {
protected:
    void SetUp() override
    {
        WrittenRowBase::SetUp();
        testutil::execScript(dbPath,
                             "ALTER TABLE Chelovek RENAME TO Demo;"
                             "CREATE TABLE Chelovek (Soc_nom INTEGER PRIMARY KEY, Famil TEXT NOT NULL, Imya TEXT,"
                             " Otchest TEXT, Kod_predp INTEGER, Dolgnost TEXT, Kod_addresa INTEGER, Zan TEXT)"
                             " WITHOUT ROWID;"
                             "INSERT INTO Chelovek SELECT * FROM Demo; DROP TABLE Demo");
    }
};

TEST_F(WithoutRowid, AnAppliedNewRowIsCurrentWithItsKeyAndTakesTheNextChange)
{
    db::TQuery& q = openProgramQuery();
    q.updateObject()->setInsertSQL({kKeyedInsert});
    link(q, 5);
    q.last();
    addKeyed(q, u"40"_s, u"Орлов"_s);
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty()) << reported.texts.front();
    expectCurrentIsStoredRow(q, 40, "Орлов");

    renameCurrentAndApply(q, u"Ян"_s);
    EXPECT_EQ(fileImya(40), "Ян");
    EXPECT_EQ(fileImya(1), "Иван");
    EXPECT_EQ(fileCount(), 13);
}

// ---- a statement that adds the row some other way (server) -----------------------------

class ServerWrittenRow : public WrittenRowBase {
protected:
    std::string driver() const override { return "postgres"; }
    void SetUp() override
    {
        WrittenRowBase::SetUp();
        if (skipped())
            return;
        dbScript("CREATE FUNCTION add_person(f text) RETURNS integer LANGUAGE sql AS "
                 "$$ INSERT INTO chelovek (famil) VALUES (f) RETURNING soc_nom $$;"
                 "CREATE FUNCTION add_keyed_person(k integer, f text) RETURNS integer LANGUAGE sql AS "
                 "$$ INSERT INTO chelovek (soc_nom, famil) VALUES (k, f) RETURNING soc_nom $$");
    }
};

// The table section adds a row first, so that the session has drawn key 13
// from the table's numbering; the query's insert statement is a function call.
TEST_F(ServerWrittenRow, AStatementThatIsNoInsertDoesNotTakeTheKeyOfTheInsertBeforeIt)
{
    db::TTable& t = makeTable();
    t.open();
    addRow(t, u"Табличный"_s);
    ASSERT_EQ(fileFamil(13), "Табличный");

    db::TQuery& q = openProgramQuery();
    q.updateObject()->setInsertSQL({u"select add_person(:Famil)"_s});
    addRow(q, u"Функциональный"_s);
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty()) << reported.texts.front();
    expectCurrentIsStoredRow(q, 14, "Функциональный");
    renameCurrentAndApply(q, u"Ян"_s);
    EXPECT_EQ(fileImya(14), "Ян");
    EXPECT_EQ(fileImya(13), "NULL");
}

// A function that writes the key it is given draws nothing from the table's
// numbering: no key is known, and the row shown afterwards is a row of the
// table as it is, never the new row under another person's key.
TEST_F(ServerWrittenRow, AStatementWhoseKeyIsUnknownLeavesNoRowUnderAWrongKey)
{
    db::TTable& t = makeTable();
    t.open();
    addRow(t, u"Табличный"_s);

    db::TQuery& q = openProgramQuery();
    q.updateObject()->setInsertSQL({u"select add_keyed_person(:Soc_nom, :Famil)"_s});
    q.first();
    addKeyed(q, u"700"_s, u"Семисотов"_s);
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty()) << reported.texts.front();
    EXPECT_EQ(fileFamil(700), "Семисотов");
    const std::string key = text(q, "Soc_nom");
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(fileFamil(std::stoll(key)), famil(q));
    EXPECT_FALSE(q.updatesPending());
}

} // namespace
