#include "PostgresConnection.h"

#include "EDBEngineError.h"
#include "PostgresDialect.h"
#include "PostgresInternal.h"
#include "SqlParams.h"

#include <libpq-fe.h>

#include <cstdlib>

// What the driver learns from the server's catalog (a table's columns and
// key) and the statement texts of its dialect.

namespace engine {

using namespace pg;

// The column type as the catalog names it, for the common built-in types.
std::string pg::typeName(Oid oid)
{
    switch (oid) {
    case kBool: return "boolean";
    case kBytea: return "bytea";
    case kInt8: return "bigint";
    case kInt2: return "smallint";
    case kInt4: return "integer";
    case kOid: return "oid";
    case 25: return "text";
    case 1043: return "character varying";
    case 1042: return "character";
    case kFloat4: return "real";
    case kFloat8: return "double precision";
    case 1700: return "numeric";
    case 1082: return "date";
    case 1114: return "timestamp without time zone";
    case 1184: return "timestamp with time zone";
    default: return {};
    }
}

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
    // when it has no columns, none when there is no such table. Only what a
    // page's own description does not tell: whether a column may be null,
    // its default, whether it numbers itself, the primary key; the type's
    // number is there for the key's check. It reads no catalog but the
    // table's columns on the way (a default's text only where there is one),
    // since on a new session every catalog read costs its first look.
    static const char* const question =
        "SELECT c.relname, a.attname, a.atttypid, a.attnotnull, "
        "CASE WHEN a.atthasdef THEN (SELECT pg_get_expr(d.adbin, d.adrelid) FROM pg_attrdef d "
        "WHERE d.adrelid = a.attrelid AND d.adnum = a.attnum) END, a.attidentity <> '', "
        "a.attnum = ANY ((SELECT i.indkey FROM pg_index i WHERE i.indrelid = c.oid AND i.indisprimary)::int2[]) "
        "FROM pg_class c LEFT JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped "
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
        col.declType = typeName(Oid(std::strtoul(PQgetvalue(cols, i, 2), nullptr, 10)));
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
