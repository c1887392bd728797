// Two programs on one person table, on each driver: this program (A) with its
// data sets on the alias "Lab 2 v2", and another (B) with a connection of its
// own to the same SQLite file or the same server database — a raw
// connection, or B's own data sets on a second alias. B deletes a row that A
// holds a pending change on; B holds a row lock while A applies; B changes
// another column of a row that A then changes; and each program's grid shows
// the other's committed changes after its refresh, not before, while a read
// in one never blocks a write in the other.

#include "DbTestSupport.h"
#include "PersonDatabase.h"
#include "PgTestUtil.h"

using namespace dbtest;
using db::TUpdateKind;

namespace {

enum class Driver { Sqlite, Postgres };

std::string driverName(Driver d) { return d == Driver::Sqlite ? "Sqlite" : "Postgres"; }

// B's own connection: statements as B runs them, in B's transactions.
class OtherProgram {
public:
    virtual ~OtherProgram() = default;
    virtual void exec(const std::string& sql) = 0;
};

class SqliteOther final : public OtherProgram {
public:
    explicit SqliteOther(const std::string& path) : db_(path) {}
    void exec(const std::string& sql) override { db_.exec(sql); }

private:
    testutil::RawDb db_;
};

class PgOther final : public OtherProgram {
public:
    explicit PgOther(const std::string& dbname) : db_(dbname) {}
    void exec(const std::string& sql) override { db_.exec(sql); }

private:
    pgtest::RawPg db_;
};

class Sharing : public PersonDatabase, public ::testing::WithParamInterface<Driver> {
protected:
    void SetUp() override
    {
        if (GetParam() == Driver::Postgres)
            PERSONS_REQUIRE_PG_SERVER();
        PersonDatabase::SetUp();
        const std::string timeout = "busy_timeout = 200\n";
        if (GetParam() == Driver::Sqlite) {
            // Two aliases on one file: two connections, as two programs have.
            configPath = testutil::writeAliasConfig(dir, testutil::aliasSection("Lab 2 v2", dbPath) + timeout + "\n"
                                                             + testutil::aliasSection("Other program", dbPath)
                                                             + timeout);
            other_ = std::make_unique<SqliteOther>(dbPath);
        } else {
            server_ = std::make_unique<pgtest::TempDatabase>();
            configPath = testutil::writeAliasConfig(dir, server_->aliasSection("Lab 2 v2", timeout) + "\n"
                                                             + server_->aliasSection("Other program", timeout));
            admin::createPersonTableForAlias("Lab 2 v2");
            engine::Connection::closeAll();
            other_ = std::make_unique<PgOther>(server_->name());
        }
    }
    void TearDown() override
    {
        other_.reset();
        PersonDatabase::TearDown();
        server_.reset();
    }

    // What is committed in the table, as a third program reading it now sees it.
    Texts committed(const std::string& sql)
    {
        if (GetParam() == Driver::Sqlite)
            return testutil::queryText(dbPath, sql);
        return server_->raw().queryText(sql);
    }
    std::string committedValue(const std::string& sql)
    {
        const Texts rows = committed(sql);
        return rows.size() == 1 && rows[0].size() == 1 ? rows[0][0] : "(" + std::to_string(rows.size()) + " rows)";
    }

    static db::TUpdateStatus statusOf(db::TDataSet& ds, const std::string& surname)
    {
        moveTo(ds, surname);
        return ds.windowRow(ds.activeIndex()).status;
    }
    static std::vector<TUpdateKind> pendingKinds(const db::TQuery& q)
    {
        std::vector<TUpdateKind> out;
        for (const auto* c : q.pending().inOrder())
            out.push_back(c->kind);
        return out;
    }
    // The engine's wait for another program's lock, as A's connection has it.
    std::string lockWait(db::TDBDataSet& ds)
    {
        auto s = ds.connection()->prepare(GetParam() == Driver::Sqlite ? "PRAGMA busy_timeout" : "SHOW lock_timeout");
        EXPECT_TRUE(s->step());
        const std::string v = s->column(0).toDisplay();
        s->reset();
        return v;
    }
    std::string lockedText() const
    {
        if (GetParam() == Driver::Sqlite)
            return "The database " + dbPath
                + " is locked by another program (database is locked); try again when it has finished";
        return "The record is locked or was changed by another user (canceling statement due to lock timeout); "
               "try again when it has finished";
    }

    std::unique_ptr<pgtest::TempDatabase> server_;
    std::unique_ptr<OtherProgram> other_;
};

TEST_P(Sharing, ARowTheOtherProgramDeletedIsUpdateFailedOnceAndTheChangesAfterItStayPending)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    change(q, "Петрова", "Imya", u"Маша"_s);
    change(q, "Смирнов", "Imya", u"Дима"_s);
    other_->exec("DELETE FROM Chelovek WHERE Soc_nom = 2");

    EXPECT_TRUE(thrown<db::EAbort>([&] { q.applyUpdates(); }));
    EXPECT_EQ(reported.texts, std::vector<std::string>{"Update failed"});
    // The change before it is written; it and the one after it are not.
    EXPECT_EQ(committedValue("SELECT Imya FROM Chelovek WHERE Soc_nom = 1"), "Иоанн");
    EXPECT_EQ(committedValue("SELECT count(*) FROM Chelovek WHERE Soc_nom = 2"), "0");
    EXPECT_EQ(committedValue("SELECT Imya FROM Chelovek WHERE Soc_nom = 5"), "Дмитрий");
    ASSERT_EQ(q.pending().size(), 2u);
    EXPECT_EQ(q.pending().inOrder()[0]->key, std::optional<int64_t>(2));
    EXPECT_EQ(q.pending().inOrder()[1]->key, std::optional<int64_t>(5));
    // The failed change is the one marked as failed, with its error.
    ASSERT_NE(q.failedChange(), nullptr);
    EXPECT_EQ(q.failedChange()->key, std::optional<int64_t>(2));
    EXPECT_EQ(q.failedError(), "Update failed");
    // The grid marks the change after it as changed and not applied, and
    // shows the written one as the table's. The row the other program
    // deleted is still shown where it stood, with this user's values, as the
    // changed row whose change failed.
    EXPECT_EQ(statusOf(q, "Смирнов"), db::TUpdateStatus::usModified);
    EXPECT_EQ(text(q, "Imya"), "Дима");
    EXPECT_EQ(statusOf(q, "Иванов"), db::TUpdateStatus::usUnmodified);
    EXPECT_EQ(text(q, "Imya"), "Иоанн");
    EXPECT_EQ(statusOf(q, "Петрова"), db::TUpdateStatus::usModified);
    EXPECT_EQ(text(q, "Imya"), "Маша");
    EXPECT_EQ(text(q, "Soc_nom"), "2");
    EXPECT_EQ(q.failedChange(), q.pending().findRow(q.windowRow(q.activeIndex())));
    EXPECT_EQ(column(q), (std::vector<std::string>{"Иванов", "Петрова", "Сидоров", "Кузнецова", "Смирнов", "Попова",
                                                   "Васильев", "Морозова", "Новиков", "Фёдорова", "Лебедева",
                                                   "Соколов"}));
    // Every further apply says the same once, and writes nothing twice.
    reported.texts.clear();
    EXPECT_TRUE(thrown<db::EAbort>([&] { q.applyUpdates(); }));
    EXPECT_EQ(reported.texts, std::vector<std::string>{"Update failed"});
    EXPECT_EQ(q.pending().size(), 2u);
    EXPECT_STREQ(stateName(q.state()), "browse");

    // The user takes that change back: the row is gone, as the table has it,
    // and the change after it lands.
    moveTo(q, "Петрова");
    q.revertRecord(q.windowRow(q.activeIndex()));
    EXPECT_EQ(rowCount(q), 11u);
    const std::vector<std::string> shown = column(q);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "Петрова"), 0);
    reported.texts.clear();
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(committedValue("SELECT Imya FROM Chelovek WHERE Soc_nom = 5"), "Дима");
}

TEST_P(Sharing, ALockTheOtherProgramHoldsIsTheLockedErrorAndTheApplyLandsOnceWhenItEnds)
{
    db::TQuery& q = openProgramQuery();
    // The window waits no longer than the alias's busy_timeout.
    EXPECT_EQ(lockWait(q), GetParam() == Driver::Sqlite ? "200" : "200ms");
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    change(q, "Петрова", "Imya", u"Маша"_s);
    moveTo(q, "Сидоров");
    q.remove();
    q.insert();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    q.post();
    const Texts before = committed("SELECT * FROM Chelovek ORDER BY Soc_nom");
    const auto kinds = pendingKinds(q);
    ASSERT_EQ(kinds.size(), 4u);

    // B's open transaction holds the row A changes second (writing it as it
    // is, so that a server's alias, which refuses to overwrite another
    // user's change, has nothing to refuse); it ends first with a rollback,
    // then, locked again, with a commit.
    for (const char* end : {"ROLLBACK", "COMMIT"}) {
        SCOPED_TRACE(end);
        other_->exec("BEGIN");
        other_->exec("UPDATE Chelovek SET Zan = Zan WHERE Soc_nom = 2");
        EXPECT_EQ(expectEngineError([&] { q.applyUpdates(); }, engine::ErrorKind::Locked), lockedText());
        EXPECT_TRUE(reported.texts.empty());
        EXPECT_EQ(committed("SELECT * FROM Chelovek ORDER BY Soc_nom"), before);
        EXPECT_EQ(pendingKinds(q), kinds);
        EXPECT_FALSE(q.connection()->inTransaction());
        EXPECT_EQ(statusOf(q, "Иванов"), db::TUpdateStatus::usModified);
        EXPECT_EQ(text(q, "Imya"), "Иоанн");
        other_->exec(end);
    }

    q.applyUpdates();
    EXPECT_FALSE(q.updatesPending());
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_EQ(committedValue("SELECT count(*) FROM Chelovek"), "12");
    EXPECT_EQ(committedValue("SELECT count(*) FROM Chelovek WHERE Famil = 'Орлов'"), "1");
    EXPECT_EQ(committedValue("SELECT count(*) FROM Chelovek WHERE Famil = 'Сидоров'"), "0");
    EXPECT_EQ(committed("SELECT Imya FROM Chelovek WHERE Soc_nom IN (1, 2) ORDER BY Soc_nom"),
              (Texts{{"Иоанн"}, {"Маша"}}));
    // Another apply has nothing left to write twice.
    q.applyUpdates();
    EXPECT_EQ(committedValue("SELECT count(*) FROM Chelovek"), "12");
}

// On a file by default; a server's alias refuses instead (ChangedRowsTest).
TEST_P(Sharing, AnotherColumnTheOtherProgramChangedIsOverwrittenByThisProgramsValues)
{
    if (GetParam() == Driver::Postgres)
        configPath = testutil::writeAliasConfig(dir, server_->aliasSection("Lab 2 v2", "changed_rows = overwrite\n"));
    db::TQuery& q = openProgramQuery();
    moveTo(q, "Петрова");
    // B writes the post of the row that A shows and has read.
    other_->exec("UPDATE Chelovek SET Zan = 'совместитель' WHERE Soc_nom = 2");
    q.edit();
    q.fieldByName("Imya").setAsString(u"Маша"_s);
    q.post();
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty());
    // The update statement finds the row by its old Soc_nom only and writes
    // every column as A last read it: A's values win, B's change is gone.
    EXPECT_EQ(committed("SELECT Imya, Zan FROM Chelovek WHERE Soc_nom = 2"), (Texts{{"Маша", "штатный"}}));
}

TEST_P(Sharing, EachGridShowsTheOthersCommittedChangesAfterItsRefreshAndReadsNeverBlockWrites)
{
    // A's table section and B's query section, each on its own connection.
    db::TTable& table = makeTable();
    table.open();
    db::TQuery& query = openProgramQuery(u"Other program"_s);
    ASSERT_NE(table.connection().get(), query.connection().get());

    // Both show the first person; neither moves, so neither reads again
    // until its refresh.
    // A writes straight from its table section.
    table.edit();
    table.fieldByName("Imya").setAsString(u"Иоанн"_s);
    table.post();
    EXPECT_EQ(committedValue("SELECT Imya FROM Chelovek WHERE Soc_nom = 1"), "Иоанн");
    EXPECT_EQ(text(query, "Imya"), "Иван");
    query.refresh();
    EXPECT_EQ(famil(query), "Иванов");
    EXPECT_EQ(text(query, "Imya"), "Иоанн");

    // B applies from its query section.
    query.edit();
    query.fieldByName("Otchest").setAsString(u"Петров"_s);
    query.post();
    query.applyUpdates();
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_EQ(committedValue("SELECT Otchest FROM Chelovek WHERE Soc_nom = 1"), "Петров");
    EXPECT_EQ(text(table, "Otchest"), "Петрович");
    table.refresh();
    EXPECT_EQ(famil(table), "Иванов");
    EXPECT_EQ(text(table, "Otchest"), "Петров");

    // A transaction of the other program that has read the table, and holds
    // on to what it read, blocks neither section's write.
    other_->exec("BEGIN");
    other_->exec("SELECT count(*) FROM Chelovek");
    change(table, "Петрова", "Otchest", u"Ивановна"_s);
    change(query, "Смирнов", "Imya", u"Дима"_s);
    query.applyUpdates();
    EXPECT_TRUE(reported.texts.empty());
    EXPECT_EQ(committed("SELECT Otchest FROM Chelovek WHERE Soc_nom = 2 UNION ALL "
                        "SELECT Imya FROM Chelovek WHERE Soc_nom = 5"),
              (Texts{{"Ивановна"}, {"Дима"}}));
    other_->exec("COMMIT");
    // Nor does a statement of one section that is still reading: the table's
    // read of its window is done before the query's apply begins, and no
    // transaction stays open between user actions.
    EXPECT_FALSE(table.connection()->inTransaction());
    EXPECT_FALSE(query.connection()->inTransaction());
}

INSTANTIATE_TEST_SUITE_P(Drivers, Sharing, ::testing::Values(Driver::Sqlite, Driver::Postgres),
                         [](const auto& info) { return driverName(info.param); });

} // namespace
