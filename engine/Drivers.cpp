#include "Drivers.h"

#include "Config.h"
#include "EDBEngineError.h"
#include "ErrorText.h"
#include "SqlParams.h"
#include "PostgresConnection.h"
#include "SqliteConnection.h"

namespace engine {

namespace {

std::optional<ChangedRows> parseChangedRows(const std::string& value)
{
    if (sameName(value, "overwrite"))
        return ChangedRows::Overwrite;
    if (sameName(value, "refuse"))
        return ChangedRows::Refuse;
    return std::nullopt;
}

// changed_rows of the alias, else the driver's default.
std::shared_ptr<Connection> withChangedRows(std::shared_ptr<Connection> conn, const AliasConfig& a, ChangedRows byDefault)
{
    auto it = a.options.find("changed_rows");
    conn->setChangedRows(it == a.options.end() ? byDefault : parseChangedRows(it->second).value_or(byDefault));
    return conn;
}

std::string checkChangedRows(const std::string& key, const std::string& value)
{
    if (key == "changed_rows" && !parseChangedRows(value))
        return "changed_rows must be overwrite or refuse, not \"" + quotedValue(value) + "\"";
    return {};
}

std::shared_ptr<Connection> openSqlite(const AliasConfig& a, const Config& config)
{
    if (a.database.empty())
        throw EDBEngineError(ErrorKind::ConfigMalformed,
                             quotedPath(config.path()) + ":" + std::to_string(a.line) + ": alias \"" + quotedValue(a.name)
                                 + "\" names no database (database = PATH)");
    int busyMs = 2000;
    if (auto it = a.options.find("busy_timeout"); it != a.options.end())
        busyMs = *SqliteConnection::parseBusyTimeout(it->second);
    // The window's own two sections on one file write as their statements say.
    return withChangedRows(SqliteConnection::open(a.name, config.resolvePath(a.database), busyMs), a,
                           ChangedRows::Overwrite);
}

std::string checkSqliteValue(const std::string& key, const std::string& value)
{
    if (key == "busy_timeout" && !SqliteConnection::parseBusyTimeout(value))
        return "busy_timeout must be a number of milliseconds from 0 to 2147483647, not \"" + quotedValue(value) + "\"";
    return checkChangedRows(key, value);
}

std::shared_ptr<Connection> openPostgres(const AliasConfig& a, const Config& config)
{
    // On a server other users are the rule: their changes are not overwritten unasked.
    return withChangedRows(PostgresConnection::open(a.name, PostgresParams::fromAlias(a, config.path())), a,
                           ChangedRows::Refuse);
}

std::string checkPostgresValue(const std::string& key, const std::string& value)
{
    if (key == "password")
        return "a password does not belong in the alias file; put it in ~/.pgpass (or the file that passfile "
               "names), or let the program ask for it";
    return checkSqliteValue(key, value);
}

const std::vector<DriverInfo>& drivers()
{
    static const std::vector<DriverInfo> all{
        {"sqlite", {"driver", "database", "busy_timeout", "changed_rows"}, checkSqliteValue, openSqlite},
        // libpq's own keys, passed on as they are, and the engine's busy_timeout.
        // "password" is listed only to be refused with a text that says where
        // a password belongs.
        {"postgres",
         {"driver", "host", "port", "dbname", "user", "service", "sslmode", "sslrootcert", "connect_timeout",
          "keepalives", "keepalives_idle", "tcp_user_timeout", "application_name", "passfile", "busy_timeout",
          "changed_rows", "password"},
         checkPostgresValue,
         openPostgres},
    };
    return all;
}

} // namespace

const DriverInfo* findDriver(const std::string& name)
{
    for (const auto& d : drivers())
        if (sameName(d.name, name))
            return &d;
    return nullptr;
}

std::string knownDriverNames()
{
    std::string names;
    for (const auto& d : drivers())
        names += (names.empty() ? "" : ", ") + d.name;
    return names;
}

} // namespace engine
