#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// One alias of the engine's configuration: an INI section whose name is the
// alias exactly as written, blanks included.
struct AliasConfig {
    std::string name;
    std::string driver;    // "sqlite"
    std::string database;  // as written in the file
    std::map<std::string, std::string> options;  // every key of the section, lower-case keys
    std::map<std::string, int> keyLines;         // the line of each key in options
    int line = 0;          // line of the section header

    // The line of `key`, else the section header's line.
    int lineOf(const std::string& key) const;
};

// The engine's configuration file.
//
// Format: "[alias]" starts a section; "key = value" sets a key of the current
// section; blank lines and lines starting with ';' or '#' are comments. Keys
// are matched without regard to case, section names exactly. Anything else is
// a malformed line and an error naming the file and the line. So is a key set
// twice in one section, and, in a section whose driver the engine knows, a key
// that driver does not know or a value it cannot use (Drivers.h). A section
// naming an unknown driver is refused when its alias is opened.
class Config {
public:
    // The largest configuration file the engine reads: a file of aliases is a
    // few hundred bytes, so anything near this is not one.
    static constexpr long long maxFileBytes = 1024 * 1024;

    // The file named by DBENGINE_CONFIG, else $XDG_CONFIG_HOME/dbengine/aliases.ini,
    // else ~/.config/dbengine/aliases.ini.
    static std::string defaultPath();

    // Throws EDBEngineError (ConfigMissing, ConfigUnreadable, ConfigMalformed).
    static Config load(const std::string& path);
    // The whole text of the configuration file at `path`, or nullopt when no
    // file is there. Refuses, as ConfigUnreadable naming the file, anything
    // that is not a regular file after following links (a FIFO would block,
    // /dev/zero never ends) and a file larger than maxFileBytes.
    static std::optional<std::string> readFile(const std::string& path);
    // Parses text that came from `path` (used in messages and to resolve relative paths).
    static Config parse(const std::string& text, const std::string& path);

    const std::string& path() const { return path_; }
    const std::vector<AliasConfig>& aliases() const { return aliases_; }
    const AliasConfig* find(const std::string& alias) const;

    // The database path of an alias made absolute: "~" is the home folder and a
    // relative path is relative to the configuration file's folder.
    std::string resolvePath(const std::string& database) const;

private:
    std::string path_;
    std::vector<AliasConfig> aliases_;
};

// The value of an alias's busy_timeout key, which every driver knows: whole
// milliseconds, 0 or more; nullopt for anything else ("-5", "100ms", "soon").
std::optional<int> parseBusyTimeout(const std::string& text);
// Why `value` is not a busy_timeout, or empty when it is one.
std::string busyTimeoutProblem(const std::string& value);

// What a write does to a row that another user changed since it was read
// (the alias key changed_rows, which every driver knows): overwrite it, or
// refuse the write.
enum class ChangedRows { Overwrite, Refuse };
// "overwrite" or "refuse"; nullopt for anything else.
std::optional<ChangedRows> parseChangedRows(const std::string& text);
// Why `value` is not a changed_rows, or empty when it is one.
std::string changedRowsProblem(const std::string& value);
// The alias's changed_rows, else the driver's default.
ChangedRows changedRowsOf(const AliasConfig& alias, ChangedRows byDefault);

} // namespace engine
