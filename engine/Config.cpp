#include "Config.h"

#include "EDBEngineError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace engine {

namespace {

std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string lower(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::string homeDir()
{
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

} // namespace

std::string Config::defaultPath()
{
    if (const char* p = std::getenv("DBENGINE_CONFIG"); p && *p)
        return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::string(x) + "/dbengine/aliases.ini";
    return homeDir() + "/.config/dbengine/aliases.ini";
}

Config Config::load(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT)
        throw EDBEngineError(ErrorKind::ConfigMissing,
                             "Engine configuration file not found: " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in || S_ISDIR(st.st_mode)) {
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        throw EDBEngineError(ErrorKind::ConfigUnreadable,
                             "Cannot read the engine configuration file " + path + ": "
                                 + std::strerror(err));
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        throw EDBEngineError(ErrorKind::ConfigUnreadable,
                             "Cannot read the engine configuration file " + path + ": "
                                 + std::strerror(errno));
    return parse(text.str(), path);
}

Config Config::parse(const std::string& text, const std::string& path)
{
    Config cfg;
    cfg.path_ = path;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    AliasConfig* current = nullptr;
    auto malformed = [&](const std::string& why) {
        throw EDBEngineError(ErrorKind::ConfigMalformed,
                             path + ":" + std::to_string(lineNo) + ": " + why);
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        if (lineNo == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0)
            raw.erase(0, 3);
        const std::string line = trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']')
                malformed("malformed section header, expected [alias name]");
            // The alias is everything between the brackets, blanks included.
            const std::string name = line.substr(1, line.size() - 2);
            if (name.empty())
                malformed("empty alias name in section header");
            for (const auto& a : cfg.aliases_)
                if (a.name == name)
                    malformed("alias \"" + name + "\" is defined twice (first on line "
                              + std::to_string(a.line) + ")");
            cfg.aliases_.push_back(AliasConfig{name, {}, {}, {}, lineNo, {}});
            current = &cfg.aliases_.back();
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            malformed("malformed line, expected [alias], key = value or a comment");
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        if (key.empty())
            malformed("missing key before '='");
        if (!current)
            malformed("key \"" + key + "\" outside of an alias section");
        current->options[key] = value;
        current->optionLines[key] = lineNo;
        if (key == "driver")
            current->driver = value;
        else if (key == "database")
            current->database = value;
    }
    return cfg;
}

int parseBusyTimeout(const std::string& value, const std::string& where)
{
    try {
        size_t used = 0;
        const int ms = std::stoi(value, &used);
        // "100ms" or "1,5" is not a number of milliseconds: say so rather than take a part of it.
        if (used == value.size())
            return ms;
    } catch (...) {
    }
    throw EDBEngineError(ErrorKind::ConfigMalformed,
                         where + ": busy_timeout must be a number of milliseconds, not \"" + value + "\"");
}

const AliasConfig* Config::find(const std::string& alias) const
{
    for (const auto& a : aliases_)
        if (a.name == alias)
            return &a;
    return nullptr;
}

std::string Config::resolvePath(const std::string& database) const
{
    if (database.empty())
        return database;
    if (database == "~")
        return homeDir();
    if (database.rfind("~/", 0) == 0)
        return homeDir() + database.substr(1);
    if (database[0] == '/')
        return database;
    const auto slash = path_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? std::string(".") : path_.substr(0, slash);
    return dir + "/" + database;
}

} // namespace engine
