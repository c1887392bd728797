#include "TRowWriter.h"

namespace db {

TRowWriter::TRowWriter(std::shared_ptr<engine::Connection> conn, engine::TableInfo table,
                       std::vector<std::string> columns, std::string selectList)
    : conn_(std::move(conn)), table_(std::move(table)), columns_(std::move(columns)),
      selectList_(std::move(selectList))
{
}

engine::Statement& TRowWriter::cached(const std::string& sql)
{
    auto& s = statements_[sql];
    if (!s)
        s = conn_->prepare(sql);
    return *s;
}

std::optional<engine::KeyedRow> TRowWriter::runReturning(engine::Statement& s,
                                                         const std::vector<const engine::Value*>& args,
                                                         const engine::Value* key)
{
    engine::StatementReset guard(s);
    int i = 1;
    for (const auto* v : args)
        s.bind(i++, *v);
    if (key)
        s.bind(i, *key);
    if (!s.step())
        return std::nullopt;
    engine::KeyedRow row;
    row.key = s.column(0).asInteger();
    row.values.reserve(columns_.size());
    for (int c = 1; c < s.columnCount(); ++c)
        row.values.push_back(s.column(c));
    // The write is done once the statement has run to its end.
    while (s.step()) {
    }
    return row;
}

std::optional<engine::KeyedRow> TRowWriter::update(int64_t key, const std::vector<engine::Value>& values,
                                                   const std::vector<bool>& changed)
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
        return engine::KeyedRow{key, values};
    const engine::Value k = engine::Value::integer(key);
    return runReturning(cached(conn_->updateSql(table_, names, selectList_)), args, &k);
}

std::optional<engine::KeyedRow> TRowWriter::insert(const std::vector<engine::Value>& values, const std::vector<bool>& changed)
{
    std::vector<std::string> names;
    std::vector<const engine::Value*> args;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (values[i].isNull() && !changed[i])
            continue;
        names.push_back(columns_[i]);
        args.push_back(&values[i]);
    }
    auto row = runReturning(cached(conn_->insertSql(table_, names, selectList_)), args, nullptr);
    // The driver learns of the key the table gave the row: a server moves
    // its key sequence past a key the user typed.
    if (row)
        conn_->keyWritten(table_, row->key);
    return row;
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
