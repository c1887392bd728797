// The installed program's own command line: --version and --help answer on
// standard output and exit without opening a window or the database.

#include "TestUtil.h"

#include <gtest/gtest.h>

namespace {

TEST(PersonsCommandLine, VersionAndHelpAnswerWithoutAWindow)
{
    testutil::TempDir dir;
    struct Case {
        const char* option;
        const char* starts;
    };
    for (const Case& c : {Case{"--version", "persons "}, Case{"--help", "Usage: persons"}, Case{"-h", "Usage: persons"}}) {
        SCOPED_TRACE(c.option);
        testutil::ProcessOptions o;
        // No display and no alias: a window or the database would fail.
        o.env = {{"DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt},
                 {"DBENGINE_CONFIG", dir.file("none.ini")}};
        const testutil::ProcessResult r = testutil::runProcess({PERSONS_PROGRAM, c.option}, o);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
