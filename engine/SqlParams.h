#pragma once

#include <string>
#include <vector>

namespace engine {

// A statement text whose ":name" parameters have been turned into the
// positional markers of a dialect, with the names in the order in which they
// stand. Each driver's dialect has its parser (engine/sqlite/SqliteDialect.h,
// engine/postgres/PostgresDialect.h), reached through Connection::parseParameters.
struct ParsedSql {
    std::string text;
    std::vector<std::string> names;
};

// `name` in double quotes with embedded quotes doubled, for identifiers that
// come from a schema or a form (never for values, which are always bound).
std::string quoteIdentifier(const std::string& name);

// ASCII case-insensitive comparison, as the engine matches table and column names.
bool sameName(const std::string& a, const std::string& b);

} // namespace engine
