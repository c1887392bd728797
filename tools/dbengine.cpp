// dbengine: administers the database engine's aliases and makes demo
// databases holding the person table. See the help texts below and
// README.md.

#include "AdminError.h"
#include "AliasFile.h"
#include "Config.h"
#include "Drivers.h"
#include "EDBEngineError.h"
#include "ErrorText.h"
#include "PersonDatabase.h"
#include "PersonTable.h"
#include "SqlParams.h"
#include "TerminalLoginPrompt.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef PERSONS_VERSION
// Must be a string literal, quotes included: run() joins it to the text around it by literal
// concatenation.
#define PERSONS_VERSION "unknown"
#endif

namespace {

// Wrong use of the command itself (exit code 2), as opposed to a command that
// was understood but failed (exit code 1).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A request for help (-h, --help) or the version, answered on standard
// output with exit code 0.
struct HelpAsked {
    // The complete text with its final newline, since main() prints it as it is. The struct is no
    // std::exception, so main() catches it by a handler of its own.
    std::string text;
};

bool isHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// What a key of an alias holds, for the help of alias set: the value's name
// and one line about it. A key a driver knows and this table lacks is still
// an option, shown without a text.
struct KeyHelp {
    // Spelled as in the alias file, with underscores; optionOf() makes the option from it.
    const char* key;
    const char* value;
    // Printed from column 24 of the help. A text of several lines brings its own 24 blanks after
    // each newline, so the column in optionLines() and the blanks in this table have to change
    // together.
    const char* text;
};
constexpr KeyHelp kKeyHelp[] = {
    {"database", "PATH", "the database file (a new alias needs one); a relative\n"
                         "                        PATH is stored absolute, ~/... as written"},
    {"busy_timeout", "MS", "how long a lock of another program is waited for,\n"
                           "                        in milliseconds (default 2000)"},
    {"host", "HOST", "the server's host name or a socket folder; several,\n"
                     "                        separated by commas, are tried in turn"},
    {"port", "PORT", "the server's port, from 1 to 65535 (default 5432);\n"
                     "                        one for all hosts, or one for each"},
    {"dbname", "NAME", "the database on the server"},
    {"user", "USER", "the role to log in as"},
    {"service", "NAME", "a section of pg_service.conf"},
    {"sslmode", "MODE", "disable, allow, prefer, require, verify-ca or\n"
                        "                        verify-full"},
    {"sslrootcert", "FILE", "the root certificate the server is checked with"},
    {"connect_timeout", "SECONDS", "how long connecting may take, at least 2 (default 10)"},
    {"keepalives", "0|1", "whether TCP keepalives are sent"},
    {"keepalives_idle", "SECONDS", "the idle time before a keepalive is sent"},
    {"tcp_user_timeout", "MS", "how long sent data may stay unacknowledged"},
    {"application_name", "NAME", "the name the server shows for the connection"},
    {"passfile", "FILE", "the password file to read instead of ~/.pgpass"},
    {"target_session_attrs", "KIND", "which server of a host list to use: any, read-write,\n"
                                     "                        read-only, primary, standby or prefer-standby"},
    {"answer_timeout", "SECONDS", "how long the server's answer is waited for"},
    {"changed_rows", "POLICY", "what an apply does with a row another user changed"},
};

// The option of an alias key: busy_timeout is --busy-timeout.
std::string optionOf(const std::string& key)
{
    std::string o = "--" + key;
    std::replace(o.begin(), o.end(), '_', '-');
    return o;
}

// The keys of a driver that alias set takes as options: all but the driver
// itself and the password, which never goes into the file.
std::vector<std::string> optionKeys(const engine::DriverInfo& d)
{
    // The order of the driver's table is kept, and so sets the order in the help and in the error
    // messages. As password is dropped here, keyOfOption() does not recognise it either.
    std::vector<std::string> keys;
    for (const auto& k : d.keys)
        if (k != "driver" && k != "password")
            keys.push_back(k);
    return keys;
}

// The result of findDriver() is dereferenced unchecked here and below, so both names have to stay
// names of registered drivers.
const engine::DriverInfo& sqliteDriver() { return *engine::findDriver("sqlite"); }
const engine::DriverInfo& postgresDriver() { return *engine::findDriver("postgres"); }

std::string optionLines(const engine::DriverInfo& d)
{
    std::string out;
    for (const auto& key : optionKeys(d)) {
        // Stays null for a key that the table lacks; its line then shows VALUE and no text.
        const KeyHelp* h = nullptr;
        for (const auto& k : kKeyHelp)
            if (key == k.key)
                h = &k;
        std::string left = "  " + optionOf(key) + " " + (h ? h->value : "VALUE");
        if (h) {
            // "  --port PORT" has 13 characters and gets 11 blanks, so its text starts at column
            // 24. "  --target-session-attrs KIND" has 29, so its text starts at the same column of
            // the next line. At exactly 24 the text moves down too, as no blank would be left
            // between.
            left += left.size() < 24 ? std::string(24 - left.size(), ' ') : "\n" + std::string(24, ' ');
            left += h->text;
        }
        out += left + "\n";
    }
    return out;
}

std::string configLines()
{
    // The path is worked out when the help is asked for, so the text shows the file this very call
    // would use.
    return "The configuration file is $DBENGINE_CONFIG, else\n"
           "$XDG_CONFIG_HOME/dbengine/aliases.ini, else ~/.config/dbengine/aliases.ini;\n"
           "here: "
        + engine::Config::defaultPath() + "\n";
}

std::string aliasListHelp()
{
    return "Usage: dbengine alias list\n"
           "Lists the aliases, one a line: name, driver and database, separated by tabs.\n"
           "A sqlite alias shows its database file as the engine opens it, a postgres\n"
           "alias host=... port=... dbname=... user=... (and service=, sslmode= when\n"
           "the alias sets them). A password is never shown.\n";
}

std::string aliasSetHelp()
{
    return "Usage: dbengine alias set NAME [--driver DRIVER] [OPTION VALUE]...\n"
           "Defines the alias NAME, or changes the keys given of an existing one.\n"
           "DRIVER is sqlite (a database file, the default for a new alias) or postgres\n"
           "(a PostgreSQL server). An existing alias given the other driver moves to it\n"
           "and loses the keys only its old driver knew. Every value is checked before\n"
           "the file is written; one the driver cannot use is refused (exit status 2).\n"
           "An option's value may also follow it as --option=VALUE.\n"
           "\n"
           "Options of the sqlite driver:\n"
        + optionLines(sqliteDriver())
        + "\n"
          "Options of the postgres driver (a new alias needs one of --host, --port,\n"
          "--dbname, --user; those left out go to libpq's defaults):\n"
        + optionLines(postgresDriver())
        + "\n"
          "There is no --password: a password never goes into the alias file. Put it in\n"
          "~/.pgpass (mode 0600, lines host:port:dbname:user:password), or let the\n"
          "program (and dbengine, on a terminal) ask for it.\n";
}

std::string aliasRemoveHelp()
{
    return "Usage: dbengine alias remove NAME\n"
           "Removes the alias NAME from the configuration file.\n";
}

std::string aliasHelp()
{
    return "Usage: dbengine alias list\n"
           "       dbengine alias set NAME [--driver DRIVER] [OPTION VALUE]...\n"
           "       dbengine alias remove NAME\n"
           "Lists, defines, changes and removes the engine's aliases. Edits keep every\n"
           "comment, other key and other section of the file as they are; a file that\n"
           "the engine cannot read is neither changed nor listed.\n"
           "\"dbengine alias COMMAND --help\" tells more about each.\n"
           "\n"
        + configLines();
}

std::string demoHelp()
{
    return "Usage: dbengine demo PATH\n"
           "       dbengine demo --alias NAME\n"
           "With PATH, creates a new SQLite database at PATH holding the person table\n"
           "\""
        + std::string(data::PersonTable::name)
        + "\" with a dozen demo persons. It never overwrites an existing file.\n"
          "With --alias, creates the person table with the demo persons in the\n"
          "database behind the alias, in one transaction: on the server of a postgres\n"
          "alias, or a new file for a sqlite alias. It refuses when the table is there\n"
          "already. On a server it also installs the trigger of dbengine watch. When\n"
          "the server asks for a password that libpq does not find in ~/.pgpass, it is\n"
          "asked for on the terminal, without echo.\n";
}

std::string watchHelp()
{
    return "Usage: dbengine watch --alias NAME\n"
           "Installs, or renews, on the server of a postgres alias the trigger that\n"
           "announces each committed change of the person table, so that the program's\n"
           "grids say at once that their rows are old. Without it the program asks the\n"
           "table's statistics every two seconds while idle, which the server moves a\n"
           "second or more after a commit. A sqlite alias needs nothing: the engine asks\n"
           "the file's data version.\n";
}

std::string mainHelp()
{
    return "Usage: dbengine COMMAND [ARGUMENT]...\n"
           "Administers the aliases of the database engine that persons uses, and makes\n"
           "demo databases. The drivers are sqlite (a database file) and postgres (a\n"
           "PostgreSQL server).\n"
           "\n"
           "Commands:\n"
           "  dbengine alias list\n"
           "      Lists the aliases with their driver and database.\n"
           "  dbengine alias set NAME [--driver DRIVER] [--database PATH]\n"
           "          [--host H] [--port P] [--dbname D] [--user U] [--sslmode M] ...\n"
           "      Defines the alias NAME, or changes it.\n"
           "  dbengine alias remove NAME\n"
           "      Removes the alias NAME.\n"
           "  dbengine demo PATH\n"
           "      Creates a new database file holding the person table with demo persons.\n"
           "  dbengine demo --alias NAME\n"
           "      Creates the person table with the demo persons in the alias's database.\n"
           "  dbengine watch --alias NAME\n"
           "      Makes the alias's server announce other users' changes of the table.\n"
           "  dbengine --help, dbengine -h\n"
           "      Shows this help; \"dbengine COMMAND --help\" shows a command's own.\n"
           "  dbengine --version\n"
           "      Shows the version.\n"
           "\n"
           "An alias name with blanks needs quotes: dbengine alias set \"Lab 2 v2\" ...\n"
           "\n"
        + configLines()
        + "Exit status: 0 on success, 1 when the command failed, 2 on wrong usage.\n";
}

// -h or --help among a command's arguments asks for its help, wherever it
// stands.
void answerHelp(const std::vector<std::string>& args, size_t from, std::string (*help)())
{
    // The search starts behind the command words, at 1 for demo and 2 for alias list. Commands
    // call this before they check their arguments, so that "alias set --help" shows the help
    // although the name is lacking.
    for (size_t i = from; i < args.size(); ++i)
        if (isHelp(args[i]))
            throw HelpAsked{help()};
}

// The path as given, made absolute against the current folder so that the
// alias works from anywhere. "~" is left to the engine, which resolves it.
std::string absoluteFromHere(const std::string& path)
{
    // An empty path goes back unchanged as well, instead of turning into the current folder.
    if (path.empty() || path[0] == '/' || path == "~" || path.rfind("~/", 0) == 0)
        return path;
    std::string rest = path;
    // Leading "./" parts are dropped to keep the stored path short: ".//a.db" loses "./" and then
    // the slash left over, which gives "a.db". Without the inner loop the joined path would hold a
    // double slash. A leading "../" is kept.
    while (rest.rfind("./", 0) == 0) {
        rest.erase(0, 2);
        while (!rest.empty() && rest[0] == '/')
            rest.erase(0, 1);
    }
    // "." alone means the current folder itself, which the empty rest stands for below.
    if (rest == ".")
        rest.clear();
    std::vector<char> buf(4096);
    // getcwd() fails with ERANGE when the buffer is too small, so the size doubles from 4096 until
    // the folder fits. Other errors, such as a folder that has been removed, would not go away by
    // trying again and end the command.
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE)
            throw admin::AdminError(std::string("Cannot tell the current folder: ") + std::strerror(errno));
        buf.resize(buf.size() * 2);
    }
    std::string cwd = buf.data();
    if (rest.empty())
        return cwd;
    // In the root folder the slash of cwd is dropped, so "a.db" becomes "/a.db" and not "//a.db".
    return (cwd == "/" ? "" : cwd) + "/" + rest;
}

bool fileExists(const std::string& path)
{
    // True for a folder too, and false whenever stat() fails, also for want of permission. That is
    // enough for the note in aliasSet(), which nothing else depends on.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Where a server's alias leads: "host=... port=... dbname=... user=...",
// a key the alias leaves to libpq's defaults shown empty. Never a password:
// the engine refuses an alias file that holds one.
std::string serverOf(const engine::AliasConfig& a)
{
    std::string out;
    // These four are shown in this fixed order even when unset, so that the columns of alias list
    // stay comparable: an alias with only a host gives "host=db port= dbname= user=".
    for (const char* key : {"host", "port", "dbname", "user"}) {
        const auto it = a.options.find(key);
        out += (out.empty() ? "" : " ") + std::string(key) + "=" + (it == a.options.end() ? "" : it->second);
    }
    // These two appear only when the alias sets them.
    for (const char* key : {"service", "sslmode"})
        if (const auto it = a.options.find(key); it != a.options.end())
            out += " " + std::string(key) + "=" + it->second;
    return out;
}

int aliasList(const std::vector<std::string>& args)
{
    answerHelp(args, 2, aliasListHelp);
    if (args.size() != 2)
        throw UsageError("alias list takes no arguments");
    const auto file = admin::AliasFile::load(engine::Config::defaultPath());
    // A missing file counts as an empty list, not as a failure. The note goes to standard error,
    // so a script that reads the output simply gets no lines.
    if (!file.existed()) {
        std::cerr << "dbengine: no aliases: the configuration file " << file.path()
                  << " does not exist\n";
        return 0;
    }
    // A postgres alias has no database file to resolve, so the driver decides what the third
    // column shows. sameName() is used because the driver's name is taken as the file spells it.
    for (const auto& a : file.aliases())
        std::cout << a.name << '\t' << a.driver << '\t'
                  << (engine::sameName(a.driver, "postgres") ? serverOf(a) : file.config().resolvePath(a.database))
                  << '\n';
    return 0;
}

// One option of alias set as given: "--port" and its value.
struct GivenOption {
    // Kept as the user spelled it, without a "=VALUE" part, so that messages can repeat it;
    // keyOfOption() turns it into the key whenever that is needed.
    std::string option;
    std::string value;
};

// The key an option names in some driver's table, or empty: --busy-timeout
// and --busy_timeout both name busy_timeout.
std::string keyOfOption(const std::string& option)
{
    // Both drivers are searched whatever the alias uses. An option of the other driver is
    // therefore recognised while the arguments are read, and aliasSet() can later say which driver
    // it does not belong to. --driver gives an empty result, as optionKeys() leaves it out.
    for (const engine::DriverInfo* d : {&sqliteDriver(), &postgresDriver()})
        for (const auto& key : optionKeys(*d))
            if (option == optionOf(key) || option == "--" + key)
                return key;
    return {};
}

std::string optionList(const engine::DriverInfo& d)
{
    std::string out;
    for (const auto& key : optionKeys(d))
        out += (out.empty() ? "" : ", ") + optionOf(key);
    return out;
}

int aliasSet(const std::vector<std::string>& args)
{
    answerHelp(args, 2, aliasSetHelp);
    // The name has a fixed place before the options. Something starting with "--" there means that
    // it was forgotten, so such a name cannot be defined.
    if (args.size() < 3 || args[2].rfind("--", 0) == 0)
        throw UsageError("alias set needs the alias name first: alias set NAME --database PATH");
    const std::string& name = args[2];
    std::optional<std::string> driverName;
    std::vector<GivenOption> given;
    for (size_t i = 3; i < args.size(); ++i) {
        const std::string& arg = args[i];
        std::string option = arg;
        std::optional<std::string> value;
        // Only the first "=" splits, so the value may hold others: --user=a=b gives the option
        // --user and the value "a=b". "--user=" gives an empty value, which still counts as given,
        // so the next argument is not taken for it.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            option = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // Tested before the unknown options, whose message repeats the whole argument and would
        // print the password of --password=VALUE on the terminal.
        if (option == "--password")
            throw UsageError("alias set takes no password: it would stand in the alias file for anyone to read; "
                             "put it in ~/.pgpass, or let the program ask for it");
        const bool known = option == "--driver" || !keyOfOption(option).empty();
        if (!known)
            throw UsageError("unknown argument \"" + engine::quotedValue(arg) + "\" for alias set");
        const std::string key = option == "--driver" ? "driver" : keyOfOption(option);
        // Keys are compared, not spellings: --busy-timeout after --busy_timeout is a repetition as
        // well.
        const bool twice = key == "driver" ? driverName.has_value()
                                           : std::any_of(given.begin(), given.end(), [&](const GivenOption& g) {
                                                 return keyOfOption(g.option) == key;
                                             });
        if (twice)
            throw UsageError(option + " is given twice");
        // The next argument is the value whatever it looks like, even when it starts with "--".
        // The index moves past it, so it is not read again as an option.
        if (!value) {
            if (i + 1 >= args.size())
                throw UsageError(option + " needs a value");
            value = args[++i];
        }
        if (key == "driver")
            driverName = *value;
        else
            given.push_back({option, *value});
    }
    // A name alone would change nothing, so it is refused before the file is read.
    if (!driverName && given.empty())
        throw UsageError("alias set needs --database PATH, --driver DRIVER or both");
    // Null both when --driver was not given and when its name is unknown; driverName tells the two
    // apart.
    const engine::DriverInfo* driver = driverName ? engine::findDriver(*driverName) : nullptr;
    if (driverName && !driver)
        throw UsageError("unknown driver \"" + engine::quotedValue(*driverName) + "\" for --driver: the drivers are "
                         + engine::knownDriverNames());

    auto file = admin::AliasFile::load(engine::Config::defaultPath());
    // Used only up to setAlias(); the alias is looked up afresh after that. Whether it is new is
    // noted now, because the closing message can no longer tell.
    const engine::AliasConfig* existing = file.find(name);
    const bool isNew = existing == nullptr;
    // Without --driver an existing alias keeps its driver and a new one is sqlite. The second test
    // covers an existing alias whose driver findDriver() does not know.
    if (!driver)
        driver = existing ? engine::findDriver(existing->driver) : &sqliteDriver();
    if (!driver)
        driver = &sqliteDriver();

    // Every value is judged by the driver's own checker, the one the engine
    // reads the file with, before anything is written.
    std::optional<std::string> database;
    // The database is held apart from the other keys because setAlias() takes it as an argument of
    // its own.
    std::vector<std::pair<std::string, std::string>> keys;
    for (const GivenOption& g : given) {
        const std::string key = keyOfOption(g.option);
        const auto& known = driver->keys;
        // --port for a sqlite alias ends here, for instance. The hint at the end covers the likely
        // case that a server was meant but --driver was left out, so that the default sqlite
        // applied.
        if (std::find(known.begin(), known.end(), key) == known.end())
            throw UsageError(g.option + " is not an option of the " + driver->name + " driver (its options: "
                             + optionList(*driver) + ")"
                             + (driver->name == "sqlite" ? "; a server's alias needs --driver postgres" : ""));
        // An empty answer means that the value is fine; otherwise it is the reason, which goes
        // into the message.
        if (const std::string why = driver->checkValue(key, g.value); !why.empty())
            throw UsageError("wrong value for " + g.option + ": " + why);
        // The checker has seen the path as typed; the absolute form is what gets stored.
        if (key == "database")
            database = absoluteFromHere(g.value);
        else
            keys.emplace_back(key, g.value);
    }

    // Keys that are each fine may still not go together (as many ports as
    // hosts): judged on the alias as it will stand.
    if (driver->checkTogether) {
        // Starts from the stored options, which the given ones then replace. With host=a,b in the
        // file and --port 1,2,3 given, the checker sees two hosts and three ports, although only
        // the ports are new. After a change of driver the old options do not count.
        std::map<std::string, std::string> options;
        if (existing && engine::sameName(existing->driver, driver->name))
            options = existing->options;
        for (const auto& [key, value] : keys)
            options[key] = value;
        // Filled in by checkTogether() with the key it objects to. That may be a stored key the
        // user did not type this time; the message then uses the option's usual spelling.
        std::string key;
        if (const std::string why = driver->checkTogether(options, key); !why.empty()) {
            const auto g = std::find_if(given.begin(), given.end(),
                                        [&](const GivenOption& o) { return keyOfOption(o.option) == key; });
            throw UsageError("wrong value for " + (g != given.end() ? g->option : optionOf(key)) + ": " + why);
        }
    }

    // All refusals above are thrown before these two calls. An empty driverName or database means
    // that the user did not give it.
    file.setAlias(name, driverName, database, keys);
    file.save();

    // Dereferenced unchecked, as setAlias() has just defined this name. The messages below thus
    // show the alias as it now stands, with the keys it had before.
    const engine::AliasConfig& a = *file.find(name);
    if (engine::sameName(a.driver, "postgres")) {
        std::cout << (isNew ? "Defined" : "Changed") << " alias \"" << name << "\" in " << file.path()
                  << ": driver " << a.driver << ", " << serverOf(a) << '\n';
        return 0;
    }
    const std::string resolved = file.config().resolvePath(a.database);
    std::cout << (isNew ? "Defined" : "Changed") << " alias \"" << name << "\" in " << file.path()
              << ": driver " << a.driver << ", database " << resolved << '\n';
    // Only a note, with exit code 0: an alias may be defined first and its file made afterwards.
    if (!fileExists(resolved))
        std::cerr << "dbengine: note: " << resolved
                  << " does not exist yet; the engine reports it missing until it is created "
                     "(for instance with dbengine demo)\n";
    return 0;
}

int aliasRemove(const std::vector<std::string>& args)
{
    answerHelp(args, 2, aliasRemoveHelp);
    if (args.size() != 3)
        throw UsageError("alias remove takes exactly one alias name");
    const std::string& name = args[2];
    auto file = admin::AliasFile::load(engine::Config::defaultPath());
    // An unknown name is a failed command (exit code 1), not wrong usage, and the file is then not
    // saved.
    if (!file.removeAlias(name))
        throw admin::AdminError("Alias \"" + engine::quotedValue(name) + "\" is not defined in " + engine::quotedPath(file.path()));
    file.save();
    std::cout << "Removed alias \"" << name << "\" from " << file.path() << '\n';
    return 0;
}

// The engine refused the login and nobody could be asked: where the password
// belongs instead.
std::string passwordAdvice(const std::string& alias)
{
    // Stays empty when the alias names no password file or the configuration cannot be read. The
    // advice is an addition to an error already printed, so a second error from here would only
    // hide the first.
    std::string passfile;
    try {
        const engine::Config config = engine::Config::load(engine::Config::defaultPath());
        if (const engine::AliasConfig* a = config.find(alias))
            if (const auto it = a->options.find("passfile"); it != a->options.end())
                passfile = it->second;
    } catch (const engine::EDBEngineError&) {
    }
    const std::string file = admin::passFileFor(passfile);
    return "dbengine: there is no terminal to ask for the password on: put it in " + engine::quotedPath(file)
        + " (mode 0600, a line host:port:dbname:user:password), then run this again\n";
}

int demo(const std::vector<std::string>& args)
{
    answerHelp(args, 1, demoHelp);
    // Only the form with two words is taken: --alias=NAME makes two arguments in all and is
    // refused below as a path starting with "--".
    if (args.size() == 3 && args[1] == "--alias") {
        // Asked only when the server wants a password that libpq has not got.
        const auto prompt = admin::TerminalLoginPrompt::open();
        // The pointer is null when there is no terminal to ask on. The engine is given a bare
        // pointer, while prompt keeps the ownership.
        engine::setLoginPrompt(prompt.get());
        // Declared after prompt and so destroyed before it, on a return as well as on an
        // exception: the engine does not keep a pointer to a prompt that is gone.
        struct Uninstall {
            ~Uninstall() { engine::setLoginPrompt(nullptr); }
        } uninstall;
        try {
            const std::string where = admin::createPersonTableForAlias(args[2]);
            std::cout << "Created the table " << data::PersonTable::name << " with "
                      << data::PersonTable::demoPersons().size() << " demo persons in " << where << " (alias \""
                      << args[2] << "\")\n";
        } catch (const engine::EDBEngineError& e) {
            // Only a refused login is handled here, as only that calls for advice on passwords;
            // main() reports the others.
            if (e.kind() != engine::ErrorKind::Login)
                throw;
            std::cerr << "dbengine: " << e.what() << '\n';
            // With a terminal the user could be asked, so the advice would not fit.
            if (!prompt)
                std::cerr << passwordAdvice(args[2]);
            return 1;
        }
        return 0;
    }
    if (args.size() != 2 || args[1].rfind("--", 0) == 0)
        throw UsageError("demo takes exactly one path, or --alias NAME: demo PATH | demo --alias NAME");
    // Made absolute first, so that the message names the full place of the new file.
    const std::string path = absoluteFromHere(args[1]);
    admin::createPersonDatabase(path, true);
    std::cout << "Created " << path << " with the table " << data::PersonTable::name << " and "
              << data::PersonTable::demoPersons().size() << " demo persons\n";
    return 0;
}

int watch(const std::vector<std::string>& args)
{
    answerHelp(args, 1, watchHelp);
    if (args.size() != 3 || args[1] != "--alias")
        throw UsageError("watch takes the alias: watch --alias NAME");
    // Asked only when the server wants a password that libpq has not got.
    const auto prompt = admin::TerminalLoginPrompt::open();
    engine::setLoginPrompt(prompt.get());
    // As in demo(): the prompt is taken from the engine before it is destroyed, also when the call
    // below throws.
    struct Uninstall {
        ~Uninstall() { engine::setLoginPrompt(nullptr); }
    } uninstall;
    std::cout << admin::watchPersonTableForAlias(args[2]) << '\n';
    return 0;
}

int run(const std::vector<std::string>& args)
{
    // Checked first, because the line after it reads args[0].
    if (args.empty())
        throw UsageError("no command given");
    const std::string& cmd = args[0];
    if (isHelp(cmd) || cmd == "help")
        throw HelpAsked{mainHelp()};
    if (cmd == "--version")
        throw HelpAsked{"dbengine (persons) " PERSONS_VERSION "\n"};
    if (cmd == "demo")
        return demo(args);
    if (cmd == "watch")
        return watch(args);
    if (cmd == "alias") {
        // Empty when "alias" stands alone, which then falls through to the last message of this
        // block. Only a help request directly after "alias" shows the general help; "alias set
        // --help" goes on to aliasSet().
        const std::string sub = args.size() > 1 ? args[1] : "";
        if (isHelp(sub))
            throw HelpAsked{aliasHelp()};
        if (sub == "list")
            return aliasList(args);
        if (sub == "set")
            return aliasSet(args);
        if (sub == "remove")
            return aliasRemove(args);
        throw UsageError(sub.empty() ? "alias needs a sub-command: list, set or remove"
                                     : "unknown alias sub-command \"" + engine::quotedValue(sub) + "\"");
    }
    throw UsageError("unknown command \"" + engine::quotedValue(cmd) + "\"");
}

// The kinds of error that come from reading the configuration file, which
// dbengine then leaves as it was; the others come from a database or a server.
bool fromConfiguration(engine::ErrorKind kind)
{
    using engine::ErrorKind;
    // A new kind of error that comes from reading the file has to be added here, or main() leaves
    // out its line about the unchanged file.
    return kind == ErrorKind::ConfigMissing || kind == ErrorKind::ConfigUnreadable
        || kind == ErrorKind::ConfigMalformed || kind == ErrorKind::AliasUnknown || kind == ErrorKind::DriverUnknown;
}

} // namespace

int main(int argc, char** argv)
{
    // The program's name is skipped, so args[0] is the command.
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        // The commands return 0, or 1 when they have reported the failure themselves; everything
        // else arrives as an exception. UsageError is a std::exception too, so its handler has to
        // stand before the general one, or wrong usage would give exit code 1.
        return run(args);
    } catch (const HelpAsked& h) {
        std::cout << h.text;
        return 0;
    } catch (const UsageError& e) {
        std::cerr << "dbengine: " << e.what() << "\nTry \"dbengine --help\".\n";
        return 2;
    } catch (const engine::EDBEngineError& e) {
        std::cerr << "dbengine: " << e.what() << '\n';
        if (fromConfiguration(e.kind()))
            std::cerr << "dbengine: the file was not changed\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "dbengine: " << e.what() << '\n';
        return 1;
    }
}
