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

// A write of rows of one table named plainly: INSERT [OR ...] INTO table ...
// or UPDATE [OR ...] table SET ... (not joined to other tables), one
// statement. Such a statement can be asked to return the rows it writes (its
// text with " RETURNING ..." after it), unless it returns rows of its own.
enum class WriteVerb { Insert, Update };
struct PlainWrite {
    std::string table;         // without its quotes
    bool returnsRows = false;  // it holds a RETURNING clause of its own
    // An UPDATE: the columns its SET list assigns (without their quotes), when
    // each stands on its own ("SET a = ..., b = ..."); nullopt when the list
    // is of another shape ("SET (a, b) = ...").
    std::optional<std::vector<std::string>> setColumns;
};
std::optional<PlainWrite> parsePlainWrite(const std::string& sql, WriteVerb verb);

} // namespace engine
