// admin::AliasFile: edits of the engine's configuration that leave every byte
// outside the edited alias as it was, and refusals that leave the text alone.

#include "AdminError.h"
#include "AliasFile.h"
#include "EDBEngineError.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using admin::AdminError;
using admin::AliasFile;
using testutil::TempDir;

// Passed along with texts that are parsed from memory; the refusal cases expect it inside their
// messages.
const std::string kPath = "/etc/dbengine/aliases.ini";

// A configuration as a person may keep it: comments of both kinds, blank
// lines, odd spacing, an extra key, a section without a driver.
const std::string kHandWritten =
    "; aliases of the engine\n"
    "# kept by hand\n"
    "\n"
    "[Other]\n"
    "driver = sqlite\n"
    "database = /data/other.db\n"
    "busy_timeout = 500\n"
    "\n"
    "; the lab's database\n"
    "[Lab 2 v2]\n"
    "  Driver   =   sqlite\n"
    "; moved in spring\n"
    "database=/old/path.db\n"
    "busy_timeout = 1000\n"
    "; end of the lab\n"
    "\n"
    "[Third]\n"
    "database = rel/third.db\n";

// The text with one exact piece replaced; fails when the piece is not there,
// so a table row cannot silently expect the unchanged text.
std::string replaced(const std::string& text, const std::string& from, const std::string& to)
{
    // Only the first occurrence is replaced, so the piece has to be long enough to single out its
    // place: "database=/old/path.db" does, "database" alone would hit the [Other] section.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "\"" << from << "\" is not in the text";
    // EXPECT_NE records the failure but goes on, and replace at npos would throw, so the text is
    // returned unchanged.
    if (at == std::string::npos)
        return text;
    std::string out = text;
    out.replace(at, from.size(), to);
    return out;
}

// A nullopt driver or database is an argument the edit leaves out. `after` is the complete
// expected text, so a stray change anywhere in the file fails the case.
struct SetCase {
    const char* name;
    std::string before;
    std::string alias;
    std::optional<std::string> driver;
    std::optional<std::string> database;
    std::string after;
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

// The cases fix where new lines go. A new section is set off by one blank line: "; only a comment"
// gains its missing newline and a blank line, while a text already ending in a blank line gains
// none. A missing key goes straight after the section's last key, so in "[A]\ndriver = sqlite\n;
// about A\n" the database line lands above the comment. A section with no keys gets it below its
// header.
std::vector<SetCase> setCases()
{
    // When a key is already there, only its value is replaced and the spacing around '=' stays:
    // "database =" becomes "database =/a.db", with no blank added. New lines take the file's own
    // line ending, so a CRLF file gets a CRLF section, and a byte order mark stays in front of the
    // first header.
    return {
        {"NewAliasInEmptyFile", "", "Lab 2 v2", "sqlite", "/p.db",
         "[Lab 2 v2]\ndriver = sqlite\ndatabase = /p.db\n"},
        {"NewAliasWithoutDriverGetsSqlite", "", "Lab 2 v2", std::nullopt, "/p.db",
         "[Lab 2 v2]\ndriver = sqlite\ndatabase = /p.db\n"},
        {"NewAliasAfterSectionsWithOneBlankLine", kHandWritten, "New", "sqlite", "/n.db",
         kHandWritten + "\n[New]\ndriver = sqlite\ndatabase = /n.db\n"},
        {"NewAliasAfterTextWithoutFinalNewline", "; only a comment", "A", "sqlite", "/a.db",
         "; only a comment\n\n[A]\ndriver = sqlite\ndatabase = /a.db\n"},
        {"NewAliasAfterTrailingBlankLineAddsNoSecond", "[A]\ndatabase = /a.db\n\n", "B", "sqlite", "/b.db",
         "[A]\ndatabase = /a.db\n\n[B]\ndriver = sqlite\ndatabase = /b.db\n"},
        {"NewAliasDiffersByTrailingBlank", "[Lab]\ndatabase = /l.db\n", "Lab ", "sqlite", "/b.db",
         "[Lab]\ndatabase = /l.db\n\n[Lab ]\ndriver = sqlite\ndatabase = /b.db\n"},
        {"DatabaseChangedKeepingSpacingAndComments", kHandWritten, "Lab 2 v2", std::nullopt, "/new/p.db",
         replaced(kHandWritten, "database=/old/path.db\n", "database=/new/p.db\n")},
        {"DriverStoredInLowerCase", "[A]\ndriver = SQLITE\ndatabase = /a\n", "A", "SQLite", std::nullopt,
         "[A]\ndriver = sqlite\ndatabase = /a\n"},
        {"BothKeysOfExistingAlias", kHandWritten, "Other", "sqlite", "/x.db",
         replaced(kHandWritten, "database = /data/other.db\n", "database = /x.db\n")},
        {"MissingDriverAddedAfterLastKey", kHandWritten, "Third", "sqlite", "/t.db",
         replaced(kHandWritten, "database = rel/third.db\n", "database = /t.db\ndriver = sqlite\n")},
        {"MissingKeyAddedBeforeTrailingComment", "[A]\ndriver = sqlite\n; about A\n\n[B]\ndatabase = /b\n",
         "A", std::nullopt, "/a.db",
         "[A]\ndriver = sqlite\ndatabase = /a.db\n; about A\n\n[B]\ndatabase = /b\n"},
        {"HeaderAtEndWithoutNewline", "[A]", "A", std::nullopt, "/a.db", "[A]\ndatabase = /a.db\n"},
        {"EmptyValueFilled", "[A]\ndatabase =\n", "A", std::nullopt, "/a.db", "[A]\ndatabase =/a.db\n"},
        {"CrLfKeptAndUsedForNewLines", "[A]\r\ndriver = sqlite\r\ndatabase = /a\r\n", "A", std::nullopt, "/b",
         "[A]\r\ndriver = sqlite\r\ndatabase = /b\r\n"},
        {"CrLfUsedForNewSection", "[A]\r\ndatabase = /a\r\n", "B", "sqlite", "/b",
         "[A]\r\ndatabase = /a\r\n\r\n[B]\r\ndriver = sqlite\r\ndatabase = /b\r\n"},
        {"ByteOrderMarkKept", "\xEF\xBB\xBF[A]\ndatabase = /a\n", "A", std::nullopt, "/b",
         "\xEF\xBB\xBF[A]\ndatabase = /b\n"},
        {"OtherKeysOfSectionKept", "[A]\nbusy_timeout = 5\ndatabase = /a\nx = y\n", "A", std::nullopt, "~/b",
         "[A]\nbusy_timeout = 5\ndatabase = ~/b\nx = y\n"},
    };
}

class AliasFileSet : public testing::TestWithParam<SetCase> {};

TEST_P(AliasFileSet, ChangesOnlyTheAliasLines)
{
    const SetCase& c = GetParam();
    AliasFile file = AliasFile::fromText(c.before, kPath);
    file.setAlias(c.alias, c.driver, c.database);
    // Compares the whole text, not just the edited lines, which is what proves that comments,
    // spacing and the other sections survived.
    EXPECT_EQ(file.text(), c.after);

    // The engine reads back what was set, from the text that would be written.
    const engine::Config cfg = engine::Config::parse(file.text(), kPath);
    const engine::AliasConfig* a = cfg.find(c.alias);
    // An ASSERT, because the pointer is dereferenced below.
    ASSERT_NE(a, nullptr);
    if (c.driver) {
        // The expected name is fixed rather than taken from the case, since "SQLite" is to be
        // stored and read back as "sqlite".
        EXPECT_EQ(a->driver, "sqlite");
    }
    if (c.database) {
        // Compared as written: "~/b" has to come back as "~/b", with no home folder put in its
        // place.
        EXPECT_EQ(a->database, *c.database);
    }
    const engine::Config old = engine::Config::parse(c.before, kPath);
    // Catches an edit that swallows a neighbouring section or adds one too many. With the three
    // sections of kHandWritten, adding "New" has to give four, and changing "Third" has to leave
    // three.
    EXPECT_EQ(cfg.aliases().size(), old.aliases().size() + (old.find(c.alias) ? 0 : 1));
}

// The case name becomes the end of the test's name, so it must be unique in the table and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AliasFileSet, testing::ValuesIn(setCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// As in SetCase, `after` is the complete text expected to remain.
struct RemoveCase {
    const char* name;
    std::string before;
    std::string alias;
    std::string after;
};

void PrintTo(const RemoveCase& c, std::ostream* os) { *os << c.name; }

// A section reaches from its header to its last key. In the first case "; moved in spring" lies
// between two keys of the section and goes with it, while "; end of the lab" follows the last key
// and stays.
std::vector<RemoveCase> removeCases()
{
    // The blank lines that set a section off go too, so no gap is left: removing [A] from
    // "[A]...\n\n[B]..." makes [B] the first line, and removing [B] ends the text right after the
    // keys of [A]. The byte order mark belongs to the file rather than to the first section, so it
    // moves on to [B].
    return {
        // The comment above the header stays: it may describe the file, or
        // have been written for this section; keeping it loses nothing.
        {"MiddleSectionWithCommentsInside", kHandWritten, "Lab 2 v2",
         "; aliases of the engine\n"
         "# kept by hand\n"
         "\n"
         "[Other]\n"
         "driver = sqlite\n"
         "database = /data/other.db\n"
         "busy_timeout = 500\n"
         "\n"
         "; the lab's database\n"
         "; end of the lab\n"
         "\n"
         "[Third]\n"
         "database = rel/third.db\n"},
        {"FirstSectionClosesTheGap", "[A]\ndatabase = /a\n\n[B]\ndatabase = /b\n", "A", "[B]\ndatabase = /b\n"},
        {"LastSectionDropsTrailingBlankLines", "[A]\ndatabase = /a\n\n[B]\ndatabase = /b\n", "B",
         "[A]\ndatabase = /a\n"},
        {"OnlySectionLeavesTheComments", "; mine\n\n[A]\ndatabase = /a\n", "A", "; mine\n"},
        {"SectionWithoutKeys", "[A]\n[B]\ndatabase = /b\n", "A", "[B]\ndatabase = /b\n"},
        {"CrLfOfOtherLinesKept", "[A]\r\ndatabase = /a\r\n\r\n[B]\r\ndatabase = /b\r\n", "B",
         "[A]\r\ndatabase = /a\r\n"},
        {"ByteOrderMarkKeptWhenFirstSectionGoes", "\xEF\xBB\xBF[A]\ndatabase = /a\n[B]\ndatabase = /b\n", "A",
         "\xEF\xBB\xBF[B]\ndatabase = /b\n"},
        {"OnlyTheExactNameGoes", "[Lab]\ndatabase = /1\n[Lab ]\ndatabase = /2\n", "Lab ",
         "[Lab]\ndatabase = /1\n"},
    };
}

class AliasFileRemove : public testing::TestWithParam<RemoveCase> {};

TEST_P(AliasFileRemove, RemovesOnlyTheSection)
{
    const RemoveCase& c = GetParam();
    AliasFile file = AliasFile::fromText(c.before, kPath);
    // The result says whether the alias was there to remove; the test of absent aliases covers the
    // false side.
    EXPECT_TRUE(file.removeAlias(c.alias));
    EXPECT_EQ(file.text(), c.after);
    // Two separate checks: the object's own lookup must have forgotten the alias, and so must the
    // engine when it parses the remaining text.
    EXPECT_EQ(file.find(c.alias), nullptr);
    EXPECT_EQ(engine::Config::parse(file.text(), kPath).find(c.alias), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, AliasFileRemove, testing::ValuesIn(removeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AliasFileRemoveAbsent, ReturnsFalseAndKeepsText)
{
    AliasFile file = AliasFile::fromText(kHandWritten, kPath);
    // The trailing blank is part of the name, so this asks for another alias than the one in the
    // text.
    EXPECT_FALSE(file.removeAlias("Lab 2 v2 "));
    EXPECT_FALSE(file.removeAlias("lab 2 v2"));  // section names match exactly
    EXPECT_EQ(file.text(), kHandWritten);
}

// `message` is the entire error text, so a change of wording in the tool has to be made here as
// well.
struct RefusalCase {
    const char* name;
    std::string alias;
    std::optional<std::string> driver;
    std::optional<std::string> database;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class AliasFileRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(AliasFileRefusal, ThrowsAndKeepsText)
{
    const RefusalCase& c = GetParam();
    AliasFile file = AliasFile::fromText(kHandWritten, kPath);
    try {
        file.setAlias(c.alias, c.driver, c.database);
        // FAIL records the failure and returns from the test instead of throwing, so the handler
        // below does not hide it. An error of another type is not caught here and fails the test
        // too.
        FAIL() << "no error";
    } catch (const AdminError& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
    // The object must be unchanged after the throw, so setAlias has to finish its checks before it
    // edits anything.
    EXPECT_EQ(file.text(), kHandWritten);
}

// A line break must be refused because the text is stored line by line: the "[B]" in "/p.db\n[B]"
// would come back as a header. The messages show such characters escaped, as \n and \0. The NUL
// case gives the length 7 (five characters, the NUL and the x), since a plain literal would end at
// the NUL and pass as "/p.db". A path may not end in a blank although an alias name may, as "Lab "
// does between its brackets. Names of 300 characters are shown as their first 80 and an ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Cases, AliasFileRefusal,
    testing::Values(
        RefusalCase{"UnknownDriver", "Lab 2 v2", "cardfile", "/p.db",
                    "Unknown driver \"cardfile\": the engine knows only \"sqlite, postgres\""},
        RefusalCase{"UnknownDriverOnExistingAlias", "Other", "tabfiles", std::nullopt,
                    "Unknown driver \"tabfiles\": the engine knows only \"sqlite, postgres\""},
        RefusalCase{"NewAliasWithoutDatabase", "New", "sqlite", std::nullopt,
                    "Alias \"New\" is not defined in " + kPath + ": a new alias needs a database"},
        RefusalCase{"NothingToChange", "Other", std::nullopt, std::nullopt,
                    "Nothing to change for alias \"Other\": give a driver or a database"},
        RefusalCase{"EmptyName", "", "sqlite", "/p.db", "The alias name is empty"},
        RefusalCase{"NameWithLineBreak", "A\n[B]", "sqlite", "/p.db",
                    "The alias name \"A\\n[B]\" contains a line break or a NUL character, which the "
                    "configuration file cannot hold"},
        RefusalCase{"DatabaseWithANul", "A", "sqlite", std::string("/p.db\0x", 7),
                    "The database path \"/p.db\\0x\" contains a line break or a NUL character, which the "
                    "configuration file cannot hold"},
        RefusalCase{"DatabaseWithLineBreak", "A", "sqlite", "/p.db\n[B]",
                    "The database path \"/p.db\\n[B]\" contains a line break or a NUL character, which the "
                    "configuration file cannot hold"},
        RefusalCase{"DatabaseWithTrailingBlank", "A", "sqlite", "/p.db ",
                    "The database path \"/p.db \" begins or ends with a blank, which the configuration "
                    "file cannot hold"},
        RefusalCase{"EmptyDatabase", "A", "sqlite", "", "The database path is empty"},
        // A name of any length is cut in the message, for a server's alias as for a file's.
        RefusalCase{"LongNameNewAliasWithoutDatabase", std::string(300, 'n'), "sqlite", std::nullopt,
                    "Alias \"" + std::string(80, 'n') + "…\" is not defined in " + kPath
                        + ": a new alias needs a database"},
        RefusalCase{"LongNameNewServerAliasWithoutKeys", std::string(300, 'n'), "postgres", std::nullopt,
                    "Alias \"" + std::string(80, 'n') + "…\" is not defined in " + kPath
                        + ": a new postgres alias needs --host, --port, --dbname or --user"},
        RefusalCase{"LongNameServerAliasWithDatabase", std::string(300, 'n'), "postgres", "/p.db",
                    "Alias \"" + std::string(80, 'n') + "…\": the postgres driver names a server, not a "
                    "database file: give --host, --port, --dbname, --user"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AliasFileDrivers, OnlySqliteInAnyCase)
{
    EXPECT_TRUE(AliasFile::isKnownDriver("sqlite"));
    EXPECT_TRUE(AliasFile::isKnownDriver("SQLITE"));
    // The whole name has to match apart from case; beginning with a known name is not enough.
    EXPECT_FALSE(AliasFile::isKnownDriver("sqlite3"));
    EXPECT_FALSE(AliasFile::isKnownDriver(""));
}

// --- the file on disk ----------------------------------------------------------

mode_t modeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so a
    // regular file's 0100640 gives 0640.
    return st.st_mode & 07777;
}

// Lists hidden names too, so a leftover temporary file shows up whatever it is called.
std::vector<std::string> folderEntries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // directory_iterator gives no particular order, and the callers compare the list as a whole.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AliasFileLoad, MissingFileIsEmptyConfiguration)
{
    TempDir dir;
    // The folder is missing as well as the file, and loading has to accept both.
    const AliasFile file = AliasFile::load(dir.file("none/aliases.ini"));
    // existed() is what tells a missing file from an empty one; the text and the aliases look
    // alike for both.
    EXPECT_FALSE(file.existed());
    EXPECT_EQ(file.text(), "");
    EXPECT_TRUE(file.aliases().empty());
    EXPECT_FALSE(testutil::fileExists(dir.file("none"))) << "loading must not create anything";
}

TEST(AliasFileLoad, EmptyFileIsEmptyConfiguration)
{
    TempDir dir;
    testutil::writeFile(dir.file("aliases.ini"), "");
    AliasFile file = AliasFile::load(dir.file("aliases.ini"));
    EXPECT_TRUE(file.existed());
    EXPECT_TRUE(file.aliases().empty());
    file.setAlias("A", std::nullopt, "/a.db");
    // No driver was given, yet a new alias gets the sqlite line, just as it does in a text that
    // never came from disk.
    EXPECT_EQ(file.text(), "[A]\ndriver = sqlite\ndatabase = /a.db\n");
}

// `line` counts from 1 and includes comments and blank lines. For a duplicate it is the second
// occurrence, and `why` names the first.
struct MalformedCase {
    const char* name;
    std::string text;
    int line;
    std::string why;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class AliasFileMalformed : public testing::TestWithParam<MalformedCase> {};

TEST_P(AliasFileMalformed, LoadRefusesNamingFileAndLine)
{
    const MalformedCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("aliases.ini");
    testutil::writeFile(path, c.text);
    try {
        // Only the error matters, so the loaded object is dropped. The error is the engine's own
        // type, not AdminError, because it is the configuration's syntax that is refused.
        AliasFile::load(path);
        FAIL() << "loaded a file the engine cannot parse";
    } catch (const engine::EDBEngineError& e) {
        EXPECT_EQ(e.kind(), engine::ErrorKind::ConfigMalformed);
        // The message has the form path:line: reason, so an unclosed header below one comment line
        // is reported as aliases.ini:2.
        EXPECT_EQ(std::string(e.what()), path + ":" + std::to_string(c.line) + ": " + c.why);
    }
}

// A misspelt key such as "databse" is an error rather than a line to skip, so a file holding one
// can't be loaded for editing until it is corrected by hand.
INSTANTIATE_TEST_SUITE_P(
    Cases, AliasFileMalformed,
    testing::Values(
        MalformedCase{"LineWithoutEquals", "[A]\ndatabase = /a\nnonsense\n", 3,
                      "malformed line, expected [alias], key = value or a comment"},
        MalformedCase{"UnclosedHeader", "; c\n[Lab 2 v2\n", 2, "malformed section header, expected [alias name]"},
        MalformedCase{"KeyOutsideSection", "driver = sqlite\n", 1, "key \"driver\" outside of an alias section"},
        MalformedCase{"AliasTwice", "[A]\ndatabase = /a\n[A]\n", 3,
                      "alias \"A\" is defined twice (first on line 1)"},
        // Which of two values the engine should use cannot be known, so no
        // edit may pick one of them.
        MalformedCase{"KeyTwice", "[A]\ndatabase = /1\ndatabase = /2\n", 3,
                      "key \"database\" is set twice in alias \"A\" (first on line 2)"},
        MalformedCase{"NegativeBusyTimeout", "[A]\ndriver = sqlite\nbusy_timeout = -5\ndatabase = /a\n", 3,
                      "busy_timeout must be a number of milliseconds from 0 to 2147483647, not \"-5\""},
        MalformedCase{"UnknownKey", "[A]\ndriver = sqlite\ndatabase = /a\ndatabse = /b\n", 4,
                      "unknown key \"databse\" in alias \"A\" (the sqlite driver knows driver, database, "
                      "busy_timeout, changed_rows)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AliasFileSave, CreatesMissingFolders)
{
    TempDir dir;
    // Both a and a/b are missing: load accepts that and creates nothing, so making the folders is
    // left to save.
    const std::string path = dir.file("a/b/aliases.ini");
    AliasFile file = AliasFile::load(path);
    file.setAlias("Lab 2 v2", "sqlite", "/p.db");
    file.save();
    EXPECT_EQ(testutil::readFile(path), "[Lab 2 v2]\ndriver = sqlite\ndatabase = /p.db\n");
    // Read back through the engine's own loader, to show that it accepts the file as written to
    // disk.
    EXPECT_EQ(engine::Config::load(path).find("Lab 2 v2")->database, "/p.db");
}

TEST(AliasFileSave, KeepsModeAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string path = dir.file("aliases.ini");
    testutil::writeFile(path, kHandWritten);
    // A mode that a newly created file would not normally get, so a save that replaces the file
    // without copying its mode is noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    AliasFile file = AliasFile::load(path);
    file.setAlias("Lab 2 v2", std::nullopt, "/new.db");
    file.save();
    EXPECT_EQ(testutil::readFile(path), file.text());
    EXPECT_EQ(modeOf(path), 0640u);
    // The file must be the only entry left, which rules out a temporary file forgotten after a
    // successful save.
    EXPECT_EQ(folderEntries(dir.path()), std::vector<std::string>{"aliases.ini"});
}

TEST(AliasFileSave, WritesThroughASymbolicLink)
{
    TempDir dir;
    const std::string real = dir.file("real.ini");
    const std::string link = dir.file("aliases.ini");
    testutil::writeFile(real, "[A]\ndatabase = /a\n");
    // The target is relative, so it has to be resolved against the link's folder and not the
    // current one.
    ASSERT_EQ(::symlink("real.ini", link.c_str()), 0);
    AliasFile file = AliasFile::load(link);
    file.setAlias("A", std::nullopt, "/b");
    file.save();
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    // Reading the target directly shows that the edit went through the link instead of ending up
    // in a second file.
    EXPECT_EQ(testutil::readFile(real), "[A]\ndatabase = /b\n");
}

// The failure paths need file modes to matter, so they run as the
// unprivileged user (root may read and write anything).

TEST(AliasFileModes, UnreadableFileIsRefused)
{
    testutil::withFileModes(
        [](const std::string& dir) {
            testutil::writeFile(dir + "/aliases.ini", "[A]\ndatabase = /a\n");
            ASSERT_EQ(::chmod((dir + "/aliases.ini").c_str(), 0600), 0);
            // Run as root, the check happens in a child process as nobody, and mode 0600 on root's
            // file shuts that user out. Run as an ordinary user, the check has the file's owner,
            // so the owner's own permission has to be taken away with mode 0.
            if (testutil::isRoot())  // make it another user's file
                ASSERT_EQ(::chown((dir + "/aliases.ini").c_str(), 0, 0), 0);
            else
                ASSERT_EQ(::chmod((dir + "/aliases.ini").c_str(), 0), 0);
        },
        [](const std::string& dir) {
            const std::string path = dir + "/aliases.ini";
            try {
                AliasFile::load(path);
                FAIL() << "read a file without permission";
            } catch (const engine::EDBEngineError& e) {
                // A file that exists but can't be read must not pass for a missing one: it would
                // then look like an empty configuration, and a later save could lose its aliases.
                EXPECT_EQ(e.kind(), engine::ErrorKind::ConfigUnreadable);
                EXPECT_EQ(std::string(e.what()),
                          "Cannot read the engine configuration file " + path + ": Permission denied");
            }
        });
}

// A save the file or its folder refuses: the error says which, the file
// keeps its text and no temporary file is left beside it.
struct SaveRefusalCase {
    const char* name;
    // Applied to aliases.ini once it is written. Both modes used leave it readable, so load
    // succeeds and the refusal comes from save.
    mode_t fileMode;
    // 0555 still lets the folder be listed and entered, but no entry can be created, renamed or
    // removed in it.
    mode_t folderMode;
    // What follows "cannot write <path>" in the error; <dir> stands for the folder.
    std::string why;
};

void PrintTo(const SaveRefusalCase& c, std::ostream* os) { *os << c.name; }

class AliasFileSaveRefused : public testing::TestWithParam<SaveRefusalCase> {};

TEST_P(AliasFileSaveRefused, LeavesTheFileAsItWas)
{
    const SaveRefusalCase& c = GetParam();
    const std::string text = "[A]\ndatabase = /a\n";
    // Capturing by reference works in the child process too: it runs this same test from the top,
    // so c and text are built again there with the same values.
    testutil::withFileModes(
        [&](const std::string& dir) {
            testutil::writeFile(dir + "/aliases.ini", text);
            ASSERT_EQ(::chmod((dir + "/aliases.ini").c_str(), c.fileMode), 0);
            // Last, because an ordinary user could no longer create the file once the folder is
            // read-only.
            ASSERT_EQ(::chmod(dir.c_str(), c.folderMode), 0);
        },
        [&](const std::string& dir) {
            const std::string path = dir + "/aliases.ini";
            AliasFile file = AliasFile::load(path);
            file.setAlias("A", std::nullopt, "/b");
            std::string why = c.why;
            // The folder's path is known only at run time. 5 is the length of "<dir>"; a reason
            // without the placeholder is used as it stands.
            if (const auto at = why.find("<dir>"); at != std::string::npos)
                why.replace(at, 5, dir);
            try {
                file.save();
                FAIL() << "saved where the modes refuse it";
            } catch (const AdminError& e) {
                EXPECT_EQ(std::string(e.what()), "Cannot save the engine configuration: cannot write " + path + why);
            }
            // Read from disk rather than from the object, which already holds the edit to /b.
            EXPECT_EQ(testutil::readFile(path), text);
            // A save that fails must clean up as well, so the original file is the only entry
            // allowed.
            EXPECT_EQ(folderEntries(dir), std::vector<std::string>{"aliases.ini"});
        });
}

// The second case is the reverse of the first: the file itself is writable, but its folder takes
// no new file. The save is refused there too, so it may not fall back to overwriting the file in
// place.
INSTANTIATE_TEST_SUITE_P(
    Modes, AliasFileSaveRefused,
    testing::Values(
        // The file is not replaced even though its folder would allow it.
        SaveRefusalCase{"ReadOnlyFileInWritableFolder", 0444, 0777, ": Permission denied"},
        SaveRefusalCase{"ReadOnlyFolder", 0666, 0555, ": cannot create a file in the folder <dir>: Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
