#include "AliasFile.h"

#include "AdminError.h"
#include "AtomicFile.h"
#include "Drivers.h"
#include "EDBEngineError.h"
#include "ErrorText.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace admin {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The file's lines, each with its own line ending, so that joining them gives
// the text back byte for byte. Numbered as engine::Config::parse numbers them.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const auto nl = text.find('\n', pos);
        const size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return lines;
}

std::string join(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& l : lines)
        text += l;
    return text;
}

std::string trim(std::string_view s)
{
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

std::string lower(std::string s)
{
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

// What the parser sees of a line: without the line ending, the surrounding
// blanks and, on the first line, a byte order mark.
std::string content(const std::vector<std::string>& lines, size_t i)
{
    std::string_view l = lines[i];
    if (i == 0 && l.substr(0, kBom.size()) == kBom)
        l.remove_prefix(kBom.size());
    return trim(l);
}

bool isBlank(const std::vector<std::string>& lines, size_t i) { return content(lines, i).empty(); }

// In a file that parsed, every line of a section that is neither blank nor a
// comment is a "key = value" line.
bool isKeyLine(const std::vector<std::string>& lines, size_t i)
{
    const std::string c = content(lines, i);
    return !c.empty() && c[0] != ';' && c[0] != '#' && c[0] != '[';
}

std::string keyOf(const std::vector<std::string>& lines, size_t i)
{
    const std::string c = content(lines, i);
    return lower(trim(std::string_view(c).substr(0, c.find('='))));
}

// The line ending the file already uses, for the lines we add.
std::string lineEnding(const std::string& text)
{
    const auto nl = text.find('\n');
    return nl != std::string::npos && nl > 0 && text[nl - 1] == '\r' ? "\r\n" : "\n";
}

// The line with a new value after its '=', keeping the key, the blanks
// around '=' as the person wrote them, and whatever follows the old value
// (its line ending).
std::string withValue(const std::string& line, const std::string& value)
{
    const auto eq = line.find('=');
    auto valueStart = line.find_first_not_of(" \t", eq + 1);
    if (valueStart == std::string::npos)
        valueStart = line.size();
    auto valueEnd = line.find_last_not_of(" \t\r\n");
    valueEnd = valueEnd == std::string::npos || valueEnd <= eq ? eq + 1 : valueEnd + 1;
    if (valueStart > valueEnd)
        valueStart = valueEnd;
    return line.substr(0, valueStart) + value + line.substr(valueEnd);
}

// Lines [first, last] (0-based) of the alias's section: its header through
// the line before the next header.
struct Section {
    size_t header;
    size_t end;
    size_t lastKey;  // the header when the section has no key
};

Section sectionOf(const engine::Config& config, const std::vector<std::string>& lines,
                  const std::string& name)
{
    const auto& aliases = config.aliases();
    for (size_t i = 0; i < aliases.size(); ++i) {
        if (aliases[i].name != name)
            continue;
        Section s;
        s.header = size_t(aliases[i].line - 1);
        s.end = i + 1 < aliases.size() ? size_t(aliases[i + 1].line - 2) : lines.size() - 1;
        s.lastKey = s.header;
        for (size_t l = s.header + 1; l <= s.end; ++l)
            if (isKeyLine(lines, l))
                s.lastKey = l;
        return s;
    }
    throw std::logic_error("alias \"" + name + "\" has no section");
}

// The file format keeps one line per name and per value, and the parser trims
// blanks around a value, so these could not be read back as given.
void checkStorable(const std::string& what, const std::string& s, bool isValue)
{
    if (s.empty())
        throw AdminError("The " + what + " is empty");
    for (const char c : s)
        if (c == '\n' || c == '\r' || c == '\0')
            throw AdminError("The " + what + " \"" + engine::quotedValue(s)
                             + "\" contains a line break or a NUL character, which the "
                               "configuration file cannot hold");
    if (isValue && (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t'))
        throw AdminError("The " + what + " \"" + engine::quotedValue(s)
                         + "\" begins or ends with a blank, which the configuration file "
                           "cannot hold");
}

} // namespace

AliasFile::AliasFile(std::string text, std::string path, bool existed)
    : path_(std::move(path)), text_(std::move(text)), existed_(existed),
      config_(engine::Config::parse(text_, path_))
{
}

AliasFile AliasFile::load(const std::string& path)
{
    // The engine's own reader, so that a file the engine refuses to read (a
    // FIFO, a device, a file far too large) is refused here in the same words.
    std::optional<std::string> text = engine::Config::readFile(path);
    if (!text)
        return AliasFile({}, path, false);
    return AliasFile(std::move(*text), path, true);
}

AliasFile AliasFile::fromText(std::string text, std::string path)
{
    return AliasFile(std::move(text), std::move(path), true);
}

bool AliasFile::isKnownDriver(std::string_view driver) { return engine::findDriver(std::string(driver)) != nullptr; }

void AliasFile::setAlias(const std::string& name, const std::optional<std::string>& driver,
                         const std::optional<std::string>& database,
                         const std::vector<std::pair<std::string, std::string>>& serverKeys)
{
    checkStorable("alias name", name, false);
    for (const auto& [key, value] : serverKeys)
        checkStorable(key, value, true);
    if (!driver && !database && serverKeys.empty())
        throw AdminError("Nothing to change for alias \"" + engine::quotedValue(name) + "\": give a driver or a database");
    if (driver) {
        checkStorable("driver", *driver, true);
        if (!isKnownDriver(*driver))
            throw AdminError("Unknown driver \"" + engine::quotedValue(*driver) + "\": the engine knows only \""
                             + engine::knownDriverNames() + "\"");
    }
    if (database)
        checkStorable("database path", *database, true);
    const std::optional<std::string> storedDriver = driver ? std::optional(lower(*driver)) : std::nullopt;

    const engine::AliasConfig* existing = config_.find(name);
    const bool server = storedDriver && *storedDriver != "sqlite";
    if (server && database && (!existing || lower(existing->driver) != *storedDriver))
        throw AdminError("Alias \"" + engine::quotedValue(name) + "\": the " + *storedDriver
                         + " driver names a server, not a database file: give --host, --port, --dbname, "
                           "--user");
    if (!existing) {
        if (server) {
            if (serverKeys.empty())
                throw AdminError("Alias \"" + engine::quotedValue(name) + "\" is not defined in " + engine::quotedPath(path_)
                                 + ": a new " + *storedDriver + " alias needs --host, --port, --dbname or --user");
            std::vector<std::pair<std::string, std::string>> keys{{"driver", *storedDriver}};
            keys.insert(keys.end(), serverKeys.begin(), serverKeys.end());
            appendSection(name, keys);
            return;
        }
        const engine::DriverInfo* sqlite = engine::findDriver("sqlite");
        for (const auto& [key, value] : serverKeys)
            if (std::find(sqlite->keys.begin(), sqlite->keys.end(), key) == sqlite->keys.end())
                throw AdminError("Alias \"" + engine::quotedValue(name) + "\": --host, --port, --dbname, --user and --sslmode belong to a "
                                 "server's alias (--driver postgres)");
        if (!database)
            throw AdminError("Alias \"" + engine::quotedValue(name) + "\" is not defined in " + engine::quotedPath(path_)
                             + ": a new alias needs a database");
        std::vector<std::pair<std::string, std::string>> keys{{"driver", storedDriver.value_or("sqlite")},
                                                              {"database", *database}};
        keys.insert(keys.end(), serverKeys.begin(), serverKeys.end());
        appendSection(name, keys);
    } else {
        if (storedDriver && lower(existing->driver) != *storedDriver)
            moveToDriver(name, *storedDriver, database.has_value(), !serverKeys.empty());
        if (storedDriver)
            setKey(name, "driver", *storedDriver);
        if (database)
            setKey(name, "database", *database);
        for (const auto& [key, value] : serverKeys)
            setKey(name, key, value);
    }

    // What we wrote must read back as what was asked; anything else is a
    // fault of this code, and the file must not be written.
    const engine::AliasConfig* a = config_.find(name);
    if (!a || (storedDriver && a->driver != *storedDriver) || (database && a->database != *database))
        throw std::logic_error("the edited configuration does not read back as alias \"" + name + "\"");
}

void AliasFile::moveToDriver(const std::string& name, const std::string& driver, bool givesDatabase,
                             bool givesServerKeys)
{
    const bool server = driver != "sqlite";
    if (server ? !givesServerKeys : !givesDatabase)
        throw AdminError("Alias \"" + engine::quotedValue(name) + "\" moves to the " + driver + " driver: give "
                         + (server ? "--host, --port, --dbname or --user" : "--database"));
    // The keys that only the old driver knows go; the file would not be read
    // with them, and the new driver could do nothing with them.
    const engine::DriverInfo* to = engine::findDriver(driver);
    std::vector<std::string> unknown;
    for (const auto& [key, value] : config_.find(name)->options)
        if (std::find(to->keys.begin(), to->keys.end(), key) == to->keys.end())
            unknown.push_back(key);
    for (const std::string& key : unknown)
        removeKey(name, key);
}

void AliasFile::removeKey(const std::string& name, const std::string& key)
{
    auto lines = splitLines(text_);
    const Section s = sectionOf(config_, lines, name);
    for (size_t l = s.end; l > s.header; --l) {
        if (isKeyLine(lines, l) && keyOf(lines, l) == key) {
            lines.erase(lines.begin() + long(l));
            text_ = join(lines);
            reparse();
            return;
        }
    }
}

void AliasFile::setKey(const std::string& name, const std::string& key, const std::string& value)
{
    auto lines = splitLines(text_);
    const Section s = sectionOf(config_, lines, name);
    // The parser refuses a key set twice, so there is at most one to change.
    for (size_t l = s.end; l > s.header; --l) {
        if (isKeyLine(lines, l) && keyOf(lines, l) == key) {
            lines[l] = withValue(lines[l], value);
            text_ = join(lines);
            reparse();
            return;
        }
    }
    const std::string eol = lineEnding(text_);
    if (lines[s.lastKey].back() != '\n')
        lines[s.lastKey] += eol;
    lines.insert(lines.begin() + long(s.lastKey) + 1, key + " = " + value + eol);
    text_ = join(lines);
    reparse();
}

void AliasFile::appendSection(const std::string& name, const std::vector<std::pair<std::string, std::string>>& keys)
{
    // A new section goes after one blank line, in the line ending the file
    // already uses.
    const std::string eol = lineEnding(text_);
    std::string text = text_;
    if (!text.empty() && text.back() != '\n')
        text += eol;
    const auto lines = splitLines(text);
    if (!lines.empty() && !isBlank(lines, lines.size() - 1))
        text += eol;
    text += "[" + name + "]" + eol;
    for (const auto& [key, value] : keys)
        text += key + " = " + value + eol;
    text_ = std::move(text);
    reparse();
}

bool AliasFile::removeAlias(const std::string& name)
{
    if (!config_.find(name))
        return false;
    auto lines = splitLines(text_);
    const Section s = sectionOf(config_, lines, name);
    const bool keepBom = s.header == 0 && std::string_view(lines[0]).substr(0, kBom.size()) == kBom;
    lines.erase(lines.begin() + long(s.header), lines.begin() + long(s.lastKey) + 1);
    // Close the gap: the blank lines that separated this section from the
    // next one would otherwise double the separation before it.
    const size_t at = s.header;
    if (at == 0 || isBlank(lines, at - 1))
        while (at < lines.size() && isBlank(lines, at))
            lines.erase(lines.begin() + long(at));
    if (at == lines.size())
        while (!lines.empty() && isBlank(lines, lines.size() - 1))
            lines.pop_back();
    if (keepBom && !lines.empty())
        lines[0].insert(0, kBom);
    text_ = join(lines);
    reparse();
    return true;
}

void AliasFile::save() const
{
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec)
            throw AdminError("Cannot create the configuration folder " + engine::quotedPath(folder.string()) + ": "
                             + ec.message());
    }
    try {
        writeFileAtomically(path_, text_);
    } catch (const AdminError& e) {
        throw AdminError(std::string("Cannot save the engine configuration: ") + e.what());
    }
}

void AliasFile::reparse() { config_ = engine::Config::parse(text_, path_); }

} // namespace admin
