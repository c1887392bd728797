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

// One row of a result with the key that places it: the table's row key (see
// Connection::rowKey) for a table or a live query, the ordinal for any other result.
struct KeyedRow {
    int64_t key = 0;
    std::vector<Value> values;
};

// A place in a cursor's order of keys: before its first row, at a key, or
// after its last row. Start and End are places of their own, never key
// values: every int64 is a key that a row may have.
struct KeyPos {
    enum class Kind : uint8_t { Start, Key, End };
    Kind kind = Kind::Key;
    int64_t key = 0;  // 0 at Start and End

    static constexpr KeyPos start() { return {Kind::Start, 0}; }
    static constexpr KeyPos end() { return {Kind::End, 0}; }
    static constexpr KeyPos at(int64_t key) { return {Kind::Key, key}; }
    bool isKey() const { return kind == Kind::Key; }

    friend bool operator==(const KeyPos&, const KeyPos&) = default;
    friend bool operator<(const KeyPos& a, const KeyPos& b)
    {
        return a.kind != b.kind ? a.kind < b.kind : a.key < b.key;
    }
};

// How a read of rows may be answered. Now: from the result as it is now.
// Step: a step of a walk through the rows, which may be answered from rows
// that an earlier step read ahead and kept; when those do not hold the
// answer, the statement that reads it also reads the rows that follow in the
// direction of the walk, and keeps them. Rows kept are as fresh as the rows
// a data set shows: they go when the data set writes its table, when the
// connection learns that another program changed it, and at reread().
enum class Read : uint8_t { Now, Step };

// A navigational view of a result. Every call resets its statement before it
// returns, so nothing holds a lock or an old snapshot between two calls; a
// call reads only the rows it returns, and a step the rows it keeps ahead.
class Cursor {
public:
    virtual ~Cursor() = default;

    // The columns of the result, the key left out. A table's cursor learns
    // them from its first page's own description, and asks for them only
    // when asked before that page was read.
    virtual const std::vector<ColumnDesc>& columns() { return columns_; }

    // Up to n rows after `from` (from it on, when inclusive and a key), in
    // ascending key order: from Start the first rows, from End none.
    virtual std::vector<KeyedRow> after(const KeyPos& from, int n, bool inclusive, Read read = Read::Now) = 0;
    // Up to n rows before `from` (up to it, when inclusive and a key), nearest
    // first: before End the last rows, before Start none.
    virtual std::vector<KeyedRow> before(const KeyPos& from, int n, bool inclusive, Read read = Read::Now) = 0;
    virtual std::optional<KeyedRow> fetch(int64_t key) = 0;
    // Smallest and largest key; nullopt for an empty result. Cheap: it reads no rows between.
    virtual std::optional<std::pair<int64_t, int64_t>> keyRange() = 0;

    // Forgets what the cursor learnt of the result (its size, its key range,
    // the rows it read ahead), so that the next calls see the rows as they
    // are now: the data set reads again, or learnt that the result changed.
    virtual void reread() {}

    // The data set wrote a row with this key (a new row, or a row whose key
    // changed), or deleted the row with this key: a key range the cursor
    // keeps follows, and rows read ahead go.
    virtual void keyAdded(int64_t) {}
    virtual void keyRemoved(int64_t) {}

    // The rows are those of one table, keyed by its row key, and can be changed in place.
    virtual bool isLive() const = 0;
    // The table of a live cursor.
    virtual const TableInfo& table() const = 0;

protected:
    std::vector<ColumnDesc> columns_;
};

// The rows of one table (optionally restricted by a condition), keyed and
// ordered by the driver's row key. A page is "key > ? ORDER BY key LIMIT n"
// (the driver builds it); the ends are found through the key's index, never
// by counting.
class TableCursor final : public Cursor {
public:
    // `selectList` is "*" or a list of quoted column names; `where` may be empty.
    TableCursor(std::shared_ptr<Connection> conn, const TableInfo& table, const std::string& selectList = "*",
                const std::string& where = {});

    // A step that needs rows beyond those kept reads kReadAhead rows more.
    std::vector<KeyedRow> after(const KeyPos& from, int n, bool inclusive, Read read = Read::Now) override;
    std::vector<KeyedRow> before(const KeyPos& from, int n, bool inclusive, Read read = Read::Now) override;
    std::optional<KeyedRow> fetch(int64_t key) override;
    // Known from the first or the last page (which brings the other end in
    // the same statement), else asked of the table once; then kept: moved by
    // the rows every read brings (a key beyond either end; a first or last
    // page shows both) and by the data set's own writes, and asked again
    // only after reread() or the delete of a row at either end.
    std::optional<std::pair<int64_t, int64_t>> keyRange() override;
    const std::vector<ColumnDesc>& columns() override;
    void reread() override;
    void keyAdded(int64_t key) override;
    void keyRemoved(int64_t key) override;

    // The rows a step reads beyond those it needs, and the most rows kept.
    static constexpr int kReadAhead = 32;
    static constexpr int kMostKept = 4 * kReadAhead;

    bool isLive() const override { return true; }
    const TableInfo& table() const override { return select_.table; }
    const KeyedSelect& select() const { return select_; }

private:
    // Rows read and kept: every row of the table whose key lies strictly
    // between lo and hi (Start and End are bounds too), ascending, as they
    // were when the connection's change count of the table was `changes`.
    // Nothing is kept when lo is not below hi.
    struct Kept {
        KeyPos lo = KeyPos::end(), hi = KeyPos::start();
        std::vector<KeyedRow> rows;
        uint64_t changes = 0;
    };

    // The statement of a page, prepared on its first use.
    Statement& statement(KeyPage page);
    // Reads a page of n rows; `key` is the page's key (unused for First and Last).
    std::vector<KeyedRow> run(KeyPage page, int64_t key, int n);
    // What the rows of a page read tell of the key range; `end`: the other
    // end that a first or last page brings.
    void learn(KeyPage page, int n, const std::vector<KeyedRow>& rows, const std::optional<int64_t>& end);
    // The kept rows, when they are as fresh as the rows shown; else none.
    const Kept* kept();
    // Keeps `rows` (ascending), every row between the bounds lo and hi,
    // read by a walk upwards or downwards: joined to those kept when the two
    // meet, else in their place; at most kMostKept, the rows the walk left
    // behind going first.
    void keep(const KeyPos& lo, const KeyPos& hi, std::vector<KeyedRow>&& rows, bool upwards);
    void forgetKept() { kept_ = Kept{}; }
    uint64_t tableChanges() const;

    std::shared_ptr<Connection> conn_;
    KeyedSelect select_;
    std::unique_ptr<Statement> pages_[6];
    std::unique_ptr<Statement> fetch_, rangeStatement_;
    bool described_ = false;
    // The key range as far as it is known: unset until asked, then the two
    // ends, or none for a table without rows.
    std::optional<std::optional<std::pair<int64_t, int64_t>>> range_;
    Kept kept_;
};

// Any other result (a join, an aggregate, a query that cannot be live):
// rows are keyed by their ordinal, read with LIMIT and OFFSET, and read-only.
class ResultCursor final : public Cursor {
public:
    ResultCursor(std::shared_ptr<Connection> conn, const std::string& sql);

    // Reads no rows ahead: each page is its statement.
    std::vector<KeyedRow> after(const KeyPos& from, int n, bool inclusive, Read read = Read::Now) override;
    std::vector<KeyedRow> before(const KeyPos& from, int n, bool inclusive, Read read = Read::Now) override;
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

} // namespace engine
