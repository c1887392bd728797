#include "ApplyTransaction.h"

#include "EDBEngineError.h"
#include "EDatabaseError.h"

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

void throwNothingWritten(std::exception_ptr cause)
{
    const char* const sentence =
        "\nNothing was written: the database rolled the whole apply back, and every change is still pending.";
    try {
        std::rethrow_exception(cause);
    } catch (const engine::EDBEngineError& e) {
        throw engine::EDBEngineError(e.kind(), e.what() + std::string(sentence), e.nativeCode());
    } catch (const EDatabaseError& e) {
        throw EDatabaseError(e.what() + std::string(sentence));
    }
}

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
            if (endsTheWholeApply(out.failure))
                std::rethrow_exception(out.failure);
            // Some errors (a full disk, an I/O error, a conflict clause
            // ROLLBACK) make the engine roll the whole transaction back by
            // itself: then nothing of this apply is written.
            if (!conn.inTransaction()) {
                out.applied.clear();
                out.abandoned = true;
                return out;
            }
            // The failed change leaves no trace; the ones before it stay in the transaction.
            conn.rollbackToSavepoint(kSavepoint);
            conn.releaseSavepoint(kSavepoint);
            break;
        }
        try {
            conn.commit();
        } catch (const engine::EDBEngineError& e) {
            // A connection lost during COMMIT leaves its outcome unknown here:
            // the driver's error says how it ended, so no sentence is added.
            if (e.kind() == engine::ErrorKind::ConnectionLost)
                throw;
            // A COMMIT refused by a busy or full database leaves nothing written.
            conn.rollback();
            throwNothingWritten(std::current_exception());
        } catch (...) {
            conn.rollback();
            throwNothingWritten(std::current_exception());
        }
    } catch (...) {
        // Nothing was written (COMMIT itself may fail with a busy database):
        // every change stays pending.
        conn.rollback();
        throw;
    }
    return out;
}

} // namespace db
