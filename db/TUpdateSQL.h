#pragma once

#include "DbTypes.h"
#include "SqlParams.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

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

    // The per-change step: runs the statement of the change's kind on `conn`,
    // bound from the change, and requires it to affect exactly one row
    // ("Update failed" otherwise). Returns the key of an inserted row.
    // The statement is prepared on its first use and kept for later applies.
    // `table`, when known, is the table the statements write, whose key
    // sequence gives an inserted row's key on a server.
    int64_t apply(const std::shared_ptr<engine::Connection>& conn, const TPendingChange& change,
                  const engine::TableInfo* table = nullptr);
    // The same step in a queue of runs (engine::Connection::queue): prepare()
    // makes the statement of the change's kind ready before the queue
    // begins, queue() binds it and queues its run; the run's outcome is the
    // caller's to check.
    void prepare(const std::shared_ptr<engine::Connection>& conn, TUpdateKind kind);
    void queue(const std::shared_ptr<engine::Connection>& conn, const TPendingChange& change,
               const engine::TableInfo* table);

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
    };
    std::vector<Slot> resolve(const std::vector<std::string>& names) const;
    static void bind(engine::Statement& s, const std::vector<Slot>& targets, const TPendingChange& change);

    QStringList sql_[3];
    Prepared prepared_[3];
    QPointer<TDataSet> dataSet_;
};

} // namespace db
