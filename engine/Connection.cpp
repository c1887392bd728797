#include "Connection.h"

#include "Config.h"
#include "Drivers.h"
#include "EDBEngineError.h"
#include "SqlParams.h"

#include <map>

namespace engine {

namespace {
std::map<std::string, std::weak_ptr<Connection>>& registry()
{
    static std::map<std::string, std::weak_ptr<Connection>> r;
    return r;
}
} // namespace

std::shared_ptr<Connection> Connection::forAlias(const std::string& alias)
{
    auto& reg = registry();
    if (auto it = reg.find(alias); it != reg.end())
        if (auto c = it->second.lock())
            return c;

    const Config config = Config::load(Config::defaultPath());
    const AliasConfig* a = config.find(alias);
    if (!a)
        throw EDBEngineError(ErrorKind::AliasUnknown,
                             "Unknown alias \"" + alias + "\": it is not defined in " + config.path()
                                 + ". Define it with: dbengine alias set " + shellWord(alias) + " --database FILE");
    const DriverInfo* driver = findDriver(a->driver);
    if (!driver)
        throw EDBEngineError(ErrorKind::DriverUnknown,
                             "Alias \"" + alias + "\" in " + config.path() + " names the unknown driver \""
                                 + a->driver + "\" (known drivers: " + knownDriverNames() + ")");
    std::shared_ptr<Connection> c = driver->open(*a, config);
    reg[alias] = c;
    return c;
}

void Connection::closeAll() { registry().clear(); }

void Connection::rollback() noexcept
{
    try {
        if (drv_inTransaction())
            drv_exec("ROLLBACK");
    } catch (...) {
        // A failed rollback leaves SQLite to roll back when the connection
        // closes; there is nothing better to do here.
    }
}

std::string tableFromFileName(const std::string& fileName)
{
    const auto slash = fileName.find_last_of('/');
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    const auto dot = base.find_last_of('.');
    if (dot == std::string::npos)
        return base;
    const std::string ext = base.substr(dot);
    if (!sameName(ext, ".DB"))
        throw EDBEngineError(ErrorKind::TableName,
                             "Unsupported table type \"" + ext + "\" in table name \"" + fileName
                                 + "\": this engine keeps tables of type .DB");
    if (dot == 0)
        throw EDBEngineError(ErrorKind::TableName, "Table name \"" + fileName + "\" names no table");
    return base.substr(0, dot);
}

std::string shellWord(const std::string& word)
{
    const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                               "0123456789/._~+-")
            == std::string::npos;
    if (plain)
        return word;
    std::string out = "\"";
    for (char c : word) {
        // Inside double quotes these four keep a meaning of their own.
        if (c == '"' || c == '\\' || c == '$' || c == '`')
            out += '\\';
        out += c;
    }
    return out + '"';
}

} // namespace engine
