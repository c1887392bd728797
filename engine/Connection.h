#pragma once

#include "SqlParams.h"
#include "Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

struct ColumnInfo {
    std::string name;
    std::string declType;    // as declared, e.g. "INTEGER", "TEXT", "VARCHAR(20)", or empty
    bool notNull = false;
    bool hasDefault = false;
    std::string defaultSql;  // the DEFAULT expression as the schema holds it
    bool primaryKey = false;
};

struct TableInfo {
    std::string name;  // the table's name as the schema spells it
    std::vector<ColumnInfo> columns;
    bool strict = false;
};

// A prepared statement. Parameters are 1-based, columns 0-based. A statement
// is reset by whoever stepped it as soon as it has read what it needs, so no
// statement keeps a read open between two user actions.
class Statement {
public:
    virtual ~Statement() = default;

    virtual const std::string& sql() const = 0;
    virtual int parameterCount() const = 0;
    virtual void bind(int index, const Value& value) = 0;
    // As bind, without copying the bytes of a text or blob: the value must
    // stay alive and unchanged until the statement is reset.
    virtual void bindUnchanging(int index, const Value& value) { bind(index, value); }
    virtual void clearBindings() = 0;
    // Runs to the next row; false when done. Throws EDBEngineError.
    virtual bool step() = 0;
    virtual void reset() noexcept = 0;
    virtual int columnCount() const = 0;
    virtual std::string columnName(int column) const = 0;
    virtual std::string columnDeclType(int column) const = 0;
    virtual Value column(int column) const = 0;
};

// Resets a statement when the scope ends, whatever way it ends.
class StatementReset {
public:
    explicit StatementReset(Statement& s) : s_(s) {}
    ~StatementReset() { s_.reset(); }
    StatementReset(const StatementReset&) = delete;
    StatementReset& operator=(const StatementReset&) = delete;

private:
    Statement& s_;
};

// One open database. Each alias has one connection in the process, shared by
// every data set and statement on that alias (forAlias). The public calls are
// the same for every driver; a driver implements the drv_ hooks.
class Connection {
public:
    virtual ~Connection() = default;

    // The shared connection of `alias`, opened on first use from the engine's
    // configuration (Config::defaultPath()). Throws EDBEngineError.
    static std::shared_ptr<Connection> forAlias(const std::string& alias);
    // Forgets every shared connection (they close when their last user lets go).
    static void closeAll();

    const std::string& alias() const { return alias_; }
    const std::string& databasePath() const { return path_; }

    std::unique_ptr<Statement> prepare(const std::string& sql) { return drv_prepare(sql); }
    // Runs SQL that returns no rows.
    void exec(const std::string& sql) { drv_exec(sql); }
    int64_t lastInsertRowid() { return drv_lastInsertRowid(); }
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int64_t changes() { return drv_changes(); }

    // The table named `name`, matched without regard to case. Throws
    // TableMissing naming the table when there is none.
    TableInfo tableInfo(const std::string& name) { return drv_tableInfo(name); }

    // A write transaction that takes the write lock at once, so a second
    // program is seen before anything is written, not at commit.
    void beginImmediate() { drv_begin(); }
    void commit() { drv_exec("COMMIT"); }
    void rollback() noexcept;
    bool inTransaction() { return drv_inTransaction(); }

    // Turns ":name" parameters into the markers of this driver's dialect,
    // following its rules for quotes and comments.
    ParsedSql parseParameters(const std::string& sql) const { return drv_parseParameters(sql); }

protected:
    Connection(std::string alias, std::string path) : alias_(std::move(alias)), path_(std::move(path)) {}

    virtual std::unique_ptr<Statement> drv_prepare(const std::string& sql) = 0;
    virtual void drv_exec(const std::string& sql) = 0;
    virtual int64_t drv_lastInsertRowid() = 0;
    virtual int64_t drv_changes() = 0;
    virtual TableInfo drv_tableInfo(const std::string& name) = 0;
    virtual bool drv_inTransaction() = 0;
    virtual void drv_begin() { drv_exec("BEGIN IMMEDIATE"); }
    virtual ParsedSql drv_parseParameters(const std::string& sql) const { return engine::parseParameters(sql); }

private:
    std::string alias_;
    std::string path_;
};

// Splits a table file name into the table: "Chelovek.DB" is the table
// Chelovek kept in the engine's own format; a name without an ending means
// the same. Any other ending is an error naming it.
std::string tableFromFileName(const std::string& fileName);

// A word as a shell takes it in a command that an error proposes: as it is
// when it holds only letters, digits and "/._~+-", else in double quotes.
std::string shellWord(const std::string& word);

} // namespace engine
