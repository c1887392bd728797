#include "Drivers.h"

#include "SqlParams.h"
#include "postgres/PostgresConnection.h"
#include "sqlite/SqliteConnection.h"

// The one file of the generic engine that knows the drivers: each brings its
// own entry (its alias keys, their check, its opening) from its room.

namespace engine {

namespace {

const std::vector<DriverInfo>& drivers()
{
    static const std::vector<DriverInfo> all{sqliteDriver(), postgresDriver()};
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
