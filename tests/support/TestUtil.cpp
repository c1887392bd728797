/*
 * Gives tests real files, SQLite databases and child processes to work on, and reports failures as
 * std::runtime_error through fail(). The free functions that take a database path open a RawDb for
 * a single call, and the ones that return text or one value build on queryRows. Child processes go
 * through runProcess, which prepares the command and environment before the fork and then serves
 * the pipes from one poll loop. withFileModes joins these pieces: as root it starts a copy of the
 * running test binary, which finds the shared folder through an environment variable.
 * writeAliasConfig sets DBENGINE_CONFIG for the whole process, so the latest call decides what
 * later readers and children see.
 */
#include "TestUtil.h"

#include "PersonDatabase.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves the declaration to the program. childEnvironment copies from it, so a variable set
// with setenv, such as DBENGINE_CONFIG, reaches the children too.
extern char** environ;

namespace testutil {

namespace fs = std::filesystem;

namespace {

// Names the folder of a withFileModes check in the child process.
constexpr const char* kRerunDirVar = "PERSONS_TEST_FILE_MODES_DIR";
// Printed by the child when the check ran, so that a filter that matched no
// test (gtest exits 0 then) does not pass for a check that passed.
constexpr const char* kRerunMarker = "[withFileModes: check ran as uid ";

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// Reads errno at the time of the call, so use it directly after the failed call, before anything
// else can change errno.
std::string sysError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Adds owner read, write and search permission to `dir` and the folders below it. Plain files are
// left alone, because deleting an entry needs write permission on its folder, not on the file.
// Errors go into `ec`, as the caller is a destructor.
void makeOwnerWritable(const fs::path& dir) noexcept
{
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    // The iterator yields a folder before it descends into it, so the permission added in the body
    // is in place when increment() opens that folder.
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory follows symbolic links. Without the second test, a link to a folder
        // elsewhere would have the mode of its target changed.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

} // namespace

// --- TempDir ---------------------------------------------------------------

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An unset and an empty TMPDIR both mean /tmp; TMPDIR=/var/tmp gives /var/tmp/persons-test-
    // and six generated characters.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/persons-test-XXXXXX";
    // mkdtemp writes the generated name over the X's in place, so it needs the writable buffer of
    // `tmpl`, which holds the real path afterwards.
    if (!::mkdtemp(tmpl.data()))
        fail(sysError("mkdtemp " + tmpl));
    path_ = tmpl;
    // mkdtemp creates the folder with mode 0700, which would shut out the unprivileged child;
    // chmod, unlike a mode given at creation, is not reduced by the umask.
    if (::chmod(path_.c_str(), 0755) != 0)
        fail(sysError("chmod " + path_));
}

TempDir::~TempDir()
{
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the destructor. A folder
    // that the test has already deleted is no error.
    fs::remove_all(path_, ec);
    if (ec) {
        // A test that took the write bit off a folder (as a non-root user)
        // would otherwise leave it behind.
        makeOwnerWritable(path_);
        fs::remove_all(path_, ec);
    }
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

// --- files -------------------------------------------------------------------

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(sysError("cannot read " + path));
    std::ostringstream s;
    // For an empty file this sets the failbit of `s`, since no character was inserted, but str()
    // still gives the empty string that is wanted.
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Buffered bytes may reach the file only on close, so the state is tested after it; tested
    // earlier, a full disk could go unnoticed.
    out.close();
    if (!out)
        fail(sysError("cannot write " + path));
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing. A failure of
    // another kind, such as a folder that may not be searched, gives false.
    return ::lstat(path.c_str(), &st) == 0;
}

// --- alias configuration ----------------------------------------------------

std::string writeAliasConfig(const TempDir& dir, const std::string& text)
{
    // The name is fixed, so a second call with the same `dir` replaces the first configuration.
    const std::string path = dir.file("aliases.ini");
    writeFile(path, text);
    // Readable by the unprivileged user of withFileModes whatever the umask.
    ::chmod(path.c_str(), 0644);
    ::setenv("DBENGINE_CONFIG", path.c_str(), 1);
    return path;
}

std::string aliasSection(const std::string& alias, const std::string& databasePath)
{
    return "[" + alias + "]\ndriver = sqlite\ndatabase = " + databasePath + "\n";
}

std::string useAlias(const TempDir& dir, const std::string& databasePath, const std::string& alias)
{
    return writeAliasConfig(dir, aliasSection(alias, databasePath));
}

// --- person databases --------------------------------------------------------

std::string makePersonDatabase(const std::string& path, bool withDemoRows)
{
    admin::createPersonDatabase(path, withDemoRows);
    return path;
}

std::string makePersonDatabase(const TempDir& dir, bool withDemoRows)
{
    return makePersonDatabase(dir.file("persons.db"), withDemoRows);
}

// --- raw SQLite --------------------------------------------------------------

namespace {

// SQLite numbers parameters from 1, so params[0] goes to parameter 1. A value too many fails with
// SQLite's range error; a parameter without a value stays NULL.
void bindAll(sqlite3* db, sqlite3_stmt* stmt, const Params& params, const std::string& sql)
{
    for (size_t i = 0; i < params.size(); ++i) {
        const int n = int(i + 1);
        const engine::Value& v = params[i];
        int rc = SQLITE_OK;
        switch (v.type()) {
        case engine::Value::Type::Null: rc = sqlite3_bind_null(stmt, n); break;
        case engine::Value::Type::Integer: rc = sqlite3_bind_int64(stmt, n, v.asInteger()); break;
        case engine::Value::Type::Float: rc = sqlite3_bind_double(stmt, n, v.asFloat()); break;
        case engine::Value::Type::Text:
            // The explicit length keeps NUL bytes inside the text, and SQLITE_TRANSIENT makes
            // SQLite take its own copy of the bytes.
            rc = sqlite3_bind_text(stmt, n, v.bytes().data(), int(v.bytes().size()), SQLITE_TRANSIENT);
            break;
        case engine::Value::Type::Blob:
            rc = sqlite3_bind_blob(stmt, n, v.bytes().data(), int(v.bytes().size()), SQLITE_TRANSIENT);
            break;
        }
        if (rc != SQLITE_OK)
            fail("cannot bind parameter " + std::to_string(n) + " of \"" + sql + "\": " + sqlite3_errmsg(db));
    }
}

engine::Value columnValue(sqlite3_stmt* stmt, int c)
{
    // This is the storage class of the value in the current row, not the declared type of the
    // column, so one column can give different types from row to row.
    switch (sqlite3_column_type(stmt, c)) {
    case SQLITE_INTEGER: return engine::Value::integer(sqlite3_column_int64(stmt, c));
    case SQLITE_FLOAT: return engine::Value::real(sqlite3_column_double(stmt, c));
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        return engine::Value::text(std::string(p, size_t(sqlite3_column_bytes(stmt, c))));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, c));
        // SQLite returns a null pointer for a blob of length zero. It becomes an empty blob here,
        // which stays distinct from NULL.
        return engine::Value::blob(p ? std::string(p, size_t(sqlite3_column_bytes(stmt, c))) : std::string());
    }
    default: return engine::Value::null();
    }
}

} // namespace

RawDb::RawDb(const std::string& path) : path_(path)
{
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty
    // database that would hide the fault under test.
    const int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        // Even a failed open usually leaves a handle that carries the message; it is null only
        // when memory ran out. The text is copied before the close that frees it, and the close is
        // needed here because no destructor runs after a constructor throws.
        const std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        fail("cannot open " + path + ": " + msg);
    }
    // Waiting for a lock keeps a check from failing while the engine, in the
    // same test, finishes a write; it asserts nothing about time.
    sqlite3_busy_timeout(db_, 5000);
}

// sqlite3_close_v2 accepts null, and with a statement still open on handle() it postpones the
// close instead of refusing it.
RawDb::~RawDb() { sqlite3_close_v2(db_); }

std::vector<Row> RawDb::query(const std::string& sql, const Params& params)
{
    sqlite3_stmt* stmt = nullptr;
    // The tail pointer is null, so whatever follows the first statement in `sql` is ignored
    // without an error; execScript is for several statements.
    if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
        fail(path_ + ": cannot prepare \"" + sql + "\": " + sqlite3_errmsg(db_));
    std::vector<Row> rows;
    try {
        bindAll(db_, stmt, params, sql);
        int rc;
        // Statements that return no rows also take effect through this step. A lock held by
        // someone else for longer than the busy timeout ends the loop with an error code.
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            Row row;
            for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                row.push_back(columnValue(stmt, c));
            rows.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE)
            fail(path_ + ": \"" + sql + "\" failed: " + sqlite3_errmsg(db_));
    } catch (...) {
        // The error text is already copied into the exception, so finalizing cannot lose it. A
        // statement left open could keep its lock on the database.
        sqlite3_finalize(stmt);
        throw;
    }
    sqlite3_finalize(stmt);
    return rows;
}

void RawDb::exec(const std::string& sql, const Params& params) { query(sql, params); }

void RawDb::execScript(const std::string& sql)
{
    char* err = nullptr;
    // Statements run in order up to the first that fails. The earlier ones keep their effect
    // unless the script opened a transaction itself.
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        fail(path_ + ": script failed: " + msg);
    }
}

void execSql(const std::string& dbPath, const std::string& sql, const Params& params)
{
    RawDb(dbPath).exec(sql, params);
}

void execScript(const std::string& dbPath, const std::string& sql) { RawDb(dbPath).execScript(sql); }

std::vector<Row> queryRows(const std::string& dbPath, const std::string& sql, const Params& params)
{
    return RawDb(dbPath).query(sql, params);
}

std::vector<std::vector<std::string>> queryText(const std::string& dbPath, const std::string& sql,
                                                const Params& params)
{
    std::vector<std::vector<std::string>> out;
    for (const Row& row : queryRows(dbPath, sql, params)) {
        std::vector<std::string> r;
        for (const engine::Value& v : row) {
            switch (v.type()) {
            // A text value "NULL" looks the same as a real NULL here; use queryRows where the
            // difference matters.
            case engine::Value::Type::Null: r.emplace_back("NULL"); break;
            case engine::Value::Type::Integer: r.push_back(std::to_string(v.asInteger())); break;
            case engine::Value::Type::Float: {
                std::ostringstream s;
                // Seventeen significant digits tell any two doubles apart: 2.5 stays "2.5", but
                // 0.1 becomes "0.10000000000000001", and 1.0 prints as "1" like an integer.
                s.precision(17);
                s << v.asFloat();
                r.push_back(s.str());
                break;
            }
            default: r.push_back(v.bytes()); break;
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

engine::Value queryValue(const std::string& dbPath, const std::string& sql, const Params& params)
{
    const auto rows = queryRows(dbPath, sql, params);
    if (rows.size() != 1 || rows[0].size() != 1)
        fail(dbPath + ": \"" + sql + "\" returned " + std::to_string(rows.size())
             + " rows, not one row of one value");
    return rows[0][0];
}

int64_t countRows(const std::string& dbPath, const std::string& table)
{
    // Quotes the name as an SQL identifier, doubling quotes inside it: a"b becomes "a""b".
    std::string quoted = "\"";
    for (const char c : table)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    return queryValue(dbPath, "SELECT count(*) FROM " + quoted).asInteger();
}

// --- child processes ---------------------------------------------------------

std::string ProcessResult::describe() const
{
    return "exit code " + std::to_string(exitCode) + "\n--- stdout ---\n" + out + "--- stderr ---\n" + err
           + "--------------";
}

namespace {

std::vector<std::string> childEnvironment(const Env& changes)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const auto& [name, value] : changes) {
        const std::string prefix = name + "=";
        // The "=" in the prefix keeps a change to PATH from also removing PATH_EXTRA. Since older
        // entries go first, the last of several changes to one name wins.
        std::erase_if(env, [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
        if (value)
            env.push_back(prefix + *value);
    }
    return env;
}

// The pointers lead into the strings of `v`, which must outlive the result and stay unchanged.
// exec requires the null pointer at the end.
std::vector<char*> cStrings(std::vector<std::string>& v)
{
    std::vector<char*> out;
    for (auto& s : v)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

} // namespace

ProcessResult runProcess(const std::vector<std::string>& argvIn, const ProcessOptions& options)
{
    if (argvIn.empty())
        fail("runProcess: no command");
    std::vector<std::string> argv;
    // setpriv drops the rights and then becomes the command, so the exit status is the command's
    // own. The "--" keeps setpriv from reading the command's options as its own.
    if (options.asNobody && isRoot())
        argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
    argv.insert(argv.end(), argvIn.begin(), argvIn.end());
    std::vector<std::string> env = childEnvironment(options.env);
    // Everything the child needs is prepared before fork: between fork and
    // exec only async-signal-safe calls are allowed.
    std::vector<char*> cargv = cStrings(argv);
    std::vector<char*> cenv = cStrings(env);

    // With close-on-exec the started program keeps only the copies that dup2 puts on 0, 1 and 2.
    // Otherwise it would hold the write end of its own input and never see that input end.
    int inPipe[2], outPipe[2], errPipe[2];
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        fail(sysError("pipe"));
    // A child that exits without reading its input must not kill the test.
    std::signal(SIGPIPE, SIG_IGN);

    const pid_t pid = ::fork();
    if (pid < 0)
        fail(sysError("fork"));
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        if (!options.workingDir.empty() && ::chdir(options.workingDir.c_str()) != 0) {
            const char msg[] = "runProcess: cannot enter the working folder\n";
            (void)!::write(2, msg, sizeof msg - 1);
            ::_exit(127);
        }
        ::execvpe(cargv[0], cargv.data(), cenv.data());
        // Reached only when exec failed. _exit skips the exit handlers and stdio buffers inherited
        // from the parent, which would otherwise run or be flushed twice.
        const char msg[] = "runProcess: cannot start ";
        (void)!::write(2, msg, sizeof msg - 1);
        (void)!::write(2, cargv[0], std::strlen(cargv[0]));
        (void)!::write(2, "\n", 1);
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);

    ProcessResult result;
    size_t written = 0;
    int inFd = inPipe[1];
    if (options.input.empty()) {
        ::close(inFd);
        // -1 marks a closed pipe: poll ignores negative descriptors, and the loop ends when all
        // three are -1.
        inFd = -1;
    }
    int outFd = outPipe[0];
    int errFd = errPipe[0];
    while (outFd >= 0 || errFd >= 0 || inFd >= 0) {
        pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            fail(sysError("poll"));
        }
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? outFd : errFd;
            // A hang-up can arrive without POLLIN; the read then returns what is left, or 0 for
            // the end of the output.
            if (fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                (i == 0 ? result.out : result.err).append(buf, size_t(n));
            else if (n == 0 || errno != EINTR) {
                ::close(fd);
                fd = -1;
            }
        }
        if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = ::write(inFd, options.input.data() + written, options.input.size() - written);
            if (n > 0)
                written += size_t(n);
            // A child that exits without reading its input makes the write fail with EPIPE. That
            // only closes the input; the test judges the child by its exit code and output.
            if ((n < 0 && errno != EINTR) || written == options.input.size()) {
                ::close(inFd);
                inFd = -1;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            fail(sysError("waitpid"));
    // exit(3) gives 3; a child killed by signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

bool isRoot() { return ::geteuid() == 0; }

ProcessResult runAsNobody(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    ProcessOptions o = options;
    o.asNobody = true;
    return runProcess(argv, o);
}

std::string selfExecutable()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        fail(sysError("readlink /proc/self/exe"));
    // readlink does not terminate the buffer, so the length has to come from `n`.
    return std::string(buf, size_t(n));
}

std::string shareExecutable(const std::string& path, const TempDir& dir)
{
    const std::string copy = dir.file(fs::path(path).filename().string());
    std::error_code ec;
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing, ec);
    if (ec)
        fail("cannot copy " + path + " to " + copy + ": " + ec.message());
    if (::chmod(copy.c_str(), 0755) != 0)
        fail(sysError("chmod " + copy));
    return copy;
}

bool inUnprivilegedRerun()
{
    const char* dir = std::getenv(kRerunDirVar);
    return dir && *dir;
}

void withFileModes(const std::function<void(const std::string& dir)>& setup,
                   const std::function<void(const std::string& dir)>& check)
{
    // The child enters the same test body and turns off here, so it neither makes a folder of its
    // own nor starts another child.
    if (inUnprivilegedRerun()) {
        // std::endl flushes, so the marker reaches the parent even when `check` crashes
        // afterwards.
        std::cout << kRerunMarker << ::geteuid() << "]" << std::endl;
        check(std::getenv(kRerunDirVar));
        return;
    }
    TempDir dir;
    // A failed ASSERT_ inside `setup` only returns from that function; `check` still runs after
    // it.
    setup(dir.path());
    if (!isRoot()) {
        check(dir.path());
        return;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test)
        fail("withFileModes must be called from inside a test");
    // The build tree may sit where the unprivileged user cannot reach (under
    // /root), so the child runs from a copy.
    TempDir bin;
    const std::string exe = shareExecutable(selfExecutable(), bin);
    const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
    ProcessOptions o;
    // A report file or sharding inherited from the parent's runner would
    // make the child overwrite the report or skip the test.
    o.env = {{kRerunDirVar, dir.path()},
             {"GTEST_OUTPUT", std::nullopt},
             {"GTEST_SHARD_INDEX", std::nullopt},
             {"GTEST_TOTAL_SHARDS", std::nullopt},
             {"GTEST_SHARD_STATUS_FILE", std::nullopt}};
    // The parent's current folder may be closed to the unprivileged user.
    o.workingDir = dir.path();
    const ProcessResult r = runAsNobody({exe, "--gtest_filter=" + filter}, o);
    EXPECT_EQ(r.exitCode, 0) << "the check of " << filter << " failed as the unprivileged user:\n"
                             << r.describe();
    EXPECT_NE(r.out.find(kRerunMarker), std::string::npos)
        << "the check of " << filter << " did not run in the child:\n" << r.describe();
    // The closing bracket completes the number: "uid 0]" matches root alone, while "uid 1000]"
    // does not match.
    EXPECT_EQ(r.out.find(std::string(kRerunMarker) + "0]"), std::string::npos)
        << "the check of " << filter << " ran as root:\n" << r.describe();
}

} // namespace testutil
