#pragma once

// Helpers for the data access layer's tests: a person database behind the
// alias "Lab 2 v2", the program's data sets on it, a stand-in for a control
// linked through a data source, and the errors that apply shows at once.

#include "Connection.h"
#include "EDBEngineError.h"
#include "sqlite/SqliteConnection.h"
#include "EDatabaseError.h"
#include "TDataLink.h"
#include "TDataSource.h"
#include "TQuery.h"
#include "TTable.h"
#include "PersonDatabase.h"
#include "PgTestUtil.h"
#include "TUpdateSQL.h"
#include "TestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace dbtest {

using namespace Qt::Literals::StringLiterals;
using engine::Value;
using Texts = std::vector<std::vector<std::string>>;

// What a control linked to a data source does, without a screen: it shows
// `rows` rows (the data set's window), hears the data set's events, and may
// hold a typed value that it hands over when the data set asks.
class TestLink : public db::TDataLink {
public:
    explicit TestLink(db::TDataSource& source, int rows = 1)
    {
        setDataSource(&source);
        setBufferCount(rows);
    }

    // A value typed into the control but not yet given to the field.
    void type(const std::string& field, const QString& text) { held_ = {field, text}; }
    bool holdsText() const { return held_.has_value(); }

    void updateData() override
    {
        ++updateDataCalls;
        if (!held_)
            return;
        // Handed over once; when the field refuses it, the control keeps it.
        dataSource()->dataSet()->fieldByName(held_->first).setAsString(held_->second);
        held_.reset();
    }
    void editingChanged() override { events.push_back("editingChanged"); }
    void recordChanged(db::TField* field) override
    {
        events.push_back("recordChanged " + (field ? field->fieldName() : std::string("*")));
    }
    void activeChanged() override { events.push_back("activeChanged"); }

    std::vector<std::string> events;
    int updateDataCalls = 0;

private:
    std::optional<std::pair<std::string, QString>> held_;
};

// The errors that the data access layer shows at once (apply's failing
// change): their texts and, for engine errors, their kinds.
struct ReportedErrors {
    std::vector<std::string> texts;
    std::vector<std::optional<engine::ErrorKind>> kinds;
    std::vector<bool> isDatabaseError;
};

// Makes every statement of the engine's connection fail once a commit has
// ended, as a disk that fails right after a write would: what was committed
// stays in the file, and the reads that follow it fail with "interrupted".
// SQLite interrupts the statement from its progress handler; the commit is
// seen through the trace of the COMMIT statement, once it has finished.
class ReadsFailAfterCommit {
public:
    explicit ReadsFailAfterCommit(engine::Connection& conn)
        : db_(dynamic_cast<engine::SqliteConnection&>(conn).handle())
    {
        sqlite3_trace_v2(db_, SQLITE_TRACE_PROFILE, &ReadsFailAfterCommit::onFinished, this);
        sqlite3_progress_handler(db_, 1, &ReadsFailAfterCommit::onProgress, this);
    }
    ~ReadsFailAfterCommit() { stop(); }
    ReadsFailAfterCommit(const ReadsFailAfterCommit&) = delete;
    ReadsFailAfterCommit& operator=(const ReadsFailAfterCommit&) = delete;

    // From now on, every statement fails (without waiting for a commit).
    void failNow() { failing_ = true; }
    // Statements run again.
    void stop()
    {
        sqlite3_trace_v2(db_, 0, nullptr, nullptr);
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        failing_ = false;
    }
    bool failing() const { return failing_; }
    // Statements that were stopped.
    int interrupted = 0;

private:
    static int onFinished(unsigned, void* self, void* stmt, void*)
    {
        const char* sql = sqlite3_sql(static_cast<sqlite3_stmt*>(stmt));
        if (sql && std::string(sql) == "COMMIT")
            static_cast<ReadsFailAfterCommit*>(self)->failing_ = true;
        return 0;
    }
    static int onProgress(void* self)
    {
        auto* me = static_cast<ReadsFailAfterCommit*>(self);
        if (me->failing_)
            ++me->interrupted;
        return me->failing_ ? 1 : 0;
    }
    sqlite3* db_;
    bool failing_ = false;
};

// The statements of the program's update object, line by line.
inline QStringList modifyLines()
{
    return {u"update chelovek"_s,          u"set"_s,
            u"  Famil = :Famil,"_s,        u"  Otchest = :Otchest,"_s,
            u"  Kod_predp = :Kod_predp,"_s, u"  Dolgnost = :Dolgnost,"_s,
            u"  Kod_addresa = :Kod_addresa,"_s, u"  Zan = :Zan,"_s,
            u"  Imya = :Imya"_s,           u"where"_s,
            u"  Soc_nom = :OLD_Soc_nom"_s};
}
inline QStringList insertLines()
{
    return {u"insert into chelovek"_s, u"  (Famil, Otchest, Kod_predp, Dolgnost, Kod_addresa, Zan, Imya)"_s,
            u"values"_s, u"  (:Famil, :Otchest, :Kod_predp, :Dolgnost, :Kod_addresa, :Zan, :Imya)"_s};
}
inline QStringList deleteLines() { return {u"delete from chelovek"_s, u"where"_s, u"  Soc_nom = :OLD_Soc_nom"_s}; }

// A person database in a temporary folder behind the alias "Lab 2 v2" (with a
// short busy timeout, so that lock tests end quickly), and each test's data
// sets on it. Every test starts with no shared connection of an earlier one.
class PersonDatabase : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine::Connection::closeAll();
        const char* old = std::getenv("DBENGINE_CONFIG");
        oldConfig_ = old ? std::optional<std::string>(old) : std::nullopt;
        if (onServer()) {
            PERSONS_REQUIRE_PG_SERVER();
            // The same person table in a fresh database of the test server;
            // no file is made, and dbPath stays empty.
            server_ = std::make_unique<pgtest::TempDatabase>();
            configPath = server_->useAlias(dir, "Lab 2 v2", "busy_timeout = 200\n");
            admin::createPersonTableForAlias("Lab 2 v2");
            engine::Connection::closeAll();
            if (!withDemoRows())
                server_->raw().exec("TRUNCATE chelovek RESTART IDENTITY");
        } else {
            dbPath = testutil::makePersonDatabase(dir, withDemoRows());
            configPath = testutil::writeAliasConfig(dir, testutil::aliasSection("Lab 2 v2", dbPath) + "busy_timeout = 100\n");
        }
        reportErrorsHere();
    }

    // Every error the data sets report goes to `reported` instead of a box.
    void reportErrorsHere()
    {
        db::setErrorReporter([this](const std::exception& e) {
            reported.texts.push_back(e.what());
            const auto* engineError = dynamic_cast<const engine::EDBEngineError*>(&e);
            reported.kinds.push_back(engineError ? std::optional<engine::ErrorKind>(engineError->kind()) : std::nullopt);
            reported.isDatabaseError.push_back(dynamic_cast<const db::EDatabaseError*>(&e) != nullptr);
        });
    }

    void TearDown() override
    {
        links.clear();
        sources.clear();
        dataSets.clear();
        updates.clear();
        db::setErrorReporter({});
        engine::Connection::closeAll();
        server_.reset();
        if (oldConfig_)
            ::setenv("DBENGINE_CONFIG", oldConfig_->c_str(), 1);
        else
            ::unsetenv("DBENGINE_CONFIG");
    }

    virtual bool withDemoRows() const { return true; }
    // The driver the alias "Lab 2 v2" uses: "sqlite" (a person file) or
    // "postgres" (a database of the test server); see OnEachDriver.
    virtual std::string driver() const { return "sqlite"; }
    bool onServer() const { return driver() == "postgres"; }
    // True when SetUp skipped the test (no server): a derived SetUp stops there.
    static bool skipped() { return ::testing::Test::IsSkipped(); }

    // Table1: the person table opened as a table, not yet open.
    db::TTable& makeTable(const QString& tableName = u"Chelovek.DB"_s)
    {
        auto t = std::make_unique<db::TTable>();
        t->setObjectName(u"Table1"_s);
        t->setDatabaseName(u"Lab 2 v2"_s);
        t->setTableName(tableName);
        db::TTable& ref = *t;
        dataSets.push_back(std::move(t));
        return ref;
    }

    // Query1: a query with cached updates, live when it can be, not yet open.
    db::TQuery& makeQuery(const QString& sql = u"Select * FROM Chelovek"_s, bool cached = true)
    {
        auto q = std::make_unique<db::TQuery>();
        q->setObjectName(u"Query1"_s);
        q->setDatabaseName(u"Lab 2 v2"_s);
        q->setSql(QStringList{sql});
        q->setRequestLive(true);
        q->setCachedUpdates(cached);
        db::TQuery& ref = *q;
        dataSets.push_back(std::move(q));
        return ref;
    }

    // UpdateSQL1 with the given statements (the program's own by default),
    // made the query's update object.
    db::TUpdateSQL& makeUpdateSql(db::TQuery& query, const QStringList& modify = modifyLines(),
                                  const QStringList& insert = insertLines(), const QStringList& remove = deleteLines())
    {
        auto u = std::make_unique<db::TUpdateSQL>();
        u->setObjectName(u"UpdateSQL1"_s);
        u->setModifySQL(modify);
        u->setInsertSQL(insert);
        u->setDeleteSQL(remove);
        query.setUpdateObject(u.get());
        db::TUpdateSQL& ref = *u;
        updates.push_back(std::move(u));
        return ref;
    }

    // A control showing `rows` rows of the data set.
    TestLink& link(db::TDataSet& ds, int rows = 1)
    {
        auto s = std::make_unique<db::TDataSource>();
        s->setDataSet(&ds);
        auto l = std::make_unique<TestLink>(*s, rows);
        TestLink& ref = *l;
        sources.push_back(std::move(s));
        links.push_back(std::move(l));
        return ref;
    }

    // The current row's value of a field as the user sees it ("" for null).
    static std::string text(const db::TDataSet& ds, const std::string& field)
    {
        return ds.fieldByName(field).asString().toStdString();
    }
    static std::string famil(const db::TDataSet& ds) { return text(ds, "Famil"); }

    // Query1 with UpdateSQL1 holding the program's three statements, open.
    db::TQuery& openProgramQuery(const QString& alias = u"Lab 2 v2"_s)
    {
        db::TQuery& q = makeQuery();
        q.setDatabaseName(alias);
        makeUpdateSql(q);
        q.open();
        return q;
    }
    // Makes the row with this surname current.
    static void moveTo(db::TDataSet& ds, const std::string& surname)
    {
        ds.first();
        while (famil(ds) != surname)
            ASSERT_EQ(ds.moveBy(1), 1) << surname << " not found";
    }
    // Changes one field of the row with this surname and posts it.
    static void change(db::TDataSet& ds, const std::string& surname, const std::string& field, const QString& value)
    {
        moveTo(ds, surname);
        ds.edit();
        ds.fieldByName(field).setAsString(value);
        ds.post();
    }
    // Starts a new row with this surname before the current one and posts it.
    static void addRow(db::TDataSet& ds, const QString& surname)
    {
        ds.insert();
        ds.fieldByName("Famil").setAsString(surname);
        ds.post();
    }

    // Every row's value of a field, from the first row to the last, walking
    // the data set as a user would; the data set is left on its last row.
    static std::vector<std::string> column(db::TDataSet& ds, const std::string& field = "Famil")
    {
        std::vector<std::string> out;
        ds.first();
        if (ds.isEmpty())
            return out;
        do
            out.push_back(text(ds, field));
        while (ds.moveBy(1) == 1);
        return out;
    }

    // How many rows the data set shows, counted by walking it; it is left on its last row.
    static size_t rowCount(db::TDataSet& ds)
    {
        ds.first();
        if (ds.isEmpty())
            return 0;
        size_t n = 1;
        while (ds.moveBy(1) == 1)
            ++n;
        return n;
    }

    // What the database holds, seen beside the program through a second
    // connection of the driver's own client (a raw SQLite connection to the
    // file, or libpq to the server). Parameters are written $1, $2 ..., which
    // both understand; unquoted names are found in any case on both.
    Texts dbRows(const std::string& sql, const testutil::Params& params = {}) const
    {
        if (onServer())
            return server_->raw().queryText(sql, params);
        return testutil::queryText(dbPath, sql, params);
    }
    std::string dbValue(const std::string& sql, const testutil::Params& params = {}) const
    {
        const Texts rows = dbRows(sql, params);
        EXPECT_EQ(rows.size(), 1u) << sql;
        return rows.empty() || rows[0].empty() ? std::string("(none)") : rows[0][0];
    }
    // A change made by another program, on its own connection.
    void dbExec(const std::string& sql, const testutil::Params& params = {})
    {
        if (onServer())
            server_->raw().exec(sql, params);
        else
            testutil::execSql(dbPath, sql, params);
    }
    // Several statements separated by ';' (no parameters).
    void dbScript(const std::string& sql)
    {
        if (onServer())
            server_->raw().execScript(sql);
        else
            testutil::execScript(dbPath, sql);
    }
    // A connection of another program kept open (to hold a lock): exec runs
    // a statement on it; begin() starts a writing transaction on either driver.
    struct SecondConnection {
        std::unique_ptr<pgtest::RawPg> pg;
        std::unique_ptr<testutil::RawDb> file;
        void exec(const std::string& sql) { pg ? pg->exec(sql) : file->exec(sql); }
        void begin() { exec(pg ? "BEGIN" : "BEGIN IMMEDIATE"); }
    };
    SecondConnection secondConnection() const
    {
        SecondConnection o;
        if (onServer())
            o.pg = std::make_unique<pgtest::RawPg>(server_->name());
        else
            o.file = std::make_unique<testutil::RawDb>(dbPath);
        return o;
    }

    // The person table as the database has it, row by row in key order.
    Texts fileRows(const std::string& columns = "*") const
    {
        return dbRows("SELECT " + columns + " FROM Chelovek ORDER BY Soc_nom");
    }
    // One person's surname in the database, or "(none)" when there is no such row.
    std::string fileFamil(int64_t key) const
    {
        const auto rows = dbRows("SELECT Famil FROM Chelovek WHERE Soc_nom = $1", {Value::integer(key)});
        return rows.empty() ? std::string("(none)") : rows[0][0];
    }
    // Every surname in the database in key order.
    std::vector<std::string> fileFamils() const
    {
        std::vector<std::string> out;
        for (const auto& r : fileRows("Famil"))
            out.push_back(r[0]);
        return out;
    }
    int64_t fileCount() const { return std::stoll(dbValue("SELECT count(*) FROM Chelovek")); }
    // A column name as the database reports it: the server folds unquoted
    // names to lower case.
    std::string named(const std::string& name) const
    {
        if (!onServer())
            return name;
        std::string out = name;
        for (char& c : out)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return out;
    }

    testutil::TempDir dir;
    std::string dbPath;
    std::string configPath;
    ReportedErrors reported;
    std::vector<std::unique_ptr<db::TDataSet>> dataSets;
    std::vector<std::unique_ptr<db::TUpdateSQL>> updates;
    std::vector<std::unique_ptr<db::TDataSource>> sources;
    std::vector<std::unique_ptr<TestLink>> links;

    std::unique_ptr<pgtest::TempDatabase> server_;

private:
    std::optional<std::string> oldConfig_;
};

// The same with an empty person table.
class EmptyPersonDatabase : public PersonDatabase {
protected:
    bool withDemoRows() const override { return false; }
};

// A fixture of the person database run once per driver of kDrivers: every
// case of a TEST_P on it runs on a person file and on the test server.
// Fixtures that have a table of cases of their own take a tuple of the
// driver and their case (OnEachDriverWith).
template<class Base>
class OnEachDriver : public Base, public ::testing::WithParamInterface<std::string> {
protected:
    std::string driver() const override { return this->GetParam(); }
};
template<class Base, class Case>
class OnEachDriverWith : public Base, public ::testing::WithParamInterface<std::tuple<std::string, Case>> {
protected:
    std::string driver() const override { return std::get<0>(this->GetParam()); }
    const Case& theCase() const { return std::get<1>(this->GetParam()); }
};

// The table of drivers, and test names that end in the driver's name.
inline const std::vector<std::string> kDrivers{"sqlite", "postgres"};
inline std::string driverName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }
#define PERSONS_ON_EACH_DRIVER(Fixture)                                                                     \
    INSTANTIATE_TEST_SUITE_P(Drivers, Fixture, ::testing::ValuesIn(dbtest::kDrivers), dbtest::driverName)

using testutil::thrown;

// Checks that `f` throws an error of the data access layer with exactly `text`.
template<class F>
void expectDatabaseError(F&& f, const std::string& text)
{
    if (const auto e = thrown<db::EDatabaseError>(std::forward<F>(f))) {
        EXPECT_EQ(std::string(e->what()), text);
    }
}

// Checks that `f` throws an engine error of `kind`; returns its text ("" when none).
template<class F>
std::string expectEngineError(F&& f, engine::ErrorKind kind)
{
    const auto e = thrown<engine::EDBEngineError>(std::forward<F>(f));
    if (!e)
        return {};
    EXPECT_STREQ(engine::errorKindName(e->kind()), engine::errorKindName(kind)) << e->what();
    return e->what();
}

// The three kinds of data set that most behaviour is checked on: Table1, a
// live query that writes at once, and a query with cached updates.
enum class DataSetKind { Table, LiveQuery, CachedQuery };

inline const char* kindName(DataSetKind k)
{
    switch (k) {
    case DataSetKind::Table: return "Table";
    case DataSetKind::LiveQuery: return "LiveQuery";
    case DataSetKind::CachedQuery: return "CachedQuery";
    }
    return "";
}

inline const char* stateName(db::TDataSetState s)
{
    switch (s) {
    case db::TDataSetState::dsInactive: return "closed";
    case db::TDataSetState::dsBrowse: return "browse";
    case db::TDataSetState::dsEdit: return "edit";
    case db::TDataSetState::dsInsert: return "insert";
    }
    return "?";
}

} // namespace dbtest
