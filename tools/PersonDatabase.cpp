/*
 * Builds the person table with optional demo rows, either in a new SQLite file or through an
 * engine connection on a server, and installs the statements that announce its changes. The file
 * path works on raw SQLite calls: a temporary sibling is filled and closed, then renamed to its
 * final name, so the target appears only when complete. The server path relies on one transaction
 * instead, rolled back on failure. An alias whose driver is sqlite is handed over to the file
 * path, so both share the demo persons but not the SQL.
 */
#include "PersonDatabase.h"

#include "AdminError.h"
#include "AtomicFile.h"
#include "ErrorText.h"
#include "PersonTable.h"

#include "Config.h"
#include "Connection.h"
#include "EDBEngineError.h"
#include "SqlParams.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace admin {

namespace {

using data::PersonTable;

// The connection and statement of one build, closed whatever way it ends.
class Build {
public:
    explicit Build(const std::string& file)
    {
        // The file exists (created exclusively by the caller), so SQLite must
        // not be allowed to create one under a different name by itself.
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            fail("cannot open");
    }
    // Both calls accept null, so this does nothing more after close() and finishes the cleanup
    // after an exception. Errors are dropped here, which is why a successful build calls close()
    // itself.
    ~Build()
    {
        sqlite3_finalize(stmt_);
        sqlite3_close(db_);
    }
    Build(const Build&) = delete;
    Build& operator=(const Build&) = delete;

    // The copy supplies the terminating zero that sqlite3_exec needs and a string_view does not
    // promise. An error quotes only the first line of the SQL; a text without a line break, such
    // as "COMMIT", is quoted whole because find() then returns npos.
    void exec(std::string_view sql)
    {
        if (sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            fail("cannot run \"" + std::string(sql.substr(0, sql.find('\n'))) + "\"");
    }

    void setWal()
    {
        prepare("PRAGMA journal_mode=WAL");
        if (sqlite3_step(stmt_) != SQLITE_ROW)
            fail("cannot set WAL journal mode");
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, 0));
        if (!mode || std::strcmp(mode, "wal") != 0)
            throw AdminError("the file system refuses WAL journal mode (got \""
                             + std::string(mode ? mode : "") + "\")");
        // The statement still stands on its row; it must end before the transaction that follows.
        finish();
    }

    // Runs one prepared insert for each person. The bind numbers must match the parameter order of
    // insertSql().
    void insertDemoPersons()
    {
        prepare(PersonTable::insertSql());
        for (const auto& p : PersonTable::demoPersons()) {
            // A statement that has been stepped takes new bindings only after a reset. Old
            // bindings survive the reset, so all seven are set again for each row, nulls included.
            sqlite3_reset(stmt_);
            bindText(1, p.famil);
            bindText(2, p.imya);
            bindText(3, p.otchest);
            bindInteger(4, p.kodPredp);
            bindText(5, p.dolgnost);
            bindInteger(6, p.kodAddresa);
            bindText(7, p.zan);
            if (sqlite3_step(stmt_) != SQLITE_DONE)
                fail("cannot insert the demo person " + std::string(p.famil));
        }
        finish();
    }

    // The statement goes first, since sqlite3_close refuses with SQLITE_BUSY while one is open. On
    // failure db_ stays set, so fail() can read the message and the destructor can try again.
    void close()
    {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        if (sqlite3_close(db_) != SQLITE_OK)
            fail("cannot close");
        db_ = nullptr;
    }

private:
    // The message is put together before the throw unwinds, while the connection is still open.
    // db_ is null when SQLite could not even allocate the handle.
    [[noreturn]] void fail(const std::string& what)
    {
        throw AdminError(what + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory"));
    }
    void prepare(std::string_view sql)
    {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
        if (sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &stmt_, nullptr) != SQLITE_OK)
            fail("cannot prepare \"" + std::string(sql) + "\"");
    }
    void finish()
    {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the view need not outlive the call. No
    // value is stored as NULL.
    void bindText(int i, std::optional<std::string_view> v)
    {
        const int rc = v ? sqlite3_bind_text(stmt_, i, v->data(), int(v->size()), SQLITE_TRANSIENT)
                         : sqlite3_bind_null(stmt_, i);
        if (rc != SQLITE_OK)
            fail("cannot bind parameter " + std::to_string(i));
    }
    void bindInteger(int i, std::optional<int64_t> v)
    {
        const int rc = v ? sqlite3_bind_int64(stmt_, i, *v) : sqlite3_bind_null(stmt_, i);
        if (rc != SQLITE_OK)
            fail("cannot bind parameter " + std::to_string(i));
    }

    sqlite3* db_ = nullptr;
    // The one current statement: prepare() replaces it, the bind methods fill it, and finish() or
    // close() ends it.
    sqlite3_stmt* stmt_ = nullptr;
};

// Uses lstat, so a dangling link counts as present; any failure of the call counts as absent.
bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

} // namespace

void createPersonDatabase(const std::string& path, bool withDemoRows)
{
    const std::string what = "Cannot create the database " + engine::quotedPath(path) + ": ";
    if (path.empty())
        throw AdminError("Cannot create a database: no path given");
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
        throw AdminError(what + "the file already exists (it was left as it is)");
    // Only ENOENT means the name is free. Another error, such as a folder that may not be
    // searched, leaves that unknown and stops here.
    if (errno != ENOENT)
        throw AdminError(what + std::strerror(errno));

    int fd = -1;
    std::string tmp;
    try {
        // Only the reserved name is needed. The descriptor is closed before SQLite opens the file,
        // because closing it later would drop the POSIX locks this process holds on that file.
        tmp = createSiblingFile(path, fd);
    } catch (const AdminError& e) {
        throw AdminError(what + e.what());
    }
    ::close(fd);
    try {
        {
            Build b(tmp);
            // The journal mode cannot change to WAL inside a transaction, so this comes before
            // BEGIN.
            b.setWal();
            b.exec("BEGIN IMMEDIATE");
            b.exec(PersonTable::createSql());
            if (withDemoRows)
                b.insertDemoPersons();
            b.exec("COMMIT");
            b.close();
        }
        // Closing the last connection checkpoints the log into the file and
        // deletes it; a log left behind would hold rows the moved file lacks.
        if (exists(tmp + "-wal"))
            throw AdminError("SQLite left its write-ahead log " + tmp + "-wal behind");
        // The check at the top may be outdated by now; a file created at the path meanwhile makes
        // this fail instead of being replaced.
        moveNoReplace(tmp, path);
    } catch (const AdminError& e) {
        // The inner scope has already closed the connection. The empty suffix stands for the
        // database file itself.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            removeQuietly(tmp + suffix);
        throw AdminError(what + e.what());
    }
}

std::string watchPersonTableForAlias(const std::string& alias)
{
    auto conn = engine::Connection::forAlias(alias);
    // Looked up before the transaction starts, so a missing table ends the call with nothing to
    // undo. The name found here, not the constant, goes into the SQL.
    const engine::TableInfo table = conn->tableInfo(std::string(PersonTable::name));
    const std::vector<std::string> statements = conn->changeWatchSql(table.name);
    if (statements.empty())
        return "Nothing to install for alias \"" + engine::quotedValue(alias)
            + "\": the engine learns of other programs' changes to " + conn->databasePath() + " by itself";
    conn->beginImmediate();
    try {
        for (const std::string& sql : statements)
            conn->exec(sql);
        conn->commit();
    } catch (...) {
        conn->rollback();
        throw;
    }
    return "Installed the trigger that announces changes of the table " + table.name + " in " + conn->databasePath()
        + " (alias \"" + engine::quotedValue(alias) + "\")";
}

std::string createPersonTableForAlias(const std::string& alias)
{
    const engine::Config config = engine::Config::load(engine::Config::defaultPath());
    const engine::AliasConfig* a = config.find(alias);
    if (!a)
        throw AdminError("Alias \"" + engine::quotedValue(alias) + "\" is not defined in "
                         + engine::quotedPath(config.path()));
    // Decided from the configuration without opening a connection, since the database file must
    // not exist yet.
    if (engine::sameName(a->driver, "sqlite")) {
        const std::string path = config.resolvePath(a->database);
        createPersonDatabase(path, true);
        return path;
    }
    auto conn = engine::Connection::forAlias(alias);
    try {
        // Serves as an existence test: success means the table is there, TableMissing lets the
        // work go on, and any other engine error is passed to the caller.
        conn->tableInfo(std::string(PersonTable::name));
        throw AdminError("The table " + std::string(PersonTable::name) + " already exists in "
                         + conn->databasePath() + " (alias \"" + engine::quotedValue(alias) + "\"); nothing was changed");
    } catch (const engine::EDBEngineError& e) {
        if (e.kind() != engine::ErrorKind::TableMissing)
            throw;
    }
    conn->beginImmediate();
    try {
        conn->exec(std::string(PersonTable::createPostgresSql()));
        auto ins = conn->prepare(std::string(PersonTable::insertPostgresSql()));
        auto text = [](std::optional<std::string_view> v) {
            return v ? engine::Value::text(std::string(*v)) : engine::Value::null();
        };
        auto number = [](std::optional<int64_t> v) {
            return v ? engine::Value::integer(*v) : engine::Value::null();
        };
        for (const auto& p : PersonTable::demoPersons()) {
            engine::StatementReset guard(*ins);
            ins->bind(1, engine::Value::text(std::string(p.famil)));
            ins->bind(2, text(p.imya));
            ins->bind(3, text(p.otchest));
            ins->bind(4, number(p.kodPredp));
            ins->bind(5, text(p.dolgnost));
            ins->bind(6, number(p.kodAddresa));
            ins->bind(7, text(p.zan));
            ins->step();
        }
        // Releases the insert statement before the remaining SQL and the commit.
        ins.reset();
        // Other users' changes reach the program's grids at once.
        for (const std::string& sql : conn->changeWatchSql(conn->tableInfo(std::string(PersonTable::name)).name))
            conn->exec(sql);
        // Table, rows and change announcement become visible together; an error in any of them
        // undoes all three.
        conn->commit();
    } catch (...) {
        conn->rollback();
        throw;
    }
    return conn->databasePath();
}

} // namespace admin
