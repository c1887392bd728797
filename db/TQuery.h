#pragma once

#include "ApplyTransaction.h"
#include "TDBDataSet.h"
#include "TPendingBuffer.h"
#include "TUpdateSQL.h"

#include <QPointer>
#include <QStringList>

namespace db {


// A data set on an SQL query. With RequestLive, a query on one table and its
// own columns is live: its rows can be changed in place. Any other query opens
// read-only. With CachedUpdates, posts and deletes do not touch the table but
// wait in the pending-change buffer until applyUpdates() writes them.
class TQuery : public TDBDataSet {
    Q_OBJECT
    Q_PROPERTY(QStringList SQL READ sql WRITE setSql)
    Q_PROPERTY(bool RequestLive READ requestLive WRITE setRequestLive)
    Q_PROPERTY(bool CachedUpdates READ cachedUpdates WRITE setCachedUpdates)
    Q_PROPERTY(db::TUpdateSQL* UpdateObject READ updateObject WRITE setUpdateObject)
    Q_PROPERTY(bool UpdatesPending READ updatesPending)

public:
    Q_INVOKABLE explicit TQuery(QObject* owner = nullptr);
    ~TQuery() override;

    QStringList sql() const { return sql_; }
    void setSql(const QStringList& lines);
    bool requestLive() const { return requestLive_; }
    void setRequestLive(bool on);
    bool cachedUpdates() const { return cachedUpdates_; }
    void setCachedUpdates(bool on);
    TUpdateSQL* updateObject() const { return updateObject_; }
    void setUpdateObject(TUpdateSQL* u);

    bool updatesPending() const { return !pending_.empty(); }
    const TPendingBuffer& pending() const { return pending_; }

    // Writes the pending changes to the table, in the order in which they were
    // made, each through the update object's statement of its kind (or, without
    // one, by the row key). A row still being edited is posted first.
    //
    // All applied changes are written with one commit; a change leaves the
    // buffer only once that commit has succeeded. When a change fails, the
    // changes before it are written, it and those after it stay pending, its
    // error is shown once (after the transaction has ended) and the apply ends
    // with the silent EAbort. When the rows cannot be read again after the
    // commit, the failed change is still shown, and the read's error ends the
    // apply instead of the silent one.
    void applyUpdates();
    // Drops every pending change and shows the rows as the table has them.
    void cancelUpdates();

    // Taking changes back, the user's own act from a grid. Each first cancels
    // a row being edited or inserted, changes only the buffer (never the
    // table) and then shows the rows as the table holds them now.
    //
    // Drops the pending change of `row`, a row as the window showed it: a
    // changed row shows the table's values again, a pending new row goes.
    void revertRecord(const Row& row);
    // Drops every pending delete: the deleted rows come back.
    void revertDeletes();
    // Drops the pending delete of the table row `key` alone: that row comes back.
    void revertDelete(int64_t key);
    bool deletesPending() const { return pending_.holdsDelete(); }

    // The change that failed at the last apply, as long as it is pending and
    // was not changed since; and the text of its error.
    const TPendingChange* failedChange() const { return pending_.firstFailed(); }
    const std::string& failedError() const;

    // Changes "in doubt": an apply sent them and its COMMIT's answer was
    // lost, and the server could not yet tell whether it wrote them. They
    // stay pending, cannot be changed, and are not run again: the next
    // apply first asks the server, then settles them as written, or runs
    // them with the rest when they were not, or refuses while it still
    // cannot tell, naming them. Taking them back (revertRecord,
    // cancelUpdates) is the user's way out.
    bool inDoubt(const TPendingChange* change) const;

protected:
    void doOpen() override;
    void doClose() override;
    void doStore(Row& row, bool inserting, const std::vector<bool>& changed) override;
    void doDelete(Row& row) override;
    const TPendingBuffer* pendingBuffer() const override { return cachedUpdates_ ? &pending_ : nullptr; }

private:
    // The per-change step: the update object's statement of the change's
    // kind, or without one a write by the row's key. Returns the row as it
    // was stored (see ApplyOutcome::Applied::stored).
    std::optional<engine::KeyedRow> applyOne(const std::shared_ptr<engine::Connection>& conn,
                                             const TPendingChange& change);
    // The data-set step after a commit: the applied changes leave the buffer,
    // the rows shown become the table's, and the window is read again around
    // the current row.
    void settleApplied(const ApplyOutcome& outcome);
    // Asks the server about the changes in doubt; throws, naming them, while
    // it cannot tell.
    void settleInDoubt(const std::shared_ptr<engine::Connection>& conn);
    std::string describe(const TPendingChange& change) const;
    // The change the apply's error belongs to keeps that error.
    void markFailed(const ApplyOutcome& outcome, const std::exception& error);

    QStringList sql_;
    bool requestLive_ = false;
    bool cachedUpdates_ = false;
    QPointer<TUpdateSQL> updateObject_;
    TPendingBuffer pending_;
    // The apply whose COMMIT is in doubt: the connection's number for it, and
    // what it would have written (its changes are marked InDoubt).
    std::optional<ApplyOutcome> inDoubt_;
};

} // namespace db
