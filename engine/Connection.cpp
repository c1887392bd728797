/*
 * Shares one connection per alias and supplies the parts of Connection that suit more than one
 * driver. startConnecting may leave a pending connection behind; forAlias then takes the live
 * connection, finishes the pending one or opens a new one, in that order. The tables these calls
 * share are used without a lock, so they belong on one thread. Each connection also counts changes
 * per table, which pollChanges brings up to date through its driver, and can run queued statements
 * one by one. The SQL builders take the key expression and parameter markers from the driver's
 * hooks, and the order of parameters they produce is what callers bind to.
 */
#include "Connection.h"

#include "Config.h"
#include "Drivers.h"
#include "EDBEngineError.h"
#include "ErrorText.h"
#include "SqlParams.h"

#include <chrono>
#include <map>
#include <set>

namespace engine {

namespace {
// Weak pointers, so that the registry itself keeps no connection open: it closes when its last
// user lets go. An expired entry stays until forAlias replaces it or closeAll clears it.
std::map<std::string, std::weak_ptr<Connection>>& registry()
{
    static std::map<std::string, std::weak_ptr<Connection>> r;
    return r;
}

// Owns each connection on its way until forAlias takes it out or closeAll drops it.
std::map<std::string, std::unique_ptr<PendingConnection>>& pendingOpens()
{
    static std::map<std::string, std::unique_ptr<PendingConnection>> p;
    return p;
}

// Aliases whose driver opens without waiting anyway (a file's): asked once,
// so that the data sets of a form do not each read the configuration for it.
std::set<std::string>& opensAtOnce()
{
    static std::set<std::string> s;
    return s;
}
} // namespace

void Connection::startConnecting(const std::string& alias) noexcept
{
    try {
        // An expired entry does not count, so an alias whose connection has closed can be started
        // again.
        if (auto it = registry().find(alias); it != registry().end() && !it->second.expired())
            return;
        if (pendingOpens().count(alias) || opensAtOnce().count(alias))
            return;
        const Config config = Config::load(Config::defaultPath());
        const AliasConfig* a = config.find(alias);
        // An unknown alias or driver ends quietly here; forAlias looks both up again and throws
        // the message.
        const DriverInfo* driver = a ? findDriver(a->driver) : nullptr;
        if (!driver)
            return;
        if (!driver->start) {
            opensAtOnce().insert(alias);
            return;
        }
        // A null result records nothing, so the next call tries again and forAlias opens the alias
        // in the ordinary way.
        if (auto started = driver->start(*a, config))
            pendingOpens()[alias] = std::move(started);
    } catch (...) {
        // Nothing started: forAlias opens the alias, and says what is wrong.
    }
}

std::shared_ptr<Connection> Connection::forAlias(const std::string& alias)
{
    auto& reg = registry();
    // lock() tests and takes the connection in one step, so it cannot close between the two.
    if (auto it = reg.find(alias); it != reg.end())
        if (auto c = it->second.lock())
            return c;
    if (auto p = pendingOpens().find(alias); p != pendingOpens().end()) {
        // The entry is taken out before finish() runs. If finish() throws, the failed attempt is
        // gone, and the next forAlias opens the alias from the configuration.
        const std::unique_ptr<PendingConnection> started = std::move(p->second);
        pendingOpens().erase(p);
        std::shared_ptr<Connection> c = started->finish();
        reg[alias] = c;
        return c;
    }

    // Read anew for each opening, so an edited file takes effect without a restart. `a` points
    // into this local, which is gone once forAlias returns.
    const Config config = Config::load(Config::defaultPath());
    const AliasConfig* a = config.find(alias);
    if (!a)
        throw EDBEngineError(ErrorKind::AliasUnknown,
                             "Unknown alias \"" + quotedValue(alias) + "\": it is not defined in " + quotedPath(config.path())
                                 + ". Define it with: dbengine alias set " + quotedValue(shellWord(alias))
                                 + " --database FILE");
    const DriverInfo* driver = findDriver(a->driver);
    if (!driver)
        throw EDBEngineError(ErrorKind::DriverUnknown,
                             "Alias \"" + quotedValue(alias) + "\" in " + quotedPath(config.path())
                                 + " names the unknown driver \"" + quotedValue(a->driver) + "\" (known drivers: " + knownDriverNames() + ")");
    // Registered only after open has succeeded; an error leaves no entry that claims a connection.
    std::shared_ptr<Connection> c = driver->open(*a, config);
    reg[alias] = c;
    return c;
}

// Connections still held elsewhere go on working, but a later forAlias no longer finds them and
// opens another beside them. opensAtOnce is cleared too, since the alias may name a different
// driver by then.
void Connection::closeAll()
{
    registry().clear();
    pendingOpens().clear();
    opensAtOnce().clear();
}

void Connection::dataSetOpened() noexcept
{
    if (settled_)
        return;
    // Once only: a failed attempt is not repeated at every open, since each
    // may wait for another program's lock.
    settled_ = true;
    try {
        drv_settleForSharedUse();
    } catch (...) {
    }
}

std::string Connection::rowKeyProblem(const TableInfo& table)
{
    // drv_rowKey only reads the definition, so its error is the answer and
    // never a fault of the database.
    try {
        drv_rowKey(table);
        return {};
    } catch (const EDBEngineError& e) {
        return e.what();
    }
}

namespace {
// The key form of the change maps. Only ASCII letters are folded, so names that differ in the case
// of other letters are counted apart.
std::string lowerName(const std::string& name)
{
    std::string out = name;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}
} // namespace

// operator[] adds a zero entry for a table not seen before, which is why the map is mutable in
// this const method. A table with 2 changes of its own and 1 of the whole database answers 3.
uint64_t Connection::changeCount(const std::string& table) const
{
    // Asking is what makes a table watched: a poll asks only after these.
    return changeCounts_[lowerName(table)] + anyChange_;
}

// The first count shows the write to whoever compares changeCount; the second lets a driver tell
// this connection's writes from those of others. Like a question, a write makes the table watched.
void Connection::noteWritten(const std::string& table)
{
    ++changeCounts_[lowerName(table)];
    ++ownWrites_[lowerName(table)];
}

// Looks the name up as given, so it must already be in lower case. Unlike changeCount, it adds no
// entry.
uint64_t Connection::ownWrites(const std::string& table) const
{
    auto it = ownWrites_.find(table);
    return it == ownWrites_.end() ? 0 : it->second;
}

void Connection::noteChangedElsewhere(const std::string& table)
{
    if (table.empty())
        ++anyChange_;
    else
        ++changeCounts_[lowerName(table)];
}

void Connection::pollChanges(bool atRead) noexcept
{
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    // A poll at a read skips the half-second limit and does not restart it. Otherwise, after a
    // poll at 1000 ms, a call at 1499 returns at once and one at 1500 asks. The time is stored
    // before asking, so a poll that fails is not repeated sooner.
    if (!atRead) {
        if (lastPollMs_ >= 0 && now - lastPollMs_ < 500)
            return;
        lastPollMs_ = now;
    }
    // The names are copied because the driver reports through noteChangedElsewhere, which may add
    // to changeCounts_ meanwhile.
    std::vector<std::string> tables;
    for (const auto& [name, count] : changeCounts_)
        tables.push_back(name);
    try {
        drv_pollChanges(tables, atRead);
    } catch (...) {
        // Nothing learnt; the next action meets whatever failed.
    }
}

void Connection::drv_beginQueue() { queued_.clear(); }

void Connection::drv_queue(Statement& s) { runQueuedNow(s, queued_); }

void Connection::runQueuedNow(Statement& s, std::vector<QueuedRun>& runs)
{
    QueuedRun run;
    // The last outcome alone decides, because a failure carries forward: if the second of four
    // runs fails, the third is stored with ran = false, and that in turn stops the fourth.
    if (runs.empty() || (runs.back().ran && !runs.back().error)) {
        run.ran = true;
        try {
            StatementReset guard(s);
            while (s.step()) {
                std::vector<Value>& row = run.rows.emplace_back();
                row.reserve(size_t(s.columnCount()));
                for (int c = 0; c < s.columnCount(); ++c)
                    row.push_back(s.column(c));
            }
            // Asked after the last step and before any other statement can replace the count. The
            // guard resets the statement only after this.
            run.changes = drv_changes();
        } catch (const EDBEngineError& e) {
            // Thrown without adding an outcome, so the queue ends here instead of carrying on to
            // endQueue.
            if (e.kind() == ErrorKind::ConnectionLost)
                throw;
            run.error = std::current_exception();
        } catch (...) {
            run.error = std::current_exception();
        }
    }
    runs.push_back(std::move(run));
}

std::vector<Connection::QueuedRun> Connection::drv_endQueue()
{
    std::vector<QueuedRun> out;
    // The swap also empties queued_, so no outcome is handed out twice.
    out.swap(queued_);
    return out;
}

void Connection::rollback() noexcept
{
    try {
        // The database may have ended the transaction by itself after an error, and a ROLLBACK
        // without one would only fail.
        if (drv_inTransaction())
            drv_exec("ROLLBACK");
    } catch (...) {
        // A failed rollback leaves SQLite to roll back when the connection
        // closes; there is nothing better to do here.
    }
}

namespace {

// "SELECT key, list FROM table WHERE (condition) AND ": a condition of the
// user's ends with a line break so that a trailing "-- comment" in it cannot
// swallow the rest of the statement.
std::string selectHead(const KeyedSelect& s, const std::string& key)
{
    // The parentheses keep an OR in the user's condition together. Without them, "a = 1 OR b = 2"
    // followed by AND would tie the key test to b = 2 alone.
    return "SELECT " + key + ", " + s.selectList + " FROM " + quoteIdentifier(s.table.name) + " WHERE "
        + (s.where.empty() ? std::string() : "(" + s.where + "\n) AND ");
}

std::string condition(const KeyedSelect& s)
{
    // Needs no parentheses, since nothing is joined to it with AND. The line break serves the same
    // end as in selectHead, here for the ORDER BY that follows.
    return s.where.empty() ? std::string() : " WHERE " + s.where + "\n";
}

} // namespace

std::string Connection::drv_pageSql(const KeyedSelect& s, KeyPage page)
{
    const std::string key = drv_rowKey(s.table);
    const std::string p1 = drv_parameter(1), p2 = drv_parameter(2);
    // The other end of the key range: a subquery that does not depend on
    // the row, so it runs once for the page. Its column is named so that
    // the page's ORDER BY cannot take it for the key's.
    const std::string from = " FROM " + quoteIdentifier(s.table.name) + condition(s);
    // Sorts against the page: First passes " DESC" to get the largest key, Last passes "" to get
    // the smallest. With keys 1 to 100 and a limit of 10, First delivers 1 to 10, each with 100,
    // and Last delivers 100 down to 91, each with 1.
    const auto end = [&](const char* order) {
        return "(SELECT " + key + from + " ORDER BY " + key + order + " LIMIT 1) AS persons_key_range_end";
    };
    switch (page) {
    case KeyPage::First:
        return "SELECT " + key + ", " + s.selectList + ", " + end(" DESC") + from + " ORDER BY " + key + " LIMIT "
            + p1;
    case KeyPage::Last:
        return "SELECT " + key + ", " + s.selectList + ", " + end("") + from + " ORDER BY " + key + " DESC LIMIT "
            + p1;
    // With keys 10, 20 and 30 and the key 20, After gives 30, From gives 20 and 30, Before gives
    // 10, and UpTo gives 20 then 10. DESC on the backward pages makes LIMIT keep the rows nearest
    // the key.
    case KeyPage::After: return selectHead(s, key) + key + " > " + p1 + " ORDER BY " + key + " LIMIT " + p2;
    case KeyPage::From: return selectHead(s, key) + key + " >= " + p1 + " ORDER BY " + key + " LIMIT " + p2;
    case KeyPage::Before: return selectHead(s, key) + key + " < " + p1 + " ORDER BY " + key + " DESC LIMIT " + p2;
    case KeyPage::UpTo: return selectHead(s, key) + key + " <= " + p1 + " ORDER BY " + key + " DESC LIMIT " + p2;
    }
    return {};
}

// The user's condition still applies, so a row that has stopped meeting it is not found even
// though its key exists.
std::string Connection::drv_fetchSql(const KeyedSelect& s)
{
    const std::string key = drv_rowKey(s.table);
    return selectHead(s, key) + key + " = " + drv_parameter(1);
}

std::string Connection::drv_keyRangeSql(const KeyedSelect& s)
{
    const std::string key = drv_rowKey(s.table);
    const std::string from = " FROM " + quoteIdentifier(s.table.name) + condition(s) + " ORDER BY " + key;
    // Two subqueries under a SELECT without a FROM give exactly one row, with nulls when no row
    // matches.
    return "SELECT (SELECT " + key + from + " LIMIT 1), (SELECT " + key + from + " DESC LIMIT 1)";
}

std::string Connection::drv_updateSql(const TableInfo& table, const std::vector<std::string>& columns,
                                      const std::string& returning)
{
    std::string sql = "UPDATE " + quoteIdentifier(table.name) + " SET ";
    int n = 0;
    for (const std::string& c : columns) {
        sql += (n ? ", " : "") + quoteIdentifier(c) + " = " + drv_parameter(n + 1);
        ++n;
    }
    // The key comes after the values: with columns a and b, they are parameters 1 and 2 and the
    // key is 3. An empty `columns` would leave SET with nothing to set, so callers must pass at
    // least one.
    sql += " WHERE " + drv_rowKey(table) + " = " + drv_parameter(n + 1);
    if (!returning.empty())
        sql += " RETURNING " + drv_rowKey(table) + ", " + returning;
    return sql;
}

std::string Connection::drv_insertSql(const TableInfo& table, const std::vector<std::string>& columns,
                                      const std::string& returning)
{
    std::string sql = "INSERT INTO " + quoteIdentifier(table.name);
    // An empty column list with empty VALUES is not valid in SQLite, so a row of defaults needs
    // this form.
    if (columns.empty()) {
        sql += " DEFAULT VALUES";
    } else {
        // Built in one loop so that the nth name and the nth marker stay paired.
        std::string names, marks;
        int n = 0;
        for (const std::string& c : columns) {
            names += (n ? ", " : "") + quoteIdentifier(c);
            marks += (n ? ", " : "") + drv_parameter(n + 1);
            ++n;
        }
        sql += " (" + names + ") VALUES (" + marks + ")";
    }
    if (!returning.empty())
        sql += " RETURNING " + drv_rowKey(table) + ", " + returning;
    return sql;
}

std::string Connection::drv_deleteSql(const TableInfo& table)
{
    return "DELETE FROM " + quoteIdentifier(table.name) + " WHERE " + drv_rowKey(table) + " = " + drv_parameter(1);
}

// Only the last dot of the last path part counts: "/data/Orders.v2.DB" names the table Orders.v2,
// while "Orders.v2" alone is refused for its ending ".v2".
std::string tableFromFileName(const std::string& fileName)
{
    const auto slash = fileName.find_last_of('/');
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const auto dot = base.find_last_of('.');
    if (dot == std::string::npos)
        return base;
    const std::string ext = base.substr(dot);
    if (!sameName(ext, ".DB"))
        throw EDBEngineError(ErrorKind::TableName,
                             "Unsupported table type \"" + quotedValue(ext) + "\" in table name \"" + quotedPath(fileName)
                                 + "\": this engine keeps tables of type .DB");
    // The ending is judged first, so only a bare ".DB" arrives here; ".txt" has already been
    // refused for its type.
    if (dot == 0)
        throw EDBEngineError(ErrorKind::TableName, "Table name \"" + quotedPath(fileName) + "\" names no table");
    return base.substr(0, dot);
}

std::string shellWord(const std::string& word)
{
    // An empty word is not plain: it must come out as a pair of quotes, or the shell would see no
    // word at all. A word such as a$b c becomes "a\$b c".
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789/._~+-")
            == std::string::npos;
    if (plain)
        return word;
    std::string out = "\"";
    for (char c : word) {
        // Inside double quotes these four keep a meaning of their own.
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace engine
