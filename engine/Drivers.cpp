#include "Drivers.h"

#include "Config.h"
#include "EDBEngineError.h"
#include "ErrorText.h"
#include "SqlParams.h"
#include "PostgresConnection.h"
#include "SqliteConnection.h"

#include <charconv>
#include <optional>

namespace engine {

namespace {

std::optional<ChangedRows> parseChangedRows(const std::string& value)
{
    if (value == "overwrite")
        return ChangedRows::Overwrite;
    if (value == "refuse")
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

// A whole number of `text` alone, within [low, high].
std::optional<long long> wholeNumber(const std::string& text, long long low, long long high)
{
    long long n = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, n);
    if (text.empty() || ec != std::errc() || p != end || n < low || n > high)
        return std::nullopt;
    return n;
}

std::vector<std::string> commaList(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const auto b = item.find_first_not_of(' ');
        const auto e = item.find_last_not_of(' ');
        out.push_back(b == std::string::npos ? std::string() : item.substr(b, e - b + 1));
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

std::string oneOf(const std::string& key, const std::string& value, const std::vector<std::string>& words)
{
    std::string list;
    for (const auto& w : words) {
        if (value == w)
            return {};
        list += (list.empty() ? "" : ", ") + w;
    }
    return key + " must be one of " + list + ", not \"" + quotedValue(value) + "\"";
}

std::string checkPostgresValue(const std::string& key, const std::string& value)
{
    if (key == "password")
        return "a password does not belong in the alias file; put it in ~/.pgpass (or the file that passfile "
               "names), or let the program ask for it";
    if (key == "port") {
        for (const std::string& port : commaList(value))
            if (!wholeNumber(port, 1, 65535))
                return "port must be a port number from 1 to 65535 (one for each host, separated by commas), not \""
                    + quotedValue(port) + "\"";
        return {};
    }
    // libpq takes 0 or less for no limit at all.
    if (key == "connect_timeout" && !wholeNumber(value, 2, 2147483647))
        return "connect_timeout must be a number of seconds from 2 to 2147483647, not \"" + quotedValue(value) + "\"";
    if (key == "answer_timeout" && !wholeNumber(value, 1, PostgresParams::maxAnswerTimeoutSeconds))
        return "answer_timeout must be a number of seconds from 1 to "
            + std::to_string(PostgresParams::maxAnswerTimeoutSeconds) + ", not \"" + quotedValue(value) + "\"";
    if (key == "sslmode")
        return oneOf(key, value, {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"});
    if (key == "target_session_attrs")
        return oneOf(key, value, {"any", "read-write", "read-only", "primary", "standby", "prefer-standby"});
    if (key == "keepalives")
        return oneOf(key, value, {"0", "1"});
    if ((key == "keepalives_idle" || key == "tcp_user_timeout") && !wholeNumber(value, 0, 2147483647))
        return key + " must be a whole number from 0 to 2147483647, not \"" + quotedValue(value) + "\"";
    return checkSqliteValue(key, value);
}

std::string checkPostgresTogether(const std::map<std::string, std::string>& options, std::string& key)
{
    const auto port = options.find("port");
    if (port == options.end())
        return {};
    const auto host = options.find("host");
    const size_t hosts = host == options.end() ? 1 : commaList(host->second).size();
    const size_t ports = commaList(port->second).size();
    if (ports == 1 || ports == hosts)
        return {};
    key = "port";
    return "port names " + std::to_string(ports) + " ports for " + std::to_string(hosts)
        + (hosts == 1 ? " host" : " hosts") + ": give one port for all hosts, or one for each";
}

const std::vector<DriverInfo>& drivers()
{
    static const std::vector<DriverInfo> all{
        {"sqlite", {"driver", "database", "busy_timeout", "changed_rows"}, checkSqliteValue, nullptr, openSqlite},
        // libpq's own keys, passed on as they are, and the engine's
        // busy_timeout, answer_timeout and changed_rows.
        // "password" is listed only to be refused with a text that says where
        // a password belongs.
        {"postgres",
         {"driver", "host", "port", "dbname", "user", "service", "sslmode", "sslrootcert", "connect_timeout",
          "keepalives", "keepalives_idle", "tcp_user_timeout", "application_name", "passfile",
          "target_session_attrs", "busy_timeout", "answer_timeout", "changed_rows", "password"},
         checkPostgresValue,
         checkPostgresTogether,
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
