#pragma once

#include "Connection.h"
#include "Cursor.h"
#include "DbTypes.h"
#include "Transaction.h"

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace db {

// Writes rows of one table found by their key (the driver's row key): the store of a table data set, of
// a live query without cached updates, and of an apply without update
// statements. The caller owns the transaction (inTransaction for one write).
class TRowWriter {
public:
    // `columns` are the data set's fields in order, as the table names them;
    // `selectList` is how the data set's cursor selects them ("*" or quoted names).
    TRowWriter(std::shared_ptr<engine::Connection> conn, engine::TableInfo table, std::vector<std::string> columns,
               std::string selectList = "*");

    // Changes the fields marked in `changed` of the row `key`. Returns the row
    // as the write stored it (its key, which may be new, and every field), or
    // nullopt when the table has no row `key`. Nothing changed: the row as given.
    std::optional<engine::KeyedRow> update(int64_t key, const std::vector<engine::Value>& values,
                                           const std::vector<bool>& changed);
    // Adds a row; the fields left blank (null and unchanged) are left to the
    // table, so its defaults and its self-numbering key apply. Returns the row
    // as the write stored it, with the key the table gave it; nullopt when the
    // table stored nothing without an error (a trigger's RAISE(IGNORE)).
    std::optional<engine::KeyedRow> insert(const std::vector<engine::Value>& values, const std::vector<bool>& changed);
    // Returns the rows deleted.
    int64_t remove(int64_t key);
    // Where the connection refuses to overwrite another user's change
    // (engine::ChangedRows::Refuse): reads the row `key` holding it for the
    // rest of the transaction, and fails with "The record was changed by
    // another user since it was read (...)", naming the columns that differ,
    // when it no longer holds `old`, the values it had when it was read.
    // Values compare as stored: null equals null, a real equals only the same
    // real. A row the table no longer has passes: its write then fails as
    // such. Call inside the write's transaction, before the write.
    void checkUnchanged(int64_t key, const std::vector<engine::Value>& old);
    // The same for several rows at once, inside the connection's open queue
    // (engine::Connection::beginQueue), before the writes queued after them:
    // queueCheck queues the reads that hold the rows (one statement for all
    // where the driver has one, else one per row) and returns how many runs
    // it queued; checkQueued, given those runs once the queue has ended,
    // fails at the first row that differs, as checkUnchanged does, and with
    // the read's own error when one failed.
    struct ReadRow {
        int64_t key;
        const std::vector<engine::Value>* old;
    };
    size_t queueCheck(const std::vector<ReadRow>& rows);
    void checkQueued(const std::vector<ReadRow>& rows, std::span<const engine::Connection::QueuedRun> runs) const;
    // The table the rows are written to.
    const engine::TableInfo& table() const { return table_; }
    // How the data set's columns are selected ("*" or quoted names), in the order of its fields.
    const std::string& selectList() const { return selectList_; }

    // Runs one write in a transaction begun immediate; rolls back on failure.
    template<class F>
    void inTransaction(F&& f)
    {
        engine::Transaction transaction(*conn_);
        f();
        transaction.commit();
    }

private:
    engine::Statement& cached(const std::string& sql);
    // Fails with the refusal naming the columns in which `now` differs from `old`.
    void failIfChanged(const std::vector<engine::Value>& now, const std::vector<engine::Value>& old) const;
    // Runs a write that returns the row it stored.
    std::optional<engine::KeyedRow> runReturning(engine::Statement& s, const std::vector<const engine::Value*>& args,
                                                 const engine::Value* key);

    std::shared_ptr<engine::Connection> conn_;
    engine::TableInfo table_;
    std::vector<std::string> columns_;
    std::string selectList_;
    std::map<std::string, std::unique_ptr<engine::Statement>> statements_;
};

} // namespace db
