#pragma once

#include "SqlParams.h"

#include <string>
#include <string_view>
#include <vector>

// PostgreSQL's dialect, as far as the engine reads statement texts itself.

namespace engine {

// The statement text with its ":name" parameters turned into "$1", "$2",
// ... markers, one per place. Left alone as text: '...' strings, E'...'
// strings (where a backslash escapes the next character), "..."
// identifiers, $tag$...$tag$ strings, -- comments and nested /* */
// comments and "::type" casts. A positional marker "$n" already there is
// refused (SqlLex.h: refuseOwnMarker). "[" and "]" are not quotes in this dialect, so ARRAY[:a] holds a
// parameter. A name starts with a letter or an underscore, so the array
// slice a[1:2] is not one.
ParsedSql parsePostgresParameters(const std::string& sql);

// The clauses of this dialect, beyond those every dialect shares
// (LiveSelect.h), that make a query more than a filter of one table.
const std::vector<std::string_view>& postgresNotLiveClauses();

} // namespace engine
