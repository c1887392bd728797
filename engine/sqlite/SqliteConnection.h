#pragma once

#include "Connection.h"
#include "Drivers.h"

#include <map>

#include <optional>
#include <sys/types.h>

struct sqlite3;

namespace engine {

// The sqlite driver: one sqlite3 handle, switched to WAL journal mode once a
// data set has opened on it, with a bounded busy timeout, so a second
// program's lock is waited for briefly and then reported as Locked.
class SqliteConnection final : public Connection {
public:
    // Opens an existing database; never creates one. Throws DatabaseMissing,
    // NotADatabase or IO naming the path.
    static std::shared_ptr<SqliteConnection> open(const std::string& alias, const std::string& path,
                                                  int busyTimeoutMs);
    ~SqliteConnection() override;

    sqlite3* handle() const { return db_; }

    // Turns a failed sqlite3 call into the engine's error: the one place where
    // result codes become kinds and texts.
    [[noreturn]] void raise(int rc) const;

    // Before a write transaction begins: the open file must still be the
    // file at the database's path. Once it was unlinked, renamed or had
    // another file renamed over it, what is written would never reach the
    // path (in WAL mode SQLite writes on without a word), so this and every
    // later write on the connection is refused with an IO error naming the
    // path, until the program opens the path again.
    void checkFileInPlace() const;

protected:
    std::unique_ptr<Statement> drv_prepare(const std::string& sql) override;
    void drv_exec(const std::string& sql) override;
    std::optional<int64_t> drv_lastNumberedKey(const TableInfo& table, bool insertsIntoTable) override;
    bool drv_knowsInsertedKey(const TableInfo& table) override { return !table.withoutRowid && !table.isView; }
    int64_t drv_changes() override;
    TableInfo drv_tableInfo(const std::string& name) override;
    bool drv_inTransaction() override;
    void drv_savepoint(const std::string& name) override;
    void drv_releaseSavepoint(const std::string& name) override;
    void drv_rollbackToSavepoint(const std::string& name) override;
    std::string drv_rowKey(const TableInfo& table) override;
    std::string drv_rowKeyColumn(const TableInfo& table) override;
    std::string drv_parameter(int n) override;
    ParsedSql drv_parseParameters(const std::string& sql) const override;
    const std::vector<std::string_view>& drv_notLiveClauses() const override;
    void drv_settleForSharedUse() override;
    // PRAGMA data_version: another connection to the file committed since
    // the last poll (this connection's own commits do not move it).
    void drv_pollChanges(const std::vector<std::string>& tables, bool atRead) override;

private:
    SqliteConnection(const std::string& alias, const std::string& path, sqlite3* db, dev_t device, ino_t inode);
    [[noreturn]] void raiseMoved() const;
    // The error of a failed call on `db` (nullptr before there is a handle)
    // for the database at `path`.
    [[noreturn]] static void raiseFor(sqlite3* db, int rc, const std::string& path);
    // Runs a statement of the connection's own (a savepoint's), prepared once and kept.
    void runKept(const std::string& sql);

    sqlite3* db_;
    std::map<std::string, std::unique_ptr<Statement>> kept_;
    // The file that was opened, to recognise it at the path later.
    dev_t device_;
    ino_t inode_;
    mutable bool moved_ = false;
    std::unique_ptr<Statement> dataVersion_;
    std::optional<int64_t> lastDataVersion_;
};

// The driver table's entry (Drivers.cpp): the keys of an sqlite alias,
// their values' check, and the opening of its database.
DriverInfo sqliteDriver();

} // namespace engine
