#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// A query that names one table and only its columns, and can therefore be
// changed in place: SELECT * | col, ... FROM table [WHERE condition] [;]
struct LiveSelect {
    std::string selectList;
    // The listed column names without their quotes (none for "*"): the data
    // set matches them to the table's own names as the engine matches names,
    // without regard to case.
    std::vector<std::string> columns;
    std::string table;
    std::string where;
};

// The live query `sql` describes, or nullopt when it is any other query.
// The condition may hold no clause that reaches past a plain filter of the
// one table: GROUP, ORDER, LIMIT, UNION, INTERSECT, EXCEPT, HAVING and WINDOW
// in every dialect, and the words of `dialectClauses` (a driver's own list,
// Connection::parseLiveSelect) outside parentheses.
std::optional<LiveSelect> parseLiveSelect(const std::string& sql,
                                          const std::vector<std::string_view>& dialectClauses = {});

} // namespace engine
