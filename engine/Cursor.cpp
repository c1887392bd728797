#include "Cursor.h"

#include "EDBEngineError.h"
#include "SqlParams.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace engine {

namespace {

void describe(Statement& s, int first, std::vector<ColumnDesc>& out)
{
    for (int i = first; i < s.columnCount(); ++i)
        out.push_back({s.columnName(i), s.columnDeclType(i)});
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
    if (!described_) {
        describe(statement(KeyPage::First), 1, columns_);
        described_ = true;
    }
    return columns_;
}

namespace {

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

std::vector<KeyedRow> TableCursor::run(KeyPage page, const KeyPos& from, int n)
{
    std::vector<KeyedRow> rows;
    if (n <= 0)
        return rows;
    Statement& s = statement(page);
    StatementReset guard(s);
    if (page == KeyPage::First || page == KeyPage::Last) {
        s.bind(1, Value::integer(n));
    } else {
        s.bind(1, Value::integer(from.key));
        s.bind(2, Value::integer(n));
    }
    // Counted once the statement ran: its first run may be what describes it.
    int cols = -1;
    while (s.step()) {
        if (cols < 0)
            cols = s.columnCount();
        rows.push_back(rowFrom(s, cols));
    }
    learn(page, n, rows);
    return rows;
}

void TableCursor::learn(KeyPage page, int n, const std::vector<KeyedRow>& rows)
{
    if (!range_)
        return;
    const bool whole = int(rows.size()) < n;
    // A first (last) page that is not full shows every row there is.
    if ((page == KeyPage::First || page == KeyPage::Last) && whole) {
        if (rows.empty())
            range_->reset();
        else
            *range_ = std::minmax(rows.front().key, rows.back().key);
        return;
    }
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

void TableCursor::keyAdded(int64_t key)
{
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
    // An end that went: the next end is not known without asking.
    if (range_ && *range_ && ((*range_)->first == key || (*range_)->second == key))
        range_.reset();
}

std::vector<KeyedRow> TableCursor::after(const KeyPos& from, int n, bool inclusive)
{
    switch (from.kind) {
    case KeyPos::Kind::Start: return run(KeyPage::First, from, n);
    case KeyPos::Kind::End: return {};
    case KeyPos::Kind::Key: break;
    }
    return run(inclusive ? KeyPage::From : KeyPage::After, from, n);
}

std::vector<KeyedRow> TableCursor::before(const KeyPos& from, int n, bool inclusive)
{
    switch (from.kind) {
    case KeyPos::Kind::Start: return {};
    case KeyPos::Kind::End: return run(KeyPage::Last, from, n);
    case KeyPos::Kind::Key: break;
    }
    return run(inclusive ? KeyPage::UpTo : KeyPage::Before, from, n);
}

std::optional<KeyedRow> TableCursor::fetch(int64_t key)
{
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
    describe(*own, 0, columns_);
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

std::vector<KeyedRow> ResultCursor::after(const KeyPos& from, int n, bool inclusive)
{
    if (from.kind == KeyPos::Kind::End)
        return {};
    if (from.kind == KeyPos::Kind::Start)
        return page(0, n);
    if (!inclusive && from.key == std::numeric_limits<int64_t>::max())
        return {};
    return page(std::max<int64_t>(0, inclusive ? from.key : from.key + 1), n);
}

std::vector<KeyedRow> ResultCursor::before(const KeyPos& from, int n, bool inclusive)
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
