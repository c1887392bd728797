// The bash completion that the package installs for dbengine, run in a real
// bash against the real dbengine: its commands, options, drivers and the
// names of the aliases the configuration defines.

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using testutil::ProcessResult;

// Drives the completion without an interactive shell. SetUp writes a configuration with two
// aliases, and complete() builds a one-line bash script that fills the variables bash would set on
// Tab, calls _dbengine and prints its replies for the test to compare.
class BashCompletion : public testing::Test {
protected:
    void SetUp() override
    {
        if (!testutil::fileExists("/bin/bash"))
            GTEST_SKIP() << "bash is not installed";
        testutil::writeFile(config, "[Lab 2 v2]\ndatabase = /x.db\n\n[Other]\ndriver = postgres\nhost = h\n");
    }

    // The words bash offers for the command line `words`, the last being the
    // one being typed, one a line.
    std::string complete(const std::vector<std::string>& words) const
    {
        // Each word goes between single quotes, so an empty word stays an array element, and a
        // word must not itself hold a single quote. The path of the completion comes in through
        // $COMPLETION, which spares it the quoting.
        std::string script = "source \"$COMPLETION\"; COMP_WORDS=(";
        for (const auto& w : words)
            script += " '" + w + "'";
        // COMP_CWORD is the index of the last word: for dbengine, alias and an empty word it is 3
        // - 1 = 2. With no replies printf still prints one empty line.
        script += " ); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); _dbengine; printf '%s\\n' \"${COMPREPLY[@]}\"";
        testutil::ProcessOptions o;
        o.env = {{"DBENGINE_CONFIG", config},
                 {"COMPLETION", std::string(PERSONS_SOURCE_DIR) + "/dist/dbengine.bash-completion"},
                 {"PATH", std::filesystem::path(DBENGINE_TOOL).parent_path().string() + ":/usr/bin:/bin"}};
        o.workingDir = dir.path();
        const ProcessResult r = testutil::runProcess({"/bin/bash", "--norc", "-c", script}, o);
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        // The exit code is that of the final printf, so an error inside _dbengine would show only
        // here.
        EXPECT_EQ(r.err, "");
        return r.out;
    }

    testutil::TempDir dir;
    const std::string config = dir.file("aliases.ini");
};

TEST_F(BashCompletion, OffersCommandsOptionsDriversAndAliases)
{
    struct Case {
        std::vector<std::string> words;
        std::string offered;
    };
    const Case cases[] = {
        {{"dbengine", ""}, "alias\ndemo\nwatch\n--help\n--version\n"},
        {{"dbengine", "al"}, "alias\n"},
        {{"dbengine", "alias", ""}, "list\nset\nremove\n--help\n"},
        {{"dbengine", "alias", "set", ""}, "Lab\\ 2\\ v2\nOther\n"},
        {{"dbengine", "alias", "remove", "L"}, "Lab\\ 2\\ v2\n"},
        {{"dbengine", "alias", "set", "X", "--driver", ""}, "sqlite\npostgres\n"},
        {{"dbengine", "alias", "set", "X", "--sslmode", "verify"}, "verify-ca\nverify-full\n"},
        {{"dbengine", "alias", "set", "X", "--po"}, "--port\n"},
        {{"dbengine", "alias", "set", "X", "--connect"}, "--connect-timeout\n"},
        {{"dbengine", "alias", "set", "X", "--busy"}, "--busy-timeout\n"},
        {{"dbengine", "alias", "set", "X", "--pass"}, "--passfile\n"},
        {{"dbengine", "alias", "list", "-"}, "--help\n"},
        {{"dbengine", "demo", "--alias", "O"}, "Other\n"},
        {{"dbengine", "demo", "--"}, "--alias\n--help\n"},
        {{"dbengine", "watch", "--"}, "--alias\n--help\n"},
        {{"dbengine", "watch", "--alias", "O"}, "Other\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        EXPECT_EQ(complete(c.words), c.offered);
    }
}

} // namespace
