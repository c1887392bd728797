#include "PostgresDialect.h"

#include "SqlLex.h"

namespace engine {

namespace {

bool isIdentStart(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}

// The end of a dollar-quote tag "$tag$" starting at sql[i] == '$', or npos
// when sql[i] starts no tag (a "$1" marker, a lone '$').
size_t dollarTagEnd(const std::string& sql, size_t i)
{
    size_t j = i + 1;
    if (j < sql.size() && sql[j] == '$')
        return j + 1;
    if (j >= sql.size() || !isIdentStart(static_cast<unsigned char>(sql[j])))
        return std::string::npos;
    while (j < sql.size() && isNameChar(static_cast<unsigned char>(sql[j])))
        ++j;
    if (j < sql.size() && sql[j] == '$')
        return j + 1;
    return std::string::npos;
}

} // namespace

ParsedSql parsePostgresParameters(const std::string& sql)
{
    ParsedSql out;
    out.text.reserve(sql.size() + 8);
    size_t i = 0;
    const size_t n = sql.size();
    auto prevIsNameChar = [&](size_t at) {
        return at > 0
            && (isNameChar(static_cast<unsigned char>(sql[at - 1])) || sql[at - 1] == '$');
    };
    while (i < n) {
        const char c = sql[i];
        if ((c == 'E' || c == 'e') && i + 1 < n && sql[i + 1] == '\'' && !prevIsNameChar(i)) {
            // An escape string: a backslash takes the next character with it.
            out.text += c;
            out.text += '\'';
            i += 2;
            while (i < n) {
                const char d = sql[i];
                out.text += d;
                ++i;
                if (d == '\\' && i < n) {
                    out.text += sql[i++];
                } else if (d == '\'') {
                    if (i < n && sql[i] == '\'') {
                        out.text += sql[i++];
                        continue;
                    }
                    break;
                }
            }
        } else if (c == '\'' || c == '"') {
            i = skipQuoted(sql, i, c, out.text);
        } else if (c == '$' && !prevIsNameChar(i)) {
            const size_t tagEnd = dollarTagEnd(sql, i);
            if (tagEnd == std::string::npos && i + 1 < n && sql[i + 1] >= '0' && sql[i + 1] <= '9')
                refuseOwnMarker(sql, i, digitsEnd(sql, i + 1));
            if (tagEnd == std::string::npos) {
                out.text += c;
                ++i;
                continue;
            }
            const std::string tag = sql.substr(i, tagEnd - i);
            const size_t close = sql.find(tag, tagEnd);
            const size_t stop = close == std::string::npos ? n : close + tag.size();
            out.text.append(sql, i, stop - i);
            i = stop;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            const size_t end = sql.find('\n', i);
            const size_t stop = end == std::string::npos ? n : end;
            out.text.append(sql, i, stop - i);
            i = stop;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            // Comments nest in this dialect.
            size_t j = i + 2;
            int depth = 1;
            while (j < n && depth > 0) {
                if (sql[j] == '/' && j + 1 < n && sql[j + 1] == '*') {
                    ++depth;
                    j += 2;
                } else if (sql[j] == '*' && j + 1 < n && sql[j + 1] == '/') {
                    --depth;
                    j += 2;
                } else {
                    ++j;
                }
            }
            out.text.append(sql, i, j - i);
            i = j;
        } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
            out.text += "::";
            i += 2;
        } else if (c == ':' && i + 1 < n && isIdentStart(static_cast<unsigned char>(sql[i + 1]))) {
            size_t j = i + 1;
            while (j < n && isNameChar(static_cast<unsigned char>(sql[j])))
                ++j;
            out.names.push_back(sql.substr(i + 1, j - i - 1));
            out.text += '$';
            out.text += std::to_string(out.names.size());
            i = j;
        } else if (isNameChar(static_cast<unsigned char>(c))) {
            // A whole word at once, so that a '$' or 'E' inside it is not taken
            // for the start of a quote.
            size_t j = i;
            while (j < n && (isNameChar(static_cast<unsigned char>(sql[j])) || sql[j] == '$'))
                ++j;
            out.text.append(sql, i, j - i);
            i = j;
        } else {
            out.text += c;
            ++i;
        }
    }
    return out;
}

const std::vector<std::string_view>& postgresNotLiveClauses()
{
    // OFFSET and FETCH stand on their own here (in SQLite OFFSET only
    // follows LIMIT), and FOR UPDATE, FOR SHARE and their kin lock the rows
    // read: none of them can be carried into a keyed page.
    static const std::vector<std::string_view> words{"offset", "fetch", "for"};
    return words;
}

} // namespace engine
