#pragma once

#include "Connection.h"

#include <optional>

struct sqlite3;

namespace engine {

// The sqlite driver: one sqlite3 handle in WAL journal mode with a bounded
// busy timeout, so a second program's lock is waited for briefly and then
// reported as Locked.
class SqliteConnection final : public Connection {
public:
    // Opens an existing database; never creates one. Throws DatabaseMissing,
    // NotADatabase or IO naming the path.
    static std::shared_ptr<SqliteConnection> open(const std::string& alias, const std::string& path,
                                                  int busyTimeoutMs);
    ~SqliteConnection() override;

    // The value of an alias's busy_timeout key: whole milliseconds, 0 or
    // more; nullopt for anything else ("-5", "100ms", "soon").
    static std::optional<int> parseBusyTimeout(const std::string& text);

    sqlite3* handle() const { return db_; }

    // Turns a failed sqlite3 call into the engine's error: the one place where
    // result codes become kinds and texts.
    [[noreturn]] void raise(int rc) const;

protected:
    std::unique_ptr<Statement> drv_prepare(const std::string& sql) override;
    void drv_exec(const std::string& sql) override;
    int64_t drv_lastInsertRowid() override;
    int64_t drv_changes() override;
    TableInfo drv_tableInfo(const std::string& name) override;
    bool drv_inTransaction() override;

private:
    SqliteConnection(const std::string& alias, const std::string& path, sqlite3* db);
    sqlite3* db_;
};

} // namespace engine
