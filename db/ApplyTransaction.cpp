#include "ApplyTransaction.h"

#include "EDBEngineError.h"
#include "EDatabaseError.h"
#include "Savepoint.h"
#include "Transaction.h"

#include <optional>

namespace db {

namespace {
const std::string kSavepoint = "apply_change";

// A row another user holds locked, or a connection lost, ends the whole
// apply: nothing is written and every change stays pending, to be applied
// again once the other has finished or the server is back.
bool endsTheWholeApply(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const engine::EDBEngineError& e) {
        return e.kind() == engine::ErrorKind::Locked || e.kind() == engine::ErrorKind::ConnectionLost;
    } catch (...) {
    }
    return false;
}
} // namespace

std::exception_ptr withNothingWritten(std::exception_ptr error)
{
    const std::string sentence =
        "\nNothing was written: the database rolled the whole apply back, and every change is still pending.";
    try {
        std::rethrow_exception(error);
    } catch (const engine::EDBEngineError& e) {
        return std::make_exception_ptr(engine::EDBEngineError(e.kind(), e.what() + sentence, e.nativeCode()));
    } catch (const EDatabaseError& e) {
        return std::make_exception_ptr(EDatabaseError(e.what() + sentence));
    } catch (...) {
        return error;
    }
}

namespace {

// Commits the transaction of an apply. A failed COMMIT wrote nothing (its
// error says so; the guard then rolls back), unless the connection was lost:
// then the driver has found out what the server did, or holds the COMMIT in
// doubt, which `out` records.
void commitApply(engine::Transaction& transaction, engine::Connection& conn, ApplyOutcome& out)
{
    try {
        transaction.commit();
    } catch (const engine::EDBEngineError& e) {
        if (e.kind() == engine::ErrorKind::OutcomeUnknown) {
            out.inDoubt = conn.lastCommitInDoubt();
            out.inDoubtError = std::current_exception();
            return;
        }
        if (e.kind() == engine::ErrorKind::ConnectionLost)
            throw;
        std::rethrow_exception(withNothingWritten(std::current_exception()));
    }
}

// The common case first: every change in one transaction without a
// savepoint of its own, which costs the engine (and a server a round trip)
// for each change. Returns nothing, having rolled back, when a change fails
// in a way the careful way handles: that way then runs every change again
// and finds which one failed, keeping the ones before it. A change that
// failed here because of something passing (another user's change between
// the two runs) may then land. Rethrows, having written nothing, what ends
// the whole apply either way.
std::optional<ApplyOutcome> applyAllAtOnce(engine::Connection& conn,
                                           const std::vector<const TPendingChange*>& changes,
                                           const ChangeWriter& writer)
{
    ApplyOutcome out;
    out.applied.reserve(changes.size());
    engine::Transaction transaction(conn);
    try {
        if (writer.queue) {
            // Every change is sent before any answer is read, behind the
            // reads that check them: a change that the check refuses has
            // then been written in a transaction that is rolled back.
            conn.beginQueue();
            const size_t checks = writer.queueCheck ? writer.queueCheck(changes) : 0;
            for (const TPendingChange* c : changes)
                writer.queue(*c);
            const std::vector<engine::Connection::QueuedRun> runs = conn.endQueue();
            if (runs.size() < checks + changes.size())
                throw EDatabaseError("Update failed");
            if (checks)
                writer.checkQueued(changes, std::span(runs).first(checks));
            for (size_t i = 0; i < changes.size(); ++i) {
                const TPendingChange* c = changes[i];
                const engine::Connection::QueuedRun& run = runs[checks + i];
                if (run.error)
                    std::rethrow_exception(run.error);
                if (!run.ran)
                    throw EDatabaseError("Update failed");
                out.applied.push_back({c->seq, c->kind, c->pos, c->key, writer.outcome(*c, run)});
            }
        } else {
            for (const TPendingChange* c : changes)
                out.applied.push_back({c->seq, c->kind, c->pos, c->key, writer.apply(*c)});
        }
    } catch (...) {
        if (endsTheWholeApply(std::current_exception()))
            throw;
        return std::nullopt;
    }
    commitApply(transaction, conn, out);
    return out;
}

// One change after another, each behind a savepoint, stopping at the first
// that fails. Whatever throws out of here has written nothing: every change
// stays pending.
ApplyOutcome applyOneByOne(engine::Connection& conn, const std::vector<const TPendingChange*>& changes,
                           const ApplyOne& applyOne)
{
    ApplyOutcome out;
    out.applied.reserve(changes.size());
    engine::Transaction transaction(conn);
    for (const TPendingChange* c : changes) {
        engine::Savepoint savepoint(conn, kSavepoint);
        try {
            std::optional<engine::KeyedRow> stored = applyOne(*c);
            savepoint.release();
            out.applied.push_back({c->seq, c->kind, c->pos, c->key, std::move(stored)});
            continue;
        } catch (...) {
            out.failure = std::current_exception();
            out.failedSeq = c->seq;
        }
        if (endsTheWholeApply(out.failure))
            std::rethrow_exception(out.failure);
        // Some errors (a conflict clause ROLLBACK, a trigger's
        // RAISE(ROLLBACK), a full disk) make the engine roll the whole
        // transaction back by itself: no savepoint is left, and nothing of
        // this apply is written.
        if (!conn.inTransaction()) {
            out.applied.clear();
            out.rolledBackByEngine = true;
            return out;
        }
        // The failed change leaves no trace; the ones before it stay in the transaction.
        savepoint.rollBack();
        break;
    }
    commitApply(transaction, conn, out);
    return out;
}

} // namespace

ApplyOutcome applyInTransaction(engine::Connection& conn, const std::vector<const TPendingChange*>& changes,
                                const ChangeWriter& writer)
{
    if (std::optional<ApplyOutcome> done = applyAllAtOnce(conn, changes, writer))
        return std::move(*done);
    // After a failure each change waits for its answer: whether its
    // savepoint is rolled back depends on it.
    return applyOneByOne(conn, changes, writer.apply);
}

} // namespace db
