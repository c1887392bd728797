#pragma once

#include <map>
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
    int line = 0;          // line of the section header
    std::map<std::string, int> optionLines;  // the line of each key
};

// busy_timeout's value as a number of milliseconds. Throws ConfigMalformed
// "`where`: busy_timeout must be a number of milliseconds, not "..."".
int parseBusyTimeout(const std::string& value, const std::string& where);

// The engine's configuration file.
//
// Format: "[alias]" starts a section; "key = value" sets a key of the current
// section; blank lines and lines starting with ';' or '#' are comments. Keys
// are matched without regard to case, section names exactly. Anything else is
// a malformed line and an error naming the file and the line.
class Config {
public:
    // The file named by DBENGINE_CONFIG, else $XDG_CONFIG_HOME/dbengine/aliases.ini,
    // else ~/.config/dbengine/aliases.ini.
    static std::string defaultPath();

    // Throws EDBEngineError (ConfigMissing, ConfigUnreadable, ConfigMalformed).
    static Config load(const std::string& path);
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

} // namespace engine
