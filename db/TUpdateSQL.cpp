#include "TUpdateSQL.h"

#include "Connection.h"
#include "EDatabaseError.h"
#include "TDataSet.h"
#include "TPendingBuffer.h"

namespace db {

TUpdateSQL::TUpdateSQL(QObject* owner) : QObject(owner) {}
TUpdateSQL::~TUpdateSQL() = default;

void TUpdateSQL::setSql(TUpdateKind kind, const QStringList& lines)
{
    sql_[int(kind)] = lines;
    prepared_[int(kind)] = Prepared{};
}

void TUpdateSQL::setDataSet(TDataSet* ds)
{
    dataSet_ = ds;
    unprepare();
}

engine::ParsedSql TUpdateSQL::parsed(TUpdateKind kind, const engine::Connection& conn) const
{
    const QByteArray text = sql_[int(kind)].join(QLatin1Char('\n')).toUtf8();
    return conn.parseParameters(std::string(text.constData(), size_t(text.size())));
}

void TUpdateSQL::unprepare()
{
    for (Prepared& p : prepared_)
        p = Prepared{};
}

std::vector<TUpdateSQL::Slot> TUpdateSQL::resolve(const std::vector<std::string>& names) const
{
    std::vector<Slot> targets;
    targets.reserve(names.size());
    for (const std::string& name : names) {
        const bool old = name.size() > 4 && engine::sameName(name.substr(0, 4), "OLD_");
        const TField* field = dataSet_ ? dataSet_->findField(old ? name.substr(4) : name) : nullptr;
        targets.push_back({field ? field->index() : -1, old});
    }
    return targets;
}

void TUpdateSQL::bind(engine::Statement& s, const std::vector<Slot>& targets, const TPendingChange& change)
{
    // Parameters left unbound by this change must not keep the last change's values.
    s.clearBindings();
    for (size_t p = 0; p < targets.size(); ++p) {
        const Slot& slot = targets[p];
        if (slot.field < 0)
            continue;
        const size_t i = size_t(slot.field);
        const bool hasNew = change.kind == TUpdateKind::ukInsert
            || (change.kind == TUpdateKind::ukModify && i < change.changed.size() && change.changed[i]);
        const auto& values = slot.old || !hasNew ? change.oldValues : change.newValues;
        // The change outlives the statement's run, so its bytes need no copy.
        if (i < values.size())
            s.bindUnchanging(int(p) + 1, values[i]);
    }
}

void TUpdateSQL::prepare(const std::shared_ptr<engine::Connection>& conn, TUpdateKind kind)
{
    Prepared& prep = prepared_[int(kind)];
    if (!prep.statement || prep.conn.lock() != conn) {
        const engine::ParsedSql sql = parsed(kind, *conn);
        prep.statement.reset();
        prep.statement = conn->prepare(sql.text);
        prep.targets = resolve(sql.names);
        prep.conn = conn;
    }
}

void TUpdateSQL::queue(const std::shared_ptr<engine::Connection>& conn, const TPendingChange& change,
                       const engine::TableInfo* table)
{
    prepare(conn, change.kind);
    Prepared& prep = prepared_[int(change.kind)];
    bind(*prep.statement, prep.targets, change);
    conn->queue(*prep.statement, change.kind == TUpdateKind::ukInsert ? table : nullptr);
}

int64_t TUpdateSQL::apply(const std::shared_ptr<engine::Connection>& conn, const TPendingChange& change,
                          const engine::TableInfo* table)
{
    prepare(conn, change.kind);
    Prepared& prep = prepared_[int(change.kind)];
    engine::Statement& s = *prep.statement;
    engine::StatementReset guard(s);
    bind(s, prep.targets, change);
    if (change.kind == TUpdateKind::ukInsert && table)
        conn->willAskInsertKey(*table);
    while (s.step()) {
    }
    if (conn->changes() != 1)
        throw EDatabaseError("Update failed");
    if (change.kind != TUpdateKind::ukInsert)
        return 0;
    return table ? conn->lastInsertKey(*table) : conn->lastInsertKey();
}

} // namespace db
