// dbengine: administers the database engine's aliases and makes demo
// databases holding the person table. See usage() and README.md.

#include "AdminError.h"
#include "AliasFile.h"
#include "Config.h"
#include "EDBEngineError.h"
#include "ErrorText.h"
#include "PersonDatabase.h"
#include "PersonTable.h"
#include "SqlParams.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Wrong use of the command itself (exit code 2), as opposed to a command that
// was understood but failed (exit code 1).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void usage(std::ostream& out)
{
    out << "Usage:\n"
           "  dbengine alias list\n"
           "      Lists the aliases, one a line: name, driver and database file,\n"
           "      separated by tabs. The database is shown as the engine opens it.\n"
           "  dbengine alias set NAME [--driver DRIVER] [--database PATH]\n"
           "      Defines the alias NAME, or changes its driver or database. A new\n"
           "      alias needs --database; the driver is \"sqlite\" (the default and the\n"
           "      only one). A relative PATH is taken from the current folder and\n"
           "      stored absolute; a PATH starting with ~/ is kept as it is.\n"
           "  dbengine alias remove NAME\n"
           "      Removes the alias NAME.\n"
           "  dbengine alias set NAME --driver postgres [--host H] [--port P] [--dbname D]\n"
           "          [--user U] [--sslmode M]\n"
           "      Defines an alias on a PostgreSQL server; list shows host=... port=...\n"
           "      dbname=... user=... for it. A password never goes into the file:\n"
           "      use ~/.pgpass, or let the program ask.\n"
           "  dbengine alias set NAME --changed-rows overwrite|refuse\n"
           "      What a write does to a row that another user changed since it was\n"
           "      read: refuse fails it (\"The record was changed by another user\"),\n"
           "      overwrite writes as the statements say. Default: refuse on a\n"
           "      server, overwrite on an sqlite file. Goes with any alias set.\n"
           "  dbengine demo --alias NAME\n"
           "      Creates the person table with the demo persons on the alias's\n"
           "      database; refuses when the table is there already. On a server it\n"
           "      also installs the trigger of dbengine watch.\n"
           "  dbengine watch --alias NAME\n"
           "      Installs (or renews) on the alias's server the trigger that tells\n"
           "      the program at once when another user changed the person table;\n"
           "      without it the program asks the table's statistics now and then.\n"
           "      An sqlite alias needs nothing.\n"
           "  dbengine demo PATH\n"
           "      Creates a new database at PATH holding the person table \""
        << data::PersonTable::name
        << "\"\n"
           "      with demo persons. Never overwrites an existing file.\n"
           "  dbengine --help\n"
           "\n"
           "An alias name with blanks needs quotes: dbengine alias set \"Lab 2 v2\" ...\n"
           "Edits keep every comment, other key and other section of the file as\n"
           "they are; a file that the engine cannot parse is never changed.\n"
           "\n"
           "Configuration file: $DBENGINE_CONFIG, else\n"
           "$XDG_CONFIG_HOME/dbengine/aliases.ini, else ~/.config/dbengine/aliases.ini\n"
           "(here: "
        << engine::Config::defaultPath()
        << ").\n"
           "Exit status: 0 on success, 1 when the command failed, 2 on wrong usage.\n";
}

// The path as given, made absolute against the current folder so that the
// alias works from anywhere. "~" is left to the engine, which resolves it.
std::string absoluteFromHere(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path == "~" || path.rfind("~/", 0) == 0)
        return path;
    std::string rest = path;
    while (rest.rfind("./", 0) == 0) {
        rest.erase(0, 2);
        while (!rest.empty() && rest[0] == '/')
            rest.erase(0, 1);
    }
    if (rest == ".")
        rest.clear();
    std::vector<char> buf(4096);
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE)
            throw admin::AdminError(std::string("Cannot tell the current folder: ") + std::strerror(errno));
        buf.resize(buf.size() * 2);
    }
    std::string cwd = buf.data();
    if (rest.empty())
        return cwd;
    return (cwd == "/" ? "" : cwd) + "/" + rest;
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Where a server's alias leads: "host=... port=... dbname=... user=...",
// a key the alias leaves to libpq's defaults shown empty. Never a password:
// the engine refuses an alias file that holds one.
std::string serverOf(const engine::AliasConfig& a)
{
    std::string out;
    for (const char* key : {"host", "port", "dbname", "user"}) {
        const auto it = a.options.find(key);
        out += (out.empty() ? "" : " ") + std::string(key) + "=" + (it == a.options.end() ? "" : it->second);
    }
    for (const char* key : {"service", "sslmode"})
        if (const auto it = a.options.find(key); it != a.options.end())
            out += " " + std::string(key) + "=" + it->second;
    return out;
}

int aliasList(const std::vector<std::string>& args)
{
    if (args.size() != 2)
        throw UsageError("alias list takes no arguments");
    const auto file = admin::AliasFile::load(engine::Config::defaultPath());
    if (!file.existed()) {
        std::cerr << "dbengine: no aliases: the configuration file " << file.path()
                  << " does not exist\n";
        return 0;
    }
    for (const auto& a : file.aliases())
        std::cout << a.name << '\t' << a.driver << '\t'
                  << (engine::sameName(a.driver, "postgres") ? serverOf(a) : file.config().resolvePath(a.database))
                  << '\n';
    return 0;
}

int aliasSet(const std::vector<std::string>& args)
{
    if (args.size() < 3 || args[2].rfind("--", 0) == 0)
        throw UsageError("alias set needs the alias name first: alias set NAME --database PATH");
    const std::string& name = args[2];
    std::optional<std::string> driver;
    std::optional<std::string> database;
    // The keys of a server's alias, in the order the alias file gets them.
    static const char* const serverOptions[] = {"host", "port", "dbname", "user", "sslmode"};
    std::optional<std::string> server[std::size(serverOptions)];
    std::optional<std::string> changedRows;
    for (size_t i = 3; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::optional<std::string>* target = nullptr;
        std::string option = arg;
        std::optional<std::string> value;
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            option = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (option == "--driver")
            target = &driver;
        else if (option == "--database")
            target = &database;
        else if (option == "--changed-rows")
            target = &changedRows;
        for (size_t k = 0; k < std::size(serverOptions); ++k)
            if (option == std::string("--") + serverOptions[k])
                target = &server[k];
        if (option == "--password")
            throw UsageError("alias set takes no password: it would stand in the alias file for anyone to read; "
                             "put it in ~/.pgpass, or let the program ask for it");
        if (!target)
            throw UsageError("unknown argument \"" + engine::quotedValue(arg) + "\" for alias set");
        if (*target)
            throw UsageError(option + " is given twice");
        if (!value) {
            if (i + 1 >= args.size())
                throw UsageError(option + " needs a value");
            value = args[++i];
        }
        *target = *value;
    }
    std::vector<std::pair<std::string, std::string>> serverKeys;
    for (size_t k = 0; k < std::size(serverOptions); ++k)
        if (server[k])
            serverKeys.emplace_back(serverOptions[k], *server[k]);
    std::vector<std::pair<std::string, std::string>> engineKeys;
    if (changedRows) {
        if (*changedRows != "overwrite" && *changedRows != "refuse")
            throw UsageError("--changed-rows must be overwrite or refuse, not \"" + engine::quotedValue(*changedRows)
                             + "\"");
        engineKeys.emplace_back("changed_rows", *changedRows);
    }
    if (!driver && !database && serverKeys.empty() && engineKeys.empty())
        throw UsageError("alias set needs --database PATH, --driver DRIVER or both");
    if (database)
        database = absoluteFromHere(*database);

    auto file = admin::AliasFile::load(engine::Config::defaultPath());
    const bool isNew = file.find(name) == nullptr;
    file.setAlias(name, driver, database, serverKeys, engineKeys);
    file.save();

    const engine::AliasConfig& a = *file.find(name);
    if (engine::sameName(a.driver, "postgres")) {
        std::cout << (isNew ? "Defined" : "Changed") << " alias \"" << name << "\" in " << file.path()
                  << ": driver " << a.driver << ", " << serverOf(a) << '\n';
        return 0;
    }
    const std::string resolved = file.config().resolvePath(a.database);
    std::cout << (isNew ? "Defined" : "Changed") << " alias \"" << name << "\" in " << file.path()
              << ": driver " << a.driver << ", database " << resolved << '\n';
    if (!fileExists(resolved))
        std::cerr << "dbengine: note: " << resolved
                  << " does not exist yet; the engine reports it missing until it is created "
                     "(for instance with dbengine demo)\n";
    return 0;
}

int aliasRemove(const std::vector<std::string>& args)
{
    if (args.size() != 3)
        throw UsageError("alias remove takes exactly one alias name");
    const std::string& name = args[2];
    auto file = admin::AliasFile::load(engine::Config::defaultPath());
    if (!file.removeAlias(name))
        throw admin::AdminError("Alias \"" + engine::quotedValue(name) + "\" is not defined in " + engine::quotedPath(file.path()));
    file.save();
    std::cout << "Removed alias \"" << name << "\" from " << file.path() << '\n';
    return 0;
}

int demo(const std::vector<std::string>& args)
{
    if (args.size() == 3 && args[1] == "--alias") {
        const std::string where = admin::createPersonTableForAlias(args[2]);
        std::cout << "Created the table " << data::PersonTable::name << " with "
                  << data::PersonTable::demoPersons().size() << " demo persons in " << where << " (alias \""
                  << args[2] << "\")\n";
        return 0;
    }
    if (args.size() != 2 || args[1].rfind("--", 0) == 0)
        throw UsageError("demo takes exactly one path, or --alias NAME: demo PATH | demo --alias NAME");
    const std::string path = absoluteFromHere(args[1]);
    admin::createPersonDatabase(path, true);
    std::cout << "Created " << path << " with the table " << data::PersonTable::name << " and "
              << data::PersonTable::demoPersons().size() << " demo persons\n";
    return 0;
}

int watch(const std::vector<std::string>& args)
{
    if (args.size() != 3 || args[1] != "--alias")
        throw UsageError("watch takes the alias: watch --alias NAME");
    try {
        std::cout << admin::watchPersonTableForAlias(args[2]) << '\n';
    } catch (const engine::EDBEngineError& e) {
        // The database refused, not the configuration file.
        throw std::runtime_error(e.what());
    }
    return 0;
}

int run(const std::vector<std::string>& args)
{
    if (args.empty())
        throw UsageError("no command given");
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        usage(std::cout);
        return 0;
    }
    if (cmd == "demo")
        return demo(args);
    if (cmd == "watch")
        return watch(args);
    if (cmd == "alias") {
        const std::string sub = args.size() > 1 ? args[1] : "";
        if (sub == "list")
            return aliasList(args);
        if (sub == "set")
            return aliasSet(args);
        if (sub == "remove")
            return aliasRemove(args);
        throw UsageError(sub.empty() ? "alias needs a sub-command: list, set or remove"
                                     : "unknown alias sub-command \"" + sub + "\"");
    }
    throw UsageError("unknown command \"" + engine::quotedValue(cmd) + "\"");
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        return run(args);
    } catch (const UsageError& e) {
        std::cerr << "dbengine: " << e.what() << "\nTry \"dbengine --help\".\n";
        return 2;
    } catch (const engine::EDBEngineError& e) {
        // Only reading the configuration raises these here; nothing was written.
        std::cerr << "dbengine: " << e.what() << "\ndbengine: the file was not changed\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "dbengine: " << e.what() << '\n';
        return 1;
    }
}
