#pragma once

#include "Connection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

struct ColumnDesc {
    std::string name;
    std::string declType;
};

// One row of a result with the key that places it: the rowid for a table or
// a live query, the ordinal for any other result.
struct KeyedRow {
    int64_t key = 0;
    std::vector<Value> values;
};

// A navigational view of a result. Every call reads only the rows it returns
// and resets its statement before it returns, so nothing holds a lock or an
// old snapshot between two calls.
class Cursor {
public:
    virtual ~Cursor() = default;

    const std::vector<ColumnDesc>& columns() const { return columns_; }

    // Up to n rows with key > `key` (>= when inclusive), ascending.
    virtual std::vector<KeyedRow> after(int64_t key, int n, bool inclusive) = 0;
    // Up to n rows with key < `key` (<= when inclusive), nearest first (descending).
    virtual std::vector<KeyedRow> before(int64_t key, int n, bool inclusive) = 0;
    virtual std::optional<KeyedRow> fetch(int64_t key) = 0;
    // Smallest and largest key; nullopt for an empty result. Cheap: it reads no rows between.
    virtual std::optional<std::pair<int64_t, int64_t>> keyRange() = 0;

    // Forgets what the cursor learnt of the result (its size), so that the
    // next calls see the rows as they are now.
    virtual void reread() {}

    // The rows are those of one table, keyed by its rowid, and can be changed in place.
    virtual bool isLive() const = 0;
    // The table of a live cursor.
    virtual const TableInfo& table() const = 0;

protected:
    std::vector<ColumnDesc> columns_;
};

// The rows of one table (optionally restricted by a condition), keyed and
// ordered by rowid. A page is "rowid > ? ORDER BY rowid LIMIT n"; the ends
// are found through the rowid b-tree, never by counting.
class TableCursor final : public Cursor {
public:
    // `selectList` is "*" or a list of column names; `where` may be empty.
    TableCursor(std::shared_ptr<Connection> conn, const TableInfo& table, const std::string& selectList = "*",
                const std::string& where = {});

    std::vector<KeyedRow> after(int64_t key, int n, bool inclusive) override;
    std::vector<KeyedRow> before(int64_t key, int n, bool inclusive) override;
    std::optional<KeyedRow> fetch(int64_t key) override;
    std::optional<std::pair<int64_t, int64_t>> keyRange() override;
    bool isLive() const override { return true; }
    const TableInfo& table() const override { return table_; }

private:
    std::vector<KeyedRow> run(Statement& s, int64_t key, int n);

    std::shared_ptr<Connection> conn_;
    TableInfo table_;
    std::unique_ptr<Statement> after_, afterIncl_, before_, beforeIncl_, fetch_, range_;
};

// Any other result (a join, an aggregate, a query that cannot be live):
// rows are keyed by their ordinal, read with LIMIT and OFFSET, and read-only.
class ResultCursor final : public Cursor {
public:
    ResultCursor(std::shared_ptr<Connection> conn, const std::string& sql);

    std::vector<KeyedRow> after(int64_t key, int n, bool inclusive) override;
    std::vector<KeyedRow> before(int64_t key, int n, bool inclusive) override;
    std::optional<KeyedRow> fetch(int64_t key) override;
    // Counting such a result reads all of it, so the count is kept until reread().
    std::optional<std::pair<int64_t, int64_t>> keyRange() override;
    void reread() override { count_.reset(); }
    bool isLive() const override { return false; }
    const TableInfo& table() const override { return none_; }

private:
    std::vector<KeyedRow> page(int64_t offset, int64_t n);

    std::shared_ptr<Connection> conn_;
    std::unique_ptr<Statement> page_, countStatement_;
    std::optional<int64_t> count_;
    TableInfo none_;
};

// A query that names one table and only its columns, and can therefore be
// changed in place: SELECT * | col, ... FROM table [WHERE condition] [;]
struct LiveSelect {
    std::string selectList;
    std::string table;
    std::string where;
};
std::optional<LiveSelect> parseLiveSelect(const std::string& sql);

} // namespace engine
