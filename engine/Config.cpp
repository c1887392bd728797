/*
 * Finds the alias file, reads it under a size bound and turns its INI text into a Config whose
 * sections have been judged by their drivers. load chains readFile and parse, and the error kind
 * thrown tells a missing file from an unreadable or malformed one. parse keeps the path beside the
 * aliases, because resolvePath later measures relative database paths from that file's folder. The
 * value checks at the end work in pairs: a parser yields nullopt, and its partner turns that into
 * a message, so both accept exactly the same values.
 */
#include "Config.h"

#include "Drivers.h"
#include "EDBEngineError.h"
#include "ErrorText.h"
#include "FileKind.h"

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

// "\r" is among the blanks so that a file with CRLF line ends parses the same; getline has already
// taken the "\n". Blanks inside stay: " a b\r" has b = 1 and e = 3, which gives the three
// characters "a b".
std::string trim(const std::string& s)
{
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Folds ASCII letters only, whatever the locale, so the bytes of a UTF-8 key pass through
// unchanged.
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
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    return h ? h : "";
}

} // namespace

std::string Config::defaultPath()
{
    // A variable that is set but empty counts as unset, here and for XDG_CONFIG_HOME below.
    if (const char* p = std::getenv("DBENGINE_CONFIG"); p && *p)
        return p;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        return std::string(x) + "/dbengine/aliases.ini";
    return homeDir() + "/.config/dbengine/aliases.ini";
}

std::optional<std::string> Config::readFile(const std::string& path)
{
    // Does not return: it throws. The code after each call relies on that, for instance to reach
    // read() only with a valid descriptor.
    auto unreadable = [&](const std::string& why) {
        throw EDBEngineError(ErrorKind::ConfigUnreadable,
                             "Cannot read the engine configuration file " + quotedPath(path) + ": " + why);
    };
    // The kind and size are judged before the file is opened: open() itself
    // blocks on a FIFO without a writer.
    auto judge = [&](const struct stat& st) {
        if (S_ISDIR(st.st_mode))
            unreadable(std::strerror(EISDIR));
        if (const std::string kind = nonRegularFileKind(st.st_mode); !kind.empty())
            unreadable("it is " + kind + ", not a regular file");
        // The bound itself is allowed: 1048576 bytes pass, 1048577 are refused.
        if (st.st_size > maxFileBytes)
            unreadable("it holds " + std::to_string(st.st_size)
                       + " bytes, more than a configuration file can (at most 1 MB)");
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only ENOENT means that there is no file. A folder that may not be searched, for example,
        // is an error, so that it is not mistaken for a missing configuration.
        if (errno == ENOENT)
            return std::nullopt;
        unreadable(std::strerror(errno));
    }
    judge(st);
    // O_NONBLOCK: should a FIFO take the file's place after the check, open()
    // returns at once and the second check below refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        unreadable(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // fstat describes the file that was actually opened, whatever the path names by now, and
    // refills st for the second judgement.
    if (::fstat(fd, &st) != 0)
        unreadable(std::strerror(errno));
    judge(st);
    // Read at most one byte past the bound, so a file that grows meanwhile
    // is refused rather than read without end.
    std::string text;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal came before any byte was read, so trying again loses nothing.
            if (errno == EINTR)
                continue;
            unreadable(std::strerror(errno));
        }
        if (n == 0)
            break;
        text.append(buf, size_t(n));
        if (static_cast<long long>(text.size()) > maxFileBytes)
            unreadable("it holds more than 1 MB, more than a configuration file can");
    }
    return text;
}

Config Config::load(const std::string& path)
{
    const std::optional<std::string> text = readFile(path);
    if (!text)
        throw EDBEngineError(ErrorKind::ConfigMissing, "Engine configuration file not found: " + quotedPath(path));
    return parse(*text, path);
}

Config Config::parse(const std::string& text, const std::string& path)
{
    Config cfg;
    cfg.path_ = path;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    // Points into cfg.aliases_, where push_back may move the elements, so it is set again from
    // back() after each one. Null means that no section has begun.
    AliasConfig* current = nullptr;
    auto errorAt = [&](int line, const std::string& why) {
        throw EDBEngineError(ErrorKind::ConfigMalformed, quotedPath(path) + ":" + std::to_string(line) + ": " + why);
    };
    auto malformed = [&](const std::string& why) { errorAt(lineNo, why); };
    // A section is judged by its driver once all of it is read, since the
    // driver line may come after the keys. The first offending line is named.
    auto checkSection = [&] {
        if (!current)
            return;
        const DriverInfo* driver = findDriver(current->driver);
        if (!driver)
            return;
        std::optional<std::pair<int, std::string>> first;
        for (const auto& [key, value] : current->options) {
            // at() finds every key, since parse fills options and keyLines together.
            const int line = current->keyLines.at(key);
            if (first && first->first < line)
                continue;
            std::string why;
            if (std::find(driver->keys.begin(), driver->keys.end(), key) == driver->keys.end()) {
                std::string known;
                for (const auto& k : driver->keys)
                    known += (known.empty() ? "" : ", ") + k;
                why = "unknown key \"" + quotedValue(key) + "\" in alias \"" + quotedValue(current->name) + "\" (the " + driver->name
                    + " driver knows " + known + ")";
            } else {
                why = driver->checkValue(key, value);
            }
            if (!why.empty())
                first = std::make_pair(line, why);
        }
        // The values are judged against each other only once each has passed alone. The driver
        // names the key at fault through `key`; if the section does not set that key, lineOf falls
        // back to the header's line.
        if (!first && driver->checkTogether) {
            std::string key;
            if (std::string why = driver->checkTogether(current->options, key); !why.empty())
                first = std::make_pair(current->lineOf(key), why);
        }
        if (first)
            errorAt(first->first, first->second);
    };
    while (std::getline(in, raw)) {
        ++lineNo;
        if (lineNo == 1 && raw.rfind("\xEF\xBB\xBF", 0) == 0)
            raw.erase(0, 3);
        const std::string line = trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // A lone "[" fails here too, as its last character is not ']'. The line therefore has
            // at least two characters below, and size() - 2 cannot wrap around.
            if (line.back() != ']')
                malformed("malformed section header, expected [alias name]");
            // The alias is everything between the brackets, blanks included.
            const std::string name = line.substr(1, line.size() - 2);
            if (name.empty())
                malformed("empty alias name in section header");
            for (const auto& a : cfg.aliases_)
                if (a.name == name)
                    malformed("alias \"" + quotedValue(name) + "\" is defined twice (first on line "
                              + std::to_string(a.line) + ")");
            // The finished section must be checked before push_back, which may leave current
            // dangling. The last section has no header after it, so it is checked after the loop.
            checkSection();
            cfg.aliases_.push_back(AliasConfig{name, {}, {}, {}, {}, lineNo});
            current = &cfg.aliases_.back();
            continue;
        }
        // The first '=' splits the line, so a value may hold more of them: "database = a=b.db"
        // gives "a=b.db".
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            malformed("malformed line, expected [alias], key = value or a comment");
        const std::string key = lower(trim(line.substr(0, eq)));
        const std::string value = trim(line.substr(eq + 1));
        if (key.empty())
            malformed("missing key before '='");
        if (!current)
            malformed("key \"" + quotedValue(key) + "\" outside of an alias section");
        // Which of two values was meant cannot be known; taking either would
        // open a database the person did not choose.
        if (auto it = current->keyLines.find(key); it != current->keyLines.end())
            malformed("key \"" + quotedValue(key) + "\" is set twice in alias \"" + quotedValue(current->name)
                      + "\" (first on line "
                      + std::to_string(it->second) + ")");
        current->options[key] = value;
        current->keyLines[key] = lineNo;
        // Both keys stay in options as well, so checkSection judges them like the others.
        if (key == "driver")
            current->driver = value;
        else if (key == "database")
            current->database = value;
    }
    checkSection();
    return cfg;
}

int AliasConfig::lineOf(const std::string& key) const
{
    const auto it = keyLines.find(key);
    return it == keyLines.end() ? line : it->second;
}

// The pointer leads into this Config and must not outlive it.
const AliasConfig* Config::find(const std::string& alias) const
{
    for (const auto& a : aliases_)
        if (a.name == alias)
            return &a;
    return nullptr;
}

// With the configuration at /etc/db/aliases.ini, "data/x.db" becomes "/etc/db/data/x.db". Only "~"
// alone or before a slash means the home folder; "~ann/x.db" is taken as a relative path. An empty
// path stays empty rather than turning into the folder's name.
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
    // A configuration path without a slash gives ".", so the result then depends on the working
    // directory.
    const std::string dir = slash == std::string::npos ? std::string(".") : path_.substr(0, slash);
    return dir + "/" + database;
}

std::optional<int> parseBusyTimeout(const std::string& text)
{
    int ms = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, ms);
    // from_chars skips no blanks and takes no '+'. "" and "soon" set ec, as does 2147483648, which
    // does not fit an int; "100ms" converts but leaves p at the 'm', short of end.
    if (ec != std::errc() || p != end || ms < 0)
        return std::nullopt;
    return ms;
}

std::string busyTimeoutProblem(const std::string& value)
{
    // Tests whether there is a value, not the value itself, so a timeout of 0 passes.
    if (parseBusyTimeout(value))
        return {};
    return "busy_timeout must be a number of milliseconds from 0 to 2147483647, not \"" + quotedValue(value) + "\"";
}

// Case matters here, since parse lowers keys but not values: "Refuse" is not accepted.
std::optional<ChangedRows> parseChangedRows(const std::string& text)
{
    if (text == "overwrite")
        return ChangedRows::Overwrite;
    if (text == "refuse")
        return ChangedRows::Refuse;
    return std::nullopt;
}

std::string changedRowsProblem(const std::string& value)
{
    if (parseChangedRows(value))
        return {};
    return "changed_rows must be overwrite or refuse, not \"" + quotedValue(value) + "\"";
}

ChangedRows changedRowsOf(const AliasConfig& alias, ChangedRows byDefault)
{
    const auto it = alias.options.find("changed_rows");
    // A value that does not parse counts as absent and gives the default instead of an error.
    return it == alias.options.end() ? byDefault : parseChangedRows(it->second).value_or(byDefault);
}

} // namespace engine
