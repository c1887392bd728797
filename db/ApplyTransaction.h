#pragma once

#include "Connection.h"
#include "Cursor.h"
#include "DbTypes.h"
#include "TPendingBuffer.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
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
        // A new or changed row as the write stored it: its key, and its
        // values when the write returned them (empty otherwise). None for a
        // delete, and where the key the row was stored under is not known.
        std::optional<engine::KeyedRow> stored;
    };
    std::vector<Applied> applied;
    std::optional<uint64_t> failedSeq;
    std::exception_ptr failure;
    // The engine rolled the whole transaction back by itself on `failure`
    // (SQLite does on a NOT NULL ... ON CONFLICT ROLLBACK, a trigger's
    // RAISE(ROLLBACK), a full disk): nothing was written, `applied` is empty.
    bool rolledBackByEngine = false;
    // The COMMIT's answer was lost and the server could not yet tell whether
    // it wrote `applied`: the connection's number for that COMMIT
    // (engine::Connection::commitOutcome), and the error that says so.
    std::optional<uint64_t> inDoubt;
    std::exception_ptr inDoubtError;
};

// `error` with a sentence added to its text saying that the apply wrote
// nothing and every change is still pending; the same type, kind and code.
std::exception_ptr withNothingWritten(std::exception_ptr error);

// What the per-change step returns: the row as its write stored it (see
// ApplyOutcome::Applied::stored).
using ApplyOne = std::function<std::optional<engine::KeyedRow>(const TPendingChange&)>;

// How an apply writes its changes: `apply` runs one at once. Where `queue` is
// given, the changes are sent one after another without waiting for each
// answer (engine::Connection::queue; on a server, one pipeline): `queue`
// binds a change's statement and queues its run, and `outcome` turns the
// run's answer into what `apply` returns, or throws as `apply` would.
struct ChangeWriter {
    ApplyOne apply;
    // Where given, queues before the changes the reads that tell whether one
    // of them may be written as queued, and returns how many runs it
    // queued; `checkQueued`, given those runs once the answers are in, throws
    // when one may not (its row was changed by another user since it was
    // read), and the careful way then finds it.
    std::function<size_t(const std::vector<const TPendingChange*>&)> queueCheck;
    std::function<void(const std::vector<const TPendingChange*>&, std::span<const engine::Connection::QueuedRun>)>
        checkQueued;
    std::function<void(const TPendingChange&)> queue;
    std::function<std::optional<engine::KeyedRow>(const TPendingChange&, const engine::Connection::QueuedRun&)>
        outcome;
};

// The transaction step of an apply: runs `changes` in their order in one
// transaction begun immediate, all queued where the writer can (each
// change's answer, its row count above all, is checked when the answers are
// in, before the COMMIT, which must know them), and commits them. When one fails, the transaction is
// rolled back and the changes run again, each behind a savepoint, so that
// the failed change leaves no trace and the ones before it stay: that run
// stops at the first failure and commits what came before it. `applyOne`
// may therefore run a change twice, the first time in a transaction that is
// rolled back.
//
// Throws, having written nothing, when the transaction cannot begin or
// commit (a failed COMMIT's error says so), and on a lock or a lost
// connection. A COMMIT whose outcome the server cannot tell yet returns with
// inDoubt set: `applied` is then what it would have written. When the
// engine has rolled the whole transaction back by itself on a change's error,
// returns with rolledBackByEngine set: the changes before it are then not
// written either.
ApplyOutcome applyInTransaction(engine::Connection& conn, const std::vector<const TPendingChange*>& changes,
                                const ChangeWriter& writer);

} // namespace db
