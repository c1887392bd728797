#pragma once

#include "TDBDataSet.h"

namespace db {

// A table opened as itself: every column and row in the table's own order,
// every posted change and delete written to the table at once.
class TTable : public TDBDataSet {
    Q_OBJECT
    Q_PROPERTY(QString TableName READ tableName WRITE setTableName)

public:
    Q_INVOKABLE explicit TTable(QObject* owner = nullptr);

    // The table's file name: "Chelovek.DB" is the table Chelovek.
    QString tableName() const { return tableName_; }
    void setTableName(const QString& name);

protected:
    void doOpen() override;
    void doStore(Row& row, bool inserting, const std::vector<bool>& changed) override;
    void doDelete(Row& row) override;

private:
    QString tableName_;
};

} // namespace db
