/*
 * Scans SQL text byte by byte, without a full parser. One scan copies the text while swapping
 * named parameters for markers; the other only moves an index, and drv_prepare refuses a text
 * where it stops before the end. They share no state.
 */
#include "SqliteDialect.h"

#include "SqlLex.h"

namespace engine {

ParsedSql parseParameters(const std::string& sql)
{
    ParsedSql out;
    out.text.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            i = skipQuoted(sql, i, c, out.text);
        } else if (c == '[') {
            i = skipQuoted(sql, i, ']', out.text);
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const size_t end = sql.find('\n', i);
            const size_t stop = end == std::string::npos ? sql.size() : end;
            out.text.append(sql, i, stop - i);
            i = stop;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? sql.size() : end + 2;
            out.text.append(sql, i, stop - i);
            i = stop;
        } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            // Both colons are consumed together; otherwise the second one in "a::text" would start
            // a parameter named text.
            out.text += "::";
            i += 2;
        } else if (c == ':' && i + 1 < sql.size() && isNameChar(static_cast<unsigned char>(sql[i + 1]))) {
            size_t j = i + 1;
            while (j < sql.size() && isNameChar(static_cast<unsigned char>(sql[j])))
                ++j;
            // For ":id" at i = 4, j stops at 7 and substr(5, 2) gives "id".
            out.names.push_back(sql.substr(i + 1, j - i - 1));
            out.text += '?';
            i = j;
        } else if (c == '?') {
            // i does not advance here, so the loop relies on this call throwing.
            refuseOwnMarker(sql, i, digitsEnd(sql, i + 1));
        } else {
            out.text += c;
            ++i;
        }
    }
    return out;
}


size_t nextStatement(std::string_view sql, size_t i)
{
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ';') {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const size_t end = sql.find('\n', i);
            // In "SELECT 1; -- x" entered at 9, no newline follows, so the result is 14, the
            // text's size.
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            return i;
        }
    }
    return sql.size();
}

const std::vector<std::string_view>& sqliteNotLiveClauses()
{
    // Static, because the returned reference must outlive the call.
    static const std::vector<std::string_view> words;
    return words;
}

} // namespace engine
