#pragma once

#include "TDataSet.h"
#include "TRowWriter.h"

#include <QString>

class QTimer;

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

    bool canModify() const override { return active() && !readOnly_; }

    // How often an open data set on a table asks, while the program is idle,
    // whether the table changed since its rows were read (milliseconds; 0:
    // never). The asking is cheap (SQLite's data version, a server's
    // notifications read off the socket) and bounded.
    static void setChangeWatchInterval(int ms);
    static int changeWatchInterval();
    std::string readOnlyText() const override;

protected:
    // Makes the data set's rows those of `cursor`, a live cursor on one table:
    // once its first rows are read, fields from its columns, defaults and the
    // writer from the table.
    void attachLiveCursor(std::unique_ptr<engine::TableCursor> cursor);
    // Makes the rows those of `cursor`, which cannot be changed; `why` says
    // why, for the refusal of a change (empty: it is a result, not a table).
    void attachReadOnlyCursor(std::unique_ptr<engine::Cursor> cursor, std::string why = {});
    // The rows of `table` (restricted to `selectList` and `where`): live when
    // the engine finds its rows by a key; else every row read-only, through
    // `readOnlySql`, which selects the same rows.
    void attachTable(const engine::TableInfo& table, const std::string& readOnlySql,
                     const std::string& selectList = "*", const std::string& where = {});
    void doStartOpening() override;
    void doClose() override;
    void doOpened() override;
    std::vector<engine::Value> newRowValues() override;
    // Writes the row straight into the table and takes it back as the write stored it.
    void storeDirect(Row& row, bool inserting, const std::vector<bool>& changed);
    void deleteDirect(Row& row);
    void doReread() override;
    // This data set has committed a write to its table: the other data sets
    // on the table learn of it; its own rows stay current if they were.
    void noteOwnWrite();
    TRowWriter* writer() { return writer_.get(); }
    bool readOnly() const { return readOnly_; }

private:
    QString databaseName_;
    std::shared_ptr<engine::Connection> conn_;
    std::unique_ptr<TRowWriter> writer_;
    engine::TableCursor* liveCursor_ = nullptr;  // the cursor, when it is a live one
    void describeFields();
    std::unique_ptr<engine::Statement> defaults_;
    std::string defaultsSql_;  // what defaults_ runs; empty when no column has a default
    bool readOnly_ = false;
    std::string whyReadOnly_;

    // Whether the table changed since the rows were read: the connection's
    // change count of the table at the last read, compared at each tick.
    void stampRead();
    void checkChanges();
    QTimer* watch_ = nullptr;
    std::string watchedTable_;
    uint64_t readCount_ = 0;
};

} // namespace db
