#include "SqliteConnection.h"

#include "EDBEngineError.h"
#include "ErrorText.h"
#include "SqliteDialect.h"

#include <cctype>
#include <cstring>
#include <sqlite3.h>

// Statements prepared by SQLite, with the values bound and read as the engine's.

namespace engine {

namespace {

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
    void bindBytesUnchanging(int index, bool blob, std::string_view bytes) override
    {
        const int rc = blob ? sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC)
                            : sqlite3_bind_text64(stmt_, index, bytes.data(), bytes.size(), SQLITE_STATIC, SQLITE_UTF8);
        if (rc != SQLITE_OK)
            conn_.raise(rc);
    }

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

} // namespace engine
