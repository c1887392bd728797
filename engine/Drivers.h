#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace engine {

class Config;
class Connection;
struct AliasConfig;

// A connection that a driver has begun to make and not waited for.
class PendingConnection {
public:
    virtual ~PendingConnection() = default;
    // Waits for it (within the driver's own bounds) and returns it, or
    // throws EDBEngineError as the driver's open would.
    virtual std::shared_ptr<Connection> finish() = 0;
};

// One driver the engine can open an alias with. The configuration asks the
// driver which keys its sections may hold and whether a value is one it can
// use, so that a new driver brings its own keys and the file is judged by the
// driver that will read it.
struct DriverInfo {
    // As written after "driver =", matched without regard to case.
    std::string name;
    // Every key a section of this driver may hold, "driver" included, lower case.
    std::vector<std::string> keys;
    // Why `value` is not a usable value of `key`, or empty when it is.
    std::string (*checkValue)(const std::string& key, const std::string& value);
    // Why keys whose values are each fine do not go together (as many ports
    // as hosts), or empty; `key` is set to the key whose line to name.
    // May be null.
    std::string (*checkTogether)(const std::map<std::string, std::string>& options, std::string& key);
    // Opens the alias's database. Throws EDBEngineError.
    std::shared_ptr<Connection> (*open)(const AliasConfig& alias, const Config& config);
    // Begins to open it without waiting (a server's connection is made while
    // the program goes on), or returns null where the driver would wait all
    // the same. Never throws: what went wrong, finish() or open says.
    // May be null.
    std::unique_ptr<PendingConnection> (*start)(const AliasConfig& alias, const Config& config) noexcept = nullptr;
};

// The driver named `name`, or nullptr.
const DriverInfo* findDriver(const std::string& name);
// The drivers' names for messages: "sqlite" or "sqlite, postgres".
std::string knownDriverNames();

} // namespace engine
