#pragma once

#include "Config.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace admin {

// The engine's alias configuration as text that a person may have written by
// hand: an edit changes only the lines of the alias it concerns, and every
// other byte (comments, blank lines, other keys, other sections, line
// endings) stays as it was.
//
// The text is always one that engine::Config::parse accepts: loading refuses
// a file the engine cannot parse, so a file that is already broken is never
// rewritten, and every edit is parsed again before it is kept.
class AliasFile {
public:
    // Reads `path`. A missing file is an empty configuration, which save()
    // creates together with its folder.
    // Throws engine::EDBEngineError: ConfigUnreadable, or ConfigMalformed with
    // the file and line of the first line that the engine cannot parse.
    static AliasFile load(const std::string& path);
    // The same for text already read from `path`.
    static AliasFile fromText(std::string text, std::string path);

    const std::string& path() const { return path_; }
    const std::string& text() const { return text_; }
    // Whether the file existed when it was loaded.
    bool existed() const { return existed_; }
    const std::vector<engine::AliasConfig>& aliases() const { return config_.aliases(); }
    const engine::AliasConfig* find(const std::string& name) const { return config_.find(name); }
    // The parsed configuration, e.g. to resolve a database path.
    const engine::Config& config() const { return config_; }

    // The drivers the engine can open (engine::Connection::forAlias), compared
    // without regard to case.
    static bool isKnownDriver(std::string_view driver);

    // Defines `name`: a new section at the end of the file with both keys, or,
    // when the section exists, a new value for each key that is given; a key
    // the section lacks is added after its last key. The driver is stored in
    // lower case; a new alias without a driver gets "sqlite".
    // Throws AdminError: an unknown driver, a new alias without a database,
    // nothing to change, or a name or value the file format cannot hold.
    //
    // `serverKeys` are the driver's other keys: those of a database server's
    // alias ("host", "port", "dbname", "user", "sslmode", ...) or the file's
    // own (busy_timeout), set the same way; a new alias of a server driver
    // needs one of them instead of a database. An existing
    // alias given another driver moves to it: it needs what a new alias of
    // that driver needs, and loses the keys that only its old driver knows.
    void setAlias(const std::string& name, const std::optional<std::string>& driver,
                  const std::optional<std::string>& database,
                  const std::vector<std::pair<std::string, std::string>>& serverKeys = {});

    // Removes the section of `name`: its header and every line up to its last
    // key. Comments above the header and after the last key stay, since they
    // may belong to the file or to the next section. False when `name` is not
    // defined (the text is unchanged).
    bool removeAlias(const std::string& name);

    // Writes the text to path(): a file in the same folder renamed over the
    // old one, which keeps its mode; the folder is created when missing.
    // Throws AdminError naming the file.
    void save() const;

private:
    AliasFile(std::string text, std::string path, bool existed);
    void setKey(const std::string& name, const std::string& key, const std::string& value);
    // The alias `name` moves to another driver: refused (AdminError) without
    // what that driver needs; else the keys it does not know are removed.
    void moveToDriver(const std::string& name, const std::string& driver, bool givesDatabase, bool givesServerKeys);
    void removeKey(const std::string& name, const std::string& key);
    void appendSection(const std::string& name, const std::vector<std::pair<std::string, std::string>>& keys);
    void reparse();

    std::string path_;
    std::string text_;
    bool existed_ = false;
    engine::Config config_;
};

} // namespace admin
