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
            // Some errors (a conflict clause ROLLBACK, a trigger's
            // RAISE(ROLLBACK), a full disk) make the engine roll the whole
            // transaction back by itself: no savepoint is left, and nothing
            // of this apply is written.
            if (!conn.inTransaction()) {
                out.applied.clear();
                out.rolledBackByEngine = true;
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
            // A lost connection leaves the commit's outcome to the driver to
            // tell (and a server that could not tell says so); any other
            // failed COMMIT wrote nothing.
            if (e.kind() == engine::ErrorKind::ConnectionLost || e.kind() == engine::ErrorKind::OutcomeUnknown)
                throw;
            conn.rollback();
            std::rethrow_exception(withNothingWritten(std::current_exception()));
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
