// Cursors: which queries can be changed in place, paging a table by its keys
// when the keys have gaps, paging any other result by position, and that no
// read leaves a statement open between two calls.

#include "Cursor.h"

#include "LiveSelect.h"
#include "postgres/PostgresDialect.h"
#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteDialect.h"

#include "EngineTestSupport.h"
#include "PgTestUtil.h"

#include <functional>
#include <limits>
#include <sqlite3.h>

using engine::Connection;
using engine::Value;
using enginetest::ScopedEnv;
using testutil::TempDir;

namespace {

// ---- live queries --------------------------------------------------------------

struct LiveCase {
    const char* name;
    std::string sql;
    // The list as the parser gives it back, not as it was typed: named columns come out quoted, so
    // "Famil, Imya" becomes "\"Famil\", \"Imya\"", while a star stays a star.
    std::string selectList;
    // Without the quotes it may have had in the statement, in the spelling used there.
    std::string table;
    // The text after the word WHERE, or an empty string when the query has no condition.
    std::string where;
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class LiveSelect : public ::testing::TestWithParam<LiveCase> {};

// The words that end a condition in each dialect.
const std::vector<const std::vector<std::string_view>*> kDialects{&engine::sqliteNotLiveClauses(),
                                                                  &engine::postgresNotLiveClauses()};

TEST_P(LiveSelect, OneTableAndItsOwnColumnsIsLive)
{
    const LiveCase& c = GetParam();
    // Each query has to be live under both lists of words, so a word added to one dialect's list
    // cannot quietly make the program's plain queries read-only there.
    for (const auto* clauses : kDialects) {
        const auto live = engine::parseLiveSelect(c.sql, *clauses);
        ASSERT_TRUE(live) << c.sql;
        EXPECT_EQ(live->selectList, c.selectList);
        EXPECT_EQ(live->table, c.table);
        // Blanks around the condition do not matter; its own text does.
        std::string where = live->where;
        where.erase(0, where.find_first_not_of(' '));
        // Only blanks in front were removed above; for an empty condition find_first_not_of gives
        // npos and erase leaves it empty. What follows the condition is up to the parser: "Famil =
        // 'order by' ;" must come back without the blank and the semicolon.
        EXPECT_EQ(where, c.where);
    }
}

// Words that would end a condition count only outside of strings and parentheses. In
// "substring(Famil FROM 1 FOR 2) = 'offset for'" FROM and FOR stand in parentheses and the other
// two in a string, so the whole text is still one condition. A comment at the end is dropped.
INSTANTIATE_TEST_SUITE_P(
    Queries, LiveSelect,
    ::testing::Values(
        LiveCase{"ProgramsQuery", "Select * FROM Chelovek", "*", "Chelovek", ""},
        LiveCase{"LowerCaseWithSemicolon", "select * from chelovek;", "*", "chelovek", ""},
        LiveCase{"OnSeveralLines", "Select *\n  FROM Chelovek\n", "*", "Chelovek", ""},
        LiveCase{"QuotedTableName", "SELECT * FROM \"Chelovek\"", "*", "Chelovek", ""},
        LiveCase{"ColumnList", "SELECT Famil, Imya FROM Chelovek", "\"Famil\", \"Imya\"", "Chelovek", ""},
        LiveCase{"QuotedColumn", "SELECT \"Famil\" FROM Chelovek", "\"Famil\"", "Chelovek", ""},
        LiveCase{"Where", "SELECT * FROM Chelovek WHERE Kod_predp = 101", "*", "Chelovek", "Kod_predp = 101"},
        LiveCase{"WhereKeepsItsSpellingAndStrings", "SELECT * FROM Chelovek where Famil = 'order by' ;", "*",
                 "Chelovek", "Famil = 'order by'"},
        LiveCase{"WhereWithParentheses", "SELECT * FROM Chelovek WHERE (Kod_predp IN (101, 102))", "*", "Chelovek",
                 "(Kod_predp IN (101, 102))"},
        LiveCase{"TrailingComment", "Select * FROM Chelovek -- all persons", "*", "Chelovek", ""},
        LiveCase{"ClauseWordsInsideParenthesesOrStrings",
                 "SELECT * FROM Chelovek WHERE substring(Famil FROM 1 FOR 2) = 'offset for'", "*", "Chelovek",
                 "substring(Famil FROM 1 FOR 2) = 'offset for'"}),
    [](const auto& info) { return std::string(info.param.name); });

struct NotLiveCase {
    const char* name;
    std::string sql;
};

void PrintTo(const NotLiveCase& c, std::ostream* os) { *os << c.name; }

class NotLiveSelect : public ::testing::TestWithParam<NotLiveCase> {};

TEST_P(NotLiveSelect, AnythingElseIsNotLive)
{
    // The statement is added to the message because the loop runs it once per dialect and the
    // test's name tells only the case.
    for (const auto* clauses : kDialects)
        EXPECT_FALSE(engine::parseLiveSelect(GetParam().sql, *clauses)) << GetParam().sql;
}

// The server's clauses after a condition that SQLite's dialect has not got.
class NotLiveOnTheServer : public ::testing::TestWithParam<NotLiveCase> {};

TEST_P(NotLiveOnTheServer, ClausesOfItsDialectAfterTheConditionAreNotLive)
{
    // Asked with the server's list alone, since these clauses are in question for that dialect
    // only. Taken as live, the first case would have "soc_nom > 2 OFFSET 3" as its condition,
    // which is no condition.
    EXPECT_FALSE(engine::parseLiveSelect(GetParam().sql, engine::postgresNotLiveClauses()))
        << GetParam().sql;
}

INSTANTIATE_TEST_SUITE_P(
    Queries, NotLiveOnTheServer,
    ::testing::Values(NotLiveCase{"Offset", "SELECT * FROM chelovek WHERE soc_nom > 2 OFFSET 3"},
                      NotLiveCase{"Fetch", "SELECT * FROM chelovek WHERE soc_nom > 2 FETCH FIRST 4 ROWS ONLY"},
                      NotLiveCase{"ForUpdate", "SELECT * FROM chelovek WHERE soc_nom > 2 FOR UPDATE"},
                      NotLiveCase{"ForShareInLowerCase", "select * from chelovek where soc_nom > 2 for share"}),
    [](const auto& info) { return std::string(info.param.name); });

// Most cases give rows that are not simply rows of one table: joins, groups, unions, expressions,
// subqueries. Others do name one table but limit or order its rows, which paging by key could not
// keep. Forms the parser does not take apart, such as a schema before the table or rowid beside
// the star, are refused as well, and so is any text after the semicolon that starts a second
// statement.
INSTANTIATE_TEST_SUITE_P(
    Queries, NotLiveSelect,
    ::testing::Values(
        NotLiveCase{"Join", "SELECT * FROM Chelovek a JOIN Chelovek b ON b.Soc_nom = a.Soc_nom"},
        NotLiveCase{"CommaJoin", "SELECT * FROM Chelovek, Other"},
        NotLiveCase{"Aggregate", "SELECT count(*) FROM Chelovek"},
        NotLiveCase{"Expression", "SELECT Famil || Imya FROM Chelovek"},
        NotLiveCase{"ColumnAlias", "SELECT Famil AS f FROM Chelovek"},
        NotLiveCase{"Distinct", "SELECT DISTINCT Famil FROM Chelovek"},
        NotLiveCase{"GroupBy", "SELECT * FROM Chelovek GROUP BY Kod_predp"},
        NotLiveCase{"OrderBy", "SELECT * FROM Chelovek ORDER BY Famil"},
        NotLiveCase{"WhereThenOrderBy", "SELECT * FROM Chelovek WHERE Kod_predp = 101 ORDER BY Famil"},
        NotLiveCase{"Limit", "SELECT * FROM Chelovek WHERE Zan = 'x' LIMIT 3"},
        NotLiveCase{"Union", "SELECT * FROM Chelovek WHERE Soc_nom = 1 UNION SELECT * FROM Chelovek"},
        NotLiveCase{"SubqueryInFrom", "SELECT * FROM (SELECT * FROM Chelovek)"},
        NotLiveCase{"SubqueryInSelectList", "SELECT (SELECT 1) FROM Chelovek"},
        NotLiveCase{"CommonTableExpression", "WITH c AS (SELECT * FROM Chelovek) SELECT * FROM c"},
        NotLiveCase{"SchemaQualifiedTable", "SELECT * FROM main.Chelovek"},
        NotLiveCase{"RowidBesideStar", "SELECT rowid, * FROM Chelovek"},
        NotLiveCase{"EmptyWhere", "SELECT * FROM Chelovek WHERE"},
        NotLiveCase{"SecondStatement", "SELECT * FROM Chelovek; DELETE FROM Chelovek"},
        NotLiveCase{"SecondStatementAfterWhere", "SELECT * FROM Chelovek WHERE Soc_nom = 1; DELETE FROM Chelovek"},
        NotLiveCase{"NotASelect", "DELETE FROM Chelovek"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- writes that can return their row ------------------------------------------

struct WriteCase {
    const char* name;
    std::string sql;
    // What the caller takes the statement to be. A statement that begins otherwise, such as
    // "select add_person(?)" asked about as an insert, gives no result.
    engine::WriteVerb verb;
    std::optional<std::string> table;  // none: not a plain write of one table
    // True when the statement has a RETURNING clause of its own, so that none may be added to it.
    bool returnsRows = false;
    // None does not mean that nothing is set: inserts have none, and neither has an update such as
    // "set (famil, imya) = ($1, $2)", whose columns are not listed one by one.
    std::optional<std::vector<std::string>> setColumns = std::nullopt;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class PlainWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(PlainWrite, NamesItsTableAndWhatItSets)
{
    const WriteCase& c = GetParam();
    const auto w = engine::parsePlainWrite(c.sql, c.verb);
    // Compares only whether there is a result. For a refused statement the test ends just below,
    // because there is nothing to look into.
    ASSERT_EQ(w.has_value(), c.table.has_value()) << c.sql;
    if (!w)
        return;
    EXPECT_EQ(w->table, *c.table);
    EXPECT_EQ(w->returnsRows, c.returnsRows);
    EXPECT_EQ(w->setColumns, c.setColumns);
}

using V = engine::WriteVerb;
using Names = std::vector<std::string>;

// The update with a subquery shows why parentheses have to be followed: the FROM and WHERE that
// end a SET list count only outside of them, and "famil" after the subquery is still found as the
// second column. An update with a FROM of its own names another table and is no plain write. Names
// come back without quotes but in their own spelling.
INSTANTIATE_TEST_SUITE_P(
    Statements, PlainWrite,
    ::testing::Values(
        WriteCase{"ProgramsInsert", "insert into chelovek\n  (Famil, Imya)\nvalues\n  (?, ?)", V::Insert, "chelovek"},
        WriteCase{"InsertWithConflictClauseAndQuotes", "INSERT OR REPLACE INTO \"Chelovek\" VALUES (1);", V::Insert,
                  "Chelovek"},
        WriteCase{"InsertReturningItsOwn", "insert into chelovek (famil) values ($1) returning soc_nom", V::Insert,
                  "chelovek", true},
        WriteCase{"InsertIntoASchemasTable", "insert into main.chelovek values (1)", V::Insert, std::nullopt},
        WriteCase{"InsertAfterACommonTableExpression", "with x as (select 1) insert into chelovek select * from x",
                  V::Insert, std::nullopt},
        WriteCase{"FunctionCallIsNoInsert", "select add_person(?)", V::Insert, std::nullopt},
        WriteCase{"SecondStatement", "insert into chelovek values (1); delete from chelovek", V::Insert, std::nullopt},
        WriteCase{"ProgramsUpdate",
                  "update chelovek\nset\n  Famil = ?,\n  Imya = ?\nwhere\n  Soc_nom = ?", V::Update, "chelovek",
                  false, Names{"Famil", "Imya"}},
        WriteCase{"UpdateSettingTheKeyWithASubquery",
                  "UPDATE chelovek SET \"Soc_nom\" = (SELECT max(soc_nom) + 1 FROM chelovek), famil = 'x' WHERE "
                  "soc_nom = 1",
                  V::Update, "chelovek", false, Names{"Soc_nom", "famil"}},
        WriteCase{"UpdateOfAColumnList", "update chelovek set (famil, imya) = ($1, $2) where soc_nom = $3", V::Update,
                  "chelovek", false, std::nullopt},
        WriteCase{"UpdateJoinedToAnotherTable", "update chelovek set famil = o.f from other o where o.k = soc_nom",
                  V::Update, std::nullopt},
        WriteCase{"UpdateOnly", "update only chelovek set famil = 'x'", V::Update, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- cursors on a database -----------------------------------------------------

class CursorOnDatabase : public enginetest::FreshConnections {
protected:
    // The driver the cursor's database is on; the cases of a table of
    // drivers say which, the others run on a file.
    virtual std::string driver() const { return "sqlite"; }
    // Decides between the two set-ups, and in some tests between the spellings expected, since the
    // server folds unquoted names.
    bool onServer() const { return driver() == "postgres"; }

    void SetUp() override
    {
        FreshConnections::SetUp();
        // Cleared before useAlias puts this test's own alias in place, so a configuration from
        // outside cannot be read by mistake.
        env.set("DBENGINE_CONFIG", std::nullopt);
        // The keys are 2, 3, 7, 8, 20 and 100, and the expected pages of the tests below are
        // worked out from them. The statements use only SQL that both databases understand, so one
        // list serves both branches.
        const std::vector<std::string> gaps = {
            "CREATE TABLE Gaps (id INTEGER PRIMARY KEY, v TEXT)",
            "INSERT INTO Gaps VALUES (2, 'b'), (3, 'c'), (7, 'g'), (8, 'h'), (20, 't'), (100, 'z')",
            "CREATE TABLE Empty (id INTEGER PRIMARY KEY, v TEXT)"};
        if (onServer()) {
            // Comes before the temporary database, which needs a server to be created on.
            PERSONS_REQUIRE_PG_SERVER();
            server = std::make_unique<pgtest::TempDatabase>();
            for (const auto& sql : gaps)
                server->raw().exec(sql);
            server->useAlias(dir);
        } else {
            dbPath = testutil::makePersonDatabase(dir);
            for (const auto& sql : gaps)
                testutil::execSql(dbPath, sql);
            testutil::useAlias(dir, dbPath);
        }
        // Comes last, when the alias is written and the tables exist. Tests that change the data
        // behind the engine's back use dbPath instead of this connection.
        conn = Connection::forAlias("Lab 2 v2");
    }
    void TearDown() override
    {
        // The order matters on the server: PostgreSQL refuses to drop a database that still has
        // sessions, so this connection and those of the base fixture are let go before the
        // temporary database is.
        conn.reset();
        FreshConnections::TearDown();
        server.reset();
    }

    // Keeps the order of the rows, so a comparison with the result checks the direction of a page
    // as well as its contents.
    static std::vector<int64_t> keys(const std::vector<engine::KeyedRow>& rows)
    {
        std::vector<int64_t> k;
        for (const auto& r : rows)
            k.push_back(r.key);
        return k;
    }

    // No statement of the engine's connection is in the middle of a read.
    void expectNoActiveStatement()
    {
        // Gives null for a connection to the server, where there are no SQLite statements to walk
        // through; only the check for an open transaction is left then.
        if (auto file = std::dynamic_pointer_cast<engine::SqliteConnection>(conn)) {
            sqlite3* db = file->handle();
            // Starting from null, sqlite3_next_stmt visits the prepared statements of the
            // connection one after another. A busy one has been stepped but neither run to its end
            // nor reset, and it keeps its read transaction open.
            for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s))
                EXPECT_FALSE(sqlite3_stmt_busy(s)) << "still active: " << sqlite3_sql(s);
        }
        EXPECT_FALSE(conn->inTransaction());
    }

    TempDir dir;
    ScopedEnv env;
    // Set only when the database is a file; it stays empty on the server, so tests that use it run
    // on SQLite alone.
    std::string dbPath;
    std::unique_ptr<pgtest::TempDatabase> server;
    // Declared last and therefore destroyed first, before the server database and the folder it
    // depends on.
    std::shared_ptr<Connection> conn;
};

// The same, once per driver of the table of drivers.
class CursorOnEachDriver : public CursorOnDatabase, public ::testing::WithParamInterface<std::string> {
protected:
    std::string driver() const override { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Drivers, CursorOnEachDriver, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

using engine::KeyPos;

struct PageCase {
    const char* name;
    // Picks the call: after when true, before when false.
    bool forwards;
    // A place among the keys rather than a row: the start, the end, or a key that need not exist
    // in the table.
    KeyPos from;
    int n;
    // Whether the row whose key equals the place belongs to the page. It makes no difference when
    // there is no such row.
    bool inclusive;
    // In the order the rows are read, so keys fall when the page goes backwards.
    std::vector<int64_t> expected;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

// Takes pairs of driver and page. It derives from CursorOnDatabase directly because
// CursorOnEachDriver already has a parameter of another type.
class TableCursorPaging : public CursorOnDatabase,
                          public ::testing::WithParamInterface<std::tuple<std::string, PageCase>> {
protected:
    std::string driver() const override { return std::get<0>(GetParam()); }
};

// Each page read now, as a step that finds no rows kept, and as a step
// answered from the rows an earlier step kept (the whole small table).
TEST_P(TableCursorPaging, PagesFollowTheKeysAcrossGaps)
{
    const PageCase& c = std::get<1>(GetParam());
    using engine::Read;
    for (const char* how : {"now", "step", "step answered from the rows kept"}) {
        SCOPED_TRACE(how);
        // A new cursor for each way, so no rows kept by the way before can answer for this one.
        engine::TableCursor cursor(conn, conn->tableInfo("Gaps"));
        const Read read = how == std::string("now") ? Read::Now : Read::Step;
        if (how == std::string("step answered from the rows kept")) {
            // A step of one row from the near end, key 2 or 100. It reads further than the one row
            // asked for, so the page below is answered from what it kept.
            ASSERT_EQ(keys(c.forwards ? cursor.after(KeyPos::start(), 1, false, Read::Step)
                                      : cursor.before(KeyPos::end(), 1, false, Read::Step)),
                      (std::vector<int64_t>{c.forwards ? 2 : 100}));
        }
        const auto rows =
            c.forwards ? cursor.after(c.from, c.n, c.inclusive, read) : cursor.before(c.from, c.n, c.inclusive, read);
        EXPECT_EQ(keys(rows), c.expected);
        for (const auto& r : rows) {
            // Rows carry the table's columns only; the key is held beside them. Here the first
            // column is the key as well, which allows the check that both belong to the same row.
            ASSERT_EQ(r.values.size(), 2u);
            EXPECT_EQ(r.values[0], Value::integer(r.key));
        }
        expectNoActiveStatement();
    }
}

// A place in a gap works like a key: after 10 come 20 and 100, though five rows were asked for,
// and before 50 come 20, 8 and 7. A page that runs out is short, not an error, and going forwards
// from the end, backwards from the start or asking for no rows gives an empty page.
INSTANTIATE_TEST_SUITE_P(
    Pages, TableCursorPaging,
    ::testing::Combine(
        ::testing::Values("sqlite", "postgres"),
        ::testing::Values(PageCase{"FirstPage", true, KeyPos::start(), 3, false, {2, 3, 7}},
                      PageCase{"AfterAKeyThatExists", true, KeyPos::at(3), 2, false, {7, 8}},
                      PageCase{"FromAKeyThatExists", true, KeyPos::at(3), 2, true, {3, 7}},
                      PageCase{"AfterAKeyInAGap", true, KeyPos::at(10), 5, false, {20, 100}},
                      PageCase{"FromAKeyInAGap", true, KeyPos::at(10), 1, true, {20}},
                      PageCase{"AfterTheLastKey", true, KeyPos::at(100), 3, false, {}},
                      PageCase{"ShortLastPage", true, KeyPos::at(8), 10, false, {20, 100}},
                      PageCase{"AfterTheEnd", true, KeyPos::end(), 3, false, {}},
                      PageCase{"LastPage", false, KeyPos::end(), 2, false, {100, 20}},
                      PageCase{"BeforeAKeyThatExists", false, KeyPos::at(8), 2, false, {7, 3}},
                      PageCase{"UpToAKeyThatExists", false, KeyPos::at(8), 2, true, {8, 7}},
                      PageCase{"BeforeAKeyInAGap", false, KeyPos::at(50), 3, false, {20, 8, 7}},
                      PageCase{"BeforeTheFirstKey", false, KeyPos::at(2), 3, false, {}},
                      PageCase{"ShortFirstPage", false, KeyPos::at(7), 10, false, {3, 2}},
                      PageCase{"BeforeTheStart", false, KeyPos::start(), 3, false, {}},
                      PageCase{"NoRowsAsked", true, KeyPos::at(0), 0, false, {}})),
    [](const auto& info) { return std::get<0>(info.param) + "_" + std::get<1>(info.param).name; });

TEST_P(CursorOnEachDriver, FetchAndKeyRangeOfATableWithGaps)
{
    engine::TableCursor cursor(conn, conn->tableInfo("Gaps"));
    const auto seven = cursor.fetch(7);
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->key, 7);
    EXPECT_EQ(seven->values[1], Value::text("g"));
    // Key 5 lies between 3 and 7: fetch wants the exact key and does not settle for a neighbour.
    EXPECT_FALSE(cursor.fetch(5));
    EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(2, 100)));
    EXPECT_TRUE(cursor.isLive());
    // The names as the database spells them: a server folds unquoted names to lower case.
    EXPECT_EQ(cursor.table().name, onServer() ? "gaps" : "Gaps");
    ASSERT_EQ(cursor.columns().size(), 2u);
    EXPECT_EQ(cursor.columns()[0].name, "id");
    EXPECT_EQ(cursor.columns()[1].declType, onServer() ? "text" : "TEXT");
    expectNoActiveStatement();

    engine::TableCursor empty(conn, conn->tableInfo("Empty"));
    // An empty table has no range at all, which differs from a range that holds a single key.
    EXPECT_FALSE(empty.keyRange());
    EXPECT_TRUE(empty.after(KeyPos::start(), 5, true).empty());
    EXPECT_TRUE(empty.before(KeyPos::end(), 5, true).empty());
}

// The key range behind a grid's scroll bar is asked once and kept: each step
// then costs its page alone. It follows what the reads show and what the
// data set says it wrote, and is asked again only when an end went.
TEST_P(CursorOnEachDriver, TheKeyRangeIsKeptAndFollowsThePagesAndTheDataSetsWrites)
{
    engine::TableCursor cursor(conn, conn->tableInfo("Gaps"));
    // The first question fills the range that the rest of the test then watches.
    ASSERT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(2, 100)));
    // Another program adds a row past the end and takes the first away:
    // the range kept does not know yet...
    conn->exec("INSERT INTO Gaps VALUES (500, 'e')");
    conn->exec("DELETE FROM Gaps WHERE id = 2");
    // exec does not tell the cursor anything, so the old ends are still given, although 2 is gone
    // and 500 has come.
    EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(2, 100)));
    // ...until a page shows it: the page after the old end shows the new one,
    // and a first page that is not full shows both.
    EXPECT_EQ(keys(cursor.after(KeyPos::at(20), 5, false)), (std::vector<int64_t>{100, 500}));
    // The page asked for five rows and got two, so 500 is known to be the last. It said nothing
    // about the beginning, where the deleted 2 is still assumed.
    EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(2, 500)));
    // Three rows asked for and three found: this page shows the new first key, 3, but not where
    // the table ends, so 500 stays.
    EXPECT_EQ(keys(cursor.after(KeyPos::start(), 3, false)), (std::vector<int64_t>{3, 7, 8}));
    EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(3, 500)));
    // The data set's own insert beyond the end moves it at once.
    conn->exec("INSERT INTO Gaps VALUES (900, 'n')");
    // Called after the row is in the table. The new end comes from this call, not from the insert
    // above it.
    cursor.keyAdded(900);
    EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(3, 900)));
    // A delete inside the range leaves it; one at an end makes the cursor ask.
    conn->exec("DELETE FROM Gaps WHERE id IN (8, 900)");
    // 8 lies between 3 and 900, so neither end can have changed and no question is needed.
    cursor.keyRemoved(8);
    EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(3, 900)));
    // 900 was the upper end, and the key before it is not known, so the table is asked and gives
    // 500. The row has to be deleted by then, or the answer would be 900 again.
    cursor.keyRemoved(900);
    EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(3, 500)));
    // Reading again forgets it; a table emptied meanwhile has none.
    conn->exec("DELETE FROM Gaps");
    // Still the old range, although the table is already empty: nothing has told the cursor yet.
    EXPECT_TRUE(cursor.keyRange());
    cursor.reread();
    EXPECT_FALSE(cursor.keyRange());
    // No row 42 was ever inserted. That the range becomes 42 to 42 shows that it is built from the
    // call alone, both ends at once when there was none before.
    cursor.keyAdded(42);
    EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(42, 42)));
    expectNoActiveStatement();
}

// The first or the last page brings the whole key range with it: the
// scroll bar's place needs no question of its own.
TEST_P(CursorOnEachDriver, TheFirstOrLastPageBringsTheKeyRange)
{
    for (const bool fromTheEnd : {false, true}) {
        SCOPED_TRACE(fromTheEnd ? "last page" : "first page");
        engine::TableCursor cursor(conn, conn->tableInfo("Gaps"));
        // Two of the six rows, so the far end is not in the page itself; the range checked below
        // must have come along with it.
        EXPECT_EQ(keys(fromTheEnd ? cursor.before(KeyPos::end(), 2, false) : cursor.after(KeyPos::start(), 2, false)),
                  fromTheEnd ? (std::vector<int64_t>{100, 20}) : (std::vector<int64_t>{2, 3}));
        // Another program's rows beyond either end are not asked for: the
        // range is the one the page brought.
        conn->exec("INSERT INTO Gaps VALUES (1, 'a'), (500, 'e')");
        // With 1 and 500 in the table by now, a question asked at this point would give 1 to 500.
        // The answer 2 to 100 shows that none was asked.
        EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(2, 100)));
        // Puts the table back for the second round, which expects the same ends.
        conn->exec("DELETE FROM Gaps WHERE id IN (1, 500)");
    }
    // A condition restricts the range as it restricts the rows.
    engine::TableCursor some(conn, conn->tableInfo("Gaps"), "*", "v > 'c' AND v < 'z'");
    // The letters between 'c' and 'z' are g, h and t, so the keys under the condition are 7, 8 and
    // 20.
    EXPECT_EQ(keys(some.after(KeyPos::start(), 1, false)), (std::vector<int64_t>{7}));
    // With the table emptied, the range 7 to 20 below can only be what the page brought.
    conn->exec("DELETE FROM Gaps");
    EXPECT_EQ(some.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(7, 20)));
    engine::TableCursor empty(conn, conn->tableInfo("Empty"));
    EXPECT_TRUE(empty.after(KeyPos::start(), 3, false).empty());
    conn->exec("INSERT INTO Empty VALUES (5, 'e')");
    // That there are no rows is kept as well: the empty page has answered the question, and the
    // row added since does not reopen it.
    EXPECT_FALSE(empty.keyRange());
    expectNoActiveStatement();
}

// A step reads rows ahead and keeps them; the next steps are answered from
// them (here shown by a change that the connection did not learn of, which
// they do not see) until the connection learns that the table changed, the
// data set writes a row, or the cursor reads again. A read that is no step
// always reads the table.
TEST_P(CursorOnEachDriver, AStepKeepsTheRowsItReadAheadUntilTheTableChanges)
{
    using engine::Read;
    // The name as the database spells it, "gaps" on the server, because noteWritten is given a
    // table by name.
    const std::string table = conn->tableInfo("Gaps").name;
    engine::TableCursor cursor(conn, conn->tableInfo("Gaps"));
    // Reads one row from the key on, that key included. If the row is gone, the next one comes
    // instead, so the key is compared before the value is taken.
    const auto valueOf = [&](int64_t key, Read read) {
        const auto rows = cursor.after(KeyPos::at(key), 1, true, read);
        return rows.empty() || rows.front().key != key ? std::string("(none)") : rows.front().values[1].bytes();
    };
    // Each way must by itself make the cursor drop the rows it kept; the loop tries one per round.
    const std::vector<std::function<void()>> ways{
        [&] { conn->noteWritten(table); },
        [&] { cursor.keyAdded(8); },
        [&] { cursor.keyRemoved(8); },
        [&] { cursor.reread(); },
    };
    for (size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE("way " + std::to_string(i));
        // Asks for the row after 2 only, but reads ahead past 8, whose value the rest of the round
        // follows.
        EXPECT_EQ(keys(cursor.after(KeyPos::at(2), 1, false, Read::Step)), (std::vector<int64_t>{3}));
        conn->exec("UPDATE Gaps SET v = 'new " + std::to_string(i) + "' WHERE id = 8");
        // The value from before the update. In the first round that is the "h" the table was
        // filled with; later it is what the last line of the round before left, so round 1 expects
        // "new 0".
        EXPECT_EQ(valueOf(8, Read::Step), i == 0 ? "h" : "new " + std::to_string(i - 1));
        EXPECT_EQ(valueOf(8, Read::Now), "new " + std::to_string(i));
        // The read now took the rows kept away; the step reads again.
        EXPECT_EQ(keys(cursor.after(KeyPos::at(2), 1, false, Read::Step)), (std::vector<int64_t>{3}));
        // The table now has "h" while the kept rows have the value of this round, so the two can
        // be told apart before and after the way is tried.
        conn->exec("UPDATE Gaps SET v = 'h' WHERE id = 8");
        EXPECT_EQ(valueOf(8, Read::Step), "new " + std::to_string(i));
        ways[i]();
        EXPECT_EQ(valueOf(8, Read::Step), "h");
        // Leaves a value in the table that differs from the one just read, so the step that opens
        // the next round shows whether it read the table again.
        conn->exec("UPDATE Gaps SET v = 'new " + std::to_string(i) + "' WHERE id = 8");
    }
    // Backwards the same: a step down from the end keeps what lies below.
    EXPECT_EQ(keys(cursor.before(KeyPos::end(), 2, false, Read::Step)), (std::vector<int64_t>{100, 20}));
    // Ten rows asked for and four left below 20. They were read along with the step from the end,
    // which the delete below makes visible.
    EXPECT_EQ(keys(cursor.before(KeyPos::at(20), 10, false, Read::Step)), (std::vector<int64_t>{8, 7, 3, 2}));
    conn->exec("DELETE FROM Gaps WHERE id = 3");
    // Key 3 is deleted but still shown, since exec alone does not tell the connection which table
    // was written.
    EXPECT_EQ(keys(cursor.before(KeyPos::at(20), 10, false, Read::Step)), (std::vector<int64_t>{8, 7, 3, 2}));
    conn->noteWritten(table);
    EXPECT_EQ(keys(cursor.before(KeyPos::at(20), 10, false, Read::Step)), (std::vector<int64_t>{8, 7, 2}));
    expectNoActiveStatement();
}

// A walk through more rows than one step reads ahead keeps a bounded
// stretch of them, and every row comes once, in order, both ways.
TEST_P(CursorOnEachDriver, AWalkThroughManyRowsReadsEachRowOnceInOrder)
{
    using engine::Read;
    // More than three full stretches and a part of a fourth, so the walk has to cross from one
    // stretch to the next several times and ends in one that is not full.
    const int rows = engine::TableCursor::kMostKept * 3 + 7;
    conn->exec("CREATE TABLE Many (id INTEGER PRIMARY KEY, v TEXT)");
    // One transaction around all the inserts; otherwise each row would be a commit of its own and
    // the test would be slow.
    conn->beginImmediate();
    // The two databases write placeholders differently, so the connection supplies its own
    // spelling.
    auto add = conn->prepare("INSERT INTO Many VALUES (" + conn->parameter(1) + ", 'x')");
    for (int i = 1; i <= rows; ++i) {
        // Keys are 3, 6, 9 and so on, so a cursor that counted positions instead of following keys
        // would go wrong.
        add->bind(1, Value::integer(i * 3));
        add->step();
        // A statement that has been stepped must be reset before SQLite lets it be bound again.
        add->reset();
    }
    conn->commit();
    engine::TableCursor cursor(conn, conn->tableInfo("Many"));
    std::vector<int64_t> seen{cursor.after(KeyPos::start(), 1, false).front().key};
    // Two rows are asked for and only the first is taken. The requests overlap, so at the edge of
    // a stretch one row is kept and the other is not, and neither may be lost or repeated. The
    // walk ends at the first empty page.
    for (auto step = cursor.after(KeyPos::at(seen.back()), 2, false, Read::Step); !step.empty();
         step = cursor.after(KeyPos::at(seen.back()), 2, false, Read::Step))
        seen.push_back(step.front().key);
    // Must hold before the loop below uses the positions. A skipped or repeated row changes the
    // number.
    ASSERT_EQ(seen.size(), size_t(rows));
    for (int i = 0; i < rows; ++i)
        ASSERT_EQ(seen[size_t(i)], (i + 1) * 3);
    std::vector<int64_t> back{seen.back()};
    for (auto step = cursor.before(KeyPos::at(back.back()), 2, false, Read::Step); !step.empty();
         step = cursor.before(KeyPos::at(back.back()), 2, false, Read::Step))
        back.push_back(step.front().key);
    // The way back starts at the last key and has to meet the same rows in reverse, ending at the
    // first.
    EXPECT_EQ(back, std::vector<int64_t>(seen.rbegin(), seen.rend()));
    expectNoActiveStatement();
}

// Tables whose rows SQLite keys otherwise: a column that hides the name
// "rowid", and a table without rowid keyed by its INTEGER PRIMARY KEY.
struct KeyCase {
    const char* name;
    std::string schema;
    std::vector<int64_t> keys;  // in key order
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class RowKeyOfTable : public CursorOnDatabase, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(RowKeyOfTable, PagesFetchesAndWritesFindTheRowsByTheirKey)
{
    // Creates the table in the file through a connection of its own, while the engine's connection
    // is already open; the table is looked up only afterwards.
    testutil::execScript(dbPath, GetParam().schema);
    const engine::TableInfo info = conn->tableInfo("K");
    engine::TableCursor cursor(conn, info);
    EXPECT_EQ(keys(cursor.after(KeyPos::start(), 10, false)), GetParam().keys);
    std::vector<int64_t> backwards(GetParam().keys.rbegin(), GetParam().keys.rend());
    EXPECT_EQ(keys(cursor.before(KeyPos::end(), 10, false)), backwards);
    // The middle one of three keys. Fetching, changing and deleting it shows that the key picks
    // out one row and not simply the first or the last.
    const int64_t second = GetParam().keys[1];
    ASSERT_TRUE(cursor.fetch(second));
    EXPECT_EQ(cursor.fetch(second)->key, second);
    EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair(GetParam().keys.front(), GetParam().keys.back())));

    // The values of the named columns are bound first and the key comes after them, so the key is
    // parameter 2 here.
    auto update = conn->prepare(conn->updateSql(info, {"v"}));
    update->bind(1, Value::text("changed"));
    update->bind(2, Value::integer(second));
    // False means that the statement returned no row and has run to its end, as a plain update
    // does.
    EXPECT_FALSE(update->step());
    update->reset();
    // Exactly one row: a key expression that meant an ordinary column, such as a text column named
    // rowid, would find none.
    EXPECT_EQ(conn->changes(), 1);
    // "v" is the last column in each of the schemas, whatever columns stand before it.
    EXPECT_EQ(cursor.fetch(second)->values.back(), Value::text("changed"));
    auto remove = conn->prepare(conn->deleteSql(info));
    remove->bind(1, Value::integer(second));
    EXPECT_FALSE(remove->step());
    remove->reset();
    EXPECT_EQ(conn->changes(), 1);
    EXPECT_FALSE(cursor.fetch(second));
    expectNoActiveStatement();
}

// A column named rowid hides SQLite's own, which is then reached as _rowid_; when all three names
// are taken, the INTEGER PRIMARY KEY column still holds the key. The last case uses the smallest
// and the largest 64-bit values as keys, so the start and the end cannot be represented by one of
// these numbers without losing a row.
INSTANTIATE_TEST_SUITE_P(
    Tables, RowKeyOfTable,
    ::testing::Values(
        KeyCase{"PlainTable", "CREATE TABLE K (v TEXT); INSERT INTO K (rowid, v) VALUES (5, 'a'), (9, 'b'), (11, 'c')",
                {5, 9, 11}},
        KeyCase{"ColumnNamedRowid",
                "CREATE TABLE K (rowid TEXT, v TEXT);"
                "INSERT INTO K (_rowid_, rowid, v) VALUES (4, 'x', 'a'), (6, 'y', 'b'), (8, 'z', 'c')",
                {4, 6, 8}},
        KeyCase{"ColumnsNamedAfterEveryRowidName",
                "CREATE TABLE K (rowid TEXT, _rowid_ TEXT, oid TEXT, id INTEGER PRIMARY KEY, v TEXT);"
                "INSERT INTO K (id, v) VALUES (1, 'a'), (3, 'b'), (7, 'c')",
                {1, 3, 7}},
        KeyCase{"WithoutRowid",
                "CREATE TABLE K (id INTEGER PRIMARY KEY, v TEXT) WITHOUT ROWID;"
                "INSERT INTO K VALUES (-9223372036854775808, 'a'), (2, 'b'), (9223372036854775807, 'c')",
                {std::numeric_limits<int64_t>::min(), 2, std::numeric_limits<int64_t>::max()}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CursorOnDatabase, ATableWithoutRowidAndWithoutAnIntegerKeyIsRefusedByName)
{
    testutil::execScript(dbPath, "CREATE TABLE Named (name TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID");
    // A text key cannot serve as the 64-bit key that cursors page by, and such a table has no
    // rowid to use instead. The refusal names the table and comes before any page is read.
    enginetest::expectEngineError([&] { engine::TableCursor(conn, conn->tableInfo("Named")); },
                                  engine::ErrorKind::Other,
                                  "The table Named has no key that finds its rows: a table without rowid needs an "
                                  "INTEGER PRIMARY KEY of one column");
}

TEST_P(CursorOnEachDriver, ConditionAndColumnListRestrictTheCursor)
{
    // The column list is written in the quoted form that parseLiveSelect gives back. The key is
    // not in it, yet each row still has one, as the pages below show.
    engine::TableCursor cursor(conn, conn->tableInfo("Gaps"), "\"v\"", "v <> 'b' AND v <> 'z'");
    ASSERT_EQ(cursor.columns().size(), 1u);
    EXPECT_EQ(cursor.columns()[0].name, "v");
    EXPECT_EQ(keys(cursor.after(KeyPos::start(), 10, false)), (std::vector<int64_t>{3, 7, 8, 20}));
    EXPECT_EQ(keys(cursor.before(KeyPos::end(), 2, false)), (std::vector<int64_t>{20, 8}));
    // Row 2 exists, but its value 'b' fails the condition: fetch is restricted like the pages.
    EXPECT_FALSE(cursor.fetch(2));
    EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(3, 20)));
    expectNoActiveStatement();
}

TEST_P(CursorOnEachDriver, ConditionEndingInALineCommentStillRestrictsTheCursor)
{
    // Whatever follows the condition on the same line would become part of the comment. The
    // cursor's own text has to start on a new line, or its order and its bounds would be lost.
    engine::TableCursor cursor(conn, conn->tableInfo("Gaps"), "*", "v > 'g' -- the later letters");
    EXPECT_EQ(keys(cursor.after(KeyPos::start(), 10, false)), (std::vector<int64_t>{8, 20, 100}));
    EXPECT_EQ(keys(cursor.before(KeyPos::end(), 10, false)), (std::vector<int64_t>{100, 20, 8}));
    EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(8, 100)));
}

TEST_F(CursorOnDatabase, ReadsLeaveNoSnapshotThatWouldBlockTheNextWrite)
{
    engine::TableCursor cursor(conn, conn->tableInfo("Chelovek"));
    ASSERT_EQ(cursor.after(KeyPos::start(), 5, false).size(), 5u);
    ASSERT_TRUE(cursor.keyRange());
    // A statement left in the middle would hold its view of the database from before the other
    // program's commit, which is the state this test rules out.
    expectNoActiveStatement();
    // Another program commits between two user actions...
    testutil::execSql(dbPath, "UPDATE Chelovek SET Zan = 'уволен' WHERE Soc_nom = 12");
    // ...and the next write of the engine sees its commit instead of failing
    // on an old snapshot.
    conn->beginImmediate();
    // Changes another column of the same row, so both changes must be there afterwards: the first
    // name from here and the word the other program wrote.
    conn->exec("UPDATE Chelovek SET Imya = 'Пётр' WHERE Soc_nom = 12");
    conn->commit();
    EXPECT_EQ(testutil::queryText(dbPath, "SELECT Imya, Zan FROM Chelovek WHERE Soc_nom = 12"),
              (std::vector<std::vector<std::string>>{{"Пётр", "уволен"}}));
    // The eighth column, Zan. The cursor was made before the commit and still reads the row as it
    // is now.
    EXPECT_EQ(cursor.fetch(12)->values[7], Value::text("уволен"));
}

TEST_F(CursorOnDatabase, ResultCursorPagesByPosition)
{
    // The semicolon at the end must not get in the way when the cursor pages the statement. With
    // ORDER BY the query is not live, so rows are known by their place in the result.
    engine::ResultCursor cursor(conn, "SELECT Famil, Kod_predp FROM Chelovek WHERE Kod_predp = 101 ORDER BY Famil;");
    EXPECT_FALSE(cursor.isLive());
    ASSERT_EQ(cursor.columns().size(), 2u);
    EXPECT_EQ(cursor.columns()[0].name, "Famil");
    // Positions count from 0, so three rows have the range 0 to 2.
    EXPECT_EQ(cursor.keyRange(), std::make_optional(std::make_pair<int64_t, int64_t>(0, 2)));
    const auto all = cursor.after(KeyPos::start(), 10, false);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].values[0], Value::text("Васильев"));
    EXPECT_EQ(all[1].values[0], Value::text("Иванов"));
    EXPECT_EQ(all[2].values[0], Value::text("Петрова"));
    EXPECT_EQ(keys(all), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(keys(cursor.after(KeyPos::at(1), 10, true)), (std::vector<int64_t>{1, 2}));
    // -1 is the place before the first row and gives the same page as the start.
    EXPECT_EQ(keys(cursor.after(KeyPos::at(-1), 10, false)), (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(keys(cursor.after(KeyPos::end(), 10, false)), (std::vector<int64_t>{}));
    EXPECT_EQ(keys(cursor.before(KeyPos::at(2), 10, false)), (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(keys(cursor.before(KeyPos::at(1), 10, true)), (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(keys(cursor.before(KeyPos::end(), 2, false)), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(keys(cursor.before(KeyPos::start(), 2, false)), (std::vector<int64_t>{}));
    // The largest and smallest keys are places like any other, with no overflow.
    EXPECT_EQ(keys(cursor.after(KeyPos::at(std::numeric_limits<int64_t>::max()), 2, false)), (std::vector<int64_t>{}));
    // No row has this position, so including it adds nothing and the page begins with the last
    // row, 2. Adding 1 to such a value to include it would overflow.
    EXPECT_EQ(keys(cursor.before(KeyPos::at(std::numeric_limits<int64_t>::max()), 2, true)),
              (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(keys(cursor.after(KeyPos::at(std::numeric_limits<int64_t>::min()), 2, true)),
              (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(cursor.fetch(2)->values[0], Value::text("Петрова"));
    // One past the last position, which is 2.
    EXPECT_FALSE(cursor.fetch(3));
    expectNoActiveStatement();

    engine::ResultCursor none(conn, "SELECT * FROM Chelovek WHERE 0");
    // A result without rows has no range, like an empty table.
    EXPECT_FALSE(none.keyRange());
    EXPECT_TRUE(none.before(KeyPos::end(), 3, false).empty());
}

TEST_F(CursorOnDatabase, ResultCursorReportsTheErrorOfTheUsersOwnStatement)
{
    // The statement breaks off after GROUP BY, and constructing the cursor is enough to get the
    // error.
    const auto e = enginetest::thrown<engine::EDBEngineError>(
        [&] { engine::ResultCursor(conn, "SELECT Famil FROM Chelovek GROUP BY"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(enginetest::kindName(e->kind()), "syntax");
    // SQLite's own words for a statement that stops too early. If the text were first wrapped in a
    // larger query, the error would speak of what follows it instead, which the user never typed.
    EXPECT_EQ(std::string(e->what()), "incomplete input");
}

} // namespace
