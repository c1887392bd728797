#pragma once

#include <cstdint>
#include <string>

namespace bench {

// Makes person tables of a given number of rows: the program's own table
// definition filled with plausible, deterministic persons (the same rows on
// every machine), so every run measures the same files.
class PersonGenerator {
public:
    // Changes whenever the rows or the table's definition change, so that an
    // old cached file is never measured as if it were a new one.
    static std::string version();

    // Writes a new database with `rows` persons to `path` (replaced if it
    // exists). The file is left in WAL journal mode, the mode the engine uses,
    // so that no measurement pays for switching it.
    static void generate(const std::string& path, int64_t rows);
};

// The person table of `rows` rows in the cache, generated the first time it
// is asked for; keyed by the generator's version, so an old file is never
// measured as a new one.
std::string cachedTable(const std::string& cacheDir, int64_t rows);

} // namespace bench
