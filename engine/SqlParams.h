#pragma once

#include <string>
#include <vector>

namespace engine {

// A statement text whose ":name" parameters have been turned into positional
// "?" markers, with the names in the order in which they stand.
//
// A ":" inside a quoted string ('...'), a quoted identifier ("...", `...`,
// [...]) or a comment (-- to the end of the line, /* ... */) is text, not a
// parameter, and so is "::" (a cast in some dialects). A name is a run of
// letters, digits, underscores and non-ASCII characters after the ":".
// The same name may stand more than once; each place is its own marker.
// A marker of the dialect's own outside quotes and comments ("?", "?3"; for
// the server "$1") would stand for one of those values too: the text is
// refused with a Syntax error naming it and where it stands.
struct ParsedSql {
    std::string text;
    std::vector<std::string> names;
};

ParsedSql parseParameters(const std::string& sql);

// The same for PostgreSQL's dialect, with "$1", "$2", ... markers, one per
// place. Left alone as text: '...' strings, E'...' strings (where a
// backslash escapes the next character), "..." identifiers, $tag$...$tag$
// strings, -- comments and nested /* */ comments and "::type" casts; a
// positional marker "$n" already there is refused, as "?" is above. "[" and "]" are not quotes in this
// dialect, so ARRAY[:a] holds a parameter. A name starts with a letter or
// an underscore, so the array slice a[1:2] is not one.
ParsedSql parsePostgresParameters(const std::string& sql);

// `name` in double quotes with embedded quotes doubled, for identifiers that
// come from a schema or a form (never for values, which are always bound).
std::string quoteIdentifier(const std::string& name);

// ASCII case-insensitive comparison, as the engine matches table and column names.
bool sameName(const std::string& a, const std::string& b);

} // namespace engine
