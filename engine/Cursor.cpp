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
    : conn_(std::move(conn)), table_(table)
{
    // The condition ends with a line break so that a trailing "-- comment"
    // in it cannot swallow the rest of the statement.
    const std::string from = " FROM " + quoteIdentifier(table_.name) + " WHERE "
        + (where.empty() ? std::string() : "(" + where + "\n) AND ");
    const std::string head = "SELECT rowid, " + selectList + from;
    after_ = conn_->prepare(head + "rowid > ?1 ORDER BY rowid LIMIT ?2");
    afterIncl_ = conn_->prepare(head + "rowid >= ?1 ORDER BY rowid LIMIT ?2");
    before_ = conn_->prepare(head + "rowid < ?1 ORDER BY rowid DESC LIMIT ?2");
    beforeIncl_ = conn_->prepare(head + "rowid <= ?1 ORDER BY rowid DESC LIMIT ?2");
    fetch_ = conn_->prepare(head + "rowid = ?1");
    const std::string cond = where.empty() ? std::string() : " WHERE " + where + "\n";
    range_ = conn_->prepare("SELECT (SELECT rowid FROM " + quoteIdentifier(table_.name) + cond
                            + " ORDER BY rowid LIMIT 1), (SELECT rowid FROM " + quoteIdentifier(table_.name) + cond
                            + " ORDER BY rowid DESC LIMIT 1)");
    describe(*after_, 1, columns_);
}

std::vector<KeyedRow> TableCursor::run(Statement& s, int64_t key, int n)
{
    StatementReset guard(s);
    s.bind(1, Value::integer(key));
    s.bind(2, Value::integer(n));
    std::vector<KeyedRow> rows;
    rows.reserve(size_t(n > 0 ? n : 0));
    const int cols = s.columnCount();
    while (s.step()) {
        KeyedRow r;
        r.key = s.column(0).asInteger();
        r.values.reserve(size_t(cols - 1));
        for (int i = 1; i < cols; ++i)
            r.values.push_back(s.column(i));
        rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<KeyedRow> TableCursor::after(int64_t key, int n, bool inclusive)
{
    return run(inclusive ? *afterIncl_ : *after_, key, n);
}

std::vector<KeyedRow> TableCursor::before(int64_t key, int n, bool inclusive)
{
    return run(inclusive ? *beforeIncl_ : *before_, key, n);
}

std::optional<KeyedRow> TableCursor::fetch(int64_t key)
{
    StatementReset guard(*fetch_);
    fetch_->bind(1, Value::integer(key));
    if (!fetch_->step())
        return std::nullopt;
    KeyedRow r;
    r.key = fetch_->column(0).asInteger();
    for (int i = 1; i < fetch_->columnCount(); ++i)
        r.values.push_back(fetch_->column(i));
    return r;
}

std::optional<std::pair<int64_t, int64_t>> TableCursor::keyRange()
{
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
    page_ = conn_->prepare("SELECT * FROM (" + body + "\n) LIMIT ?2 OFFSET ?1");
    countStatement_ = conn_->prepare("SELECT count(*) FROM (" + body + "\n)");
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

std::vector<KeyedRow> ResultCursor::after(int64_t key, int n, bool inclusive)
{
    const int64_t start = std::max<int64_t>(0, inclusive ? key : key + 1);
    return page(start, n);
}

std::vector<KeyedRow> ResultCursor::before(int64_t key, int n, bool inclusive)
{
    int64_t end = inclusive ? key + 1 : key;  // exclusive
    if (auto r = keyRange(); !r)
        return {};
    else
        end = std::min(end, r->second + 1);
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

namespace {

// Splits SQL into words, quoted names and single punctuation marks; quoted
// strings become one token. Enough to recognise the shape of a live query.
struct Token {
    std::string s;
    size_t pos;
    bool operator==(const char* other) const { return s == other; }
};

std::vector<Token> tokens(const std::string& sql)
{
    std::vector<Token> out;
    size_t i = 0;
    while (i < sql.size()) {
        const unsigned char c = static_cast<unsigned char>(sql[i]);
        if (std::isspace(c)) {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const size_t e = sql.find('\n', i);
            i = e == std::string::npos ? sql.size() : e;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t e = sql.find("*/", i + 2);
            i = e == std::string::npos ? sql.size() : e + 2;
        } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : char(c);
            size_t j = i + 1;
            while (j < sql.size()) {
                if (sql[j] == close) {
                    if (close != ']' && j + 1 < sql.size() && sql[j + 1] == close) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out.push_back({sql.substr(i, std::min(j + 1, sql.size()) - i), i});
            i = j + 1;
        } else if (std::isalnum(c) || c == '_' || c >= 0x80) {
            size_t j = i;
            while (j < sql.size()
                   && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_'
                       || static_cast<unsigned char>(sql[j]) >= 0x80))
                ++j;
            out.push_back({sql.substr(i, j - i), i});
            i = j;
        } else {
            out.push_back({std::string(1, char(c)), i});
            ++i;
        }
    }
    return out;
}

bool isWord(const Token& t, const char* w) { return sameName(t.s, w); }

bool isIdentifier(const Token& tok)
{
    const std::string& t = tok.s;
    if (t.empty())
        return false;
    const unsigned char c = static_cast<unsigned char>(t[0]);
    return c == '"' || c == '`' || c == '[' || std::isalpha(c) || c == '_' || c >= 0x80;
}

std::string unquote(const std::string& t)
{
    if (t.size() >= 2 && (t[0] == '"' || t[0] == '`' || t[0] == '[')) {
        const char close = t[0] == '[' ? ']' : t[0];
        std::string s;
        for (size_t i = 1; i + 1 < t.size(); ++i) {
            s += t[i];
            if (t[i] == close && close != ']' && i + 2 < t.size() && t[i + 1] == close)
                ++i;
        }
        return s;
    }
    return t;
}

} // namespace

std::optional<LiveSelect> parseLiveSelect(const std::string& sql)
{
    auto t = tokens(sql);
    while (!t.empty() && t.back() == ";")
        t.pop_back();
    if (t.size() < 4 || !isWord(t[0], "select"))
        return std::nullopt;
    size_t i = 1;
    LiveSelect live;
    if (t[i] == "*") {
        live.selectList = "*";
        ++i;
    } else {
        // A plain list of column names: no expressions, no DISTINCT, no aliases.
        while (true) {
            if (i >= t.size() || !isIdentifier(t[i]) || isWord(t[i], "distinct") || isWord(t[i], "all")
                || isWord(t[i], "from"))
                return std::nullopt;
            if (!live.selectList.empty())
                live.selectList += ", ";
            live.selectList += quoteIdentifier(unquote(t[i].s));
            ++i;
            if (i < t.size() && t[i] == ",") {
                ++i;
                continue;
            }
            break;
        }
    }
    if (i + 1 >= t.size() || !isWord(t[i], "from") || !isIdentifier(t[i + 1]))
        return std::nullopt;
    live.table = unquote(t[i + 1].s);
    i += 2;
    if (i == t.size())
        return live;
    if (!isWord(t[i], "where"))
        return std::nullopt;
    ++i;
    if (i == t.size())
        return std::nullopt;
    // The condition must not reach past a plain filter of this one table.
    int depth = 0;
    for (size_t j = i; j < t.size(); ++j) {
        if (t[j] == "(")
            ++depth;
        else if (t[j] == ")")
            --depth;
        else if (t[j] == ";")
            return std::nullopt;
        else if (depth == 0
                 && (isWord(t[j], "group") || isWord(t[j], "order") || isWord(t[j], "limit")
                     || isWord(t[j], "union") || isWord(t[j], "intersect") || isWord(t[j], "except")
                     || isWord(t[j], "having") || isWord(t[j], "window")))
            return std::nullopt;
    }
    // The condition is cut from the original text so that its spelling stays
    // as written, up to its last token: what follows (semicolons, a comment)
    // is no part of it.
    const size_t pos = t[i - 1].pos + 5;
    live.where = sql.substr(pos, t.back().pos + t.back().s.size() - pos);
    return live;
}

} // namespace engine
