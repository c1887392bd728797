// The data sets on every driver, from one table of drivers (a person file
// and the real test server): the demo person table opened as Table1 and as
// the live Query1 with UpdateSQL1's statements, read by key pages, changed
// directly and through the buffer of pending changes, and another connection
// that deletes or locks a row. Then what only a server has: a session the
// server ends in the middle of an apply and during its COMMIT, after which
// every change is either written once or still pending, never twice; the key
// sequence; a table without an integer key.

#include "DbTestSupport.h"
#include "PersonDatabase.h"
#include "PgTestUtil.h"
#include "postgres/PostgresConnection.h"

#include <chrono>
#include <functional>
#include <thread>

using namespace dbtest;
using db::TUpdateKind;

namespace {

// One driver of the table: the person database behind "Lab 2 v2" on it, and
// a second connection beside the program's, to look and to interfere.
class Persons : public OnEachDriver<PersonDatabase> {
protected:
    // One value of a query on the second connection ($1, $2 ... work on both).
    std::string value(const std::string& sql, const testutil::Params& params = {})
    {
        if (onServer())
            return server_->raw().value(sql, params);
        const Value v = testutil::queryValue(dbPath, sql, params);
        return v.isNull() ? "NULL" : v.type() == Value::Type::Integer ? std::to_string(v.asInteger()) : v.bytes();
    }
    void exec(const std::string& sql)
    {
        if (onServer())
            server_->raw().exec(sql);
        else
            testutil::execSql(dbPath, sql);
    }
    std::string famil(int64_t key)
    {
        const std::string n = value("SELECT count(*) FROM chelovek WHERE soc_nom = $1", {Value::integer(key)});
        return n == "0" ? std::string("(none)")
                        : value("SELECT famil FROM chelovek WHERE soc_nom = $1", {Value::integer(key)});
    }
    // A second connection that holds a write on row 2 until released.
    struct Holder {
        std::unique_ptr<pgtest::RawPg> pg;
        std::unique_ptr<testutil::RawDb> file;
        void exec(const std::string& sql) { pg ? pg->exec(sql) : file->exec(sql); }
    };
    Holder holdRow2()
    {
        Holder h;
        if (onServer())
            h.pg = std::make_unique<pgtest::RawPg>(server_->name());
        else
            h.file = std::make_unique<testutil::RawDb>(dbPath);
        h.exec(onServer() ? "BEGIN" : "BEGIN IMMEDIATE");
        h.exec("UPDATE chelovek SET zan = 'занят' WHERE soc_nom = 2");
        return h;
    }
};

TEST_P(Persons, TableOpensAndReadsByKey)
{
    db::TTable& t = makeTable();
    t.open();
    // Fields are found in any case; their names are the database's own.
    EXPECT_EQ(t.fieldByName("Famil").fieldName(), onServer() ? "famil" : "Famil");
    EXPECT_EQ(t.fieldByName("SOC_NOM").fieldName(), onServer() ? "soc_nom" : "Soc_nom");
    const auto famils = column(t);
    ASSERT_EQ(famils.size(), 12u);
    EXPECT_EQ(famils.front(), "Иванов");
    t.last();
    EXPECT_EQ(text(t, "Soc_nom"), "12");
    t.first();
    EXPECT_EQ(text(t, "Soc_nom"), "1");
    EXPECT_EQ(t.moveBy(5), 5);
    EXPECT_EQ(text(t, "Soc_nom"), "6");
}

TEST_P(Persons, TableSectionPostsEditsInsertsAndDeletesAtOnce)
{
    db::TTable& t = makeTable();
    t.open();
    t.edit();
    t.fieldByName("Imya").setAsString(u"Иоанн"_s);
    t.post();
    EXPECT_EQ(value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иоанн");
    t.insert();
    t.fieldByName("Famil").setAsString(u"Новиков"_s);
    t.post();
    EXPECT_EQ(text(t, "Soc_nom"), "13");
    EXPECT_EQ(famil(13), "Новиков");
    t.first();
    t.remove();
    EXPECT_EQ(famil(1), "(none)");
    EXPECT_TRUE(reported.texts.empty());
}

// The scroll bar's place comes from the key range that the data set keeps:
// its own writes move it, without a question to the table at each step.
TEST_P(Persons, TheScrollBarFollowsTheDataSetsOwnInsertsAndDeletes)
{
    db::TTable& t = makeTable();
    t.open();
    auto goTo = [&](const std::string& key) {
        t.first();
        while (text(t, "Soc_nom") != key && !t.eof())
            t.next();
        ASSERT_EQ(text(t, "Soc_nom"), key);
    };
    goTo("7");
    EXPECT_DOUBLE_EQ(t.positionFraction(), 6.0 / 11.0);
    t.insert();
    t.fieldByName("Soc_nom").setAsString(u"111"_s);
    t.fieldByName("Famil").setAsString(u"Новиков"_s);
    t.post();
    goTo("7");
    EXPECT_DOUBLE_EQ(t.positionFraction(), 6.0 / 110.0);
    goTo("111");
    t.remove();
    goTo("7");
    EXPECT_DOUBLE_EQ(t.positionFraction(), 6.0 / 11.0);
}

// What a step costs on a network, counted in the answers waited for: an
// open, a few; browsing steps with the scroll bar's place, one page for as
// many steps as a page reads ahead; an apply, its transaction's few
// commands and one pipeline, however many changes it has.
TEST_P(Persons, AStepAndAnApplyCostRoundTripsThatDoNotGrowWithTheChanges)
{
    if (!onServer())
        GTEST_SKIP() << "a file has no round trips";
    exec("INSERT INTO chelovek (famil) SELECT 'Шагов' FROM generate_series(1, 300)");
    // Opening: the session's settings came with the connection; the table's
    // description (with the check of the query's text), then the first page,
    // prepared with its read.
    db::TTable& t = makeTable();
    t.open();
    const auto conn = t.connection();
    EXPECT_LE(conn->roundTrips(), 2u);
    const uint64_t tableOpened = conn->roundTrips();
    db::TQuery& q = openProgramQuery();
    ASSERT_EQ(q.connection(), conn);
    EXPECT_LE(conn->roundTrips() - tableOpened, 2u);
    // The first step prepares its page's statement and reads; the scroll
    // bar's key range came with the first page.
    uint64_t before = conn->roundTrips();
    q.next();
    EXPECT_GT(q.positionFraction(), 0.0);
    EXPECT_LE(conn->roundTrips() - before, 2u);
    // Then most steps cost nothing, forwards and (once its statement is
    // prepared) backwards, and each lands on the row after (before) the last.
    const uint64_t steps = 200;
    const uint64_t pages = steps / engine::TableCursor::kReadAhead + 1;
    for (const int way : {1, -1}) {
        before = conn->roundTrips();
        for (uint64_t i = 0; i < steps; ++i) {
            const int64_t from = std::stoll(text(q, "Soc_nom"));
            ASSERT_EQ(q.moveBy(way), way);
            ASSERT_EQ(std::stoll(text(q, "Soc_nom")), from + way);
            q.positionFraction();
        }
        EXPECT_LE(conn->roundTrips() - before, pages + (way < 0 ? 1 : 0)) << "way " << way;
    }
    EXPECT_EQ(text(q, "Soc_nom"), "2");
    q.first();

    auto applyCost = [&](const std::function<void()>& makeChanges) {
        makeChanges();
        const uint64_t start = conn->roundTrips();
        q.applyUpdates();
        EXPECT_FALSE(q.updatesPending());
        return conn->roundTrips() - start;
    };
    const uint64_t modifies = applyCost([&] {
        q.first();
        for (int i = 0; i < 10; ++i) {
            q.edit();
            q.fieldByName("Zan").setAsString(u"в отпуске"_s);
            q.post();
            q.next();
        }
    });
    // The statement's preparation at its first apply; one pipeline (BEGIN,
    // where the alias refuses to overwrite another user's change (a
    // server's default) the changed rows read and held, the changes, the
    // transaction's id that a lost COMMIT is asked about); COMMIT. The
    // statement that reads and holds the rows is prepared at the first apply.
    const uint64_t checks = conn->changedRows() == engine::ChangedRows::Refuse ? 1 : 0;
    EXPECT_LE(modifies, 3u + checks);
    EXPECT_EQ(value("SELECT count(*) FROM chelovek WHERE zan = 'в отпуске'"), "10");
    const uint64_t inserts = applyCost([&] {
        for (int i = 0; i < 10; ++i)
            addRow(q, u"Конвейеров"_s);
    });
    // The same three; after them the new rows on screen are read again, a
    // page or two, their statement prepared at the first.
    EXPECT_LE(inserts, 6u);
    EXPECT_EQ(value("SELECT count(*) FROM chelovek WHERE famil = 'Конвейеров'"), "10");
    const uint64_t deletes = applyCost([&] {
        q.first();
        for (int i = 0; i < 10; ++i)
            q.remove();
    });
    EXPECT_LE(deletes, 3u);
    EXPECT_EQ(value("SELECT count(*) FROM chelovek"), "312");
}

// The rows a step read ahead never show what the table no longer holds: the
// data set's own post, delete and apply take them away, and so does another
// data set's write on the same connection; the buffer's changes lie over
// them as over rows just read, both ways.
TEST_P(Persons, RowsReadAheadShowTheDataSetsWritesAndItsPendingChanges)
{
    db::TTable& t = makeTable();
    t.open();
    // Each step back and forth here is answered from the rows the first
    // step read ahead, unless they went.
    const auto backAndForth = [](db::TDataSet& ds) {
        ASSERT_EQ(ds.moveBy(1), 1);
        ASSERT_EQ(ds.moveBy(-1), -1);
    };
    t.next();
    t.edit();
    t.fieldByName("Imya").setAsString(u"Пётр"_s);
    t.post();
    backAndForth(t);
    EXPECT_EQ(text(t, "Soc_nom") + " " + text(t, "Imya"), "2 Пётр");
    ASSERT_EQ(t.moveBy(2), 2);
    t.remove();
    ASSERT_EQ(t.moveBy(-2), -2);
    EXPECT_EQ(column(t, "Soc_nom"), (std::vector<std::string>{"1", "2", "3", "5", "6", "7", "8", "9", "10", "11", "12"}));

    db::TQuery& q = openProgramQuery();
    q.next();
    q.edit();
    q.fieldByName("Imya").setAsString(u"Павел"_s);
    q.post();
    backAndForth(q);
    EXPECT_EQ(text(q, "Imya"), "Павел");
    EXPECT_EQ(q.windowRow(q.activeIndex()).status, db::TUpdateStatus::usModified);
    q.applyUpdates();
    backAndForth(q);
    EXPECT_EQ(text(q, "Soc_nom") + " " + text(q, "Imya"), "2 Павел");
    EXPECT_EQ(q.windowRow(q.activeIndex()).status, db::TUpdateStatus::usUnmodified);

    // Table1 changes a row that Query1 holds ahead.
    t.first();
    ASSERT_EQ(t.moveBy(4), 4);
    ASSERT_EQ(text(t, "Soc_nom"), "6");
    t.edit();
    t.fieldByName("Famil").setAsString(u"Другов"_s);
    t.post();
    ASSERT_EQ(q.moveBy(3), 3);
    EXPECT_EQ(text(q, "Soc_nom") + " " + text(q, "Famil"), "6 Другов");

    // Pending deletes and new rows among the rows held ahead, walked both ways.
    q.first();
    ASSERT_EQ(q.moveBy(2), 2);
    q.remove();
    ASSERT_EQ(q.moveBy(3), 3);
    addRow(q, u"Вставкин"_s);
    q.next();
    q.remove();
    q.first();
    q.next();
    std::vector<std::string> down{text(q, "Famil")}, up;
    while (q.moveBy(1) == 1)
        down.push_back(text(q, "Famil"));
    up.push_back(text(q, "Famil"));
    while (q.moveBy(-1) == -1)
        up.push_back(text(q, "Famil"));
    up.pop_back();
    EXPECT_EQ(std::vector<std::string>(up.rbegin(), up.rend()), down);
    std::vector<std::string> expected = column(t);
    // Rows 8 and 3 deleted pending, the new row before row 9, from row 2 on.
    expected.erase(expected.begin() + 6);
    expected.erase(expected.begin() + 2);
    expected.insert(expected.begin() + 5, "Вставкин");
    expected.erase(expected.begin());
    EXPECT_EQ(down, expected);
}

TEST_P(Persons, QueryAppliesEveryKindOfChangeInOneTransaction)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    moveTo(q, "Петрова");
    q.remove();
    q.insert();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    q.fieldByName("Kod_predp").setAsString(u"106"_s);
    q.post();
    EXPECT_EQ(famil(2), "Петрова");
    q.applyUpdates();
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иоанн");
    EXPECT_EQ(famil(2), "(none)");
    EXPECT_EQ(value("SELECT famil || ' ' || kod_predp FROM chelovek WHERE soc_nom = 13"), "Орлов 106");
    moveTo(q, "Орлов");
    EXPECT_EQ(text(q, "Soc_nom"), "13");
}

TEST_P(Persons, RowDeletedByAnotherConnectionIsUpdateFailedAndTheRestStaysPending)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    change(q, "Петрова", "Imya", u"Маша"_s);
    change(q, "Смирнов", "Imya", u"Дима"_s);
    exec("DELETE FROM chelovek WHERE soc_nom = 2");
    EXPECT_TRUE(thrown<db::EAbort>([&] { q.applyUpdates(); }));
    EXPECT_EQ(reported.texts, std::vector<std::string>{"Update failed"});
    EXPECT_EQ(value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иоанн");
    EXPECT_EQ(value("SELECT imya FROM chelovek WHERE soc_nom = 5"), "Дмитрий");
    ASSERT_EQ(q.pending().size(), 2u);
    EXPECT_EQ(q.pending().inOrder()[0]->key, std::optional<int64_t>(2));
    EXPECT_EQ(q.pending().inOrder()[1]->key, std::optional<int64_t>(5));
}

TEST_P(Persons, RowLockedByAnotherConnectionIsLockedAndLandsOnceAfterwards)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    change(q, "Петрова", "Imya", u"Маша"_s);
    Holder other = holdRow2();
    const auto started = std::chrono::steady_clock::now();
    const std::string text = expectEngineError([&] { q.applyUpdates(); }, engine::ErrorKind::Locked);
    if (onServer()) {
        EXPECT_EQ(text, "The record is locked or was changed by another user (canceling statement due to lock "
                        "timeout); try again when it has finished");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иван");
    EXPECT_EQ(q.pending().size(), 2u);
    other.exec("COMMIT");
    if (onServer()) {
        // A server's alias refuses by default to overwrite the other
        // connection's committed change (changed_rows); the change before it lands.
        EXPECT_THROW(q.applyUpdates(), db::EAbort);
        EXPECT_EQ(reported.texts,
                  std::vector<std::string>{"The record was changed by another user since it was read (zan)"});
        EXPECT_EQ(value("SELECT imya || ' ' || zan FROM chelovek WHERE soc_nom = 2"), "Мария занят");
        EXPECT_EQ(value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иоанн");
        EXPECT_EQ(q.pending().size(), 1u);
        return;
    }
    q.applyUpdates();
    EXPECT_FALSE(q.updatesPending());
    // UpdateSQL1 writes every column of the row as this program last read it,
    // so on a file its values win over the other connection's change of
    // another column.
    EXPECT_EQ(value("SELECT imya || ' ' || zan FROM chelovek WHERE soc_nom = 2"), "Маша штатный");
    EXPECT_EQ(value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иоанн");
}

TEST_P(Persons, ARefusedPostKeepsTheRowInEditAndWritesNothing)
{
    db::TTable& t = makeTable();
    t.open();
    t.edit();
    t.fieldByName("Famil").setAsString(QString());
    expectEngineError([&] { t.post(); }, engine::ErrorKind::RequiredField);
    EXPECT_STREQ(stateName(t.state()), "edit");
    EXPECT_EQ(famil(1), "Иванов");
}

PERSONS_ON_EACH_DRIVER(Persons);

// ---- what only a server has -------------------------------------------------

class PgPersons : public PersonDatabase {
protected:
    std::string driver() const override { return "postgres"; }

    pgtest::RawPg& raw() { return server_->raw(); }
    // The person table as the server has it, in key order.
    Texts serverRows(const std::string& columns = "*") { return raw().queryText("SELECT " + columns + " FROM chelovek ORDER BY soc_nom"); }
    std::string serverFamil(int64_t key)
    {
        const auto rows = raw().queryText("SELECT famil FROM chelovek WHERE soc_nom = $1", {Value::integer(key)});
        return rows.empty() ? std::string("(none)") : rows[0][0];
    }
    int backendPid()
    {
        return std::stoi(raw().value("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
                                     "pg_backend_pid() AND backend_type = 'client backend' LIMIT 1"));
    }

    // Ends the engine's session from the server's side once a statement of
    // it has waited in pg_sleep for a while.
    std::thread terminateWhenSleeping()
    {
        const std::string db = server_->name();
        return std::thread([db] {
            pgtest::RawPg killer(db);
            for (int i = 0; i < 200; ++i) {
                const auto n = killer.value("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE "
                                            "datname = current_database() AND pid <> pg_backend_pid() AND "
                                            "wait_event = 'PgSleep'");
                if (n != "0")
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }

};

TEST_F(PgPersons, TableSectionPostsEditsAndInsertsStraightToTheServer)
{
    db::TTable& t = makeTable();
    t.open();
    t.edit();
    t.fieldByName("Imya").setAsString(u"Иоанн"_s);
    t.post();
    EXPECT_EQ(raw().value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иоанн");

    t.insert();
    t.fieldByName("Famil").setAsString(u"Новиков"_s);
    t.post();
    EXPECT_EQ(text(t, "Soc_nom"), "13");
    EXPECT_EQ(serverFamil(13), "Новиков");

    // A key typed above the sequence: the sequence moves past it, so the
    // query's InsertSQL, which lets the table number the row, does not collide.
    t.insert();
    t.fieldByName("Soc_nom").setAsString(u"14"_s);
    t.fieldByName("Famil").setAsString(u"Зайцев"_s);
    t.post();
    EXPECT_EQ(serverFamil(14), "Зайцев");
    db::TQuery& q = openProgramQuery();
    q.insert();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    q.post();
    q.applyUpdates();
    EXPECT_EQ(serverFamil(15), "Орлов");
    EXPECT_TRUE(reported.texts.empty()) << reported.texts.front();

    t.first();
    t.remove();
    EXPECT_EQ(serverFamil(1), "(none)");
}

TEST_F(PgPersons, SessionEndedInTheMiddleOfAnApplyWritesNothingAndTheNextApplyWritesEachChangeOnce)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    change(q, "Петрова", "Imya", u"Маша"_s);
    q.insert();
    q.fieldByName("Famil").setAsString(u"Орлов"_s);
    q.post();
    // The second change waits in the server long enough to be cut off.
    raw().exec("CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
               "IF NEW.imya = 'Маша' THEN PERFORM pg_sleep(30); END IF; RETURN NEW; END $$");
    raw().exec("CREATE TRIGGER slow BEFORE UPDATE ON chelovek FOR EACH ROW EXECUTE FUNCTION slow()");
    std::thread killer = terminateWhenSleeping();
    const std::string text = expectEngineError([&] { q.applyUpdates(); }, engine::ErrorKind::ConnectionLost);
    killer.join();
    EXPECT_EQ(text.rfind("The connection to the database server was lost (", 0), 0u) << text;
    EXPECT_EQ(q.pending().size(), 3u);
    EXPECT_EQ(raw().value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иван");
    EXPECT_EQ(raw().value("SELECT count(*) FROM chelovek"), "12");

    raw().exec("DROP TRIGGER slow ON chelovek");
    q.applyUpdates();
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(raw().value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иоанн");
    EXPECT_EQ(raw().value("SELECT imya FROM chelovek WHERE soc_nom = 2"), "Маша");
    EXPECT_EQ(raw().value("SELECT count(*) FROM chelovek WHERE famil = 'Орлов'"), "1");
}

// An insert statement that writes the key itself leaves the table's key
// sequence unused, so the server refuses to say what it gave last; that
// refusal must not end the apply's transaction, whether the changes run all
// at once or one by one after a failure.
TEST_F(PgPersons, NewRowsWhoseStatementWritesTheKeyLandWithTheChangesAroundThem)
{
    db::TQuery& q = openProgramQuery();
    q.updateObject()->setInsertSQL({u"INSERT INTO chelovek (soc_nom, famil) VALUES (:Soc_nom, :Famil)"_s});
    auto addKeyed = [&](const QString& key, const QString& famil) {
        q.insert();
        q.fieldByName("Soc_nom").setAsString(key);
        q.fieldByName("Famil").setAsString(famil);
        q.post();
    };
    addKeyed(u"100"_s, u"Сотов"_s);
    addKeyed(u"101"_s, u"Стопервов"_s);
    change(q, "Петрова", "Imya", u"Маша"_s);
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty()) << reported.texts.front();
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(serverFamil(100), "Сотов");
    EXPECT_EQ(serverFamil(101), "Стопервов");
    EXPECT_EQ(raw().value("SELECT imya FROM chelovek WHERE soc_nom = 2"), "Маша");

    // Once more, with a change after the new row that fails: the new row is
    // written, the failed change and the one after it stay pending.
    addKeyed(u"102"_s, u"Стовторов"_s);
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    change(q, "Сидоров", "Imya", u"Сидор"_s);
    raw().exec("DELETE FROM chelovek WHERE famil = 'Иванов'");
    EXPECT_THROW(q.applyUpdates(), db::EAbort);
    ASSERT_EQ(reported.texts.size(), 1u);
    EXPECT_EQ(reported.texts[0], "Update failed");
    EXPECT_EQ(serverFamil(102), "Стовторов");
    EXPECT_EQ(q.pending().size(), 2u);
    EXPECT_EQ(raw().value("SELECT imya FROM chelovek WHERE famil = 'Сидоров'"), "Алексей");
    EXPECT_EQ(raw().value("SELECT count(*) FROM chelovek"), "14");

    // A statement that returns the new key itself: the question asked with
    // it goes unanswered, and the changes after it still land.
    q.cancelUpdates();
    reported.texts.clear();
    q.updateObject()->setInsertSQL({u"INSERT INTO chelovek (famil) VALUES (:Famil) RETURNING soc_nom"_s});
    addRow(q, u"Возвратов"_s);
    addRow(q, u"Возвратова"_s);
    change(q, "Сидоров", "Imya", u"Сидор"_s);
    q.applyUpdates();
    EXPECT_TRUE(reported.texts.empty()) << reported.texts.front();
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(raw().value("SELECT count(*) FROM chelovek WHERE famil LIKE 'Возвратов%'"), "2");
    EXPECT_EQ(raw().value("SELECT imya FROM chelovek WHERE famil = 'Сидоров'"), "Сидор");
}

TEST_F(PgPersons, SessionEndedDuringTheCommitIsResolvedByTheServer)
{
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    // A deferred constraint trigger runs inside the COMMIT: cut off there,
    // the transaction never commits, and the server says so afterwards.
    raw().exec("CREATE FUNCTION slow_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
               "PERFORM pg_sleep(30); RETURN NULL; END $$");
    raw().exec("CREATE CONSTRAINT TRIGGER slow_commit AFTER UPDATE ON chelovek DEFERRABLE INITIALLY DEFERRED "
               "FOR EACH ROW EXECUTE FUNCTION slow_commit()");
    std::thread killer = terminateWhenSleeping();
    const std::string text = expectEngineError([&] { q.applyUpdates(); }, engine::ErrorKind::ConnectionLost);
    killer.join();
    EXPECT_EQ(text.rfind("The connection to the database server was lost during COMMIT (", 0), 0u) << text;
    EXPECT_NE(text.find("; the server did not write the changes"), std::string::npos) << text;
    EXPECT_EQ(q.pending().size(), 1u);
    EXPECT_EQ(raw().value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иван");

    raw().exec("DROP TRIGGER slow_commit ON chelovek");
    q.applyUpdates();
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(raw().value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иоанн");
}

TEST_F(PgPersons, ACommittedTransactionIsKnownAsCommittedAfterwards)
{
    auto conn = std::dynamic_pointer_cast<engine::PostgresConnection>(engine::Connection::forAlias("Lab 2 v2"));
    ASSERT_TRUE(conn);
    pgtest::RawPg other(server_->name());
    other.exec("BEGIN");
    other.exec("UPDATE chelovek SET zan = 'x' WHERE soc_nom = 3");
    const std::string xid = other.value("SELECT pg_current_xact_id()::text");
    EXPECT_EQ(conn->transactionStatus(xid), "in progress");
    other.exec("COMMIT");
    EXPECT_EQ(conn->transactionStatus(xid), "committed");
}

TEST_F(PgPersons, ServerRefusalsKeepTheRowInEditWithTheServersText)
{
    db::TTable& t = makeTable();
    t.open();
    t.edit();
    t.fieldByName("Famil").setAsString(QString::fromUtf8("a\xff"));
    t.fieldByName("Famil").setAsString(QString());
    const std::string text = expectEngineError([&] { t.post(); }, engine::ErrorKind::RequiredField);
    EXPECT_EQ(text.rfind("Field value required: null value in column \"famil\" of relation \"chelovek\" violates "
                         "not-null constraint",
                         0),
              0u)
        << text;
    EXPECT_STREQ(stateName(t.state()), "edit");
    EXPECT_EQ(serverFamil(1), "Иванов");
}

} // namespace

namespace {

TEST_F(PgPersons, TableWithoutAnIntegerKeyOpensReadOnlyAndSaysWhy)
{
    raw().exec("CREATE TABLE notes (code text PRIMARY KEY, note text)");
    raw().exec("INSERT INTO notes VALUES ('a', 'first'), ('b', 'second')");
    db::TTable& t = makeTable(u"Notes.DB"_s);
    t.open();
    EXPECT_EQ(column(t, "note"), (std::vector<std::string>{"first", "second"}));
    const std::string why = "Table1: Cannot modify a read-only dataset. The table notes has no key that finds its "
                            "rows: it needs a primary key of one integer column (smallint, integer or bigint)";
    expectDatabaseError([&] { t.edit(); }, why);
    expectDatabaseError([&] { t.insert(); }, why);
    expectDatabaseError([&] { t.remove(); }, why);
    EXPECT_STREQ(stateName(t.state()), "browse");
    EXPECT_EQ(raw().value("SELECT count(*) FROM notes"), "2");
}

} // namespace

namespace {

TEST_F(PgPersons, ACommitTheServerRefusesKeepsEveryChangePending)
{
    // A deferred check runs at COMMIT: every statement of the apply succeeds
    // and the COMMIT itself fails, so nothing is written.
    raw().exec("CREATE TABLE predp (kod bigint PRIMARY KEY)");
    raw().exec("INSERT INTO predp SELECT DISTINCT kod_predp FROM chelovek WHERE kod_predp IS NOT NULL");
    raw().exec("ALTER TABLE chelovek ADD FOREIGN KEY (kod_predp) REFERENCES predp DEFERRABLE INITIALLY DEFERRED");
    db::TQuery& q = openProgramQuery();
    change(q, "Иванов", "Imya", u"Иоанн"_s);
    change(q, "Петрова", "Kod_predp", u"999"_s);
    const std::string text = expectEngineError([&] { q.applyUpdates(); }, engine::ErrorKind::Constraint);
    EXPECT_EQ(text, "Constraint violated: insert or update on table \"chelovek\" violates foreign key constraint "
                    "\"chelovek_kod_predp_fkey\" (Key (kod_predp)=(999) is not present in table \"predp\".)\n"
                    "Nothing was written: the database rolled the whole apply back, and every change is still "
                    "pending.");
    EXPECT_EQ(q.pending().size(), 2u);
    EXPECT_EQ(raw().value("SELECT imya FROM chelovek WHERE soc_nom = 1"), "Иван");
    raw().exec("INSERT INTO predp VALUES (999)");
    q.applyUpdates();
    EXPECT_FALSE(q.updatesPending());
    EXPECT_EQ(raw().value("SELECT imya || ' ' || kod_predp FROM chelovek WHERE soc_nom = 2"), "Мария 999");
}

} // namespace
