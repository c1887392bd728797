// Start-up as a user meets it: the real program (its test build, whose boxes
// answer by themselves and print what they show) started as a child process.

#include "TestUtil.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Each test writes a configuration file into a temporary folder or names one that is absent,
// starts the program as a child process with that path in its environment, and reads the exit code
// and the printed boxes. The parameterized cases pair a function that prepares a broken set-up
// with the text fragments its message must contain. The other tests cover a missing configuration
// file, a very long database path, and the rule that a failed start creates no files. All runs use
// Qt's offscreen platform, so they need no display.
struct StartupCase {
    const char* name;
    // Builds the folder: returns the configuration text (empty: no file).
    std::string (*prepare)(const testutil::TempDir&);
    // What the error's line in the box must contain.
    std::vector<std::string> expected;
};

// The database is sound, but the configuration defines only another alias, so the failure can come
// only from the alias lookup.
std::string noAlias(const testutil::TempDir& dir)
{
    testutil::makePersonDatabase(dir);
    return testutil::aliasSection("Other alias", dir.file("persons.db"));
}
// The alias is defined, but it points at a file that is never created.
std::string noDatabase(const testutil::TempDir& dir)
{
    return testutil::aliasSection("Lab 2 v2", dir.file("missing.db"));
}
// Alias and file both exist and only the table is gone, so the start gets as far as opening the
// data.
std::string noTable(const testutil::TempDir& dir)
{
    testutil::makePersonDatabase(dir);
    testutil::execSql(dir.file("persons.db"), "DROP TABLE Chelovek");
    return testutil::aliasSection("Lab 2 v2", dir.file("persons.db"));
}
// Googletest finds this function by argument-dependent lookup, so failures print the case's name
// and not the raw bytes of the struct.
void PrintTo(const StartupCase& c, std::ostream* os) { *os << c.name; }

class Startup : public ::testing::TestWithParam<StartupCase> {};

// The three set-ups fail at different depths, yet all must end the same way: exit code 1 and a
// single error box while no window is visible.
TEST_P(Startup, FailureShowsTheApplicationErrorBoxAndExitsWithOneBeforeAnyWindow)
{
    const StartupCase& c = GetParam();
    testutil::TempDir dir;
    const std::string config = dir.file("aliases.ini");
    testutil::writeFile(config, c.prepare(dir));
    testutil::ProcessOptions opts;
    opts.env = {{"DBENGINE_CONFIG", config}, {"QT_QPA_PLATFORM", "offscreen"}};
    const auto r = testutil::runProcess({PERSONS_AUTOANSWER}, opts);

    EXPECT_EQ(r.exitCode, 1) << r.describe();
    // One box, the last-resort report, shown while no window is visible.
    const auto first = r.out.find("BOX ");
    // Fatal, because the search for a second box starts at first + 1; with npos that sum wraps to
    // 0 and the search would begin from the start again.
    ASSERT_NE(first, std::string::npos) << r.describe();
    EXPECT_EQ(r.out.find("BOX ", first + 1), std::string::npos) << "a second box: " << r.describe();
    EXPECT_NE(r.out.find("BOX title=[Application Error] visible_windows=0\n"), std::string::npos) << r.describe();
    // The leading newline ties the text to the start of a line.
    EXPECT_NE(r.out.find("\nException EDBEngineError in module persons_autoanswer at "), std::string::npos)
        << r.describe();
    for (const auto& part : c.expected)
        EXPECT_NE(r.out.find(part), std::string::npos) << "missing \"" << part << "\" in " << r.describe();
}

// The message for the missing database is matched in two pieces, because the temporary folder's
// path between them differs on every run. The final lambda turns each name into the test's suffix,
// where googletest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Startup,
    ::testing::Values(StartupCase{"AliasUndefined", noAlias,
                                  {"\"Lab 2 v2\"", "aliases.ini",
                                   "Define it with: dbengine alias set \"Lab 2 v2\" --database FILE.\n"}},
                      StartupCase{"DatabaseMissing", noDatabase,
                                  {"missing.db", "Create a demo database there with: dbengine demo /",
                                   "missing.db, or point the alias at another file.\n"}},
                      StartupCase{"TableMissing", noTable, {"Chelovek"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupConfig, AMissingConfigurationFileIsAStartupFailureNamingTheFile)
{
    testutil::TempDir dir;
    testutil::ProcessOptions opts;
    opts.env = {{"DBENGINE_CONFIG", dir.file("nowhere.ini")}, {"QT_QPA_PLATFORM", "offscreen"}};
    const auto r = testutil::runProcess({PERSONS_AUTOANSWER}, opts);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.out.find("nowhere.ini"), std::string::npos) << r.describe();
    // The failed start must not leave an empty configuration file behind, which would hide the
    // mistake at the next start.
    EXPECT_FALSE(testutil::fileExists(dir.file("nowhere.ini")));
}

// The box quotes the path, cut in its middle: a path of 100 000 characters
// does not make a box of 100 000.
TEST(StartupDatabase, AHugeDatabasePathGivesABoxOfReadableSize)
{
    testutil::TempDir dir;
    std::string database = dir.path();
    // Each round adds 201 characters until the path has at least 100000. It is built from parts of
    // 200 because common file systems limit a single name to 255.
    while (database.size() < 100000)
        database += "/" + std::string(200, 'd');
    database += "/persons.db";
    const std::string config = dir.file("aliases.ini");
    testutil::writeFile(config, testutil::aliasSection("Lab 2 v2", database));
    testutil::ProcessOptions opts;
    opts.env = {{"DBENGINE_CONFIG", config}, {"QT_QPA_PLATFORM", "offscreen"}};
    const auto r = testutil::runProcess({PERSONS_AUTOANSWER}, opts);
    // Failure output is cut to 2000 characters, since it may contain the huge path.
    EXPECT_EQ(r.exitCode, 1) << r.describe().substr(0, 2000);
    const auto begin = r.out.find("BOX ");
    const auto end = r.out.find("END BOX");
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string box = r.out.substr(begin, end - begin);
    EXPECT_LT(box.size(), 1000u) << box.substr(0, 2000);
    // Both ends of the path have to survive the shortening: the folder it starts in and the file
    // name it ends with.
    EXPECT_NE(box.find(dir.path() + "/ddd"), std::string::npos) << box.substr(0, 2000);
    EXPECT_NE(box.find("dd/persons.db"), std::string::npos) << box.substr(0, 2000);
}

TEST(StartupDatabase, AMissingDatabaseIsNotCreated)
{
    testutil::TempDir dir;
    const std::string config = dir.file("aliases.ini");
    testutil::writeFile(config, noDatabase(dir));
    testutil::ProcessOptions opts;
    opts.env = {{"DBENGINE_CONFIG", config}, {"QT_QPA_PLATFORM", "offscreen"}};
    // The result is ignored, because only the file's absence matters here. SQLite creates a
    // missing file on an ordinary open, so the program has to avoid that.
    testutil::runProcess({PERSONS_AUTOANSWER}, opts);
    EXPECT_FALSE(testutil::fileExists(dir.file("missing.db")));
}

} // namespace
