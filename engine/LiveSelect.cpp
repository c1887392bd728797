#include "LiveSelect.h"

#include "SqlParams.h"

#include <algorithm>
#include <cctype>

namespace engine {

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

std::optional<LiveSelect> parseLiveSelect(const std::string& sql, const std::vector<std::string_view>& dialectClauses)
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
            live.columns.push_back(unquote(t[i].s));
            live.selectList += quoteIdentifier(live.columns.back());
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
                     || isWord(t[j], "having") || isWord(t[j], "window")
                     || std::any_of(dialectClauses.begin(), dialectClauses.end(),
                                    [&](std::string_view w) { return sameName(t[j].s, std::string(w)); })))
            return std::nullopt;
    }
    // The condition is cut from the original text so that its spelling stays
    // as written, up to its last token: what follows (semicolons, a comment)
    // is no part of it.
    const size_t pos = t[i - 1].pos + 5;
    live.where = sql.substr(pos, t.back().pos + t.back().s.size() - pos);
    return live;
}

std::optional<PlainWrite> parsePlainWrite(const std::string& sql, WriteVerb verb)
{
    auto t = tokens(sql);
    while (!t.empty() && t.back() == ";")
        t.pop_back();
    const bool insert = verb == WriteVerb::Insert;
    if (t.empty() || !isWord(t[0], insert ? "insert" : "update"))
        return std::nullopt;
    size_t i = 1;
    // SQLite's conflict clause: INSERT OR REPLACE INTO, UPDATE OR IGNORE.
    if (i + 1 < t.size() && isWord(t[i], "or"))
        i += 2;
    if (insert) {
        if (i >= t.size() || !isWord(t[i], "into"))
            return std::nullopt;
        ++i;
    }
    // A name qualified by its schema, or UPDATE ONLY, may be another table
    // than the one of that name the data set reads.
    if (i >= t.size() || !isIdentifier(t[i]) || (!insert && isWord(t[i], "only")) || isWord(t[i], "select"))
        return std::nullopt;
    PlainWrite w;
    w.table = unquote(t[i].s);
    ++i;
    if (i < t.size() && t[i] == ".")
        return std::nullopt;
    if (!insert)
        w.setColumns.emplace();
    // Within an UPDATE's SET list: the place where a column name may stand.
    bool inSet = false, atTarget = false;
    int depth = 0;
    for (size_t j = i; j < t.size(); ++j) {
        if (depth == 0 && !insert && isWord(t[j], "set")) {
            inSet = atTarget = true;
            continue;
        }
        if (inSet && depth == 0) {
            if (atTarget) {
                if (isIdentifier(t[j]) && j + 1 < t.size() && t[j + 1] == "=")
                    w.setColumns->push_back(unquote(t[j].s));
                else
                    w.setColumns.reset();
                atTarget = false;
                if (!w.setColumns)
                    inSet = false;
            } else if (t[j] == ",") {
                atTarget = true;
            } else if (isWord(t[j], "where") || isWord(t[j], "returning") || isWord(t[j], "from")) {
                inSet = false;
            }
        }
        if (t[j] == "(")
            ++depth;
        else if (t[j] == ")")
            --depth;
        else if (t[j] == ";")
            return std::nullopt;
        else if (depth == 0 && isWord(t[j], "returning"))
            w.returnsRows = true;
        // An update joined to other tables writes rows found through them.
        else if (depth == 0 && !insert && isWord(t[j], "from"))
            return std::nullopt;
    }
    return w;
}

} // namespace engine
