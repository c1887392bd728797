#pragma once

// Helpers shared by the tests of every layer: temporary folders, alias
// configurations, person databases in real SQLite files, a raw SQLite view of
// those files that does not go through the engine, child processes, and runs
// as an unprivileged user for the cases where file modes must matter.

#include "PersonTable.h"
#include "Value.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

// A new folder under $TMPDIR (else /tmp), removed with everything in it when
// the object goes. Mode 0755, so that an unprivileged child can reach the
// files a test makes readable inside it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Whole-file reads and writes; an error throws std::runtime_error naming the
// file, which fails the test.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);

// Writes `text` as the engine's configuration file `dir`/aliases.ini and
// points DBENGINE_CONFIG at it. Returns the file's path.
std::string writeAliasConfig(const TempDir& dir, const std::string& text);
// The configuration text of one sqlite alias.
std::string aliasSection(const std::string& alias, const std::string& databasePath);
// writeAliasConfig with one sqlite alias; by default the program's own alias
// "Lab 2 v2".
std::string useAlias(const TempDir& dir, const std::string& databasePath,
                     const std::string& alias = std::string(data::PersonTable::alias));

// A new person database (admin::createPersonDatabase) at `path`, with the
// demo persons (keys 1 to 12 in data::PersonTable::demoPersons() order) or
// empty. Returns `path`.
std::string makePersonDatabase(const std::string& path, bool withDemoRows = true);
// The same at `dir`/persons.db.
std::string makePersonDatabase(const TempDir& dir, bool withDemoRows = true);

using Params = std::vector<engine::Value>;
using Row = std::vector<engine::Value>;

// A raw SQLite connection to a database file, beside the engine's and
// independent of it: to set up or inspect a file, or to hold a lock while the
// engine works (exec("BEGIN IMMEDIATE") ... exec("COMMIT")). Opening never
// creates the file. Failures throw std::runtime_error with SQLite's message,
// which fails the test that did not expect them.
class RawDb {
public:
    explicit RawDb(const std::string& path);
    ~RawDb();
    RawDb(const RawDb&) = delete;
    RawDb& operator=(const RawDb&) = delete;

    void exec(const std::string& sql, const Params& params = {});
    // Several statements separated by ';', without parameters.
    void execScript(const std::string& sql);
    std::vector<Row> query(const std::string& sql, const Params& params = {});
    sqlite3* handle() const { return db_; }

private:
    std::string path_;
    sqlite3* db_ = nullptr;
};

// The same through a connection opened for the one call and closed before
// it returns, so that it holds no lock and no snapshot afterwards.
void execSql(const std::string& dbPath, const std::string& sql, const Params& params = {});
// Runs several statements separated by ';' (no parameters).
void execScript(const std::string& dbPath, const std::string& sql);
// The rows of a query with their SQLite types and bytes.
std::vector<Row> queryRows(const std::string& dbPath, const std::string& sql, const Params& params = {});
// The rows as text: NULL becomes "NULL", numbers their decimal form, text and
// blobs their bytes.
std::vector<std::vector<std::string>> queryText(const std::string& dbPath, const std::string& sql,
                                                const Params& params = {});
// The one value of a query that returns one row of one column.
engine::Value queryValue(const std::string& dbPath, const std::string& sql, const Params& params = {});
int64_t countRows(const std::string& dbPath, const std::string& table = "Chelovek");

// A finished child process.
struct ProcessResult {
    int exitCode = -1;  // the exit status, or 128 + signal number when killed
    std::string out;
    std::string err;
    // For failure messages: the exit code and both outputs.
    std::string describe() const;
};

// Changes to the child's environment: a value sets the variable, nullopt
// removes it. Everything else is inherited.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct ProcessOptions {
    Env env;
    std::string workingDir;  // empty: the current folder
    std::string input;       // fed to standard input, which is then closed
    bool asNobody = false;   // run as the unprivileged user (see below)
};

// Runs argv (argv[0] looked up in PATH when it has no '/') and waits for it.
// A program that cannot be started exits with 127.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The unprivileged user: nobody, group nogroup, no supplementary groups,
// through `setpriv --reuid=nobody --regid=nogroup --clear-groups`. Root ignores
// file modes, so a test of an unreadable or read-only file means something
// only as such a user. As a non-root user the process already has no way
// around file modes, so asNobody runs the command as the user it is.
bool isRoot();
// Runs argv as the unprivileged user. Whatever it reads must be reachable by
// that user: a program under /root, say, is not; copy it with
// shareExecutable first.
ProcessResult runAsNobody(const std::vector<std::string>& argv, const ProcessOptions& options = {});
// Copies the executable at `path` into `dir` (mode 0755) and returns the
// copy's path, for running it as the unprivileged user.
std::string shareExecutable(const std::string& path, const TempDir& dir);
// This test executable's own path (/proc/self/exe).
std::string selfExecutable();

// Runs `check` where file modes are enforced, on files that `setup` made:
//
//     withFileModes([](const std::string& dir) { ...make files in dir, chmod... },
//                   [](const std::string& dir) { ...expectations... });
//
// As a non-root user both run here, one after the other, in a TempDir. As
// root, `setup` runs here and the current test is then run again in a child
// process as the unprivileged user (this executable, copied where that user
// can reach it, with --gtest_filter naming the current test), where the call
// skips `setup` and runs only `check` on the same folder; the child's
// failures fail the current test. Test code before and after this call runs
// in both processes, so keep it to the two functions. DBENGINE_CONFIG set by
// `setup` reaches `check`.
void withFileModes(const std::function<void(const std::string& dir)>& setup,
                   const std::function<void(const std::string& dir)>& check);
// True in the child process that withFileModes started.
bool inUnprivilegedRerun();

// The error of type E that `f` throws. Anything else (another error, or
// nothing) fails the current test and gives nullopt.
template<class E, class F>
std::optional<E> thrown(F&& f)
{
    try {
        f();
    } catch (const E& e) {
        return e;
    } catch (const std::exception& e) {
        ADD_FAILURE() << "expected another kind of error, got: " << e.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "expected an error, nothing was thrown";
    return std::nullopt;
}

} // namespace testutil
