// The engine's configuration: where the file is looked for, how its sections
// and keys are read, how database paths are resolved, and the errors for a
// missing, unreadable or malformed file.

#include "Config.h"

#include "EngineTestSupport.h"

#include <filesystem>
#include <sys/stat.h>

using engine::Config;
using engine::ErrorKind;
using enginetest::expectEngineError;
using enginetest::ScopedEnv;
using testutil::TempDir;

namespace {

// ---- where the file is ------------------------------------------------------

struct LocationCase {
    // Also becomes the last part of the test's name, so it has to be unique within the table and
    // made of letters, digits and underscores; googletest refuses other names.
    const char* name;
    // std::nullopt and "" are different inputs: the first stands for a variable that is not there,
    // the second for one that is there with nothing in it. Both must lead to the next place in the
    // order.
    std::optional<std::string> dbengineConfig;
    std::optional<std::string> xdgConfigHome;
    std::optional<std::string> home;
    std::string expected;
};

// googletest finds this overload by the argument's type and prints the case's name in a failure,
// instead of the bytes of the struct.
void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.name; }

class ConfigLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ConfigLocation, DefaultPathFollowsTheEnvironment)
{
    const LocationCase& c = GetParam();
    ScopedEnv env;
    // All three variables are given in every case, so the environment the tests are started in
    // cannot decide the result.
    env.set("DBENGINE_CONFIG", c.dbengineConfig);
    env.set("XDG_CONFIG_HOME", c.xdgConfigHome);
    env.set("HOME", c.home);
    // DBENGINE_CONFIG is taken as the whole path of the file, while the other two name a folder to
    // which the rest is added: "/xdg" gives "/xdg/dbengine/aliases.ini", and "/home/me" gives
    // "/home/me/.config/dbengine/aliases.ini".
    EXPECT_EQ(Config::defaultPath(), c.expected);
}

// The order of precedence is DBENGINE_CONFIG, XDG_CONFIG_HOME, HOME. Each case also sets the
// variables of lower rank that could wrongly win, so a swapped order shows up as a different path.
INSTANTIATE_TEST_SUITE_P(
    Environment, ConfigLocation,
    ::testing::Values(
        LocationCase{"DbengineConfigWinsOverEverything", "/etc/engine/my.ini", "/xdg", "/home/me",
                     "/etc/engine/my.ini"},
        LocationCase{"XdgConfigHomeWithoutDbengineConfig", std::nullopt, "/xdg", "/home/me",
                     "/xdg/dbengine/aliases.ini"},
        LocationCase{"EmptyDbengineConfigCountsAsUnset", "", "/xdg", "/home/me", "/xdg/dbengine/aliases.ini"},
        LocationCase{"HomeConfigWhenNeitherIsSet", std::nullopt, std::nullopt, "/home/me",
                     "/home/me/.config/dbengine/aliases.ini"},
        LocationCase{"EmptyXdgConfigHomeCountsAsUnset", std::nullopt, "", "/home/me",
                     "/home/me/.config/dbengine/aliases.ini"}),
    [](const auto& info) { return std::string(info.param.name); });

// forAlias finds the file at the default places, and a relative database path
// is taken relative to the file's folder, wherever the process runs.
struct FoundAtCase {
    const char* name;
    bool viaXdg;  // else via HOME
};

void PrintTo(const FoundAtCase& c, std::ostream* os) { *os << c.name; }

// FreshConnections already brings in ::testing::Test, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base and make the fixture ambiguous.
class ConfigFoundAt : public enginetest::FreshConnections, public ::testing::WithParamInterface<FoundAtCase> {};

TEST_P(ConfigFoundAt, ForAliasOpensTheDatabaseNamedRelativeToTheFile)
{
    TempDir dir;
    ScopedEnv env;
    // Has to be unset in both cases, because it would win over the two places tried here.
    env.set("DBENGINE_CONFIG", std::nullopt);
    std::string folder;
    if (GetParam().viaXdg) {
        env.set("XDG_CONFIG_HOME", dir.file("xdg"));
        // HOME points to a folder in which no configuration is written: a look-up that skipped
        // XDG_CONFIG_HOME would find nothing there and fail.
        env.set("HOME", dir.file("elsewhere"));
        folder = dir.file("xdg/dbengine");
    } else {
        env.set("XDG_CONFIG_HOME", std::nullopt);
        env.set("HOME", dir.file("home"));
        folder = dir.file("home/.config/dbengine");
    }
    // Creates the folders in between too, such as "home" and ".config", before the database and
    // the alias file are put into the last one.
    std::filesystem::create_directories(folder);
    testutil::makePersonDatabase(folder + "/persons.db");
    // Not writeAliasConfig: that would set DBENGINE_CONFIG.
    testutil::writeFile(folder + "/aliases.ini", testutil::aliasSection("Lab 2 v2", "persons.db"));

    const auto conn = engine::Connection::forAlias("Lab 2 v2");
    EXPECT_EQ(conn->databasePath(), folder + "/persons.db");
    // The path alone could be right with nothing behind it. Reading the eight columns shows that
    // the person database itself was opened.
    EXPECT_EQ(conn->tableInfo("Chelovek").columns.size(), 8u);
}

INSTANTIATE_TEST_SUITE_P(DefaultPlaces, ConfigFoundAt,
                         ::testing::Values(FoundAtCase{"XdgConfigHome", true}, FoundAtCase{"Home", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- reading the file -------------------------------------------------------

TEST(ConfigParse, AliasWithBlanksIsMatchedExactly)
{
    // parse works on the text it is given. The second argument only says where that text is taken
    // to come from, for error messages and relative paths, so no such file has to exist.
    const Config cfg = Config::parse("[Lab 2 v2]\ndriver = sqlite\ndatabase = /data/persons.db\n", "/cfg/a.ini");
    const engine::AliasConfig* a = cfg.find("Lab 2 v2");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->name, "Lab 2 v2");
    EXPECT_EQ(a->driver, "sqlite");
    EXPECT_EQ(a->database, "/data/persons.db");
    // Lines are counted from 1, and an alias carries the line of its section header.
    EXPECT_EQ(a->line, 1);
    // Near misses of the name: a doubled blank, another case, a blank after or before it, no
    // blanks, and only its beginning. The name asked for is neither trimmed nor folded.
    for (const char* other : {"Lab 2  v2", "lab 2 v2", "Lab 2 v2 ", " Lab 2 v2", "Lab2v2", "Lab 2"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(cfg.find(other), nullptr);
    }
}

TEST(ConfigParse, CommentsBlankLinesLineEndingsAndKeyCaseAreTolerated)
{
    // The text opens with a UTF-8 byte order mark, which must be skipped for the first line to
    // count as a comment. Line ends are mixed on purpose, "\r\n" first and "\n" later, and each of
    // them must count as one line.
    const std::string text = "\xEF\xBB\xBF; engine aliases\r\n"
                             "# written by hand\r\n"
                             "\r\n"
                             "[Lab 2 v2]\r\n"
                             "  Driver   =   sqlite  \r\n"
                             "DATABASE=/data/a=b.db\r\n"
                             "Busy_Timeout = 100\r\n"
                             "\n"
                             "[Second]\n"
                             "driver = sqlite\n"
                             "database = two.db\n";
    const Config cfg = Config::parse(text, "/cfg/a.ini");
    ASSERT_EQ(cfg.aliases().size(), 2u);
    const engine::AliasConfig* a = cfg.find("Lab 2 v2");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->driver, "sqlite");
    EXPECT_EQ(a->database, "/data/a=b.db");  // only the first '=' separates
    EXPECT_EQ(a->line, 4);
    // Written as "Busy_Timeout" and found in lower case: keys are folded when they are stored. The
    // value is "100" without the carriage return that ended its line.
    EXPECT_EQ(a->options.at("busy_timeout"), "100");
    const engine::AliasConfig* b = cfg.find("Second");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->database, "two.db");
    EXPECT_EQ(b->line, 9);
    // Each key keeps its own line, for the errors that name it.
    EXPECT_EQ(a->lineOf("driver"), 5);
    EXPECT_EQ(a->lineOf("database"), 6);
    EXPECT_EQ(a->lineOf("busy_timeout"), 7);
    EXPECT_EQ(b->lineOf("database"), 11);
    EXPECT_EQ(b->lineOf("busy_timeout"), 9);  // a key the section lacks: its header
}

// A driver the engine does not know is refused when its alias is opened; its
// keys cannot be judged, and the other aliases of the file stay usable.
TEST(ConfigParse, KeysOfAnUnknownDriverAreNotJudged)
{
    // The same "busy_timeout = -1" is an error in a section of the sqlite driver. Here it passes,
    // since the driver decides which keys and values are allowed.
    const Config cfg = Config::parse("[Other]\ndriver = elsewhere\nhost = h\nbusy_timeout = -1\n"
                                     "[Lab 2 v2]\ndriver = sqlite\ndatabase = p.db\n",
                                     "/cfg/a.ini");
    ASSERT_NE(cfg.find("Other"), nullptr);
    // The keys of such a section are still kept as they were read, not dropped.
    EXPECT_EQ(cfg.find("Other")->options.at("host"), "h");
    EXPECT_EQ(cfg.find("Lab 2 v2")->database, "p.db");
}

struct MalformedCase {
    const char* name;
    std::string text;
    // Begins with the line number, so "2: missing key before '='" is expected as
    // "/cfg/aliases.ini:2: missing key before '='".
    std::string message;  // after "<path>:"
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class ConfigMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ConfigMalformed, ErrorNamesTheFileAndTheLine)
{
    const MalformedCase& c = GetParam();
    // The error has to come from parse itself, not from a later find: a file with one bad line
    // gives no Config at all.
    expectEngineError([&] { Config::parse(c.text, "/cfg/aliases.ini"); }, ErrorKind::ConfigMalformed,
                      "/cfg/aliases.ini:" + c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ConfigMalformed,
    ::testing::Values(
        MalformedCase{"LineWithoutEquals", "[Lab 2 v2]\ndriver = sqlite\nthis is not a setting\n",
                      "3: malformed line, expected [alias], key = value or a comment"},
        MalformedCase{"KeyBeforeAnySection", "; aliases\ndriver = sqlite\n",
                      "2: key \"driver\" outside of an alias section"},
        MalformedCase{"UnclosedSectionHeader", "[Lab 2 v2\ndriver = sqlite\n",
                      "1: malformed section header, expected [alias name]"},
        MalformedCase{"EmptySectionName", "\n[]\n", "2: empty alias name in section header"},
        MalformedCase{"MissingKey", "[A]\n = sqlite\n", "2: missing key before '='"},
        MalformedCase{"AliasDefinedTwice", "[A]\ndriver = sqlite\n\n[A]\n",
                      "4: alias \"A\" is defined twice (first on line 1)"},
        MalformedCase{"DatabaseSetTwice", "[A]\ndriver = sqlite\ndatabase = one.db\n; moved\ndatabase = two.db\n",
                      "5: key \"database\" is set twice in alias \"A\" (first on line 3)"},
        MalformedCase{"DriverSetTwiceInAnotherCase", "[A]\ndriver = sqlite\nDRIVER = sqlite\ndatabase = a.db\n",
                      "3: key \"driver\" is set twice in alias \"A\" (first on line 2)"},
        MalformedCase{"KeySetTwiceInASectionWithoutDriver", "[A]\ndatabase = a.db\nx = 1\nx = 2\n",
                      "4: key \"x\" is set twice in alias \"A\" (first on line 3)"},
        MalformedCase{"NegativeBusyTimeout", "[A]\ndriver = sqlite\ndatabase = a.db\nbusy_timeout = -5\n",
                      "4: busy_timeout must be a number of milliseconds from 0 to 2147483647, not \"-5\""},
        MalformedCase{"BusyTimeoutTooLarge", "[A]\ndriver = sqlite\nbusy_timeout = 99999999999\ndatabase = a.db\n",
                      "3: busy_timeout must be a number of milliseconds from 0 to 2147483647, not \"99999999999\""},
        MalformedCase{"BusyTimeoutWithUnit", "[A]\ndriver = sqlite\ndatabase = a.db\nbusy_timeout = 100ms\n",
                      "4: busy_timeout must be a number of milliseconds from 0 to 2147483647, not \"100ms\""},
        MalformedCase{"UnknownKey", "[A]\ndriver = sqlite\ndatabase = a.db\ncolour = blue\n",
                      "4: unknown key \"colour\" in alias \"A\" (the sqlite driver knows driver, database, "
                      "busy_timeout, changed_rows)"},
        MalformedCase{"UnknownKeyBeforeTheDriverLine", "[A]\nhost = db.example.org\ndatabase = a.db\ndriver = SQLite\n",
                      "2: unknown key \"host\" in alias \"A\" (the sqlite driver knows driver, database, "
                      "busy_timeout, changed_rows)"},
        MalformedCase{"FirstOfTwoBadLinesIsNamed",
                      "[A]\ndriver = sqlite\ndatabase = a.db\nbusy_timeout = -1\npassword = x\n",
                      "4: busy_timeout must be a number of milliseconds from 0 to 2147483647, not \"-1\""},
        MalformedCase{"UnknownKeyInALaterSection",
                      "[A]\ndriver = sqlite\ndatabase = a.db\n\n[B]\ndriver = sqlite\ndatabase = b.db\npassword = x\n",
                      "8: unknown key \"password\" in alias \"B\" (the sqlite driver knows driver, database, "
                      "busy_timeout, changed_rows)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigLoad, MalformedFileReachesForAliasWithItsPathAndLine)
{
    TempDir dir;
    ScopedEnv env;
    env.set("DBENGINE_CONFIG", std::nullopt);
    // Sets DBENGINE_CONFIG to the file it writes, so it has to come after the line that clears the
    // variable. The second line of the text lacks its '=', which is the error expected below.
    const std::string path = testutil::writeAliasConfig(dir, "[Lab 2 v2]\ndriver sqlite\n");
    // Other tests open an alias of the same name. Connections are closed first so that none left
    // from them stands in for reading this file.
    engine::Connection::closeAll();
    expectEngineError([] { engine::Connection::forAlias("Lab 2 v2"); }, ErrorKind::ConfigMalformed,
                      path + ":2: malformed line, expected [alias], key = value or a comment");
}

TEST(ConfigLoad, MissingFileIsNamed)
{
    TempDir dir;
    const std::string path = dir.file("none.ini");
    // The same message is expected twice: here from load with an explicit path, and below from
    // forAlias, which gets the path from the environment.
    expectEngineError([&] { Config::load(path); }, ErrorKind::ConfigMissing,
                      "Engine configuration file not found: " + path);

    ScopedEnv env;
    env.set("DBENGINE_CONFIG", path);
    engine::Connection::closeAll();
    expectEngineError([] { engine::Connection::forAlias("Lab 2 v2"); }, ErrorKind::ConfigMissing,
                      "Engine configuration file not found: " + path);
    // Looking for the file must not create it, or the second attempt would meet an empty
    // configuration instead of a missing one.
    EXPECT_FALSE(testutil::fileExists(path));
}

TEST(ConfigLoad, FolderInPlaceOfTheFileIsUnreadable)
{
    TempDir dir;
    // The path exists, so this is not ConfigMissing. On Linux a folder can be opened for reading
    // and only the read fails, so the failure of the read has to be checked too, not just that of
    // the opening.
    expectEngineError([&] { Config::load(dir.path()); }, ErrorKind::ConfigUnreadable,
                      "Cannot read the engine configuration file " + dir.path() + ": Is a directory");
}

TEST(ConfigLoad, UnreadableFileIsNamedWithTheReason)
{
    // The first function prepares the file and the second one tries to load it; both are handed
    // the folder they work in.
    testutil::withFileModes(
        [](const std::string& dir) {
            testutil::writeFile(dir + "/aliases.ini", testutil::aliasSection("Lab 2 v2", "persons.db"));
            // Comes after the writing, since mode 0000 takes the owner's permissions away as well.
            // Were the change of mode to fail unnoticed, the load would succeed and the test would
            // blame the wrong step.
            ASSERT_EQ(::chmod((dir + "/aliases.ini").c_str(), 0000), 0);
        },
        [](const std::string& dir) {
            const std::string path = dir + "/aliases.ini";
            expectEngineError([&] { Config::load(path); }, ErrorKind::ConfigUnreadable,
                              "Cannot read the engine configuration file " + path + ": Permission denied");
        });
}

// ---- database paths ---------------------------------------------------------

struct PathCase {
    const char* name;
    std::string configPath;
    std::string database;
    std::string expected;  // "$HOME" stands for the home folder
};

void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }

class ConfigResolvePath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ConfigResolvePath, DatabasePathIsMadeAbsolute)
{
    const PathCase& c = GetParam();
    ScopedEnv env;
    env.set("HOME", "/home/me");
    // An empty text is a valid configuration without aliases. Only the path of the file matters to
    // resolvePath.
    const Config cfg = Config::parse("", c.configPath);
    std::string expected = c.expected;
    // rfind with position 0 looks at the very beginning only, so this is a test for a prefix. The
    // five characters of "$HOME" are then replaced: "$HOME/persons/p.db" becomes
    // "/home/me/persons/p.db".
    if (expected.rfind("$HOME", 0) == 0)
        expected = "/home/me" + expected.substr(5);
    EXPECT_EQ(cfg.resolvePath(c.database), expected);
}

// Paths are joined, not tidied up: "../p.db" keeps its dots and gives "/cfg/dir/../p.db", and a
// configuration path without a folder gives "./p.db". The tilde means the home folder only when it
// stands alone or is followed by a slash at the start; in "a~/p.db" it is part of an ordinary
// name.
INSTANTIATE_TEST_SUITE_P(
    Paths, ConfigResolvePath,
    ::testing::Values(PathCase{"AbsoluteStaysAsWritten", "/cfg/dir/aliases.ini", "/data/p.db", "/data/p.db"},
                      PathCase{"RelativeToTheFilesFolder", "/cfg/dir/aliases.ini", "p.db", "/cfg/dir/p.db"},
                      PathCase{"RelativeWithSubfolder", "/cfg/dir/aliases.ini", "sub/p.db", "/cfg/dir/sub/p.db"},
                      PathCase{"RelativeUpwards", "/cfg/dir/aliases.ini", "../p.db", "/cfg/dir/../p.db"},
                      PathCase{"FileWithoutFolderMeansTheCurrentOne", "aliases.ini", "p.db", "./p.db"},
                      PathCase{"TildeAloneIsHome", "/cfg/aliases.ini", "~", "$HOME"},
                      PathCase{"TildeSlashIsUnderHome", "/cfg/aliases.ini", "~/persons/p.db", "$HOME/persons/p.db"},
                      PathCase{"TildeInsideANameIsNotHome", "/cfg/aliases.ini", "a~/p.db", "/cfg/a~/p.db"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
