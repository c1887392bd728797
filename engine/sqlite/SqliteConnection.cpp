#include "SqliteConnection.h"

#include "Config.h"
#include "EDBEngineError.h"
#include "ErrorText.h"
#include "FileKind.h"
#include "SqlParams.h"
#include "SqliteDialect.h"

#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>

namespace engine {

namespace {

std::shared_ptr<Connection> openSqlite(const AliasConfig& a, const Config& config)
{
    if (a.database.empty())
        throw EDBEngineError(ErrorKind::ConfigMalformed,
                             quotedPath(config.path()) + ":" + std::to_string(a.line) + ": alias \"" + quotedValue(a.name)
                                 + "\" names no database (database = PATH)");
    int busyMs = 2000;
    if (auto it = a.options.find("busy_timeout"); it != a.options.end())
        busyMs = *parseBusyTimeout(it->second);
    auto conn = SqliteConnection::open(a.name, config.resolvePath(a.database), busyMs);
    // The window's own two sections on one file write as their statements say.
    conn->setChangedRows(changedRowsOf(a, ChangedRows::Overwrite));
    return conn;
}

std::string checkSqliteValue(const std::string& key, const std::string& value)
{
    if (key == "busy_timeout")
        return busyTimeoutProblem(value);
    if (key == "changed_rows")
        return changedRowsProblem(value);
    return {};
}

} // namespace

DriverInfo sqliteDriver()
{
    return {"sqlite", {"driver", "database", "busy_timeout", "changed_rows"}, checkSqliteValue, nullptr, openSqlite};
}

std::shared_ptr<SqliteConnection> SqliteConnection::open(const std::string& alias, const std::string& path,
                                                         int busyTimeoutMs)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            throw EDBEngineError(ErrorKind::DatabaseMissing,
                                 "Database file not found: " + quotedPath(path) + " (alias \"" + quotedValue(alias)
                                     + "\"). Create a demo database there with: dbengine demo "
                                     + quotedPath(shellWord(path))
                                     + ", or point the alias at another file");
        throw EDBEngineError(ErrorKind::IO, "Cannot open the database " + quotedPath(path) + ": " + std::strerror(errno));
    }
    // A FIFO would block the first read for ever and a device is no file of
    // pages: neither is opened.
    if (const std::string kind = nonRegularFileKind(st.st_mode); !kind.empty())
        throw EDBEngineError(ErrorKind::NotADatabase, "The file " + quotedPath(path) + " is not a database (it is " + kind + ")");
    // SQLite takes an empty file for an empty database and writes one into it
    // at the first touch; opening never makes a database, so it is refused.
    if (S_ISREG(st.st_mode) && st.st_size == 0)
        throw EDBEngineError(ErrorKind::NotADatabase, "The file " + quotedPath(path) + " is not a database (it is empty)");

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const int err = errno;
        const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        if (rc == SQLITE_CANTOPEN)
            throw EDBEngineError(ErrorKind::IO,
                                 "Cannot open the database " + quotedPath(path) + ": " + msg
                                     + (err ? std::string(" (") + std::strerror(err) + ")" : std::string()),
                                 rc);
        raiseFor(nullptr, rc, path);
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, busyTimeoutMs);
    std::shared_ptr<SqliteConnection> c(new SqliteConnection(alias, path, db, st.st_dev, st.st_ino));

    // Reading the schema is the first real touch of the file: a file that is
    // not a database fails here rather than at the first screen of rows.
    c->drv_exec("SELECT count(*) FROM sqlite_schema");
    return c;
}

SqliteConnection::SqliteConnection(const std::string& alias, const std::string& path, sqlite3* db, dev_t device,
                                   ino_t inode)
    : Connection(alias, path), db_(db), device_(device), inode_(inode)
{
}

void SqliteConnection::raiseMoved() const
{
    moved_ = true;
    throw EDBEngineError(ErrorKind::IO,
                         "The database file " + quotedPath(databasePath())
                             + " was moved, deleted or replaced while the program had it open: nothing was written "
                               "to it, and nothing will be until the program is started again",
                         SQLITE_READONLY_DBMOVED);
}

void SqliteConnection::checkFileInPlace() const
{
    if (moved_)
        raiseMoved();
    // SQLite's own check compares the inode at the path with the open file's;
    // the device is compared here as well, for a file renamed over from
    // another file system's mount at the same place.
    int hasMoved = 0;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &hasMoved);
    struct stat st {};
    if (hasMoved || ::stat(databasePath().c_str(), &st) != 0 || st.st_dev != device_ || st.st_ino != inode_)
        raiseMoved();
}

SqliteConnection::~SqliteConnection()
{
    kept_.clear();
    dataVersion_.reset();
    sqlite3_close_v2(db_);
}

void SqliteConnection::drv_exec(const std::string& sql)
{
    auto s = drv_prepare(sql);
    while (s->step()) {
    }
    s->reset();
}

void SqliteConnection::drv_pollChanges(const std::vector<std::string>& /*tables*/, bool /*atRead*/)
{
    // The version is the file's, not a table's: any commit of another
    // program counts for every table.
    if (moved_)
        return;
    if (!dataVersion_)
        dataVersion_ = drv_prepare("PRAGMA data_version");
    StatementReset guard(*dataVersion_);
    if (!dataVersion_->step())
        return;
    const int64_t v = dataVersion_->column(0).asInteger();
    if (lastDataVersion_ && *lastDataVersion_ != v)
        noteChangedElsewhere({});
    lastDataVersion_ = v;
}

void SqliteConnection::drv_settleForSharedUse()
{
    // WAL: a reader never blocks a writer nor a writer a reader, so the
    // program and another one can use the file at once. A read-only file
    // cannot change its journal mode, and another program's lock or a file
    // system without shared memory may refuse it: the file is then used in
    // the mode it has.
    if (!sqlite3_db_readonly(db_, "main"))
        drv_exec("PRAGMA journal_mode=WAL");
}

std::optional<int64_t> SqliteConnection::drv_lastNumberedKey(const TableInfo& table, bool insertsIntoTable)
{
    // The rowid of the last row an INSERT added on this connection, to any
    // rowid table (a trigger's own inserts are undone when it ends). A table
    // without rowid sets none.
    if (!insertsIntoTable || table.withoutRowid || table.isView)
        return std::nullopt;
    return sqlite3_last_insert_rowid(db_);
}
int64_t SqliteConnection::drv_changes() { return sqlite3_changes64(db_); }
bool SqliteConnection::drv_inTransaction() { return !sqlite3_get_autocommit(db_); }

void SqliteConnection::runKept(const std::string& sql)
{
    auto& s = kept_[sql];
    if (!s)
        s = drv_prepare(sql);
    StatementReset guard(*s);
    while (s->step()) {
    }
}

void SqliteConnection::drv_savepoint(const std::string& name) { runKept("SAVEPOINT " + quoteIdentifier(name)); }
void SqliteConnection::drv_releaseSavepoint(const std::string& name) { runKept("RELEASE " + quoteIdentifier(name)); }
void SqliteConnection::drv_rollbackToSavepoint(const std::string& name)
{
    runKept("ROLLBACK TO " + quoteIdentifier(name));
}

std::string SqliteConnection::drv_parameter(int n) { return "?" + std::to_string(n); }

ParsedSql SqliteConnection::drv_parseParameters(const std::string& sql) const { return engine::parseParameters(sql); }

const std::vector<std::string_view>& SqliteConnection::drv_notLiveClauses() const { return sqliteNotLiveClauses(); }

namespace {
// The one column of an INTEGER PRIMARY KEY, if the table has one.
const ColumnInfo* integerKeyColumn(const TableInfo& table)
{
    const ColumnInfo* integerKey = nullptr;
    int keyColumns = 0;
    for (const ColumnInfo& c : table.columns) {
        if (!c.primaryKey)
            continue;
        ++keyColumns;
        if (sameName(c.declType, "INTEGER"))
            integerKey = &c;
    }
    return keyColumns == 1 ? integerKey : nullptr;
}
} // namespace

std::string SqliteConnection::drv_rowKeyColumn(const TableInfo& table)
{
    // In a rowid table such a column is the rowid under another name.
    const ColumnInfo* c = table.isView ? nullptr : integerKeyColumn(table);
    return c ? c->name : std::string();
}

std::string SqliteConnection::drv_rowKey(const TableInfo& table)
{
    // The one column of an INTEGER PRIMARY KEY: in a rowid table it is the
    // rowid under another name, in a table without rowid the key itself.
    // A view's rowid is null: its rows cannot be found again by it.
    if (table.isView)
        throw EDBEngineError(ErrorKind::Other,
                             "The table " + table.name + " is a view: its rows have no key that finds them");
    const ColumnInfo* integerKey = integerKeyColumn(table);
    if (!table.withoutRowid) {
        // A column of the table may be called "rowid"; SQLite knows the
        // rowid by two more names for that case.
        for (const char* name : {"rowid", "_rowid_", "oid"}) {
            bool taken = false;
            for (const ColumnInfo& c : table.columns)
                taken = taken || sameName(c.name, name);
            if (!taken)
                return name;
        }
    }
    if (integerKey)
        return quoteIdentifier(integerKey->name);
    throw EDBEngineError(ErrorKind::Other,
                         "The table " + table.name + " has no key that finds its rows: "
                             + (table.withoutRowid ? "a table without rowid needs an INTEGER PRIMARY KEY of one column"
                                                   : "its columns hide the rowid and it has no INTEGER PRIMARY KEY"));
}

TableInfo SqliteConnection::drv_tableInfo(const std::string& name)
{
    TableInfo info;
    {
        auto s = drv_prepare("SELECT name, sql, type FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ?1 "
                             "COLLATE NOCASE");
        StatementReset guard(*s);
        s->bind(1, Value::text(name));
        if (!s->step())
            throw EDBEngineError(ErrorKind::TableMissing,
                                 "Table not found: " + quotedValue(name) + " (no such table in "
                                     + quotedPath(databasePath()) + ")");
        info.name = s->column(0).bytes();
        info.isView = s->column(2).bytes() == "view";
        const Value sql = s->column(1);
        if (sql.type() == Value::Type::Text) {
            // STRICT stands after the closing parenthesis of the column list.
            std::string tail = sql.bytes().substr(sql.bytes().find_last_of(')') + 1);
            for (auto& ch : tail)
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
            info.strict = tail.find("STRICT") != std::string::npos;
        }
    }
    {
        auto s = drv_prepare("SELECT wr FROM pragma_table_list(?1) WHERE schema = 'main'");
        StatementReset guard(*s);
        s->bind(1, Value::text(info.name));
        info.withoutRowid = s->step() && s->column(0).asInteger() != 0;
    }
    auto s = drv_prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
    StatementReset guard(*s);
    s->bind(1, Value::text(info.name));
    while (s->step()) {
        ColumnInfo col;
        col.name = s->column(0).bytes();
        const Value t = s->column(1);
        col.declType = t.isNull() ? std::string() : t.bytes();
        col.notNull = s->column(2).asInteger() != 0;
        const Value d = s->column(3);
        col.hasDefault = !d.isNull();
        if (col.hasDefault)
            col.defaultSql = d.bytes();
        col.primaryKey = s->column(4).asInteger() != 0;
        info.columns.push_back(std::move(col));
    }
    return info;
}

} // namespace engine
