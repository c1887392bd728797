#include "PostgresConnection.h"

#include "EDBEngineError.h"
#include "PostgresDialect.h"
#include "PostgresInternal.h"
#include "SqlParams.h"

#include <libpq-fe.h>

// What the driver learns from the server's catalog (a table's columns and
// key) and the statement texts of its dialect.

namespace engine {

using namespace pg;

std::string PostgresConnection::drv_parameter(int n) { return "$" + std::to_string(n); }

std::string PostgresConnection::drv_rowKey(const TableInfo& table)
{
    // A primary key of one integer column: it orders the rows and finds them.
    const ColumnInfo* key = nullptr;
    int keyColumns = 0;
    for (const ColumnInfo& c : table.columns) {
        if (!c.primaryKey)
            continue;
        ++keyColumns;
        const std::string t = lowerAscii(c.declType);
        if (t == "bigint" || t == "integer" || t == "smallint")
            key = &c;
    }
    if (keyColumns == 1 && key)
        return quoteIdentifier(key->name);
    throw EDBEngineError(ErrorKind::ReadOnly,
                         "The table " + table.name + " has no key that finds its rows: it needs a primary key of "
                             + "one integer column (smallint, integer or bigint)");
}

std::string PostgresConnection::drv_rowKeyColumn(const TableInfo& table)
{
    drv_rowKey(table);
    return keyColumnOf(table).second;
}

std::pair<std::string, std::string> pg::keyColumnOf(const TableInfo& table)
{
    std::string column;
    for (const auto& c : table.columns)
        if (c.primaryKey)
            column = c.name;
    return {quoteIdentifier(table.name), column};
}

ParsedSql PostgresConnection::drv_parseParameters(const std::string& sql) const
{
    return parsePostgresParameters(sql);
}

const std::vector<std::string_view>& PostgresConnection::drv_notLiveClauses() const { return postgresNotLiveClauses(); }

TableInfo PostgresConnection::drv_tableInfo(const std::string& name) { return drv_checkedTableInfo({}, name); }

TableInfo PostgresConnection::drv_checkedTableInfo(const std::string& sql, const std::string& name)
{
    // The name as unquoted SQL names it: to_regclass('chelovek') folds ASCII
    // letters to lower case and looks along the search path. It is given as
    // one quoted name, so that a dot or a quote in it stays part of the name.
    const std::string folded = quoteIdentifier(lowerAscii(name));
    // The table and its columns in one question: a row for the table even
    // when it has no columns, none when there is no such table. On a new
    // session it costs about what the first look at each catalog it reads
    // costs (pg_class, pg_attribute, pg_index); a question for the key
    // alone, which needs two of them, costs as much, so it asks all a data
    // set needs at once.
    static const char* const question =
        "SELECT c.relname, a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
        "pg_get_expr(d.adbin, d.adrelid), a.attidentity <> '', "
        "EXISTS (SELECT 1 FROM pg_index i WHERE i.indrelid = a.attrelid AND i.indisprimary "
        "AND a.attnum = ANY (i.indkey)) "
        "FROM pg_class c LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 "
        "AND NOT a.attisdropped "
        "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
        "WHERE c.oid = to_regclass($1) ORDER BY a.attnum";
    const char* values[] = {folded.c_str()};
    auto ask = [&] { return PQsendQueryParams(conn_, question, 1, nullptr, values, nullptr, nullptr, 0); };
    PGresult* cols = nullptr;
    if (sql.empty()) {
        cols = run(question, {folded.c_str()});
    } else {
        // The user's text is checked first, as check() does, in the same
        // round trip: its error, if it has one, is the one to report.
        std::vector<PGresult*> both = exchange({[&] { return PQsendPrepare(conn_, "", sql.c_str(), 0, nullptr); }, ask});
        if (PQresultStatus(both[0]) != PGRES_COMMAND_OK) {
            PQclear(both[1]);
            raise(both[0]);
        }
        PQclear(both[0]);
        cols = both[1];
        if (PQresultStatus(cols) != PGRES_TUPLES_OK)
            raise(cols);
    }
    ResultGuard gc{cols};
    if (PQntuples(cols) == 0)
        throw EDBEngineError(ErrorKind::TableMissing,
                             "Table not found: " + name + " (no table " + lowerAscii(name) + " on " + databasePath()
                                 + ")");
    TableInfo info;
    info.name = PQgetvalue(cols, 0, 0);
    for (int i = 0; i < PQntuples(cols); ++i) {
        if (PQgetisnull(cols, i, 1))
            continue;  // a table without columns
        ColumnInfo col;
        col.name = PQgetvalue(cols, i, 1);
        col.declType = PQgetvalue(cols, i, 2);
        col.notNull = PQgetvalue(cols, i, 3)[0] == 't';
        // A column that numbers itself (an identity column, or a serial
        // one whose default takes the next value of its sequence) is left to
        // the server at the insert, as SQLite's rowid is: evaluating it when
        // a row is started would use up a number for every row begun.
        const bool identity = PQgetvalue(cols, i, 5)[0] == 't';
        const std::string dflt = PQgetisnull(cols, i, 4) ? std::string() : PQgetvalue(cols, i, 4);
        const bool numbersItself = identity || dflt.find("nextval(") != std::string::npos;
        col.hasDefault = !dflt.empty() && !numbersItself;
        if (col.hasDefault)
            col.defaultSql = dflt;
        col.primaryKey = PQgetvalue(cols, i, 6)[0] == 't';
        info.columns.push_back(std::move(col));
    }
    return info;
}

} // namespace engine
