// The dbengine command, run as a child process the way a person or ./run
// runs it: its output, its exit code and the files it leaves.

#include "Config.h"
#include "Drivers.h"
#include "EDBEngineError.h"
#include "PersonTable.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testutil::ProcessResult;
using testutil::TempDir;

// The build names the command's path (tests/CMakeLists.txt).
std::string dbengine() { return DBENGINE_TOOL; }

// Sorted, because a directory iterator gives its entries in no fixed order. Hidden files are
// listed too, so comparing the result with exactly "aliases.ini" also finds a temporary file left
// behind. Throws when the folder does not exist.
std::vector<std::string> folderEntries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A file as a person might write it, in forms the command itself does not produce: no spaces
// around "=", a capital and extra spaces in "  Driver   =   sqlite", both kinds of comment, and an
// alias without a driver. Several tests compare it byte for byte, so a change here has to be
// followed in their expected texts.
const std::string kHandWritten =
    "; aliases of the engine\n"
    "\n"
    "[Other]\n"
    "driver = sqlite\n"
    "database = /data/other.db\n"
    "busy_timeout = 500\n"
    "\n"
    "[Lab 2 v2]\n"
    "; moved in spring\n"
    "database=/old/path.db\n"
    "  Driver   =   sqlite\n"
    "\n"
    "# relative to this file's folder\n"
    "[Third]\n"
    "database = rel/third.db\n";

class DbEngine : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so a command that was not built
    // is reported once and not as a row of odd mismatches.
    void SetUp() override { ASSERT_TRUE(testutil::fileExists(dbengine())) << dbengine() << " is not built"; }

    // Without cwd the command runs in dir, so relative paths in the arguments land there.
    // DBENGINE_CONFIG names the file but nothing creates it: a test that wants one calls
    // writeConfig first.
    ProcessResult run(std::vector<std::string> args, const std::string& cwd = {}) const
    {
        args.insert(args.begin(), dbengine());
        testutil::ProcessOptions o;
        o.env = {{"DBENGINE_CONFIG", config}};
        o.workingDir = cwd.empty() ? dir.path() : cwd;
        return testutil::runProcess(args, o);
    }

    void writeConfig(const std::string& text) const
    {
        // The file lies two folders deep and neither exists at the start. The tests for a missing
        // file depend on that, so the folders are made only here.
        fs::create_directories(fs::path(config).parent_path());
        testutil::writeFile(config, text);
    }

    TempDir dir;
    // Made from dir, as config is made from configDir; the three have to stay declared in this
    // order to be initialized in it.
    const std::string configDir = dir.file("config/dbengine");
    const std::string config = configDir + "/aliases.ini";
};

// --- alias set -------------------------------------------------------------

TEST_F(DbEngine, ChangedRowsIsSetAloneOrWithANewAliasAndTheEngineReadsIt)
{
    const std::string db = testutil::makePersonDatabase(dir);
    // No --driver is given, yet the file below says driver = sqlite: it is the default for a new
    // alias, and it is written out.
    ProcessResult r = run({"alias", "set", "Lab 2 v2", "--database", db, "--changed-rows", "refuse"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(testutil::readFile(config), "[Lab 2 v2]\ndriver = sqlite\ndatabase = " + db + "\nchanged_rows = refuse\n");
    // One option by itself is enough for an alias that exists. The other lines keep their text and
    // their place.
    r = run({"alias", "set", "Lab 2 v2", "--changed-rows=overwrite"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(testutil::readFile(config), "[Lab 2 v2]\ndriver = sqlite\ndatabase = " + db + "\nchanged_rows = overwrite\n");
    // Read back with the engine's own loader, so the test covers that the engine understands what
    // the command wrote, and not just the text.
    EXPECT_EQ(engine::Config::load(config).find("Lab 2 v2")->options.at("changed_rows"), "overwrite");

    // A value the engine cannot use in the file is an error naming its line.
    writeConfig("[Lab 2 v2]\ndriver = sqlite\ndatabase = " + db + "\nchanged_rows = sometimes\n");
    const auto e = testutil::thrown<engine::EDBEngineError>([&] { engine::Config::load(config); });
    ASSERT_TRUE(e);
    EXPECT_NE(std::string(e->what()).find(":4:"), std::string::npos) << e->what();
    EXPECT_NE(std::string(e->what()).find("changed_rows must be overwrite or refuse"), std::string::npos) << e->what();
}

TEST_F(DbEngine, SetOnAFreshMachineCreatesFolderAndFile)
{
    // The starting point of this test: not even the folder is there, so the command has to create
    // it.
    ASSERT_FALSE(testutil::fileExists(dir.file("config")));
    const ProcessResult r = run({"alias", "set", "Lab 2 v2", "--driver", "sqlite", "--database", "/x/p.db"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(testutil::readFile(config), "[Lab 2 v2]\ndriver = sqlite\ndatabase = /x/p.db\n");
    EXPECT_EQ(r.out, "Defined alias \"Lab 2 v2\" in " + config + ": driver sqlite, database /x/p.db\n");
    // A database that is missing does not stop the command: the alias is written, the exit code is
    // 0, and the note goes to standard error, apart from the result on standard output.
    EXPECT_EQ(r.err, "dbengine: note: /x/p.db does not exist yet; the engine reports it missing until it is "
                     "created (for instance with dbengine demo)\n");

    const engine::Config cfg = engine::Config::load(config);
    ASSERT_NE(cfg.find("Lab 2 v2"), nullptr);
    EXPECT_EQ(cfg.find("Lab 2 v2")->database, "/x/p.db");
}

TEST_F(DbEngine, SetAgainChangesOnlyThatSectionAndKeepsTheMode)
{
    writeConfig(kHandWritten);
    // A mode stricter than the usual one, so that a file written anew with default rights would
    // show in the check below.
    ASSERT_EQ(::chmod(config.c_str(), 0600), 0);
    const std::string db = testutil::makePersonDatabase(dir);
    const ProcessResult r = run({"alias", "set", "Lab 2 v2", "--database", db});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    std::string expected = kHandWritten;
    // 21 is the length of "database=/old/path.db", 9 characters for "database=" and 12 for the
    // path. The new line has no spaces around "=" either: the command keeps the person's way of
    // writing and changes the value only.
    expected.replace(expected.find("database=/old/path.db"), 21, "database=" + db);
    EXPECT_EQ(testutil::readFile(config), expected);
    // An alias that was already there is "Changed", a new one "Defined". The database exists this
    // time, so there is no note on standard error.
    EXPECT_EQ(r.out, "Changed alias \"Lab 2 v2\" in " + config + ": driver sqlite, database " + db + "\n");
    EXPECT_EQ(r.err, "");
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    // st_mode also holds the type of the file; the mask leaves the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(folderEntries(configDir), std::vector<std::string>{"aliases.ini"});
}

struct PathCase {
    const char* name;
    std::vector<std::string> databaseArgs;
    std::string stored;  // "@" stands for the current folder
};

// GoogleTest finds this through the type's namespace and prints the name of the case; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class DbEngineSetPath : public DbEngine, public testing::WithParamInterface<PathCase> {};

TEST_P(DbEngineSetPath, StoredAbsoluteFromTheCurrentFolder)
{
    std::vector<std::string> args = {"alias", "set", "A"};
    args.insert(args.end(), GetParam().databaseArgs.begin(), GetParam().databaseArgs.end());
    // A folder of its own, different both from dir and from the folder of the alias file, so that
    // a path completed from the wrong one gives a different result.
    fs::create_directories(dir.file("work"));
    const ProcessResult r = run(args, dir.file("work"));
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    std::string stored = GetParam().stored;
    // For example "@/../p.db" becomes the path of work followed by "/../p.db". A stored value
    // without "@" is compared as it stands.
    if (stored[0] == '@')
        stored.replace(0, 1, dir.file("work"));
    EXPECT_EQ(engine::Config::load(config).find("A")->database, stored);
}

// "./" and doubled slashes are dropped, but ".." is kept: where a folder is a symbolic link,
// cutting "work/.." out of the text would name another place. "~/p.db" is stored untouched.
// "SQLite" shows that the case of a driver's name does not matter. The names become part of the
// test names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbEngineSetPath,
    testing::Values(PathCase{"PlainName", {"--database", "p.db"}, "@/p.db"},
                    PathCase{"DotSlash", {"--database", "./p.db"}, "@/p.db"},
                    PathCase{"RepeatedDotSlash", {"--database", ".//./p.db"}, "@/p.db"},
                    PathCase{"SubFolder", {"--database", "sub/p.db"}, "@/sub/p.db"},
                    PathCase{"ParentKeptAsWritten", {"--database", "../p.db"}, "@/../p.db"},
                    PathCase{"CurrentFolder", {"--database", "."}, "@"},
                    PathCase{"Absolute", {"--database", "/abs/p.db"}, "/abs/p.db"},
                    PathCase{"HomeLeftToTheEngine", {"--database", "~/p.db"}, "~/p.db"},
                    PathCase{"EqualsForm", {"--database=p.db", "--driver=sqlite"}, "@/p.db"},
                    PathCase{"DriverFirst", {"--driver", "SQLite", "--database", "p.db"}, "@/p.db"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LocationCase {
    const char* name;
    // A value that starts with "@" has it replaced by the path of the temporary folder, which is
    // not known yet when the cases are listed. No value means that the variable is unset.
    testutil::Env env;
    std::string file;  // relative to the TempDir
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class DbEngineConfigLocation : public DbEngine, public testing::WithParamInterface<LocationCase> {};

TEST_P(DbEngineConfigLocation, FollowsTheEnginesRules)
{
    // Does not go through run(), which would set DBENGINE_CONFIG in each case and so hide the
    // other two rules.
    testutil::ProcessOptions o;
    // The pairs are taken by copy because the parameter is constant and the "@" is replaced in
    // place.
    for (auto [name, value] : GetParam().env) {
        if (value && value->rfind("@", 0) == 0)
            value->replace(0, 1, dir.path());
        o.env.emplace_back(name, value);
    }
    o.workingDir = dir.path();
    const ProcessResult r =
        testutil::runProcess({dbengine(), "alias", "set", "Lab 2 v2", "--database", "/p.db"}, o);
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(testutil::readFile(dir.file(GetParam().file)), "[Lab 2 v2]\ndriver = sqlite\ndatabase = /p.db\n");
}

// The order of precedence shows in what each case sets. Variable sets all three and the file
// follows DBENGINE_CONFIG; XdgConfigHome leaves HOME set, and it is not used; only in the last
// case does HOME decide, with .config below it.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbEngineConfigLocation,
    testing::Values(
        LocationCase{"Variable",
                     {{"DBENGINE_CONFIG", "@/named.ini"}, {"XDG_CONFIG_HOME", "@/xdg"}, {"HOME", "@/home"}},
                     "named.ini"},
        LocationCase{"XdgConfigHome",
                     {{"DBENGINE_CONFIG", std::nullopt}, {"XDG_CONFIG_HOME", "@/xdg"}, {"HOME", "@/home"}},
                     "xdg/dbengine/aliases.ini"},
        LocationCase{"Home",
                     {{"DBENGINE_CONFIG", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt}, {"HOME", "@/home"}},
                     "home/.config/dbengine/aliases.ini"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- alias list and remove -------------------------------------------------

TEST_F(DbEngine, ListShowsEachAliasWithDriverAndDatabaseAsTheEngineOpensIt)
{
    writeConfig(kHandWritten);
    const ProcessResult r = run({"alias", "list"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // Name, driver and database are separated by tabs. Third names no driver, so its field is
    // empty and two tabs meet. Its relative path is shown completed from the folder of the alias
    // file, not from the folder the command runs in.
    EXPECT_EQ(r.out, "Other\tsqlite\t/data/other.db\n"
                     "Lab 2 v2\tsqlite\t/old/path.db\n"
                     "Third\t\t" + configDir + "/rel/third.db\n");
    EXPECT_EQ(r.err, "");
    // Listing must not tidy the file or write it again.
    EXPECT_EQ(testutil::readFile(config), kHandWritten);
}

TEST_F(DbEngine, ListWithoutAFileListsNothingAndSaysWhere)
{
    const ProcessResult r = run({"alias", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, "");
    // Having no file is not an error: the exit code is 0, standard output stays empty for a script
    // that reads it, and the explanation goes to standard error.
    EXPECT_EQ(r.err, "dbengine: no aliases: the configuration file " + config + " does not exist\n");
    EXPECT_FALSE(testutil::fileExists(dir.file("config")));
}

TEST_F(DbEngine, RemoveTakesOutOnlyThatSection)
{
    writeConfig(kHandWritten);
    const ProcessResult r = run({"alias", "remove", "Lab 2 v2"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    EXPECT_EQ(r.out, "Removed alias \"Lab 2 v2\" from " + config + "\n");
    // The comment "; moved in spring" stands inside the removed section and goes with it. The one
    // before [Third] stays, although it follows the removed section, because it belongs to the
    // next. One empty line is left between the neighbours, not two.
    EXPECT_EQ(testutil::readFile(config), "; aliases of the engine\n"
                                          "\n"
                                          "[Other]\n"
                                          "driver = sqlite\n"
                                          "database = /data/other.db\n"
                                          "busy_timeout = 500\n"
                                          "\n"
                                          "# relative to this file's folder\n"
                                          "[Third]\n"
                                          "database = rel/third.db\n");
    EXPECT_EQ(run({"alias", "list"}).out, "Other\tsqlite\t/data/other.db\nThird\t\t" + configDir + "/rel/third.db\n");
}

TEST_F(DbEngine, RemoveOfAnUndefinedAliasFailsAndChangesNothing)
{
    writeConfig(kHandWritten);
    // The first two differ from "Lab 2 v2" by a space at the end and by case alone: a name has to
    // match exactly, without trimming or folding.
    for (const std::string name : {"Lab 2 v2 ", "lab 2 v2", "Nothing"}) {
        const ProcessResult r = run({"alias", "remove", name});
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_EQ(r.err, "dbengine: Alias \"" + name + "\" is not defined in " + config + "\n");
        EXPECT_EQ(testutil::readFile(config), kHandWritten);
    }
}

TEST_F(DbEngine, RemoveWithoutAFileFailsAndCreatesNothing)
{
    const ProcessResult r = run({"alias", "remove", "Lab 2 v2"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.err, "dbengine: Alias \"Lab 2 v2\" is not defined in " + config + "\n");
    // A command that cannot do anything must not leave an empty file or folder behind either.
    EXPECT_FALSE(testutil::fileExists(dir.file("config")));
}

// --- refusals ----------------------------------------------------------------

struct MalformedCommand {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const MalformedCommand& c, std::ostream* os) { *os << c.name; }

class DbEngineMalformedFile : public DbEngine, public testing::WithParamInterface<MalformedCommand> {};

TEST_P(DbEngineMalformedFile, IsNeitherUsedNorTouched)
{
    // The wrong line is the fourth, counting the comment and the header. The lines around it are
    // correct, so a command that merely skipped it would seem to work.
    const std::string broken = "; mine\n[Lab 2 v2]\ndriver = sqlite\nthis line is wrong\ndatabase = /p.db\n";
    writeConfig(broken);
    const ProcessResult r = run(GetParam().args);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.out, "");
    // The same two lines for each command, list included. The first names the file and the line,
    // the second says that nothing was lost.
    EXPECT_EQ(r.err, "dbengine: " + config
                         + ":4: malformed line, expected [alias], key = value or a comment\n"
                           "dbengine: the file was not changed\n");
    EXPECT_EQ(testutil::readFile(config), broken);
    // Nor is there a temporary or backup file beside it.
    EXPECT_EQ(folderEntries(configDir), std::vector<std::string>{"aliases.ini"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DbEngineMalformedFile,
    testing::Values(MalformedCommand{"List", {"alias", "list"}},
                    MalformedCommand{"SetExisting", {"alias", "set", "Lab 2 v2", "--database", "/q.db"}},
                    MalformedCommand{"SetNew", {"alias", "set", "New", "--database", "/q.db"}},
                    MalformedCommand{"Remove", {"alias", "remove", "Lab 2 v2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A file whose every line parses but which the engine refuses (a key set
// twice, a value the driver cannot use, a key it does not know) is refused
// by each command just as a broken line is, and stays as it was.
struct RefusedFile {
    const char* name;
    std::string text;
    // Starts with the line number: "4: key ..." is compared as the path, a colon, then this text.
    std::string error;  // after "<config>:"
};

void PrintTo(const RefusedFile& c, std::ostream* os) { *os << c.name; }

class DbEngineRefusedFile : public DbEngine, public testing::WithParamInterface<RefusedFile> {};

TEST_P(DbEngineRefusedFile, IsNeitherUsedNorTouchedByAnyCommand)
{
    const RefusedFile& c = GetParam();
    writeConfig(c.text);
    // The four commands run one after another on the same file, which is not written again between
    // them. That works because each round ends by checking that the text is unchanged.
    for (const auto& args : {std::vector<std::string>{"alias", "list"},
                             std::vector<std::string>{"alias", "set", "Lab 2 v2", "--database", "/q.db"},
                             std::vector<std::string>{"alias", "set", "New", "--database", "/q.db"},
                             std::vector<std::string>{"alias", "remove", "Lab 2 v2"}}) {
        SCOPED_TRACE(args[1]);
        const ProcessResult r = run(args);
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "dbengine: " + config + ":" + c.error + "\ndbengine: the file was not changed\n");
        EXPECT_EQ(testutil::readFile(config), c.text);
        EXPECT_EQ(folderEntries(configDir), std::vector<std::string>{"aliases.ini"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DbEngineRefusedFile,
    testing::Values(
        RefusedFile{"DatabaseTwice", "[Lab 2 v2]\ndriver = sqlite\ndatabase = /p.db\ndatabase = /o.db\n",
                    "4: key \"database\" is set twice in alias \"Lab 2 v2\" (first on line 3)"},
        RefusedFile{"NegativeBusyTimeout", "[Lab 2 v2]\ndriver = sqlite\ndatabase = /p.db\nbusy_timeout = -5\n",
                    "4: busy_timeout must be a number of milliseconds from 0 to 2147483647, not \"-5\""},
        RefusedFile{"UnknownKey", "[Lab 2 v2]\ndriver = sqlite\ndatabase = /p.db\nreadonly = yes\n",
                    "4: unknown key \"readonly\" in alias \"Lab 2 v2\" (the sqlite driver knows driver, database, "
                    "busy_timeout, changed_rows)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A driver the engine does not know is wrong usage, like any other option
// value it cannot use.
TEST_F(DbEngine, UnknownDriverIsRefused)
{
    // The same text is expected for a new alias and for an existing one, and with the driver given
    // as a separate word or after "=".
    const std::string said = "dbengine: unknown driver \"cardfile\" for --driver: the drivers are sqlite, postgres\n"
                             "Try \"dbengine --help\".\n";
    ProcessResult r = run({"alias", "set", "Lab 2 v2", "--driver", "cardfile", "--database", "/p.db"});
    EXPECT_EQ(r.exitCode, 2) << r.describe();
    EXPECT_EQ(r.err, said);
    // The driver is judged before anything is created, so the folder is still missing.
    EXPECT_FALSE(testutil::fileExists(dir.file("config")));

    writeConfig(kHandWritten);
    r = run({"alias", "set", "Other", "--driver=cardfile"});
    EXPECT_EQ(r.exitCode, 2) << r.describe();
    EXPECT_EQ(r.err, said);
    EXPECT_EQ(testutil::readFile(config), kHandWritten);
}

TEST_F(DbEngine, TheFilesOwnKeysAreOptionsAndTheirValuesAreChecked)
{
    ProcessResult r = run({"alias", "set", "Lab 2 v2", "--database", "/p.db", "--busy-timeout", "500"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // The option --busy-timeout is stored under the key busy_timeout, with an underscore in place
    // of the hyphen.
    EXPECT_EQ(testutil::readFile(config), "[Lab 2 v2]\ndriver = sqlite\ndatabase = /p.db\nbusy_timeout = 500\n");

    // The option is understood with a hyphen and with an underscore, and the message repeats it as
    // it was typed.
    for (const std::string arg : {"--busy-timeout=-5", "--busy_timeout=soon"}) {
        SCOPED_TRACE(arg);
        r = run({"alias", "set", "Lab 2 v2", arg});
        EXPECT_EQ(r.exitCode, 2) << r.describe();
        // Everything before the "=" is the option and everything after it the value:
        // "--busy_timeout=soon" gives "--busy_timeout" and "soon".
        const std::string option = arg.substr(0, arg.find('='));
        EXPECT_EQ(r.err.rfind("dbengine: wrong value for " + option + ": busy_timeout must be a number of "
                              "milliseconds from 0 to 2147483647, not \"" + arg.substr(arg.find('=') + 1) + "\"",
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(testutil::readFile(config), "[Lab 2 v2]\ndriver = sqlite\ndatabase = /p.db\nbusy_timeout = 500\n");
    }
}

TEST_F(DbEngine, NewAliasWithoutDatabaseIsRefused)
{
    const ProcessResult r = run({"alias", "set", "Lab 2 v2", "--driver", "sqlite"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    // The options are used correctly, but something the file needs is missing, so this is exit
    // code 1 without the hint to try --help.
    EXPECT_EQ(r.err, "dbengine: Alias \"Lab 2 v2\" is not defined in " + config + ": a new alias needs a database\n");
    EXPECT_FALSE(testutil::fileExists(dir.file("config")));
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    // Without the "dbengine: " in front and the hint to try --help behind, which the test adds to
    // each.
    std::string message;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class DbEngineUsage : public DbEngine, public testing::WithParamInterface<UsageCase> {};

TEST_P(DbEngineUsage, WrongUseExitsWithTwoAndTouchesNothing)
{
    const ProcessResult r = run(GetParam().args);
    EXPECT_EQ(r.exitCode, 2) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dbengine: " + GetParam().message + "\nTry \"dbengine --help\".\n");
    // The temporary folder is completely empty: the command has not even made the folder of the
    // alias file.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{});
}

// SetOptionTwice gives the option once with a separate value and once with "=", so both forms have
// to count as the same option. SetOptionFirst shows that an option is not taken for the alias
// name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DbEngineUsage,
    testing::Values(
        UsageCase{"NoCommand", {}, "no command given"},
        UsageCase{"UnknownCommand", {"aliases"}, "unknown command \"aliases\""},
        UsageCase{"AliasAlone", {"alias"}, "alias needs a sub-command: list, set or remove"},
        UsageCase{"UnknownSubCommand", {"alias", "add", "A"}, "unknown alias sub-command \"add\""},
        UsageCase{"ListWithArgument", {"alias", "list", "A"}, "alias list takes no arguments"},
        UsageCase{"SetWithoutName", {"alias", "set"}, "alias set needs the alias name first: alias set NAME --database PATH"},
        UsageCase{"SetOptionFirst", {"alias", "set", "--database", "/p.db"},
                  "alias set needs the alias name first: alias set NAME --database PATH"},
        UsageCase{"SetWithoutOptions", {"alias", "set", "A"}, "alias set needs --database PATH, --driver DRIVER or both"},
        UsageCase{"SetOptionWithoutValue", {"alias", "set", "A", "--database"}, "--database needs a value"},
        UsageCase{"SetOptionTwice", {"alias", "set", "A", "--database", "/a", "--database=/b"}, "--database is given twice"},
        UsageCase{"SetUnknownOption", {"alias", "set", "A", "--path", "/a"}, "unknown argument \"--path\" for alias set"},
        UsageCase{"SetStrayArgument", {"alias", "set", "A", "/a"}, "unknown argument \"/a\" for alias set"},
        UsageCase{"SetChangedRowsUnknown", {"alias", "set", "A", "--changed-rows", "merge"},
                  "wrong value for --changed-rows: changed_rows must be overwrite or refuse, not \"merge\""},
        UsageCase{"RemoveWithoutName", {"alias", "remove"}, "alias remove takes exactly one alias name"},
        UsageCase{"RemoveTwoNames", {"alias", "remove", "A", "B"}, "alias remove takes exactly one alias name"},
        UsageCase{"DemoWithoutPath", {"demo"}, "demo takes exactly one path, or --alias NAME: demo PATH | demo --alias NAME"},
        UsageCase{"DemoTwoPaths", {"demo", "a.db", "b.db"}, "demo takes exactly one path, or --alias NAME: demo PATH | demo --alias NAME"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DbEngine, HelpNamesEveryCommandAndTheConfigurationFile)
{
    for (const std::string flag : {"--help", "-h", "help"}) {
        const ProcessResult r = run({flag});
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_EQ(r.err, "");
        // The last part is the line that tells where the alias file is for this run, so it follows
        // DBENGINE_CONFIG.
        for (const std::string& part : std::vector<std::string>{"dbengine alias list\n", "dbengine alias set NAME [--driver DRIVER] [--database PATH]\n",
                                       "dbengine alias remove NAME\n", "dbengine demo PATH\n", "dbengine --version\n", "\nhere: " + config + "\n"})
            EXPECT_NE(r.out.find(part), std::string::npos) << flag << " lacks " << part << "\n" << r.out;
    }
}

struct HelpCase {
    std::vector<std::string> args;
    // The first line of the help that answers.
    std::string usage;
};

// -h and --help after any command or sub-command give that command's help on
// standard output and exit 0, touching nothing; so does --version.
TEST_F(DbEngine, HelpAndVersionAtEveryLevel)
{
    // With a file in place, the check after the loop can show that a request for help changes
    // nothing, even one like "alias remove Other --help".
    writeConfig(kHandWritten);
    // Help wins over the rest of the line: "alias set NAME --driver postgres" would fail for want
    // of a host or the like, but with -h behind it the command prints the help and exits with 0.
    const HelpCase cases[] = {
        {{"--help"}, "Usage: dbengine COMMAND [ARGUMENT]...\n"},
        {{"alias", "--help"}, "Usage: dbengine alias list\n       dbengine alias set NAME"},
        {{"alias", "-h"}, "Usage: dbengine alias list\n       dbengine alias set NAME"},
        {{"alias", "list", "-h"}, "Usage: dbengine alias list\nLists"},
        {{"alias", "list", "--help"}, "Usage: dbengine alias list\nLists"},
        {{"alias", "set", "--help"}, "Usage: dbengine alias set NAME [--driver DRIVER] [OPTION VALUE]...\n"},
        {{"alias", "set", "Lab 2 v2", "--driver", "postgres", "-h"}, "Usage: dbengine alias set NAME"},
        {{"alias", "remove", "-h"}, "Usage: dbengine alias remove NAME\n"},
        {{"alias", "remove", "Other", "--help"}, "Usage: dbengine alias remove NAME\n"},
        {{"demo", "--help"}, "Usage: dbengine demo PATH\n       dbengine demo --alias NAME\n"},
        {{"demo", "--alias", "Other", "-h"}, "Usage: dbengine demo PATH\n"},
        {{"--version"}, "dbengine (persons) "},
    };
    for (const HelpCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run(c.args);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(testutil::readFile(config), kHandWritten);
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"config"});
    const std::string version = run({"--version"}).out;
    // One line break means a single line. Being longer than the fixed text with nothing in the
    // version's place means that some version does follow.
    EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 1) << version;
    EXPECT_GT(version.size(), std::string("dbengine (persons) \n").size()) << version;
}

// The help of alias set offers every key of both drivers as an option, and
// says which driver takes it.
TEST_F(DbEngine, HelpIsTrueToTheDrivers)
{
    const std::string help = run({"alias", "set", "--help"}).out;
    // The two headings divide the help: the sqlite part reaches from its heading to the postgres
    // one, the postgres part from there to the end. The sqlite options therefore have to come
    // first.
    const auto sqlitePart = help.find("Options of the sqlite driver:");
    const auto postgresPart = help.find("Options of the postgres driver");
    ASSERT_NE(sqlitePart, std::string::npos) << help;
    ASSERT_NE(postgresPart, std::string::npos) << help;
    struct Part {
        const char* driver;
        std::string text;
    };
    for (const Part& p : {Part{"sqlite", help.substr(sqlitePart, postgresPart - sqlitePart)},
                          Part{"postgres", help.substr(postgresPart)}}) {
        // The keys come from the engine's own table of drivers, so a key added there without a
        // line in the help makes this test fail.
        const engine::DriverInfo* d = engine::findDriver(p.driver);
        ASSERT_NE(d, nullptr);
        // A copy, since its underscores are replaced below.
        for (std::string key : d->keys) {
            // driver is the general option --driver, not one of a driver's own, and a password is
            // not accepted on the command line.
            if (key == "driver" || key == "password")
                continue;
            std::replace(key.begin(), key.end(), '_', '-');
            // busy_timeout is looked for as "  --busy-timeout ". The space at the end keeps a
            // longer option with the same beginning from passing for it.
            EXPECT_NE(p.text.find("  --" + key + " "), std::string::npos) << p.driver << " lacks --" << key;
        }
    }
    // The space matters here too: only the option with exactly this name is meant.
    EXPECT_EQ(help.find("--password "), std::string::npos);
    const std::string main = run({"--help"}).out;
    EXPECT_EQ(main.find("only"), std::string::npos) << main;
    EXPECT_NE(main.find("sqlite (a database file) and postgres (a\nPostgreSQL server)"), std::string::npos) << main;
    for (const std::string& out : {help, main})
        for (size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            if (out.substr(start, end - start) != "here: " + config) {
                // Each line has to fit a terminal of 80 columns. The line with the path of the
                // alias file is left out, as its length depends on the temporary folder.
                EXPECT_LE(end - start, 79u) << out.substr(start, end - start);
            }
}

// --- demo ----------------------------------------------------------------------

TEST_F(DbEngine, DemoMakesTheStrictPersonTableWithTheDemoRows)
{
    // A relative path is taken from the folder the command runs in, here dir, and the message
    // shows it in full.
    const ProcessResult r = run({"demo", "persons.db"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    const std::string db = dir.file("persons.db");
    EXPECT_EQ(r.out, "Created " + db + " with the table Chelovek and 12 demo persons\n");
    EXPECT_EQ(r.err, "");
    // Compared with the engine's own list of demo persons, so the command and that list cannot
    // drift apart unnoticed.
    EXPECT_EQ(testutil::countRows(db), int64_t(data::PersonTable::demoPersons().size()));
    EXPECT_EQ(testutil::queryText(db, "SELECT Famil, Imya, Otchest, Dolgnost FROM Chelovek WHERE Soc_nom = 2"),
              (std::vector<std::vector<std::string>>{{"Петрова", "Мария", "Сергеевна", "бухгалтер"}}));
    try {
        // An ordinary SQLite table would store 'abc' in an INTEGER column as text and raise no
        // error. Only a STRICT table refuses it, so reaching the next line means that the table is
        // not strict.
        testutil::execSql(db, "INSERT INTO Chelovek (Famil, Kod_predp) VALUES ('X', 'abc')");
        ADD_FAILURE() << "the table took letters in Kod_predp: it is not STRICT";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot store TEXT value in INTEGER column Chelovek.Kod_predp"),
                  std::string::npos)
            << e.what();
    }
    // Still 12: the refused insert has left no row.
    EXPECT_EQ(testutil::countRows(db), 12);
}

// A path of any size gives a message of readable size that keeps the
// path's start and its file name; a line break in a name is shown, not made.
TEST_F(DbEngine, ErrorsQuoteHugePathsAndLineBreaksReadably)
{
    std::string huge = dir.path();
    // Each round adds 201 characters, until the path is far longer than the system accepts.
    while (huge.size() < 100000)
        huge += "/" + std::string(200, 'd');
    huge += "/persons.db";
    const ProcessResult demo = run({"demo", huge});
    // The output is cut here as well, so that a failing test does not fill the log with the whole
    // path.
    EXPECT_EQ(demo.exitCode, 1) << demo.describe().substr(0, 2000);
    EXPECT_LT(demo.err.size(), 1000u) << demo.err.substr(0, 2000);
    // The start of the path and, below, its end must both survive the shortening, since they tell
    // a person which file was meant.
    EXPECT_NE(demo.err.find(dir.path() + "/ddd"), std::string::npos) << demo.err.substr(0, 2000);
    EXPECT_NE(demo.err.find("dd/persons.db"), std::string::npos) << demo.err.substr(0, 2000);
    EXPECT_FALSE(fs::exists(config));

    const ProcessResult name = run({"alias", "set", "two\nlines", "--database", "/p.db"});
    EXPECT_EQ(name.exitCode, 1) << name.describe();
    // The name holds a real line break; the message has to show it as a backslash and an n.
    EXPECT_NE(name.err.find("\"two\\nlines\""), std::string::npos) << name.describe();
    // The one line break is the end of the message itself, so the name has not split it in two.
    EXPECT_EQ(std::count(name.err.begin(), name.err.end(), '\n'), 1) << name.describe();
    EXPECT_FALSE(fs::exists(config));
}

TEST_F(DbEngine, DemoThenSetGivesTheEngineAWorkingAlias)
{
    ASSERT_EQ(run({"demo", "persons.db"}).exitCode, 0);
    const ProcessResult r = run({"alias", "set", "Lab 2 v2", "--driver", "sqlite", "--database", "persons.db"});
    ASSERT_EQ(r.exitCode, 0) << r.describe();
    // Empty because the database exists: the note about a missing file must not appear after demo.
    EXPECT_EQ(r.err, "");
    const engine::Config cfg = engine::Config::load(config);
    const engine::AliasConfig* a = cfg.find("Lab 2 v2");
    ASSERT_NE(a, nullptr);
    // The path goes through resolvePath, as the engine would take it, and must lead to the file
    // that demo made in dir.
    EXPECT_EQ(cfg.resolvePath(a->database), dir.file("persons.db"));
    EXPECT_EQ(testutil::countRows(cfg.resolvePath(a->database)), 12);
}

TEST_F(DbEngine, DemoRefusesAnExistingFileAndLeavesItUntouched)
{
    const std::string db = dir.file("persons.db");
    // Not a database at all, so the refusal has to rest on the file being there and not on what it
    // contains.
    testutil::writeFile(db, "not a database, but mine\n");
    const ProcessResult r = run({"demo", db});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dbengine: Cannot create the database " + db + ": the file already exists (it was left as it is)\n");
    EXPECT_EQ(testutil::readFile(db), "not a database, but mine\n");
    // Neither a journal nor a half-made database may lie beside it.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"persons.db"});
}

TEST_F(DbEngine, DemoRefusesAnExistingPersonDatabaseKeepingItsRows)
{
    const std::string db = testutil::makePersonDatabase(dir);
    // Leaves 3 of the 12 rows. If demo filled the table again or made it anew, the count would no
    // longer be 3.
    testutil::execSql(db, "DELETE FROM Chelovek WHERE Soc_nom > 3");
    const ProcessResult r = run({"demo", db});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(testutil::countRows(db), 3);
}

TEST_F(DbEngine, DemoInAMissingFolderFails)
{
    const ProcessResult r = run({"demo", "no/such/persons.db"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    // The message gives the full path although a relative one was typed, and it names the folder
    // that is the cause.
    EXPECT_EQ(r.err, "dbengine: Cannot create the database " + dir.file("no/such/persons.db")
                         + ": cannot create a file in the folder " + dir.file("no/such")
                         + ": No such file or directory\n");
    // The missing folders are not created on the way, unlike the folder of the alias file, which
    // alias set makes.
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

// --- as a user without write access ---------------------------------------------

// Root may write anywhere; these run the command as the unprivileged user.
class DbEngineUnprivileged : public DbEngine {
protected:
    ProcessResult runAsNobody(std::vector<std::string> args) const
    {
        // Works like run(), but with the executable prepared for the other user, whose rights may
        // not reach the build folder.
        args.insert(args.begin(), exe);
        testutil::ProcessOptions o;
        o.env = {{"DBENGINE_CONFIG", config}};
        o.workingDir = dir.path();
        return testutil::runAsNobody(args, o);
    }

    // Has to stay declared before exe, whose initializer uses it.
    TempDir bin;
    const std::string exe = testutil::shareExecutable(dbengine(), bin);
};

TEST_F(DbEngineUnprivileged, SetInAFolderItCannotWriteFailsAndKeepsTheFile)
{
    writeConfig(kHandWritten);
    // The file itself may be written by anyone: only the folder stands in the way.
    ASSERT_EQ(::chmod(config.c_str(), 0666), 0);
    // Without the write permission on the folder no file can be created or renamed in it, whatever
    // the mode of the file. Reading and entering stay allowed, so the command can still load the
    // aliases.
    ASSERT_EQ(::chmod(configDir.c_str(), 0555), 0);
    const ProcessResult r = runAsNobody({"alias", "set", "Lab 2 v2", "--database", "/new.db"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    // The message has to name the folder as the cause, since the file by itself could be written.
    EXPECT_EQ(r.err, "dbengine: Cannot save the engine configuration: cannot write " + config
                         + ": cannot create a file in the folder " + configDir + ": Permission denied\n");
    EXPECT_EQ(testutil::readFile(config), kHandWritten);
    // The failed attempt to save has left no temporary file.
    EXPECT_EQ(folderEntries(configDir), std::vector<std::string>{"aliases.ini"});
}

TEST_F(DbEngineUnprivileged, DemoInAFolderItCannotWriteLeavesNothing)
{
    // 0555 still lets the folder be entered and listed, so it is the creation of the database that
    // fails and not the start of the command in it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    const ProcessResult r = runAsNobody({"demo", "persons.db"});
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_EQ(r.err, "dbengine: Cannot create the database " + dir.file("persons.db")
                         + ": cannot create a file in the folder " + dir.path() + ": Permission denied\n");
    EXPECT_TRUE(folderEntries(dir.path()).empty());
}

} // namespace
