#pragma once

#include "Connection.h"
#include "DbTypes.h"
#include "TPendingBuffer.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <vector>

namespace db {

// What the transaction step of an apply wrote. Every change in `applied` is
// committed; `failure` is the error of the change that stopped the apply
// (none when every change was applied); nothing after it was run.
struct ApplyOutcome {
    struct Applied {
        uint64_t seq;                 // the change's place in the buffer
        TUpdateKind kind;
        RowPos pos;                   // where its row stood
        std::optional<int64_t> key;   // the row's key in the table before the apply; none for a new row
        int64_t newKey;               // the key a new row got
    };
    std::vector<Applied> applied;
    std::optional<uint64_t> failedSeq;
    std::exception_ptr failure;
    // The engine rolled the whole transaction back by itself on `failure`
    // (SQLite does on a NOT NULL ... ON CONFLICT ROLLBACK, a trigger's
    // RAISE(ROLLBACK), a full disk): nothing was written, `applied` is empty.
    bool rolledBackByEngine = false;
};

// `error` with a sentence added to its text saying that the apply wrote
// nothing and every change is still pending; the same type, kind and code.
std::exception_ptr withNothingWritten(std::exception_ptr error);

// How an apply writes a change. `apply` runs it at once and returns the key
// of a row it added, throwing "Update failed" unless it changed exactly one
// row. Where `queue` is given, the changes can also be sent one after
// another without waiting for each answer (engine::Connection::queue):
// `prepare` readies a change's statement before the queue begins, `queue`
// binds and queues its run.
struct ChangeWriter {
    std::function<int64_t(const TPendingChange&)> apply;
    std::function<void(const TPendingChange&)> prepare;
    std::function<void(const TPendingChange&)> queue;
};

// The transaction step of an apply: runs `changes` in their order in one
// transaction begun immediate, all of them queued where the writer can
// (a server gets them in one pipeline; each change's row count is checked
// when the answers are in, before the COMMIT, which must know them), and
// commits them. When one fails, the transaction is
// rolled back and the changes run again, each behind a savepoint, so that
// the failed change leaves no trace and the ones before it stay: that run
// stops at the first failure and commits what came before it. `applyOne`
// may therefore run a change twice, the first time in a transaction that is
// rolled back.
//
// Throws, having written nothing, when the transaction cannot begin or
// commit (a failed COMMIT's error says so, unless the connection was lost
// and its outcome is unknown), and on a lock or a lost connection. When the
// engine has rolled the whole transaction back by itself on a change's error,
// returns with rolledBackByEngine set: the changes before it are then not
// written either.
ApplyOutcome applyInTransaction(engine::Connection& conn, const std::vector<const TPendingChange*>& changes,
                                const ChangeWriter& writer);

} // namespace db
