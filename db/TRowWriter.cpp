#include "TRowWriter.h"

namespace db {

TRowWriter::TRowWriter(std::shared_ptr<engine::Connection> conn, engine::TableInfo table,
                       std::vector<std::string> columns)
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
    std::vector<std::string> names;
    std::vector<const engine::Value*> args;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (!changed[i])
            continue;
        names.push_back(columns_[i]);
        args.push_back(&values[i]);
    }
    if (args.empty())
        return 1;
    engine::Statement& s = cached(conn_->updateSql(table_, names));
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
    std::vector<std::string> names;
    std::vector<const engine::Value*> args;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (values[i].isNull() && !changed[i])
            continue;
        names.push_back(columns_[i]);
        args.push_back(&values[i]);
    }
    engine::Statement& s = cached(conn_->insertSql(table_, names));
    engine::StatementReset guard(s);
    int i = 1;
    for (const auto* v : args)
        s.bind(i++, *v);
    s.step();
    return conn_->lastInsertKey(table_);
}

int64_t TRowWriter::remove(int64_t key)
{
    engine::Statement& s = cached(conn_->deleteSql(table_));
    engine::StatementReset guard(s);
    s.bind(1, engine::Value::integer(key));
    s.step();
    return conn_->changes();
}

} // namespace db
