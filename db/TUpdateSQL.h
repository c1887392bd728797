#pragma once

#include "Cursor.h"
#include "DbTypes.h"
#include "SqlParams.h"
#include "TRowWriter.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <optional>

namespace engine {
class Connection;
class Statement;
}

namespace db {

class TDataSet;
struct TPendingChange;

// The three statements that write a query's pending changes to its table, one
// per kind of change. Each is a list of lines joined with line breaks; its
// parameters are the names after ":" and are bound from the change:
//   - OLD_name (in any case) takes the old value of the field `name`;
//   - any other name takes the field's new value, or its old value when the
//     change gave the field no new value;
//   - a name that matches no field stays unbound (null).
// Every value is bound with the field's own type, never pasted into the text.
class TUpdateSQL : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList ModifySQL READ modifySQL WRITE setModifySQL)
    Q_PROPERTY(QStringList InsertSQL READ insertSQL WRITE setInsertSQL)
    Q_PROPERTY(QStringList DeleteSQL READ deleteSQL WRITE setDeleteSQL)
    Q_PROPERTY(QString Name READ objectName WRITE setObjectName)

public:
    Q_INVOKABLE explicit TUpdateSQL(QObject* owner = nullptr);
    ~TUpdateSQL() override;

    QStringList modifySQL() const { return sql_[0]; }
    QStringList insertSQL() const { return sql_[1]; }
    QStringList deleteSQL() const { return sql_[2]; }
    void setModifySQL(const QStringList& lines) { setSql(TUpdateKind::ukModify, lines); }
    void setInsertSQL(const QStringList& lines) { setSql(TUpdateKind::ukInsert, lines); }
    void setDeleteSQL(const QStringList& lines) { setSql(TUpdateKind::ukDelete, lines); }
    QStringList sql(TUpdateKind kind) const { return sql_[int(kind)]; }
    void setSql(TUpdateKind kind, const QStringList& lines);

    // The data set whose changes these statements write (set by its UpdateObject).
    TDataSet* dataSet() const { return dataSet_; }
    void setDataSet(TDataSet* ds);

    // Prepares the statement of `kind` for changes of the rows `writer`
    // writes, outside the apply's transaction (a statement the server refuses
    // to prepare would end the transaction). A plain INSERT, and a plain
    // UPDATE that sets a key column, of the writer's table is prepared to
    // return the key of the row it wrote (RETURNING), so that the key the row
    // is shown under is the write's own answer; a plain INSERT is not, where
    // the driver learns an inserted row's key by itself
    // (Connection::knowsInsertedKey), and neither is a plain UPDATE that sets
    // no key column, whose row keeps its key. The values stored are read
    // again for the rows the window shows. When the driver refuses that text,
    // the statement is prepared as
    // written. An error of the text as written is left for apply, which
    // reports it as the change's.
    void prepareAhead(TUpdateKind kind, const std::shared_ptr<engine::Connection>& conn, const TRowWriter* writer);

    // The per-change step: runs the statement of the change's kind on `conn`,
    // bound from the change, and requires it to affect exactly one row
    // ("Update failed" otherwise). The statement is prepared on its first
    // use (as written, when prepareAhead has not prepared it) and kept for
    // later applies.
    //
    // Returns the key a new or changed row was stored under (a KeyedRow
    // without values: the window reads the values stored of the rows it
    // shows). Where the statement was not prepared to return it, the key
    // comes from what is right for it, else is not known (nullopt):
    //  - a column of the statement's own RETURNING named as the key column;
    //  - for a new row, the key the table's numbering gave during the
    //    statement (Connection::lastNumberedKey: SQLite's last rowid of a
    //    rowid table, for an INSERT into the writer's table; a server's key
    //    sequence, when the statement drew from it);
    //  - for a changed row, its old key, unless the change gave the key
    //    field a new value, which such a statement may or may not have written.
    // `writer` (null when the data set writes no table) tells the table.
    std::optional<engine::KeyedRow> apply(const std::shared_ptr<engine::Connection>& conn,
                                          const TPendingChange& change, const TRowWriter* writer = nullptr);

    // The same step in a queue of runs (engine::Connection::queue), for the
    // statements prepareAhead made: a change of `kind` can travel in one when
    // its statement is prepared on `conn` and the key of a row it adds comes
    // with its answer (not from the table's numbering, asked before and after
    // it). queue() binds the statement and queues its run; queuedOutcome()
    // is what apply() returns, from the run's answer.
    bool queueable(TUpdateKind kind, const std::shared_ptr<engine::Connection>& conn, const TRowWriter* writer) const;
    void queue(const std::shared_ptr<engine::Connection>& conn, const TPendingChange& change);
    std::optional<engine::KeyedRow> queuedOutcome(const TPendingChange& change,
                                                  const engine::Connection::QueuedRun& run) const;

    // The statement text of a kind as it is sent, with its parameter names
    // in the markers of `conn`'s dialect.
    engine::ParsedSql parsed(TUpdateKind kind, const engine::Connection& conn) const;
    // Drops the prepared statements: the data set's fields or connection changed.
    void unprepare();

private:
    // Where a parameter takes its value: a field of the data set, old or new.
    struct Slot {
        int field = -1;  // -1: no such field, the parameter stays unbound
        bool old = false;
    };
    struct Prepared {
        // The connection the statement was prepared on; a statement is never
        // run on another one, even one that reuses the address.
        std::weak_ptr<engine::Connection> conn;
        std::unique_ptr<engine::Statement> statement;
        std::vector<Slot> targets;
        // The statement returns the key of the row it wrote (RETURNING).
        bool returnsStored = false;
        // A plain update of the table that sets no key column: the row keeps its key.
        bool keepsKey = false;
        // The column of the statement's own RETURNING that is the key; -1: none.
        int ownKeyColumn = -1;
        // An INSERT into the writer's table (that could not be asked to return its row).
        bool insertsIntoTable = false;
        // The data set's field that shows the key; -1: none.
        int keyField = -1;
    };
    // Prepares `sql` (with `returning` after it, when not empty) as the statement of `kind`.
    void prepareAs(TUpdateKind kind, const std::shared_ptr<engine::Connection>& conn, const TRowWriter* writer,
                   const engine::ParsedSql& sql, const std::string& returning);
    static bool asksTableNumbering(const Prepared& prep, TUpdateKind kind, const TRowWriter* writer);
    // A new or changed row as the statement stored it, from the first row
    // it returned (see apply), when its key is known without the numbering.
    static std::optional<engine::KeyedRow> storedFrom(const Prepared& prep, const TPendingChange& change,
                                                      std::vector<engine::Value> firstRow);
    std::vector<Slot> resolve(const std::vector<std::string>& names) const;
    static void bind(engine::Statement& s, const std::vector<Slot>& targets, const TPendingChange& change);

    QStringList sql_[3];
    Prepared prepared_[3];
    QPointer<TDataSet> dataSet_;
};

} // namespace db
