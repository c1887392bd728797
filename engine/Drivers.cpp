/*
 * Holds the table of database drivers and looks them up by name. An entry joins the keys a
 * driver's alias section may hold, a check for single values and a function that opens the
 * connection, so callers reach a driver through its entry alone. The PostgreSQL check passes what
 * it does not refuse itself on to the SQLite one, since both share busy_timeout.
 */
#include "Drivers.h"

#include "Config.h"
#include "EDBEngineError.h"
#include "ErrorText.h"
#include "SqlParams.h"
#include "PostgresConnection.h"
#include "SqliteConnection.h"

namespace engine {

namespace {

std::shared_ptr<Connection> openSqlite(const AliasConfig& a, const Config& config)
{
    // Checked at opening because checkValue sees one key at a time and cannot notice one that is
    // absent.
    if (a.database.empty())
        throw EDBEngineError(ErrorKind::ConfigMalformed,
                             quotedPath(config.path()) + ":" + std::to_string(a.line) + ": alias \"" + quotedValue(a.name)
                                 + "\" names no database (database = PATH)");
    int busyMs = 2000;
    // The dereference needs a value that checkSqliteValue has accepted beforehand; without the
    // option the wait is 2000 ms.
    if (auto it = a.options.find("busy_timeout"); it != a.options.end())
        busyMs = *SqliteConnection::parseBusyTimeout(it->second);
    return SqliteConnection::open(a.name, config.resolvePath(a.database), busyMs);
}

std::string checkSqliteValue(const std::string& key, const std::string& value)
{
    if (key == "busy_timeout" && !SqliteConnection::parseBusyTimeout(value))
        return "busy_timeout must be a number of milliseconds from 0 to 2147483647, not \"" + quotedValue(value) + "\"";
    return {};
}

std::shared_ptr<Connection> openPostgres(const AliasConfig& a, const Config& config)
{
    return PostgresConnection::open(a.name, PostgresParams::fromAlias(a, config.path()));
}

std::string checkPostgresValue(const std::string& key, const std::string& value)
{
    // Refused whatever its value; the text takes care not to repeat it.
    if (key == "password")
        return "a password does not belong in the alias file; put it in ~/.pgpass (or the file that passfile "
               "names), or let the program ask for it";
    return checkSqliteValue(key, value);
}

const std::vector<DriverInfo>& drivers()
{
    // Built on the first call and never changed, so the pointers findDriver returns stay valid.
    // The order here is the order of names in messages.
    static const std::vector<DriverInfo> all{
        {"sqlite", {"driver", "database", "busy_timeout"}, checkSqliteValue, openSqlite},
        // libpq's own keys, passed on as they are, and the engine's busy_timeout.
        // "password" is listed only to be refused with a text that says where
        // a password belongs.
        {"postgres",
         {"driver", "host", "port", "dbname", "user", "service", "sslmode", "sslrootcert", "connect_timeout",
          "keepalives", "keepalives_idle", "tcp_user_timeout", "application_name", "passfile", "busy_timeout",
          "password"},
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
