#include "TTable.h"

#include "EDBEngineError.h"
#include "SqlParams.h"

namespace db {

TTable::TTable(QObject* owner) : TDBDataSet(owner) {}

void TTable::setTableName(const QString& name)
{
    if (name == tableName_)
        return;
    close();
    tableName_ = name;
}

void TTable::doOpen()
{
    auto conn = connection();
    const engine::TableInfo info = conn->tableInfo(engine::tableFromFileName(tableName_.toStdString()));
    // A server table without a key that finds its rows can be read, in the
    // server's order, but not changed: the error of a change says why.
    try {
        conn->rowKey(info);
    } catch (const engine::EDBEngineError& e) {
        if (e.kind() != engine::ErrorKind::ReadOnly)
            throw;
        attachReadOnlyCursor(
            std::make_unique<engine::ResultCursor>(conn, "SELECT * FROM " + engine::quoteIdentifier(info.name)),
            e.what());
        return;
    }
    attachLiveCursor(std::make_unique<engine::TableCursor>(conn, info));
}

void TTable::doStore(Row& row, bool inserting, const std::vector<bool>& changed)
{
    storeDirect(row, inserting, changed);
}

void TTable::doDelete(Row& row) { deleteDirect(row); }

} // namespace db
