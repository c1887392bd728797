/*
 * Scans SQL text by index: the scanners take a position and return the one just past what they
 * read, so a caller can carry on from there.
 */
#include "SqlLex.h"

#include "EDBEngineError.h"

namespace engine {

bool isNameChar(unsigned char c)
{
    // The unsigned parameter matters here: as a signed char, a UTF-8 byte would be negative and
    // fail this test.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'
        || c >= 0x80;
}

size_t skipQuoted(const std::string& sql, size_t i, char close, std::string& out)
{
    out += sql[i++];
    while (i < sql.size()) {
        out += sql[i];
        if (sql[i] == close) {
            // A "]" ends the run even when doubled; with a quote, 'it''s' is copied whole, both
            // inner quotes included.
            if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
                out += sql[++i];
                ++i;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    // Unclosed: the run took the rest of the text.
    return i;
}

void refuseOwnMarker(const std::string& sql, size_t at, size_t end)
{
    // Offsets count from 0, the message from 1: at = 7 reads "character 8".
    throw EDBEngineError(ErrorKind::Syntax, "The statement holds the parameter marker \"" + sql.substr(at, end - at)
                                                + "\" (at character " + std::to_string(at + 1)
                                                + "): its parameters are named here, as :name, and a marker of its "
                                                  "own would stand for another parameter's value");
}

size_t digitsEnd(const std::string& sql, size_t i)
{
    while (i < sql.size() && sql[i] >= '0' && sql[i] <= '9')
        ++i;
    return i;
}

} // namespace engine
