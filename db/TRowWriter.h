#pragma once

#include "Connection.h"
#include "DbTypes.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace db {

// Writes rows of one table found by their key (the driver's row key): the store of a table data set, of
// a live query without cached updates, and of an apply without update
// statements. The caller owns the transaction (inTransaction for one write).
class TRowWriter {
public:
    // `columns` are the data set's fields in order, as the table names them.
    TRowWriter(std::shared_ptr<engine::Connection> conn, engine::TableInfo table, std::vector<std::string> columns);

    // Changes the fields marked in `changed` of the row `key`; returns the rows changed.
    int64_t update(int64_t key, const std::vector<engine::Value>& values, const std::vector<bool>& changed);
    // Adds a row; the fields left blank (null and unchanged) are left to the
    // table, so its defaults and its self-numbering key apply. Returns the new row's key.
    int64_t insert(const std::vector<engine::Value>& values, const std::vector<bool>& changed);
    // Returns the rows deleted.
    int64_t remove(int64_t key);
    // The table the rows are written to.
    const engine::TableInfo& table() const { return table_; }

    // Runs one write in a transaction begun immediate; rolls back on failure.
    template<class F>
    void inTransaction(F&& f)
    {
        conn_->beginImmediate();
        try {
            f();
            conn_->commit();
        } catch (...) {
            conn_->rollback();
            throw;
        }
    }

private:
    engine::Statement& cached(const std::string& sql);

    std::shared_ptr<engine::Connection> conn_;
    engine::TableInfo table_;
    std::vector<std::string> columns_;
    std::map<std::string, std::unique_ptr<engine::Statement>> statements_;
};

} // namespace db
