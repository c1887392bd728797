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
    // The engine rolled the whole transaction back by itself on `failure`:
    // nothing of the apply is written, `applied` is empty.
    bool abandoned = false;
};

// The transaction step of an apply: runs `changes` in their order in one
// transaction begun immediate, each through `applyOne` (which returns the key
// of a row it added) behind a savepoint, so that a change that fails leaves
// no trace and the ones before it stay; stops at the first failure and
// commits what came before it.
//
// Throws, having written nothing, when the transaction cannot begin (the
// engine's error) or commit (throwNothingWritten; a connection lost during
// COMMIT gives the driver's error alone, since the outcome is the driver's to
// tell), and when a change meets a lock held by another user or a lost
// connection. When the engine has rolled the whole transaction back by itself
// on a change's error, returns with `abandoned` set: the changes before it
// are then not written either.
// Raises the error of an apply that wrote nothing: the engine's own text,
// then one sentence saying that nothing was written and every change is
// still pending, with the kind and code of the engine's error.
[[noreturn]] void throwNothingWritten(std::exception_ptr cause);

ApplyOutcome applyInTransaction(engine::Connection& conn, const std::vector<const TPendingChange*>& changes,
                                const std::function<int64_t(const TPendingChange&)>& applyOne);

} // namespace db
