// The engine's configuration file and the database path under things a
// person or another program may put in their place: a FIFO, a device, a file
// far too large, a link to any of these. Each is refused at once with an
// error naming the file, by the engine, by dbengine and by the program at
// start-up; nothing waits, and nothing is read without end.

#include "AliasFile.h"
#include "Config.h"
#include "Connection.h"
#include "EDBEngineError.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using engine::ErrorKind;
using testutil::TempDir;

// Bounds a child that the old behaviour would let hang or eat memory: it is
// killed after `seconds` and may not take more than 1 GB of address space
// (not under AddressSanitizer, whose shadow memory alone is larger).
std::vector<std::string> bounded(std::vector<std::string> argv, int seconds = 20)
{
#ifndef __SANITIZE_ADDRESS__
    argv.insert(argv.begin(), {"prlimit", "--as=1073741824", "--"});
#endif
    argv.insert(argv.begin(), {"timeout", "-k", "5", std::to_string(seconds)});
    return argv;
}

// While it lives, opens the FIFO for writing as soon as anyone opens it for
// reading, and closes it again, so that a reader that did open the FIFO sees
// its end instead of blocking the test for ever.
class FifoUnblocker {
public:
    explicit FifoUnblocker(std::string path) : path_(std::move(path))
    {
        thread_ = std::thread([this] {
            while (!done_) {
                const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ::close(fd);
                    opened_ = true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    ~FifoUnblocker()
    {
        done_ = true;
        thread_.join();
    }
    // Whether anyone had the FIFO open for reading.
    bool wasOpened() const { return opened_; }

private:
    std::string path_;
    std::atomic<bool> done_{false}, opened_{false};
    std::thread thread_;
};

std::string makeFifo(const TempDir& dir, const std::string& name)
{
    const std::string path = dir.file(name);
    if (::mkfifo(path.c_str(), 0644) != 0)
        ADD_FAILURE() << "mkfifo " << path << ": " << std::strerror(errno);
    return path;
}

void expectUnreadable(const std::function<void()>& f, const std::string& path, const std::string& why)
{
    const auto e = testutil::thrown<engine::EDBEngineError>(f);
    ASSERT_TRUE(e);
    EXPECT_EQ(engine::errorKindName(e->kind()), std::string("configuration unreadable"));
    EXPECT_EQ(std::string(e->what()), "Cannot read the engine configuration file " + path + ": " + why);
}

// ---- the configuration file ------------------------------------------------

struct ConfigFileCase {
    const char* name;
    // Makes the thing at the configuration path; returns what it is called in the error.
    std::string (*make)(const TempDir& dir, const std::string& path);
    const char* fifo;  // the FIFO it made in the folder, or ""
};

void PrintTo(const ConfigFileCase& c, std::ostream* os) { *os << c.name; }

std::string fifo(const TempDir&, const std::string& path)
{
    EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
    return "it is a FIFO, not a regular file";
}
std::string linkToFifo(const TempDir& dir, const std::string& path)
{
    makeFifo(dir, "pipe");
    EXPECT_EQ(::symlink(dir.file("pipe").c_str(), path.c_str()), 0);
    return "it is a FIFO, not a regular file";
}
std::string linkToDevNull(const TempDir&, const std::string& path)
{
    EXPECT_EQ(::symlink("/dev/null", path.c_str()), 0);
    return "it is a character device, not a regular file";
}
std::string tooLarge(const TempDir&, const std::string& path)
{
    // A valid file of aliases, padded with comments past the bound.
    std::string text = testutil::aliasSection("Lab 2 v2", "persons.db");
    while (text.size() <= size_t(engine::Config::maxFileBytes))
        text += "; " + std::string(77, '-') + "\n";
    testutil::writeFile(path, text);
    return "it holds " + std::to_string(text.size()) + " bytes, more than a configuration file can (at most 1 MB)";
}

class ConfigFileRefused : public ::testing::TestWithParam<ConfigFileCase> {};

TEST_P(ConfigFileRefused, ByTheEngineAndByDbengineAtOnceNamingTheFile)
{
    TempDir dir;
    const std::string path = dir.file("aliases.ini");
    const std::string why = GetParam().make(dir, path);
    FifoUnblocker unblock(dir.file(*GetParam().fifo ? GetParam().fifo : "no-fifo"));

    expectUnreadable([&] { engine::Config::load(path); }, path, why);
    expectUnreadable([&] { admin::AliasFile::load(path); }, path, why);
    EXPECT_FALSE(unblock.wasOpened()) << "the file was opened before it was judged";

    testutil::ProcessOptions o;
    o.env = {{"DBENGINE_CONFIG", path}};
    for (const auto& args : {std::vector<std::string>{"alias", "list"},
                             std::vector<std::string>{"alias", "set", "Lab 2 v2", "--database", "/x.db"}}) {
        std::vector<std::string> argv{DBENGINE_TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto r = testutil::runProcess(bounded(argv), o);
        EXPECT_EQ(r.exitCode, 1) << r.describe();
        EXPECT_EQ(r.err, "dbengine: Cannot read the engine configuration file " + path + ": " + why
                             + "\ndbengine: the file was not changed\n")
            << r.describe();
    }
    // Nothing was put in the file's place.
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    if (std::string(GetParam().name) == "TooLarge") {
        EXPECT_GT(st.st_size, engine::Config::maxFileBytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigFileRefused,
                         ::testing::Values(ConfigFileCase{"Fifo", fifo, "aliases.ini"},
                                           ConfigFileCase{"LinkToAFifo", linkToFifo, "pipe"},
                                           ConfigFileCase{"LinkToDevNull", linkToDevNull, ""},
                                           ConfigFileCase{"TooLarge", tooLarge, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// /dev/zero never ends: the engine used to read it until memory ran out.
TEST(ConfigFileRefusedDevice, DevZeroIsRefusedByDbengineAndAtStartUp)
{
    const std::string why = "it is a character device, not a regular file";
    expectUnreadable([] { engine::Config::load("/dev/zero"); }, "/dev/zero", why);

    testutil::ProcessOptions o;
    o.env = {{"DBENGINE_CONFIG", "/dev/zero"}, {"QT_QPA_PLATFORM", "offscreen"}};
    const auto list = testutil::runProcess(bounded({DBENGINE_TOOL, "alias", "list"}), o);
    EXPECT_EQ(list.exitCode, 1) << list.describe();
    EXPECT_EQ(list.err, "dbengine: Cannot read the engine configuration file /dev/zero: " + why
                            + "\ndbengine: the file was not changed\n")
        << list.describe();

    const auto start = testutil::runProcess(bounded({PERSONS_AUTOANSWER}), o);
    EXPECT_EQ(start.exitCode, 1) << start.describe();
    EXPECT_NE(start.out.find("Cannot read the engine configuration file /dev/zero: " + why), std::string::npos)
        << start.describe();
}

// A file at the bound is still read: the bound refuses only what cannot be
// a file of aliases.
TEST(ConfigFileAtTheBound, IsRead)
{
    TempDir dir;
    std::string text = testutil::aliasSection("Lab 2 v2", "persons.db");
    text += std::string(size_t(engine::Config::maxFileBytes) - text.size() - 1, ';') + "\n";
    ASSERT_EQ(text.size(), size_t(engine::Config::maxFileBytes));
    testutil::writeFile(dir.file("aliases.ini"), text);
    const engine::Config cfg = engine::Config::load(dir.file("aliases.ini"));
    ASSERT_NE(cfg.find("Lab 2 v2"), nullptr);
    EXPECT_EQ(cfg.find("Lab 2 v2")->database, "persons.db");
}

// ---- the database path ------------------------------------------------------

// The program itself, started on an alias whose database is a FIFO: it used
// to block in its first read of the file.
TEST(DatabasePathRefused, AFifoIsAStartUpFailureNamingThePathWithoutWaiting)
{
    TempDir dir;
    const std::string db = makeFifo(dir, "persons.db");
    const std::string config = dir.file("aliases.ini");
    testutil::writeFile(config, testutil::aliasSection("Lab 2 v2", db));
    testutil::ProcessOptions o;
    o.env = {{"DBENGINE_CONFIG", config}, {"QT_QPA_PLATFORM", "offscreen"}};
    const auto r = testutil::runProcess(bounded({PERSONS_AUTOANSWER}), o);
    EXPECT_EQ(r.exitCode, 1) << r.describe();
    EXPECT_NE(r.out.find("The file " + db + " is not a database (it is a FIFO)"), std::string::npos)
        << r.describe();
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(testutil::fileExists(db + suffix)) << suffix;
}

struct DatabasePathCase {
    const char* name;
    std::string (*make)(const TempDir& dir);  // returns the path for the alias
    std::string kind;
};

void PrintTo(const DatabasePathCase& c, std::ostream* os) { *os << c.name; }

class DatabasePathRefusedByTheEngine : public ::testing::TestWithParam<DatabasePathCase> {
protected:
    void SetUp() override { engine::Connection::closeAll(); }
    void TearDown() override { engine::Connection::closeAll(); }
};

TEST_P(DatabasePathRefusedByTheEngine, AtOnceNamingThePath)
{
    TempDir dir;
    const std::string db = GetParam().make(dir);
    testutil::writeAliasConfig(dir, testutil::aliasSection("Lab 2 v2", db));
    FifoUnblocker unblock(dir.file("pipe"));
    const auto e = testutil::thrown<engine::EDBEngineError>([] { engine::Connection::forAlias("Lab 2 v2"); });
    ASSERT_TRUE(e);
    EXPECT_EQ(engine::errorKindName(e->kind()), std::string("not a database"));
    EXPECT_EQ(std::string(e->what()), "The file " + db + " is not a database (it is " + GetParam().kind + ")");
    EXPECT_FALSE(unblock.wasOpened());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DatabasePathRefusedByTheEngine,
    ::testing::Values(DatabasePathCase{"Fifo", [](const TempDir& d) { return makeFifo(d, "pipe"); }, "a FIFO"},
                      DatabasePathCase{"LinkToAFifo",
                                       [](const TempDir& d) {
                                           makeFifo(d, "pipe");
                                           EXPECT_EQ(::symlink(d.file("pipe").c_str(), d.file("p.db").c_str()), 0);
                                           return d.file("p.db");
                                       },
                                       "a FIFO"},
                      DatabasePathCase{"DevZero", [](const TempDir&) { return std::string("/dev/zero"); },
                                       "a character device"},
                      DatabasePathCase{"DevNull", [](const TempDir&) { return std::string("/dev/null"); },
                                       "a character device"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
