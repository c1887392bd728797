#pragma once

#include "LiveSelect.h"
#include "Config.h"
#include "SqlParams.h"
#include "Value.h"

#include <cstdint>
#include <map>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

struct ColumnInfo {
    std::string name;
    std::string declType;    // as declared, e.g. "INTEGER", "TEXT", "VARCHAR(20)", or empty
    bool notNull = false;
    bool hasDefault = false;
    std::string defaultSql;  // the DEFAULT expression as the schema holds it
    bool primaryKey = false;
};

struct TableInfo {
    std::string name;  // the table's name as the schema spells it
    std::vector<ColumnInfo> columns;
    bool strict = false;
    bool withoutRowid = false;  // SQLite: the table is kept in its primary key's order, with no rowid
    bool isView = false;        // a view of other tables' rows, which has no key of its own
};

// The rows of one table as a keyed cursor reads them: the columns it delivers
// ("*" or a list of quoted column names) and an optional condition of the user's.
struct KeyedSelect {
    TableInfo table;
    std::string selectList = "*";
    std::string where;
};

// Which rows a page statement reads, in key order: the first or last rows, or
// the rows after (from), before (up to) a key; a backward page is nearest first.
enum class KeyPage { First, Last, After, From, Before, UpTo };

// What became of a COMMIT whose answer was lost (an OutcomeUnknown error).
enum class CommitOutcome { Written, NotWritten, InDoubt };

// A prepared statement. Parameters are 1-based, columns 0-based. A statement
// is reset by whoever stepped it as soon as it has read what it needs, so no
// statement keeps a read open between two user actions.
class Statement {
public:
    virtual ~Statement() = default;

    // The text of the statement, without the blanks, comments and
    // semicolons that may have followed it in the prepared text.
    virtual const std::string& sql() const = 0;
    virtual int parameterCount() const = 0;
    virtual void bind(int index, const Value& value) = 0;
    // As bind, without copying the bytes of a text or blob: the value must
    // stay alive and unchanged until the statement is reset.
    virtual void bindUnchanging(int index, const Value& value) { bind(index, value); }
    virtual void clearBindings() = 0;
    // Runs to the next row; false when done. Throws EDBEngineError.
    virtual bool step() = 0;
    virtual void reset() noexcept = 0;
    virtual int columnCount() const = 0;
    virtual std::string columnName(int column) const = 0;
    virtual std::string columnDeclType(int column) const = 0;
    virtual Value column(int column) const = 0;
};

// Resets a statement when the scope ends, whatever way it ends.
class StatementReset {
public:
    explicit StatementReset(Statement& s) : s_(s) {}
    ~StatementReset() { s_.reset(); }
    StatementReset(const StatementReset&) = delete;
    StatementReset& operator=(const StatementReset&) = delete;

private:
    Statement& s_;
};

// One open database. Each alias has one connection in the process, shared by
// every data set and statement on that alias (forAlias). The public calls are
// the same for every driver; a driver implements the drv_ hooks.
class Connection {
public:
    virtual ~Connection() = default;

    // The shared connection of `alias`, opened on first use from the engine's
    // configuration (Config::defaultPath()). Throws EDBEngineError.
    static std::shared_ptr<Connection> forAlias(const std::string& alias);
    // Begins to make the shared connection of `alias` where its driver can
    // do so without waiting (a server's), so that the program goes on while
    // the server starts the session; the next forAlias finishes it. Does
    // nothing when the connection is there or on its way. Never throws: an
    // alias that cannot be opened is reported by that forAlias.
    static void startConnecting(const std::string& alias) noexcept;
    // Forgets every shared connection (they close when their last user lets
    // go) and every one on its way.
    static void closeAll();

    const std::string& alias() const { return alias_; }
    const std::string& databasePath() const { return path_; }

    // Prepares one statement. A text holding a second statement (anything
    // but blanks, comments and semicolons after the first) is refused with
    // a Syntax error that says so, rather than having its rest ignored.
    std::unique_ptr<Statement> prepare(const std::string& sql) { return drv_prepare(sql); }
    // The same for a statement that is run as soon as it is prepared: a
    // server prepares it together with its first run, in one round trip, so
    // that its description (columnCount and the rest) and an error of its
    // text come with that run, or with the first question about its columns.
    std::unique_ptr<Statement> prepareWithFirstRun(const std::string& sql) { return drv_prepareWithFirstRun(sql); }
    // Checks a statement text as prepare does, keeping nothing of it.
    void check(const std::string& sql) { drv_check(sql); }
    // Runs SQL that returns no rows.
    void exec(const std::string& sql) { drv_exec(sql); }
    // The last key that the table's own numbering gave in this session:
    // the fallback for the key of a row that a statement added without
    // returning it. Asked before and after the statement, a change says that
    // the statement drew that key; no change, that the key is not known.
    // SQLite's numbering is the connection's last rowid, which an INSERT into
    // any rowid table moves: it answers only when the caller knows that the
    // statement is an INSERT into `table` (`insertsIntoTable`), and never for
    // a table without rowid, which has none. A server's is the sequence of
    // the table's key column, whatever statement drew from it. nullopt: no
    // such numbering, or none drawn in this session.
    std::optional<int64_t> lastNumberedKey(const TableInfo& table, bool insertsIntoTable)
    {
        return drv_lastNumberedKey(table, insertsIntoTable);
    }
    // Whether lastNumberedKey, asked before and after a plain INSERT into
    // `table`, tells the key of the row it added without a question to the
    // database: SQLite's last rowid of a rowid table, which the INSERT itself
    // sets. Such an insert then needs no RETURNING; elsewhere it is asked to
    // return its key.
    bool knowsInsertedKey(const TableInfo& table) { return drv_knowsInsertedKey(table); }
    // A row of `table` was written with the key `key`: a server moves the
    // table's key sequence past a key the user typed, so that a later row
    // numbered by it does not collide with this one.
    void keyWritten(const TableInfo& table, int64_t key) { drv_keyWritten(table, key); }
    // The marker of positional parameter n (1-based) in the driver's dialect.
    std::string parameter(int n) { return drv_parameter(n); }
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t changes() { return drv_changes(); }

    // The table named `name`, matched without regard to case. Throws
    // TableMissing naming the table when there is none.
    TableInfo tableInfo(const std::string& name) { return drv_tableInfo(name); }
    // The same, after checking the statement text `sql` as check() does (its
    // error comes first): a server asks both in one round trip.
    TableInfo checkedTableInfo(const std::string& sql, const std::string& name)
    {
        return drv_checkedTableInfo(sql, name);
    }

    // ---- the rows of one table, found by their key ----
    // Every row of a table has a whole-number key that the driver chooses and
    // that nothing above the engine names: it places the row in the table's
    // order and finds it again to change or delete it. The statement texts
    // below are in the driver's dialect; a statement that returns rows
    // delivers the key as its column 0, then the columns of the select list.

    // The expression that names a row's key in statements on `table`. Throws
    // when the table has no key that can serve.
    std::string rowKey(const TableInfo& table) { return drv_rowKey(table); }
    // The column of `table` that holds the row key, which a data set shows as
    // a field; "" when the key is no column of the table (SQLite's rowid of a
    // table without an INTEGER PRIMARY KEY).
    std::string rowKeyColumn(const TableInfo& table) { return drv_rowKeyColumn(table); }
    // Why the rows of `table` cannot be found by a key, for the message of a
    // data set that shows them read-only; empty when rowKey serves.
    std::string rowKeyProblem(const TableInfo& table);
    // A page of rows in key order. First and Last take the number of rows as
    // parameter 1; the others take the key as parameter 1 and the number of rows as 2.
    // First and Last deliver one column more, after the select list: the
    // largest key (First) or the smallest (Last) of the select, the same in
    // every row, so that either page brings the whole key range.
    std::string pageSql(const KeyedSelect& select, KeyPage page) { return drv_pageSql(select, page); }
    // The row whose key is parameter 1.
    std::string fetchSql(const KeyedSelect& select) { return drv_fetchSql(select); }
    // The same, holding the row until the transaction ends, so that no other
    // user changes it between this read and the write that follows (SQLite's
    // write transaction holds the whole file already).
    std::string lockedFetchSql(const KeyedSelect& select) { return drv_lockedFetchSql(select); }
    // The rows whose keys parameter 1 lists (a value keyList makes), held as
    // lockedFetchSql holds one, in one statement; empty where the driver has
    // no such statement, and the rows are read one by one.
    std::string lockedFetchManySql(const KeyedSelect& select) { return drv_lockedFetchManySql(select); }
    Value keyList(const std::vector<int64_t>& keys) { return drv_keyList(keys); }

    // Whether a write of a row changed by another user since it was read
    // goes ahead (the alias's changed_rows; the driver's default otherwise).
    ChangedRows changedRows() const { return changedRows_; }
    void setChangedRows(ChangedRows c) { changedRows_ = c; }
    // One row: the smallest and the largest key (nulls when there is no row).
    // It reads no rows between them.
    std::string keyRangeSql(const KeyedSelect& select) { return drv_keyRangeSql(select); }
    // Sets `columns` (n of them, at least one) to parameters 1 to n on the row
    // whose key is parameter n + 1. With a `returning` list ("*" or quoted
    // column names) the statement returns the row as stored: its key, then
    // those columns; so the row needs no read after the write.
    std::string updateSql(const TableInfo& table, const std::vector<std::string>& columns,
                          const std::string& returning = {})
    {
        return drv_updateSql(table, columns, returning);
    }
    // Adds a row with `columns` set to parameters 1 to n (with no columns, a
    // row of the table's defaults), returning it as updateSql does.
    std::string insertSql(const TableInfo& table, const std::vector<std::string>& columns,
                          const std::string& returning = {})
    {
        return drv_insertSql(table, columns, returning);
    }
    // Deletes the row whose key is parameter 1.
    std::string deleteSql(const TableInfo& table) { return drv_deleteSql(table); }

    // A write transaction that takes the write lock at once, so a second
    // program is seen before anything is written, not at commit.
    void beginImmediate() { drv_begin(); }
    void commit() { drv_exec("COMMIT"); }
    void rollback() noexcept;
    // A transaction is open. SQLite ends one by itself after some errors (a
    // full disk, a lost lock); this is how a caller learns of it.
    bool inTransaction() { return drv_inTransaction(); }

    // The COMMIT that failed last with OutcomeUnknown, as a number to ask
    // commitOutcome about; 0 when there was none.
    uint64_t lastCommitInDoubt() const { return drv_lastCommitInDoubt(); }
    // What the server serving the alias now says of that COMMIT, asked on a
    // connection made again where needed; InDoubt (with the reason in
    // `why`) while it cannot tell. Once answered Written or NotWritten, the
    // number is forgotten. Never throws.
    CommitOutcome commitOutcome(uint64_t ticket, std::string* why = nullptr) { return drv_commitOutcome(ticket, why); }

    // Turns ":name" parameters into the markers of this driver's dialect,
    // following its rules for quotes and comments.
    ParsedSql parseParameters(const std::string& sql) const { return drv_parseParameters(sql); }
    // The live query that `sql` describes in this driver's dialect, or nullopt.
    std::optional<LiveSelect> parseLiveSelect(const std::string& sql) const
    {
        return engine::parseLiveSelect(sql, drv_notLiveClauses());
    }

    // A data set has opened on this connection. The first time, the driver
    // settles the database for shared use (SQLite: WAL journal mode), which
    // changes the file for good; a start that fails before any data set
    // opened leaves the file as it was. Never throws: a database that cannot
    // be settled is used as it is.
    void dataSetOpened() noexcept;
    // Savepoints inside the open transaction, by name: rolling back to one
    // undoes what was written since it was set, and the work before it stays.
    void savepoint(const std::string& name) { drv_savepoint(name); }
    void releaseSavepoint(const std::string& name) { drv_releaseSavepoint(name); }
    void rollbackToSavepoint(const std::string& name) { drv_rollbackToSavepoint(name); }

    // ---- knowing that a table changed since its rows were read ----
    // A count that grows each time this connection learns that `table`
    // changed: at its own writes (noteWritten) and, at pollChanges(), at
    // another program's commits. A data set keeps the count of its last read
    // and compares; nothing is reread. Names compare without regard to case.
    uint64_t changeCount(const std::string& table) const;
    // A write of this connection to `table` has been committed.
    void noteWritten(const std::string& table);
    // The statements that make the database tell this engine at once when
    // another program changed `table` (a name as the catalog has it): a
    // server's trigger, run in a transaction by `dbengine watch` and `demo
    // --alias`; none where the engine learns it by itself (SQLite's data
    // version).
    std::vector<std::string> changeWatchSql(const std::string& table) { return drv_changeWatchSql(table); }
    // Asks the database, cheaply and with a bounded wait, whether another
    // program committed a change since the last poll; at most one question in
    // half a second however many data sets ask. Never throws: a poll that
    // fails learns nothing, and the next action meets the failure. A data
    // set that has just read its rows asks with `atRead`: a driver that can
    // tell without a question to the database (SQLite) takes its baseline
    // then, so that a commit between the read and the next poll is seen.
    void pollChanges(bool atRead = false) noexcept;
    // ---- statements run one after another, their answers read together ----
    // Between beginQueue() and endQueue(), queue() runs a prepared statement
    // with the values bound to it now; a driver that talks to a server sends
    // each without waiting for its answer, so that all of them cost one round
    // trip (libpq's pipeline mode), and the others run each at once. Once a
    // run has failed, the runs queued after it do not run. A statement must
    // be prepared before beginQueue() and stay bound until queue() returns.
    struct QueuedRun {
        bool ran = false;            // false: it was not run, since a run before it failed
        int64_t changes = 0;         // rows the statement changed
        std::vector<std::vector<Value>> rows;  // the rows it returned, every column of each
        std::exception_ptr error;    // the run failed with this engine error
    };
    void beginQueue() { drv_beginQueue(); }
    void queue(Statement& s) { drv_queue(s); }
    // The runs' outcomes in the order they were queued. Throws, with the
    // transaction to be rolled back, when the connection broke meanwhile.
    std::vector<QueuedRun> endQueue() { return drv_endQueue(); }

    // How many times this connection has waited for a server's answer (a
    // statement, or a pipeline of them): what a step costs on a network.
    // Stays 0 on a driver that talks to no server.
    uint64_t roundTrips() const { return roundTrips_; }

protected:
    void countRoundTrip() { ++roundTrips_; }
    // Runs `s` at once as the next of `runs`, unless a run before it failed:
    // the rows it returned and the rows it changed, or its error. A lost
    // connection is thrown, since it ends the transaction the queue is in.
    void runQueuedNow(Statement& s, std::vector<QueuedRun>& runs);

    Connection(std::string alias, std::string path) : alias_(std::move(alias)), path_(std::move(path)) {}

    // Learns of other programs' commits and reports each through
    // noteChangedElsewhere. `tables` are the tables whose counts someone
    // asked for (lower case).
    virtual void drv_pollChanges(const std::vector<std::string>& tables, bool atRead)
    {
        (void)tables;
        (void)atRead;
    }
    virtual std::vector<std::string> drv_changeWatchSql(const std::string& table)
    {
        (void)table;
        return {};
    }
    // Another program changed `table` (lower case; empty: any table).
    void noteChangedElsewhere(const std::string& table);
    // How many writes to `table` (lower case) this connection has noted.
    uint64_t ownWrites(const std::string& table) const;

    virtual std::unique_ptr<Statement> drv_prepare(const std::string& sql) = 0;
    virtual std::unique_ptr<Statement> drv_prepareWithFirstRun(const std::string& sql) { return drv_prepare(sql); }
    virtual void drv_check(const std::string& sql) { drv_prepare(sql); }
    virtual void drv_exec(const std::string& sql) = 0;
    virtual std::optional<int64_t> drv_lastNumberedKey(const TableInfo& table, bool insertsIntoTable) = 0;
    virtual void drv_keyWritten(const TableInfo&, int64_t) {}
    virtual bool drv_knowsInsertedKey(const TableInfo&) { return false; }
    // Queued runs: by default each statement runs at once and its outcome is kept.
    virtual void drv_beginQueue();
    virtual void drv_queue(Statement& s);
    virtual std::vector<QueuedRun> drv_endQueue();
    virtual int64_t drv_changes() = 0;
    virtual TableInfo drv_tableInfo(const std::string& name) = 0;
    virtual TableInfo drv_checkedTableInfo(const std::string& sql, const std::string& name)
    {
        drv_check(sql);
        return drv_tableInfo(name);
    }
    virtual bool drv_inTransaction() = 0;
    virtual void drv_begin() { drv_exec("BEGIN IMMEDIATE"); }
    virtual ParsedSql drv_parseParameters(const std::string& sql) const = 0;
    virtual const std::vector<std::string_view>& drv_notLiveClauses() const = 0;
    virtual void drv_settleForSharedUse() {}
    virtual uint64_t drv_lastCommitInDoubt() const { return 0; }
    virtual CommitOutcome drv_commitOutcome(uint64_t, std::string*) { return CommitOutcome::InDoubt; }
    virtual void drv_savepoint(const std::string& name) = 0;
    virtual void drv_releaseSavepoint(const std::string& name) = 0;
    virtual void drv_rollbackToSavepoint(const std::string& name) = 0;

    virtual std::string drv_rowKey(const TableInfo& table) = 0;
    virtual std::string drv_rowKeyColumn(const TableInfo& table) = 0;
    // The marker of positional parameter n (1-based) in the driver's dialect.
    virtual std::string drv_parameter(int n) = 0;
    // The statements on keyed rows. These bodies are plain SQL (ORDER BY ...
    // LIMIT) built from drv_rowKey and drv_parameter; a driver overrides what
    // its dialect does otherwise.
    virtual std::string drv_pageSql(const KeyedSelect& select, KeyPage page);
    virtual std::string drv_fetchSql(const KeyedSelect& select);
    virtual std::string drv_lockedFetchSql(const KeyedSelect& select) { return drv_fetchSql(select); }
    virtual std::string drv_lockedFetchManySql(const KeyedSelect&) { return {}; }
    virtual Value drv_keyList(const std::vector<int64_t>&) { return Value::null(); }
    virtual std::string drv_keyRangeSql(const KeyedSelect& select);
    virtual std::string drv_updateSql(const TableInfo& table, const std::vector<std::string>& columns,
                                      const std::string& returning);
    virtual std::string drv_insertSql(const TableInfo& table, const std::vector<std::string>& columns,
                                      const std::string& returning);
    virtual std::string drv_deleteSql(const TableInfo& table);

private:
    std::string alias_;
    std::string path_;
    bool settled_ = false;
    ChangedRows changedRows_ = ChangedRows::Overwrite;
    // The change counts by table (lower case), and the changes of a database
    // as a whole that every table's count includes.
    mutable std::map<std::string, uint64_t> changeCounts_;
    uint64_t anyChange_ = 0;
    std::map<std::string, uint64_t> ownWrites_;
    int64_t lastPollMs_ = -1;
    // The default queue's outcomes so far.
    std::vector<QueuedRun> queued_;
    uint64_t roundTrips_ = 0;
};

// Splits a table file name into the table: "Chelovek.DB" is the table
// Chelovek kept in the engine's own format; a name without an ending means
// the same. Any other ending is an error naming it.
std::string tableFromFileName(const std::string& fileName);

// A word as a shell takes it in a command that an error proposes: as it is
// when it holds only letters, digits and "/._~+-", else in double quotes.
std::string shellWord(const std::string& word);

} // namespace engine
