#pragma once

#include "TDataSet.h"
#include "TRowWriter.h"

#include <QString>

namespace db {

// A data set on a database reached through an alias: the part that a table
// and a live query share (the connection, the table behind the rows, the
// values a new row starts with, and writing rows straight into the table).
class TDBDataSet : public TDataSet {
    Q_OBJECT
    Q_PROPERTY(QString DatabaseName READ databaseName WRITE setDatabaseName)

public:
    explicit TDBDataSet(QObject* owner = nullptr);

    QString databaseName() const { return databaseName_; }
    void setDatabaseName(const QString& alias);

    // The alias's shared engine connection (opened on first use).
    std::shared_ptr<engine::Connection> connection();

protected:
    // Makes the data set's rows those of `cursor`, a live cursor on one table:
    // fields from its columns, defaults and the writer from the table.
    void attachLiveCursor(std::unique_ptr<engine::TableCursor> cursor);
    // `reason` says why the rows cannot be changed, when there is more to say.
    void attachReadOnlyCursor(std::unique_ptr<engine::Cursor> cursor, const std::string& reason = {});
    void doClose() override;
    void doOpened() override;
    std::vector<engine::Value> newRowValues() override;
    // Writes the row straight into the table and reads it back as stored.
    void storeDirect(Row& row, bool inserting, const std::vector<bool>& changed);
    void deleteDirect(Row& row);
    // Reads the row `key` back as the table (and any pending change) has it.
    void reread(Row& row);
    TRowWriter* writer() { return writer_.get(); }
    bool readOnly() const { return readOnly_; }
    std::string readOnlyReason() const override { return readOnlyReason_; }

private:
    QString databaseName_;
    std::shared_ptr<engine::Connection> conn_;
    std::unique_ptr<TRowWriter> writer_;
    std::unique_ptr<engine::Statement> defaults_;
    bool readOnly_ = false;
    std::string readOnlyReason_;
};

} // namespace db
