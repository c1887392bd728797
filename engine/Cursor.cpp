#include "Cursor.h"

#include "EDBEngineError.h"
#include "SqlParams.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace engine {

namespace {

// The columns first to last (exclusive) of a statement's result.
void describe(Statement& s, int first, int last, std::vector<ColumnDesc>& out)
{
    for (int i = first; i < last; ++i)
        out.push_back({s.columnName(i), s.columnDeclType(i)});
}

bool endsPage(KeyPage page) { return page == KeyPage::First || page == KeyPage::Last; }

// The bounds just below and just above a key: a row with the key lies
// strictly between them, and no other row does.
KeyPos below(int64_t key) { return key == std::numeric_limits<int64_t>::min() ? KeyPos::start() : KeyPos::at(key - 1); }
KeyPos above(int64_t key) { return key == std::numeric_limits<int64_t>::max() ? KeyPos::end() : KeyPos::at(key + 1); }

bool lessThan(const KeyedRow& row, const KeyPos& bound) { return KeyPos::at(row.key) < bound; }
bool lessThan(const KeyPos& bound, const KeyedRow& row) { return bound < KeyPos::at(row.key); }

KeyedRow rowFrom(Statement& s, int cols)
{
    KeyedRow r;
    r.key = s.column(0).asInteger();
    r.values.reserve(size_t(cols - 1));
    for (int i = 1; i < cols; ++i)
        r.values.push_back(s.column(i));
    return r;
}

} // namespace

TableCursor::TableCursor(std::shared_ptr<Connection> conn, const TableInfo& table, const std::string& selectList,
                         const std::string& where)
    : conn_(std::move(conn)), select_{table, selectList, where}
{
    // The first page is read at once by every data set that opens: its
    // statement is prepared with that read, which describes the columns.
    statement(KeyPage::First);
}

Statement& TableCursor::statement(KeyPage page)
{
    auto& s = pages_[size_t(page)];
    if (!s)
        s = conn_->prepareWithFirstRun(conn_->pageSql(select_, page));
    return *s;
}

const std::vector<ColumnDesc>& TableCursor::columns()
{
    // Those between the key and the key range's other end.
    if (!described_) {
        Statement& first = statement(KeyPage::First);
        describe(first, 1, first.columnCount() - 1, columns_);
        described_ = true;
    }
    return columns_;
}

std::vector<KeyedRow> TableCursor::run(KeyPage page, int64_t key, int n)
{
    std::vector<KeyedRow> rows;
    if (n <= 0)
        return rows;
    Statement& s = statement(page);
    StatementReset guard(s);
    if (endsPage(page)) {
        s.bind(1, Value::integer(n));
    } else {
        s.bind(1, Value::integer(key));
        s.bind(2, Value::integer(n));
    }
    // Counted once the statement ran (its first run may be what describes
    // it); a first or last page brings the range's other end as its last column.
    int cols = -1;
    std::optional<int64_t> end;
    rows.reserve(size_t(n));
    while (s.step()) {
        if (cols < 0) {
            cols = s.columnCount() - (endsPage(page) ? 1 : 0);
            if (endsPage(page))
                if (const Value v = s.column(cols); !v.isNull())
                    end = v.asInteger();
        }
        rows.push_back(rowFrom(s, cols));
    }
    learn(page, n, rows, end);
    return rows;
}

void TableCursor::learn(KeyPage page, int n, const std::vector<KeyedRow>& rows, const std::optional<int64_t>& end)
{
    // A first (last) page that is not full shows every row there is; one
    // that is full, its first row and the other end it brought.
    if (endsPage(page) && (int(rows.size()) < n || end)) {
        if (rows.empty())
            range_.emplace();
        else if (int(rows.size()) < n)
            range_ = std::make_optional(std::minmax(rows.front().key, rows.back().key));
        else
            range_ = std::make_optional(std::minmax(rows.front().key, *end));
        return;
    }
    if (!range_)
        return;
    const bool whole = int(rows.size()) < n;
    if (rows.empty())
        return;
    auto& r = *range_;
    if (!r)
        r = std::make_pair(rows.front().key, rows.front().key);
    for (const KeyedRow& row : rows) {
        r->first = std::min(r->first, row.key);
        r->second = std::max(r->second, row.key);
    }
    // The first row of the first page is the smallest key, the first of the
    // last page the largest; a page that reached the end of its direction
    // ended at the last (first) key.
    switch (page) {
    case KeyPage::First: r->first = rows.front().key; break;
    case KeyPage::Last: r->second = rows.front().key; break;
    case KeyPage::After:
    case KeyPage::From:
        if (whole)
            r->second = rows.back().key;
        break;
    case KeyPage::Before:
    case KeyPage::UpTo:
        if (whole)
            r->first = rows.back().key;
        break;
    }
}

void TableCursor::reread()
{
    range_.reset();
    forgetKept();
}

void TableCursor::keyAdded(int64_t key)
{
    forgetKept();
    if (!range_)
        return;
    auto& r = *range_;
    if (!r)
        r = std::make_pair(key, key);
    else
        r = std::make_pair(std::min(r->first, key), std::max(r->second, key));
}

void TableCursor::keyRemoved(int64_t key)
{
    forgetKept();
    // An end that went: the next end is not known without asking.
    if (range_ && *range_ && ((*range_)->first == key || (*range_)->second == key))
        range_.reset();
}

uint64_t TableCursor::tableChanges() const { return conn_->changeCount(select_.table.name); }

const TableCursor::Kept* TableCursor::kept()
{
    if (!(kept_.lo < kept_.hi))
        return nullptr;
    // The connection learnt of a write to the table since they were read:
    // this process's own, or another program's that a poll brought.
    if (kept_.changes != tableChanges()) {
        forgetKept();
        return nullptr;
    }
    return &kept_;
}

void TableCursor::keep(const KeyPos& lo, const KeyPos& hi, std::vector<KeyedRow>&& rows, bool upwards)
{
    const Kept* old = kept();
    Kept k;
    k.changes = tableChanges();
    if (old && lo < old->hi && old->lo < hi) {
        // The two stretches meet: one, with the new rows where they overlap.
        k.lo = std::min(lo, old->lo);
        k.hi = std::max(hi, old->hi);
        auto& o = kept_.rows;
        const auto loEnd = std::upper_bound(o.begin(), o.end(), lo, [](const KeyPos& b, const KeyedRow& r) {
            return lessThan(b, r);
        });
        const auto hiBegin = std::lower_bound(o.begin(), o.end(), hi, [](const KeyedRow& r, const KeyPos& b) {
            return lessThan(r, b);
        });
        k.rows.reserve(size_t(loEnd - o.begin()) + rows.size() + size_t(o.end() - hiBegin));
        k.rows.insert(k.rows.end(), std::make_move_iterator(o.begin()), std::make_move_iterator(loEnd));
        k.rows.insert(k.rows.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        k.rows.insert(k.rows.end(), std::make_move_iterator(hiBegin), std::make_move_iterator(o.end()));
    } else {
        k.lo = lo;
        k.hi = hi;
        k.rows = std::move(rows);
    }
    if (k.rows.size() > size_t(kMostKept)) {
        const auto drop = std::ptrdiff_t(k.rows.size() - size_t(kMostKept));
        if (upwards) {
            // A walk upwards: the lowest rows go.
            k.lo = KeyPos::at(k.rows[size_t(drop - 1)].key);
            k.rows.erase(k.rows.begin(), k.rows.begin() + drop);
        } else {
            k.hi = KeyPos::at(k.rows[k.rows.size() - size_t(drop)].key);
            k.rows.erase(k.rows.end() - drop, k.rows.end());
        }
    }
    kept_ = std::move(k);
}

std::vector<KeyedRow> TableCursor::after(const KeyPos& from, int n, bool inclusive, Read read)
{
    if (n <= 0 || from.kind == KeyPos::Kind::End)
        return {};
    if (read == Read::Now) {
        forgetKept();
        if (from.kind == KeyPos::Kind::Start)
            return run(KeyPage::First, 0, n);
        return run(inclusive ? KeyPage::From : KeyPage::After, from.key, n);
    }
    // The rows wanted are those above this bound.
    const KeyPos bound = from.isKey() && inclusive ? below(from.key) : from;
    std::vector<KeyedRow> out;
    KeyPos next = bound;  // the rows above it are read from the table
    if (const Kept* k = kept(); k && !(bound < k->lo) && bound < k->hi) {
        const auto it = std::upper_bound(k->rows.begin(), k->rows.end(), bound,
                                         [](const KeyPos& b, const KeyedRow& r) { return lessThan(b, r); });
        out.assign(it, it + std::min<std::ptrdiff_t>(n, k->rows.end() - it));
        if (int(out.size()) == n || k->hi == KeyPos::end())
            return out;
        next = below(k->hi.key);
    }
    const int need = n - int(out.size());
    const int want = need + kReadAhead;
    std::vector<KeyedRow> rows =
        next.kind == KeyPos::Kind::Start ? run(KeyPage::First, 0, want) : run(KeyPage::After, next.key, want);
    const KeyPos hi = int(rows.size()) < want ? KeyPos::end() : above(rows.back().key);
    out.insert(out.end(), rows.begin(), rows.begin() + std::min<std::ptrdiff_t>(need, std::ptrdiff_t(rows.size())));
    keep(next, hi, std::move(rows), true);
    return out;
}

std::vector<KeyedRow> TableCursor::before(const KeyPos& from, int n, bool inclusive, Read read)
{
    if (n <= 0 || from.kind == KeyPos::Kind::Start)
        return {};
    if (read == Read::Now) {
        forgetKept();
        if (from.kind == KeyPos::Kind::End)
            return run(KeyPage::Last, 0, n);
        return run(inclusive ? KeyPage::UpTo : KeyPage::Before, from.key, n);
    }
    // The rows wanted are those below this bound, nearest first.
    const KeyPos bound = from.isKey() && inclusive ? above(from.key) : from;
    std::vector<KeyedRow> out;
    KeyPos next = bound;  // the rows below it are read from the table
    if (const Kept* k = kept(); k && k->lo < bound && !(k->hi < bound)) {
        const auto it = std::lower_bound(k->rows.begin(), k->rows.end(), bound,
                                         [](const KeyedRow& r, const KeyPos& b) { return lessThan(r, b); });
        const auto back = std::make_reverse_iterator(it);
        out.assign(back, back + std::min<std::ptrdiff_t>(n, it - k->rows.begin()));
        if (int(out.size()) == n || k->lo == KeyPos::start())
            return out;
        next = above(k->lo.key);
    }
    const int need = n - int(out.size());
    const int want = need + kReadAhead;
    std::vector<KeyedRow> rows =
        next.kind == KeyPos::Kind::End ? run(KeyPage::Last, 0, want) : run(KeyPage::Before, next.key, want);
    const KeyPos lo = int(rows.size()) < want ? KeyPos::start() : below(rows.back().key);
    out.insert(out.end(), rows.begin(), rows.begin() + std::min<std::ptrdiff_t>(need, std::ptrdiff_t(rows.size())));
    std::reverse(rows.begin(), rows.end());
    keep(lo, next, std::move(rows), false);
    return out;
}

std::optional<KeyedRow> TableCursor::fetch(int64_t key)
{
    forgetKept();
    if (!fetch_)
        fetch_ = conn_->prepareWithFirstRun(conn_->fetchSql(select_));
    StatementReset guard(*fetch_);
    fetch_->bind(1, Value::integer(key));
    if (!fetch_->step())
        return std::nullopt;
    KeyedRow row = rowFrom(*fetch_, fetch_->columnCount());
    keyAdded(row.key);
    return row;
}

std::optional<std::pair<int64_t, int64_t>> TableCursor::keyRange()
{
    if (range_)
        return *range_;
    if (!rangeStatement_)
        rangeStatement_ = conn_->prepareWithFirstRun(conn_->keyRangeSql(select_));
    StatementReset guard(*rangeStatement_);
    std::optional<std::pair<int64_t, int64_t>> range;
    if (rangeStatement_->step()) {
        const Value lo = rangeStatement_->column(0), hi = rangeStatement_->column(1);
        if (!lo.isNull() && !hi.isNull())
            range = std::make_pair(lo.asInteger(), hi.asInteger());
    }
    range_ = range;
    return range;
}

ResultCursor::ResultCursor(std::shared_ptr<Connection> conn, const std::string& sql) : conn_(std::move(conn))
{
    // Prepared on its own first so that an error names the user's statement,
    // not the wrapper around it; the wrapper takes the statement without
    // what followed it, which may be a comment that would swallow the ")".
    auto own = conn_->prepare(sql);
    std::string body = own->sql();
    while (!body.empty() && (std::isspace(static_cast<unsigned char>(body.back())) || body.back() == ';'))
        body.pop_back();
    describe(*own, 0, own->columnCount(), columns_);
    // A subquery in FROM needs a name in some dialects.
    page_ = conn_->prepareWithFirstRun("SELECT * FROM (" + body + "\n) AS result_rows LIMIT " + conn_->parameter(2)
                                       + " OFFSET " + conn_->parameter(1));
    countStatement_ = conn_->prepareWithFirstRun("SELECT count(*) FROM (" + body + "\n) AS result_rows");
}

std::vector<KeyedRow> ResultCursor::page(int64_t offset, int64_t n)
{
    std::vector<KeyedRow> rows;
    if (n <= 0)
        return rows;
    StatementReset guard(*page_);
    page_->bind(1, Value::integer(offset));
    page_->bind(2, Value::integer(n));
    // The key is counted up from the offset and not read from the row: offset 20 with three rows
    // gives keys 20, 21, 22.
    int64_t k = offset;
    while (page_->step()) {
        KeyedRow r;
        r.key = k++;
        for (int i = 0; i < page_->columnCount(); ++i)
            r.values.push_back(page_->column(i));
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<KeyedRow> ResultCursor::after(const KeyPos& from, int n, bool inclusive, Read)
{
    if (from.kind == KeyPos::Kind::End)
        return {};
    if (from.kind == KeyPos::Kind::Start)
        return page(0, n);
    if (!inclusive && from.key == std::numeric_limits<int64_t>::max())
        return {};
    return page(std::max<int64_t>(0, inclusive ? from.key : from.key + 1), n);
}

std::vector<KeyedRow> ResultCursor::before(const KeyPos& from, int n, bool inclusive, Read)
{
    if (from.kind == KeyPos::Kind::Start || n <= 0)
        return {};
    const auto range = keyRange();
    if (!range)
        return {};
    // The rows [start, end) are read; end is at most one past the last row.
    int64_t end = range->second + 1;
    if (from.kind == KeyPos::Kind::Key)
        end = std::min(end, inclusive && from.key < end ? from.key + 1 : from.key);
    if (end <= 0)
        return {};
    const int64_t start = std::max<int64_t>(0, end - n);
    auto rows = page(start, end - start);
    std::reverse(rows.begin(), rows.end());
    return rows;
}

std::optional<KeyedRow> ResultCursor::fetch(int64_t key)
{
    auto rows = page(key, 1);
    if (rows.empty())
        return std::nullopt;
    return std::move(rows.front());
}

std::optional<std::pair<int64_t, int64_t>> ResultCursor::keyRange()
{
    // count_ is set only after the count was read, so a failed count is tried again at the next
    // call. Until reread() the range, and with it before(), goes by the kept number.
    if (!count_) {
        StatementReset guard(*countStatement_);
        countStatement_->step();
        count_ = countStatement_->column(0).asInteger();
    }
    const int64_t n = *count_;
    if (n == 0)
        return std::nullopt;
    return std::make_pair<int64_t, int64_t>(0, n - 1);
}

} // namespace engine
