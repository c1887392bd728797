#include "TRowWriter.h"

#include "SqlParams.h"

namespace db {

using engine::quoteIdentifier;

TRowWriter::TRowWriter(std::shared_ptr<engine::Connection> conn, std::string table, std::vector<std::string> columns)
    : conn_(std::move(conn)), table_(std::move(table)), columns_(std::move(columns))
{
}

engine::Statement& TRowWriter::cached(const std::string& sql)
{
    auto& s = statements_[sql];
    if (!s)
        s = conn_->prepare(sql);
    return *s;
}

int64_t TRowWriter::update(int64_t key, const std::vector<engine::Value>& values, const std::vector<bool>& changed)
{
    std::string sql = "UPDATE " + quoteIdentifier(table_) + " SET ";
    std::vector<const engine::Value*> args;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (!changed[i])
            continue;
        if (!args.empty())
            sql += ", ";
        sql += quoteIdentifier(columns_[i]) + " = ?";
        args.push_back(&values[i]);
    }
    if (args.empty())
        return 1;
    sql += " WHERE rowid = ?";
    engine::Statement& s = cached(sql);
    engine::StatementReset guard(s);
    int i = 1;
    for (const auto* v : args)
        s.bind(i++, *v);
    s.bind(i, engine::Value::integer(key));
    s.step();
    return conn_->changes();
}

int64_t TRowWriter::insert(const std::vector<engine::Value>& values, const std::vector<bool>& changed)
{
    std::string cols, marks;
    std::vector<const engine::Value*> args;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (values[i].isNull() && !changed[i])
            continue;
        if (!args.empty()) {
            cols += ", ";
            marks += ", ";
        }
        cols += quoteIdentifier(columns_[i]);
        marks += "?";
        args.push_back(&values[i]);
    }
    const std::string sql = args.empty()
        ? "INSERT INTO " + quoteIdentifier(table_) + " DEFAULT VALUES"
        : "INSERT INTO " + quoteIdentifier(table_) + " (" + cols + ") VALUES (" + marks + ")";
    engine::Statement& s = cached(sql);
    engine::StatementReset guard(s);
    int i = 1;
    for (const auto* v : args)
        s.bind(i++, *v);
    s.step();
    return conn_->lastInsertRowid();
}

int64_t TRowWriter::remove(int64_t key)
{
    engine::Statement& s = cached("DELETE FROM " + quoteIdentifier(table_) + " WHERE rowid = ?");
    engine::StatementReset guard(s);
    s.bind(1, engine::Value::integer(key));
    s.step();
    return conn_->changes();
}

} // namespace db
