/*
 * Opens a table whole by looking its file name up in the schema, and hands posted changes and
 * deletes to the base class's direct writers.
 */
#include "TTable.h"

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
    // The name comes from the schema's spelling in info, which can differ in case from the
    // caller's.
    attachTable(info, "SELECT * FROM " + engine::quoteIdentifier(info.name));
}

void TTable::doStore(Row& row, bool inserting, const std::vector<bool>& changed)
{
    storeDirect(row, inserting, changed);
}

void TTable::doDelete(Row& row) { deleteDirect(row); }

} // namespace db
