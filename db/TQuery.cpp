#include "TQuery.h"

#include "ApplyTransaction.h"
#include "EDBEngineError.h"
#include "EDatabaseError.h"
#include "TUpdateSQL.h"

#include <exception>

namespace db {

TQuery::TQuery(QObject* owner) : TDBDataSet(owner) {}
TQuery::~TQuery() = default;

void TQuery::setSql(const QStringList& lines)
{
    if (lines == sql_)
        return;
    close();
    sql_ = lines;
}

void TQuery::setRequestLive(bool on)
{
    if (on == requestLive_)
        return;
    close();
    requestLive_ = on;
}

void TQuery::setCachedUpdates(bool on)
{
    if (on == cachedUpdates_)
        return;
    if (active() && !on && !pending_.empty())
        fail("Cannot turn off cached updates while changes are pending");
    cachedUpdates_ = on;
    pending_.clear();
    // The row source must now see (or stop seeing) the buffer.
    if (active()) {
        close();
        open();
    }
}

void TQuery::setUpdateObject(TUpdateSQL* u)
{
    if (updateObject_ && updateObject_->dataSet() == this)
        updateObject_->setDataSet(nullptr);
    updateObject_ = u;
    if (u)
        u->setDataSet(this);
}

void TQuery::doOpen()
{
    // The fields may differ from the last time: the statements bind anew.
    if (updateObject_)
        updateObject_->unprepare();
    const QByteArray text = sql_.join(QLatin1Char('\n')).toUtf8();
    const std::string sql(text.constData(), size_t(text.size()));
    auto conn = connection();
    // The user's own text is checked first, so that an error names it; a
    // live query's check travels with the question about its table.
    if (requestLive_) {
        if (auto live = conn->parseLiveSelect(sql)) {
            const engine::TableInfo info = conn->checkedTableInfo(sql, live->table);
            // The columns are read by the table's own names: a server that
            // folds unquoted names to lower case would not find "Famil"
            // quoted as the user spelled it.
            std::string selectList = live->selectList;
            if (!live->columns.empty()) {
                selectList.clear();
                for (const std::string& name : live->columns) {
                    std::string own = name;
                    for (const auto& c : info.columns)
                        if (engine::sameName(c.name, name))
                            own = c.name;
                    selectList += (selectList.empty() ? "" : ", ") + engine::quoteIdentifier(own);
                }
            }
            attachTable(info, sql, selectList, live->where);
            pending_.clear();
            return;
        }
    }
    conn->check(sql);
    attachReadOnlyCursor(std::make_unique<engine::ResultCursor>(conn, sql));
    pending_.clear();
}

void TQuery::doClose()
{
    // Whatever the buffer still holds is dropped with the result it belonged to.
    pending_.clear();
    inDoubt_.reset();
    TDBDataSet::doClose();
}

const std::string& TQuery::failedError() const
{
    static const std::string none;
    const TPendingChange* failed = failedChange();
    return failed ? failed->failure->text : none;
}

void TQuery::doStore(Row& row, bool inserting, const std::vector<bool>& changed)
{
    if (!cachedUpdates_) {
        storeDirect(row, inserting, changed);
        return;
    }
    if (const TPendingChange* c = pending_.findRow(row); !inserting && inDoubt(c))
        fail("This row's change is in doubt (" + c->failure->text + "); it cannot be changed until the server "
             "tells whether it was written, or it is taken back");
    if (inserting || row.status == TUpdateStatus::usInserted) {
        pending_.insert(row.pos, row.values, changed);
        row.status = TUpdateStatus::usInserted;
    } else {
        pending_.modify(*row.key, row.pos, row.old, row.values, changed);
        row.status = TUpdateStatus::usModified;
    }
}

void TQuery::doDelete(Row& row)
{
    if (!cachedUpdates_) {
        deleteDirect(row);
        return;
    }
    if (const TPendingChange* c = pending_.findRow(row); inDoubt(c))
        fail("This row's change is in doubt (" + c->failure->text + "); it cannot be deleted until the server "
             "tells whether it was written, or it is taken back");
    if (row.status == TUpdateStatus::usInserted)
        pending_.dropInsert(row.pos);
    else
        pending_.remove(*row.key, row.pos, row.old);
}

std::optional<engine::KeyedRow> TQuery::applyOne(const std::shared_ptr<engine::Connection>& conn,
                                                 const TPendingChange& change)
{
    // A row another user changed since this one read it is not overwritten
    // where the alias says so; the check holds the row until the commit.
    if (change.kind != TUpdateKind::ukInsert && change.key && writer())
        writer()->checkUnchanged(*change.key, change.oldValues());
    if (updateObject_)
        return updateObject_->apply(conn, change, writer());
    // Without update statements the rows are written by their key, and the
    // writes return the rows as stored.
    TRowWriter& w = *writer();
    std::optional<engine::KeyedRow> stored;
    bool done = false;
    switch (change.kind) {
    case TUpdateKind::ukInsert:
        stored = w.insert(change.newValues(), change.changedFields());
        done = stored.has_value();
        break;
    case TUpdateKind::ukModify:
        stored = w.update(*change.key, change.newValues(), change.changedFields());
        done = stored.has_value();
        break;
    case TUpdateKind::ukDelete: done = w.remove(*change.key) == 1; break;
    }
    if (!done)
        throw EDatabaseError("Update failed");
    return stored;
}

void TQuery::applyUpdates()
{
    if (!active())
        fail("Cannot perform this operation on a closed dataset");
    if (state() != TDataSetState::dsBrowse)
        post();
    if (!cachedUpdates_)
        fail("Cached updates are not enabled");
    if (pending_.empty())
        return;

    auto conn = connection();
    settleInDoubt(conn);
    if (pending_.empty())
        return;
    pending_.clearFailures();
    // Prepared before the transaction begins: a statement the driver refuses
    // in the form that returns its row is then prepared as written.
    ChangeWriter w;
    w.apply = [&](const TPendingChange& c) { return applyOne(conn, c); };
    if (updateObject_) {
        const TPendingBuffer::Counts n = pending_.counts();
        bool used[3] = {};
        used[int(TUpdateKind::ukModify)] = n.modified > 0;
        used[int(TUpdateKind::ukInsert)] = n.inserted > 0;
        used[int(TUpdateKind::ukDelete)] = n.deleted > 0;
        bool queueable = true;
        for (TUpdateKind kind : {TUpdateKind::ukModify, TUpdateKind::ukInsert, TUpdateKind::ukDelete})
            if (used[int(kind)]) {
                updateObject_->prepareAhead(kind, conn, writer());
                queueable = queueable && updateObject_->queueable(kind, conn, writer());
            }
        // The changes are queued: on a server the whole apply then travels
        // in one pipeline. A statement whose new row's key must be asked of
        // the table's numbering before and after it waits for each answer.
        if (queueable) {
            // Where other users' changes are refused, the rows to change or
            // delete are read and held first, in the same queue.
            if (conn->changedRows() == engine::ChangedRows::Refuse && writer()) {
                auto rowsRead = [](const std::vector<const TPendingChange*>& changes) {
                    std::vector<TRowWriter::ReadRow> rows;
                    for (const TPendingChange* c : changes)
                        if (c->kind != TUpdateKind::ukInsert && c->key)
                            rows.push_back({*c->key, &c->oldValues()});
                    return rows;
                };
                w.queueCheck = [&, rowsRead](const std::vector<const TPendingChange*>& changes) {
                    return writer()->queueCheck(rowsRead(changes));
                };
                w.checkQueued = [&, rowsRead](const std::vector<const TPendingChange*>& changes,
                                              std::span<const engine::Connection::QueuedRun> runs) {
                    writer()->checkQueued(rowsRead(changes), runs);
                };
            }
            w.queue = [&](const TPendingChange& c) { updateObject_->queue(conn, c); };
            w.outcome = [&](const TPendingChange& c, const engine::Connection::QueuedRun& run) {
                return updateObject_->queuedOutcome(c, run);
            };
        }
    }
    // When the transaction cannot begin or commit, or a change meets a lock
    // or a lost connection, nothing is written and the engine's error says why.
    ApplyOutcome outcome = applyInTransaction(*conn, pending_.inOrder(), w);
    if (outcome.inDoubt) {
        // Every change the COMMIT carried is marked in doubt with its error;
        // a change that failed before the COMMIT is marked as usual.
        try {
            std::rethrow_exception(outcome.inDoubtError);
        } catch (const std::exception& e) {
            for (const ApplyOutcome::Applied& a : outcome.applied)
                pending_.markFailed(a.seq, {TChangeFailure::Kind::InDoubt, e.what()});
        }
        if (outcome.failure) {
            try {
                std::rethrow_exception(outcome.failure);
            } catch (const std::exception& e) {
                markFailed(outcome, e);
            }
        }
        const std::exception_ptr error = outcome.inDoubtError;
        outcome.inDoubtError = nullptr;
        outcome.failure = nullptr;
        inDoubt_ = std::move(outcome);
        notifyDataSetChanged();
        std::rethrow_exception(error);
    }
    if (outcome.rolledBackByEngine) {
        // The engine rolled the whole transaction back on a change's error
        // (a conflict clause ROLLBACK, a trigger's RAISE(ROLLBACK), a full
        // disk): the one report is that error, then the silent abort.
        try {
            std::rethrow_exception(withNothingWritten(outcome.failure));
        } catch (const std::exception& e) {
            // The change whose error it was is marked as the one that failed.
            markFailed(outcome, e);
            notifyDataSetChanged();
            reportError(e);
        }
        throw EAbort();
    }

    // Committed. The buffer and the rows shown learn of it before anything
    // is read, so a read that fails now can neither lose the commit nor
    // swallow the failed change's report.
    std::exception_ptr readError;
    try {
        settleApplied(outcome);
    } catch (...) {
        readError = std::current_exception();
    }
    if (outcome.failure) {
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const std::exception& e) {
            // The failed change is marked in the grids while its error is shown.
            markFailed(outcome, e);
            notifyDataSetChanged();
            reportError(e);
        }
        if (!readError)
            throw EAbort();
    }
    if (readError)
        std::rethrow_exception(readError);
}

bool TQuery::inDoubt(const TPendingChange* change) const
{
    return change && change->failure && change->failure->kind == TChangeFailure::Kind::InDoubt;
}

std::string TQuery::describe(const TPendingChange& c) const
{
    switch (c.kind) {
    case TUpdateKind::ukInsert: {
        std::string first;
        for (const engine::Value& v : c.newValues())
            if (!v.isNull()) {
                first = v.toDisplay();
                break;
            }
        return "the new row \"" + first + "\"";
    }
    case TUpdateKind::ukModify: return "the change of row " + std::to_string(c.key.value_or(0));
    case TUpdateKind::ukDelete: return "the deletion of row " + std::to_string(c.key.value_or(0));
    }
    return {};
}

void TQuery::settleInDoubt(const std::shared_ptr<engine::Connection>& conn)
{
    if (!inDoubt_)
        return;
    // Only the changes still pending count: the user may have taken some back.
    std::vector<const TPendingChange*> held;
    for (const ApplyOutcome::Applied& a : inDoubt_->applied)
        if (const TPendingChange* c = pending_.find(a.seq))
            held.push_back(c);
    if (held.empty()) {
        inDoubt_.reset();
        return;
    }
    std::string why;
    switch (conn->commitOutcome(*inDoubt_->inDoubt, &why)) {
    case engine::CommitOutcome::Written: {
        // The server holds them: they leave the buffer as an applied commit's do.
        ApplyOutcome written = std::move(*inDoubt_);
        inDoubt_.reset();
        std::erase_if(written.applied, [&](const ApplyOutcome::Applied& a) { return !pending_.find(a.seq); });
        settleApplied(written);
        return;
    }
    case engine::CommitOutcome::NotWritten:
        inDoubt_.reset();
        notifyDataSetChanged();
        return;
    case engine::CommitOutcome::InDoubt: break;
    }
    std::string names;
    for (const TPendingChange* c : held)
        names += (names.empty() ? "" : ", ") + describe(*c);
    fail(std::to_string(held.size()) + (held.size() == 1 ? " change is" : " changes are")
         + " in doubt: an earlier apply sent " + (held.size() == 1 ? "it" : "them")
         + ", and the server cannot tell yet whether it wrote " + (held.size() == 1 ? "it" : "them") + " (" + why
         + "). Not applied again: " + names
         + ". Look at the table; take back what it already holds, and apply again");
}

void TQuery::markFailed(const ApplyOutcome& outcome, const std::exception& error)
{
    if (outcome.failedSeq)
        pending_.markFailed(*outcome.failedSeq,
                            {dynamic_cast<const EChangedByOther*>(&error) ? TChangeFailure::Kind::ChangedByOther
                                                                          : TChangeFailure::Kind::Refused,
                             error.what()});
}

void TQuery::settleApplied(const ApplyOutcome& outcome)
{
    if (outcome.applied.empty())
        return;
    noteOwnWrite();
    std::optional<RowPos> current = isEmpty() ? std::nullopt : std::optional<RowPos>(windowRow(activeIndex()).pos);
    if (outcome.applied.size() == pending_.size()) {
        pending_.clear();
    } else {
        for (const ApplyOutcome::Applied& a : outcome.applied)
            pending_.forget(a.seq);
    }
    // The rows shown are now the table's, each under the key it was stored
    // with: a new row's, and a changed row's that the write moved to another
    // key. The current row stays the row that was written; one whose key is
    // not known leaves, and the rows where it stood take its place. The
    // window is read again only when a row on screen needs it: it left, or
    // it is a new row whose values as stored did not come with its write.
    bool read = false;
    for (const ApplyOutcome::Applied& a : outcome.applied) {
        if (a.kind == TUpdateKind::ukDelete) {
            if (a.key)
                cursor_->keyRemoved(*a.key);
            continue;
        }
        if (a.stored) {
            if (a.key && *a.key != a.stored->key)
                cursor_->keyRemoved(*a.key);
            cursor_->keyAdded(a.stored->key);
        }
        read = window().rowStored(a.pos, a.stored) || read;
        if (current && *current == a.pos && a.stored)
            current = RowPos::real(a.stored->key);
    }
    if (!read) {
        notifyRowsSettled();
        return;
    }
    if (current)
        resyncAround(*current);
    notifyDataSetChanged();
}

void TQuery::cancelUpdates()
{
    if (!active())
        return;
    if (state() != TDataSetState::dsBrowse)
        cancel();
    pending_.clear();
    inDoubt_.reset();
    refresh();
}

void TQuery::revertRecord(const Row& row)
{
    if (!active())
        return;
    if (state() != TDataSetState::dsBrowse)
        cancel();
    if (const TPendingChange* c = pending_.findRow(row))
        pending_.forget(c->seq);
    refresh();
}

void TQuery::revertDeletes()
{
    if (!active())
        return;
    if (state() != TDataSetState::dsBrowse)
        cancel();
    pending_.forgetDeletes();
    refresh();
}

void TQuery::revertDelete(int64_t key)
{
    if (!active())
        return;
    if (state() != TDataSetState::dsBrowse)
        cancel();
    if (const TPendingChange* c = pending_.findByKey(key); c && c->kind == TUpdateKind::ukDelete)
        pending_.forget(c->seq);
    refresh();
}

} // namespace db
