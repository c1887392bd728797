#include "ApplyTransaction.h"

#include "EDBEngineError.h"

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

ApplyOutcome applyInTransaction(engine::Connection& conn, const std::vector<const TPendingChange*>& changes,
                                const std::function<int64_t(const TPendingChange&)>& applyOne)
{
    ApplyOutcome out;
    out.applied.reserve(changes.size());
    conn.beginImmediate();
    try {
        for (const TPendingChange* c : changes) {
            conn.savepoint(kSavepoint);
            try {
                const int64_t newKey = applyOne(*c);
                conn.releaseSavepoint(kSavepoint);
                out.applied.push_back({c->seq, c->kind, c->pos, c->key, newKey});
            } catch (...) {
                out.failure = std::current_exception();
                out.failedSeq = c->seq;
            }
            if (!out.failure)
                continue;
            // Some errors (a full disk, an I/O error, a lost lock) make the
            // engine roll the whole transaction back by itself: then nothing
            // of this apply is written, and the change's error is the apply's.
            if (!conn.inTransaction() || endsTheWholeApply(out.failure))
                std::rethrow_exception(out.failure);
            // The failed change leaves no trace; the ones before it stay in the transaction.
            conn.rollbackToSavepoint(kSavepoint);
            conn.releaseSavepoint(kSavepoint);
            break;
        }
        conn.commit();
    } catch (...) {
        // Nothing was written (COMMIT itself may fail with a busy database):
        // every change stays pending.
        conn.rollback();
        throw;
    }
    return out;
}

} // namespace db
