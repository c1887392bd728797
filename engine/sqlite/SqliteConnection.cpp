#include "SqliteConnection.h"

#include "EDBEngineError.h"
#include "ErrorText.h"
#include "FileKind.h"
#include "SqlParams.h"

#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <sqlite3.h>
#include <sys/stat.h>

namespace engine {

namespace {

[[noreturn]] void raiseFor(sqlite3* db, int rc, const std::string& path)
{
    const int ext = db ? sqlite3_extended_errcode(db) : rc;
    const int primary = ext & 0xff;
    // SQLite's text may quote a name or a token of the statement, which may
    // hold a line break or be of any size.
    const std::string msg = quotedValue(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), 1000);
    const std::string shown = quotedPath(path);
    switch (primary) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw EDBEngineError(ErrorKind::Locked,
                             "The database " + shown + " is locked by another program (" + msg
                                 + "); try again when it has finished",
                             ext);
    case SQLITE_CONSTRAINT:
        switch (ext) {
        case SQLITE_CONSTRAINT_PRIMARYKEY:
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_ROWID:
            throw EDBEngineError(ErrorKind::KeyViolation, "Key violation: " + msg, ext);
        case SQLITE_CONSTRAINT_NOTNULL:
            throw EDBEngineError(ErrorKind::RequiredField, "Field value required: " + msg, ext);
        case SQLITE_CONSTRAINT_DATATYPE:
            throw EDBEngineError(ErrorKind::ValueDoesNotFit, "Value does not fit the column: " + msg, ext);
        default:
            throw EDBEngineError(ErrorKind::Constraint, "Constraint violated: " + msg, ext);
        }
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
        throw EDBEngineError(ErrorKind::ValueDoesNotFit, "Value does not fit the column: " + msg, ext);
    case SQLITE_READONLY:
        // The file itself may be writable: what refuses is its folder, where
        // SQLite must create the journal (or, in WAL mode, the shared memory
        // file) beside it.
        if (ext == SQLITE_READONLY_DIRECTORY)
            throw EDBEngineError(ErrorKind::ReadOnly,
                                 "The database " + path
                                     + " is read-only here: its folder does not let the program make the journal or "
                                       "shared-memory file beside it ("
                                     + msg + ")",
                                 ext);
        throw EDBEngineError(ErrorKind::ReadOnly,
                             "The database " + shown + " is read-only (" + msg + ")", ext);
    case SQLITE_NOTADB:
        throw EDBEngineError(ErrorKind::NotADatabase,
                             "The file " + shown + " is not a database (" + msg + ")", ext);
    case SQLITE_CORRUPT:
        throw EDBEngineError(ErrorKind::IO, "The database " + shown + " is damaged (" + msg + ")", ext);
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_PROTOCOL:
        throw EDBEngineError(ErrorKind::IO, "I/O error on the database " + shown + ": " + msg, ext);
    case SQLITE_MISUSE:
        throw EDBEngineError(ErrorKind::Misuse, msg, ext);
    case SQLITE_ERROR:
        if (msg.rfind("no such table", 0) == 0)
            throw EDBEngineError(ErrorKind::TableMissing, "Table not found: " + quotedValue(msg.substr(15)), ext);
        throw EDBEngineError(ErrorKind::Syntax, msg, ext);
    default:
        throw EDBEngineError(ErrorKind::Other, msg, ext);
    }
}

// Where the next statement of a text starts after `i`, skipping what SQLite
// skips between statements: blanks, comments and empty statements (";").
// The text's size when nothing but those follows. An unterminated block
// comment runs to the end, as SQLite reads it.
size_t nextStatement(std::string_view sql, size_t i)
{
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ';') {
            ++i;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            const size_t end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            const size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            return i;
        }
    }
    return sql.size();
}

class SqliteStatement final : public Statement {
public:
    SqliteStatement(const SqliteConnection& c, sqlite3_stmt* s, std::string sql)
        : conn_(c), stmt_(s), sql_(std::move(sql)), beginsWrite_(mayBeginWrite(s, sql_))
    {
    }
    ~SqliteStatement() override { sqlite3_finalize(stmt_); }

    const std::string& sql() const override { return sql_; }
    int parameterCount() const override { return sqlite3_bind_parameter_count(stmt_); }

    void bind(int index, const Value& v) override { bindWith(index, v, SQLITE_TRANSIENT); }
    void bindUnchanging(int index, const Value& v) override { bindWith(index, v, SQLITE_STATIC); }

    void bindWith(int index, const Value& v, sqlite3_destructor_type lifetime)
    {
        int rc = SQLITE_OK;
        switch (v.type()) {
        case Value::Type::Null: rc = sqlite3_bind_null(stmt_, index); break;
        case Value::Type::Integer: rc = sqlite3_bind_int64(stmt_, index, v.asInteger()); break;
        case Value::Type::Float: rc = sqlite3_bind_double(stmt_, index, v.asFloat()); break;
        case Value::Type::Text:
            rc = sqlite3_bind_text64(stmt_, index, v.bytes().data(), v.bytes().size(), lifetime, SQLITE_UTF8);
            break;
        case Value::Type::Blob:
            rc = sqlite3_bind_blob64(stmt_, index, v.bytes().data(), v.bytes().size(), lifetime);
            break;
        }
        if (rc != SQLITE_OK)
            conn_.raise(rc);
    }

    void clearBindings() override { sqlite3_clear_bindings(stmt_); }

    bool step() override
    {
        // Outside a transaction, a statement that writes or opens one starts a
        // write transaction: the file must still be the one at the path.
        if (beginsWrite_ && sqlite3_get_autocommit(conn_.handle()) && !sqlite3_stmt_busy(stmt_))
            conn_.checkFileInPlace();
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        // The statement's own error is the one to report; reset so the
        // statement can run again after the caller has handled it.
        sqlite3_reset(stmt_);
        conn_.raise(rc);
    }

    void reset() noexcept override { sqlite3_reset(stmt_); }
    int columnCount() const override { return sqlite3_column_count(stmt_); }
    std::string columnName(int c) const override
    {
        const char* n = sqlite3_column_name(stmt_, c);
        return n ? n : "";
    }
    std::string columnDeclType(int c) const override
    {
        const char* t = sqlite3_column_decltype(stmt_, c);
        return t ? t : "";
    }

    Value column(int c) const override
    {
        switch (sqlite3_column_type(stmt_, c)) {
        case SQLITE_INTEGER: return Value::integer(sqlite3_column_int64(stmt_, c));
        case SQLITE_FLOAT: return Value::real(sqlite3_column_double(stmt_, c));
        case SQLITE_TEXT: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
            return Value::text(std::string(p, size_t(sqlite3_column_bytes(stmt_, c))));
        }
        case SQLITE_BLOB: {
            const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, c));
            const int n = sqlite3_column_bytes(stmt_, c);
            return Value::blob(p ? std::string(p, size_t(n)) : std::string());
        }
        default: return Value::null();
        }
    }

private:
    // A statement that writes, or that opens a transaction which may write
    // (BEGIN and SAVEPOINT count as read-only for SQLite).
    static bool mayBeginWrite(sqlite3_stmt* s, const std::string& sql)
    {
        if (!sqlite3_stmt_readonly(s))
            return true;
        const auto b = sql.find_first_not_of(" \t\r\n");
        if (b == std::string::npos)
            return false;
        auto startsWith = [&](const char* word) {
            const size_t n = std::strlen(word);
            if (sql.size() - b < n)
                return false;
            for (size_t i = 0; i < n; ++i)
                if (std::toupper(static_cast<unsigned char>(sql[b + i])) != word[i])
                    return false;
            return true;
        };
        return startsWith("BEGIN") || startsWith("SAVEPOINT");
    }

    const SqliteConnection& conn_;
    sqlite3_stmt* stmt_;
    std::string sql_;
    bool beginsWrite_;
};

} // namespace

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

std::optional<int> SqliteConnection::parseBusyTimeout(const std::string& text)
{
    int ms = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, ms);
    if (ec != std::errc() || p != end || ms < 0)
        return std::nullopt;
    return ms;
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
    sqlite3_close_v2(db_);
}

void SqliteConnection::raise(int rc) const
{
    // In rollback-journal mode SQLite notices a moved file by itself.
    if (sqlite3_extended_errcode(db_) == SQLITE_READONLY_DBMOVED)
        raiseMoved();
    raiseFor(db_, rc, databasePath());
}

std::unique_ptr<Statement> SqliteConnection::drv_prepare(const std::string& sql)
{
    sqlite3_stmt* s = nullptr;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, &tail);
    if (rc != SQLITE_OK)
        raise(rc);
    if (!s)
        throw EDBEngineError(ErrorKind::Syntax, "Empty statement: \"" + quotedValue(sql) + "\"");
    // SQLite prepares the first statement and leaves the rest of the text
    // unread: a second statement would silently never run. It is refused,
    // as other database layers refuse it; trailing blanks, comments and
    // semicolons are no statement.
    const size_t own = size_t(tail - sql.data());
    const size_t next = nextStatement(sql, own);
    if (next < sql.size()) {
        sqlite3_finalize(s);
        throw EDBEngineError(ErrorKind::Syntax,
                             "The statement text holds more than one statement; only one can run at a time. "
                             "The second begins: \""
                                 + quotedValue(std::string_view(sql).substr(next)) + "\"");
    }
    return std::make_unique<SqliteStatement>(*this, s, sql.substr(0, own));
}

void SqliteConnection::drv_exec(const std::string& sql)
{
    auto s = drv_prepare(sql);
    while (s->step()) {
    }
    s->reset();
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

int64_t SqliteConnection::drv_lastInsertKey() { return sqlite3_last_insert_rowid(db_); }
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

std::string SqliteConnection::drv_rowKey(const TableInfo& table)
{
    // The one column of an INTEGER PRIMARY KEY: in a rowid table it is the
    // rowid under another name, in a table without rowid the key itself.
    // A view's rowid is null: its rows cannot be found again by it.
    if (table.isView)
        throw EDBEngineError(ErrorKind::Other,
                             "The table " + table.name + " is a view: its rows have no key that finds them");
    const ColumnInfo* integerKey = nullptr;
    int keyColumns = 0;
    for (const ColumnInfo& c : table.columns) {
        if (!c.primaryKey)
            continue;
        ++keyColumns;
        if (sameName(c.declType, "INTEGER"))
            integerKey = &c;
    }
    if (keyColumns != 1)
        integerKey = nullptr;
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
