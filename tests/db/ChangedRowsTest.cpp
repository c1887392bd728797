// A row that another program changed after this one read it, on each driver,
// with the alias's changed_rows: refuse fails the change that would
// overwrite it (the apply stops there, as at "Update failed"), and the table
// section's post and delete; overwrite writes as the statements say. Values
// compare as stored: null equals null, and reals are never rounded.

#include "DbTestSupport.h"

using namespace dbtest;
using db::TUpdateKind;

namespace {

const std::string kChanged = "The record was changed by another user since it was read";

// The person table behind "Lab 2 v2" with changed_rows = `mode` (none: the
// driver's default), and a column of reals, Oklad.
class ChangedRowsBase : public PersonDatabase {
protected:
    void useMode(const std::string& mode)
    {
        const std::string key = mode.empty() ? std::string() : "changed_rows = " + mode + "\n";
        if (onServer())
            configPath = server_->useAlias(dir, "Lab 2 v2", "busy_timeout = 200\n" + key);
        else
            configPath = testutil::writeAliasConfig(dir, testutil::aliasSection("Lab 2 v2", dbPath)
                                                             + "busy_timeout = 100\n" + key);
        engine::Connection::closeAll();
    }
    void addRealColumn()
    {
        dbExec(onServer() ? "ALTER TABLE Chelovek ADD COLUMN Oklad double precision"
                          : "ALTER TABLE Chelovek ADD COLUMN Oklad REAL");
        dbExec("UPDATE Chelovek SET Oklad = $1", {Value::real(0.1 + 0.2)});
    }
    std::vector<std::string> failedKinds(const db::TQuery& q)
    {
        std::vector<std::string> out;
        for (const auto* c : q.pending().inOrder())
            out.push_back(c->kind == TUpdateKind::ukModify ? "modify" : c->kind == TUpdateKind::ukDelete ? "delete" : "insert");
        return out;
    }
    // The columns as this driver names them, for the refusal's text.
    std::string columns(const std::vector<std::string>& names)
    {
        std::string out;
        for (const auto& n : names)
            out += (out.empty() ? "" : ", ") + named(n);
        return out;
    }
};

class ChangedRowsRefused : public OnEachDriver<ChangedRowsBase> {
protected:
    void SetUp() override
    {
        OnEachDriver<ChangedRowsBase>::SetUp();
        if (skipped())
            return;
        addRealColumn();
        useMode("refuse");
    }
};

TEST_P(ChangedRowsRefused, AModifyOfARowChangedSinceItWasReadFailsThereAndTheChangesBeforeItStay)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Zan", u"первый"_s);
    change(q, "Сидоров", "Otchest", u"Петрович"_s);
    change(q, "Смирнов", "Zan", u"третий"_s);
    // Another user changes another column of the second row after this one read it.
    dbExec("UPDATE Chelovek SET Imya = 'Алексий', Dolgnost = 'директор' WHERE Soc_nom = 3");

    EXPECT_THROW(q.applyUpdates(), db::EAbort);
    ASSERT_EQ(reported.texts.size(), 1u);
    EXPECT_EQ(reported.texts[0], kChanged + " (" + columns({"Imya", "Dolgnost"}) + ")");
    EXPECT_TRUE(reported.isDatabaseError[0]);
    // Written before it; it and the one after it wait, it marked failed.
    EXPECT_EQ(fileFamil(1), "Иванов");
    EXPECT_EQ(dbValue("SELECT Zan FROM Chelovek WHERE Soc_nom = 1"), "первый");
    EXPECT_EQ(dbValue("SELECT Imya || ' ' || Otchest || ' ' || Dolgnost FROM Chelovek WHERE Soc_nom = 3"),
              "Алексий Николаевич директор");
    EXPECT_EQ(dbValue("SELECT Zan FROM Chelovek WHERE Soc_nom = 5"), "штатный");
    EXPECT_EQ(failedKinds(q), (std::vector<std::string>{"modify", "modify"}));
    ASSERT_NE(q.failedChange(), nullptr);
    EXPECT_EQ(*q.failedChange()->key, 3);
    ASSERT_TRUE(q.failedChange()->failure.has_value());
    EXPECT_EQ(q.failedChange()->failure->kind, db::TChangeFailure::Kind::ChangedByOther);
    EXPECT_FALSE(q.connection()->inTransaction());

    // Taking the refused change back lets the rest through.
    moveTo(q, "Сидоров");
    q.revertRecord(q.windowRow(q.activeIndex()));
    moveTo(q, "Сидоров");
    EXPECT_EQ(text(q, "Imya"), "Алексий");
    q.applyUpdates();
    EXPECT_EQ(dbValue("SELECT Zan FROM Chelovek WHERE Soc_nom = 5"), "третий");
    EXPECT_FALSE(q.updatesPending());
}

TEST_P(ChangedRowsRefused, ADeleteOfARowChangedSinceItWasReadFails)
{
    db::TQuery& q = openProgramQuery();
    moveTo(q, "Петрова");
    q.remove();
    dbExec("UPDATE Chelovek SET Zan = 'в отпуске' WHERE Soc_nom = 2");
    EXPECT_THROW(q.applyUpdates(), db::EAbort);
    EXPECT_EQ(reported.texts, std::vector<std::string>{kChanged + " (" + named("Zan") + ")"});
    EXPECT_EQ(fileFamil(2), "Петрова");
    EXPECT_EQ(failedKinds(q), std::vector<std::string>{"delete"});
}

TEST_P(ChangedRowsRefused, NullsEqualNullsAndUnchangedRowsAreWritten)
{
    db::TQuery& q = openProgramQuery();
    // Соколов has neither an address nor a status: nulls, read and still there.
    change(q, "Соколов", "Dolgnost", u"практикант"_s);
    moveTo(q, "Лебедева");
    q.remove();
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_EQ(dbValue("SELECT Dolgnost FROM Chelovek WHERE Soc_nom = 12"), "практикант");
    EXPECT_EQ(fileFamil(11), "(none)");

    // A null another user filled in is a change; so is a value made null.
    change(q, "Соколов", "Dolgnost", u"стажёр"_s);
    change(q, "Иванов", "Dolgnost", u"ведущий инженер"_s);
    dbExec("UPDATE Chelovek SET Zan = 'штатный' WHERE Soc_nom = 12");
    dbExec("UPDATE Chelovek SET Kod_addresa = NULL WHERE Soc_nom = 1");
    EXPECT_THROW(q.applyUpdates(), db::EAbort);
    EXPECT_EQ(reported.texts, std::vector<std::string>{kChanged + " (" + named("Zan") + ")"});
    reported.texts.clear();
    moveTo(q, "Соколов");
    q.revertRecord(q.windowRow(q.activeIndex()));
    EXPECT_THROW(q.applyUpdates(), db::EAbort);
    EXPECT_EQ(reported.texts, std::vector<std::string>{kChanged + " (" + named("Kod_addresa") + ")"});
    EXPECT_EQ(dbValue("SELECT Dolgnost FROM Chelovek WHERE Soc_nom = 1"), "инженер");
}

TEST_P(ChangedRowsRefused, RealsCompareAsStoredWithoutRounding)
{
    db::TQuery& q = openProgramQuery();
    // 0.30000000000000004 read, and 0.3 written meanwhile: a different real,
    // though both print as 0.3 to fifteen digits.
    change(q, "Иванов", "Zan", u"с окладом"_s);
    change(q, "Петрова", "Zan", u"без оклада"_s);
    dbExec("UPDATE Chelovek SET Oklad = $1 WHERE Soc_nom = 2", {Value::real(0.3)});
    EXPECT_THROW(q.applyUpdates(), db::EAbort);
    EXPECT_EQ(reported.texts, std::vector<std::string>{kChanged + " (" + named("Oklad") + ")"});
    // The unchanged real of the first row let its change through.
    EXPECT_EQ(dbValue("SELECT Zan FROM Chelovek WHERE Soc_nom = 1"), "с окладом");
    EXPECT_EQ(dbValue("SELECT Zan FROM Chelovek WHERE Soc_nom = 2"), "штатный");
}

TEST_P(ChangedRowsRefused, TheTableSectionsPostAndDeleteAreRefusedToo)
{
    db::TTable& t = makeTable();
    t.open();
    moveTo(t, "Петрова");
    dbExec("UPDATE Chelovek SET Imya = 'Марья' WHERE Soc_nom = 2");
    t.edit();
    t.fieldByName("Zan").setAsString(u"совместитель"_s);
    expectDatabaseError([&] { t.post(); }, kChanged + " (" + named("Imya") + ")");
    // The row stays being edited with the user's value; nothing was written.
    EXPECT_EQ(t.state(), db::TDataSetState::dsEdit);
    EXPECT_EQ(text(t, "Zan"), "совместитель");
    EXPECT_EQ(dbValue("SELECT Zan FROM Chelovek WHERE Soc_nom = 2"), "штатный");
    EXPECT_FALSE(t.connection()->inTransaction());
    t.cancel();

    expectDatabaseError([&] { t.remove(); }, kChanged + " (" + named("Imya") + ")");
    EXPECT_EQ(fileFamil(2), "Петрова");

    // Read again, the row is the other user's, and this one's change goes in.
    t.refresh();
    moveTo(t, "Петрова");
    t.edit();
    t.fieldByName("Zan").setAsString(u"совместитель"_s);
    t.post();
    EXPECT_EQ(dbValue("SELECT Imya || ' ' || Zan FROM Chelovek WHERE Soc_nom = 2"), "Марья совместитель");
    t.remove();
    EXPECT_EQ(fileFamil(2), "(none)");
}

PERSONS_ON_EACH_DRIVER(ChangedRowsRefused);

// The alias's setting, and each driver's default.
struct ModeCase {
    const char* name;
    std::string mode;  // empty: not set
    bool sqliteOverwrites;
    bool serverOverwrites;
};

class ChangedRowsMode : public OnEachDriverWith<ChangedRowsBase, ModeCase> {};

TEST_P(ChangedRowsMode, AnotherColumnTheOtherUserChangedIsOverwrittenOrRefused)
{
    useMode(theCase().mode);
    db::TQuery& q = openProgramQuery();
    moveTo(q, "Петрова");
    dbExec("UPDATE Chelovek SET Zan = 'совместитель' WHERE Soc_nom = 2");
    q.edit();
    q.fieldByName("Imya").setAsString(u"Маша"_s);
    q.post();
    const bool overwrites = onServer() ? theCase().serverOverwrites : theCase().sqliteOverwrites;
    if (overwrites) {
        q.applyUpdates();
        EXPECT_TRUE(reported.texts.empty());
        // The update statement writes every column as this program read it.
        EXPECT_EQ(dbRows("SELECT Imya, Zan FROM Chelovek WHERE Soc_nom = 2"), (Texts{{"Маша", "штатный"}}));
    } else {
        EXPECT_THROW(q.applyUpdates(), db::EAbort);
        EXPECT_EQ(reported.texts, std::vector<std::string>{kChanged + " (" + named("Zan") + ")"});
        EXPECT_EQ(dbRows("SELECT Imya, Zan FROM Chelovek WHERE Soc_nom = 2"), (Texts{{"Мария", "совместитель"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, ChangedRowsMode,
                         ::testing::Combine(::testing::ValuesIn(kDrivers),
                                            ::testing::Values(ModeCase{"Default", "", true, false},
                                                              ModeCase{"Overwrite", "overwrite", true, true},
                                                              ModeCase{"Refuse", "refuse", false, false})),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).name) + "_" + std::get<0>(info.param);
                         });

} // namespace
