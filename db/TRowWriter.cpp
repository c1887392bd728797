/*
 * Writes, checks and deletes single rows by key through statements cached by their SQL text. An
 * update or insert builds its SQL from the fields that take part, then runReturning binds them and
 * reads back the stored row, key first. The check for another user's change has a direct form,
 * checkUnchanged, and a queued one, where queueCheck sends the locking reads and checkQueued
 * judges their answers; both compare in failIfChanged. The check has to precede the write in the
 * same transaction, or the row is not held between the two.
 */
#include "TRowWriter.h"

#include "EDatabaseError.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace db {

TRowWriter::TRowWriter(std::shared_ptr<engine::Connection> conn, engine::TableInfo table,
                       std::vector<std::string> columns, std::string selectList)
    : conn_(std::move(conn)), table_(std::move(table)), columns_(std::move(columns)),
      selectList_(std::move(selectList))
{
}

// The returned reference stays valid for the writer's lifetime, since entries are not removed from
// the map. When prepare throws, the empty entry stays behind and the next call with the same text
// tries again.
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
    // Parameters count from 1 in the order of `args`, with the key last: two values and a key bind
    // at 1, 2 and 3. The SQL has to name its columns in that same order.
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
    // Column 0 went into row.key, so the values start at column 1 and line up with the data set's
    // fields.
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
    // Names and values are collected in step, so the n-th name belongs to the n-th parameter. With
    // columns A, B, C and changed {true, false, true}, the SQL sets A and C. Each distinct set of
    // names makes its own text and so its own cached statement.
    std::vector<std::string> names;
    std::vector<const engine::Value*> args;
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (!changed[i])
            continue;
        names.push_back(columns_[i]);
        args.push_back(&values[i]);
    }
    // Without a changed field there is nothing to set, so no statement runs and the table is not
    // asked whether the row still exists.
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
        // A null the user set explicitly is marked changed and is written as null, while an
        // untouched null is left out of the column list.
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

namespace {

// The same value as stored: the same type and the same bytes, so 0.1 and
// 0.1000000000000000055 differ only when they are different doubles, and a
// NaN (a server's real may hold one) equals a NaN.
bool sameStored(const engine::Value& a, const engine::Value& b)
{
    if (a.type() == engine::Value::Type::Float && b.type() == engine::Value::Type::Float) {
        const double x = a.asFloat();
        const double y = b.asFloat();
        return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y));
    }
    return a == b;
}

} // namespace

void TRowWriter::failIfChanged(const std::vector<engine::Value>& now, const std::vector<engine::Value>& old) const
{
    // `now` is the row as the locked read returned it: its key, then the columns.
    std::string differ;
    // `now` is shifted by one against `old` because of its leading key: with now {7, "Ann", 6} and
    // old {"Ann", 5}, "Ann" matches and 6 against 5 names the second column. Columns beyond the
    // end of either list are not compared.
    for (size_t i = 0; i < columns_.size() && i < old.size() && i + 1 < now.size(); ++i) {
        if (!sameStored(now[i + 1], old[i]))
            differ += (differ.empty() ? "" : ", ") + columns_[i];
    }
    if (!differ.empty())
        throw EChangedByOther("The record was changed by another user since it was read (" + differ + ")");
}

void TRowWriter::checkUnchanged(int64_t key, const std::vector<engine::Value>& old)
{
    if (conn_->changedRows() != engine::ChangedRows::Refuse)
        return;
    engine::Statement& s = cached(conn_->lockedFetchSql(engine::KeyedSelect{table_, selectList_, {}}));
    std::vector<engine::Value> now;
    {
        engine::StatementReset guard(s);
        s.bind(1, engine::Value::integer(key));
        if (!s.step())
            return;
        for (int c = 0; c < s.columnCount(); ++c)
            now.push_back(s.column(c));
        while (s.step()) {
        }
    }
    failIfChanged(now, old);
}

size_t TRowWriter::queueCheck(const std::vector<ReadRow>& rows)
{
    if (conn_->changedRows() != engine::ChangedRows::Refuse || rows.empty())
        return 0;
    const engine::KeyedSelect select{table_, selectList_, {}};
    // An empty text means the driver has no statement for many keys at once, and the reads are
    // queued one per row below.
    if (const std::string many = conn_->lockedFetchManySql(select); !many.empty()) {
        std::vector<int64_t> keys;
        keys.reserve(rows.size());
        for (const ReadRow& r : rows)
            keys.push_back(r.key);
        engine::Statement& s = cached(many);
        s.bind(1, conn_->keyList(keys));
        conn_->queue(s);
        return 1;
    }
    engine::Statement& s = cached(conn_->lockedFetchSql(select));
    for (const ReadRow& r : rows) {
        s.bind(1, engine::Value::integer(r.key));
        conn_->queue(s);
    }
    return rows.size();
}

void TRowWriter::checkQueued(const std::vector<ReadRow>& rows, std::span<const engine::Connection::QueuedRun> runs) const
{
    if (runs.empty())
        return;
    // Errors of all the runs are looked at before any row is compared, so a failed read is
    // reported ahead of a difference.
    for (const auto& run : runs) {
        if (run.error)
            std::rethrow_exception(run.error);
        if (!run.ran)
            throw EDatabaseError("Update failed");
    }
    // The rows as the reads returned them, by key; a row the table no longer
    // has fails at its write.
    std::vector<std::pair<int64_t, const std::vector<engine::Value>*>> now;
    for (const auto& run : runs)
        for (const auto& row : run.rows)
            if (!row.empty() && !row[0].isNull())
                now.emplace_back(row[0].asInteger(), &row);
    // Sorted by key so that each row is found by binary search; a read for many keys need not
    // answer in the order of `rows`.
    std::sort(now.begin(), now.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const ReadRow& r : rows) {
        const auto it = std::lower_bound(now.begin(), now.end(), r.key,
                                         [](const auto& entry, int64_t key) { return entry.first < key; });
        if (it != now.end() && it->first == r.key)
            failIfChanged(*it->second, *r.old);
    }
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
