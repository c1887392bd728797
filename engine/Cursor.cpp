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
    // The first page is read at once by every data set that opens; preparing
    // it here also checks the condition and describes the columns.
    describe(statement(KeyPage::First), 1, columns_);
}

Statement& TableCursor::statement(KeyPage page)
{
    auto& s = pages_[size_t(page)];
    if (!s)
        s = conn_->prepare(conn_->pageSql(select_, page));
    return *s;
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
    const int cols = s.columnCount();
    while (s.step())
        rows.push_back(rowFrom(s, cols));
    return rows;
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
        fetch_ = conn_->prepare(conn_->fetchSql(select_));
    StatementReset guard(*fetch_);
    fetch_->bind(1, Value::integer(key));
    if (!fetch_->step())
        return std::nullopt;
    return rowFrom(*fetch_, fetch_->columnCount());
}

std::optional<std::pair<int64_t, int64_t>> TableCursor::keyRange()
{
    if (!range_)
        range_ = conn_->prepare(conn_->keyRangeSql(select_));
    StatementReset guard(*range_);
    if (!range_->step())
        return std::nullopt;
    const Value lo = range_->column(0), hi = range_->column(1);
    if (lo.isNull() || hi.isNull())
        return std::nullopt;
    return std::make_pair(lo.asInteger(), hi.asInteger());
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
    page_ = conn_->prepare("SELECT * FROM (" + body + "\n) AS result_rows LIMIT " + conn_->parameter(2) + " OFFSET "
                           + conn_->parameter(1));
    countStatement_ = conn_->prepare("SELECT count(*) FROM (" + body + "\n) AS result_rows");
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
