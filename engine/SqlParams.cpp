/*
 * Quotes and compares identifiers byte by byte, independent of the locale.
 */
#include "SqlParams.h"

namespace engine {

std::string quoteIdentifier(const std::string& name)
{
    std::string q = "\"";
    for (char c : name) {
        q += c;
        // The name a"b becomes "a""b", so an embedded quote cannot end the identifier early.
        if (c == '"')
            q += '"';
    }
    q += '"';
    return q;
}

bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Folds A to Z alone; accented letters match only byte for byte.
        if (x >= 'A' && x <= 'Z')
            x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = char(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

} // namespace engine
