#pragma once

#include "SqlParams.h"

#include <string>
#include <string_view>
#include <vector>

// SQLite's dialect, as far as the engine reads statement texts itself.

namespace engine {

// A statement text whose ":name" parameters have been turned into positional
// "?" markers, with the names in the order in which they stand.
//
// A ":" inside a quoted string ('...'), a quoted identifier ("...", `...`,
// [...]) or a comment (-- to the end of the line, /* ... */) is text, not a
// parameter, and so is "::" (a cast in some dialects). A name is a run of
// letters, digits, underscores and non-ASCII characters after the ":".
// The same name may stand more than once; each place is its own marker.
// A marker of SQLite's own ("?", "?3") outside quotes and comments is
// refused (SqlLex.h: refuseOwnMarker).
ParsedSql parseParameters(const std::string& sql);

// Where the next statement of a text starts after `i`, skipping what SQLite
// skips between statements: blanks, comments and empty statements (";").
// The text's size when nothing but those follows. An unterminated block
// comment runs to the end, as SQLite reads it.
size_t nextStatement(std::string_view sql, size_t i);

// The clauses of this dialect, beyond those every dialect shares
// (LiveSelect.h), that make a query more than a filter of one table.
const std::vector<std::string_view>& sqliteNotLiveClauses();

} // namespace engine
