#pragma once

#include "Value.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace db {

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum class TUpdateKind { ukModify, ukInsert, ukDelete };
enum class TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum class TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };

const char* updateKindName(TUpdateKind kind);

// Where a row stands in its data set. A row read from the table stands at
// (key, 0). A row inserted by the user but not yet in the table stands just
// before the row it was inserted in front of: (that row's key, a negative
// rank), so rows keep their order without renumbering anything. A row
// inserted after the last row stands at (End, negative rank).
struct RowPos {
    static constexpr int64_t End = std::numeric_limits<int64_t>::max();
    static constexpr int64_t Start = std::numeric_limits<int64_t>::min();

    int64_t anchor = 0;
    double rank = 0;

    static RowPos real(int64_t key) { return {key, 0}; }
    bool isReal() const { return rank == 0; }

    friend bool operator==(const RowPos& a, const RowPos& b) = default;
    friend bool operator<(const RowPos& a, const RowPos& b)
    {
        return a.anchor != b.anchor ? a.anchor < b.anchor : a.rank < b.rank;
    }

    // A new position strictly between prev and next (either may be absent:
    // the start or the end of the data set).
    static RowPos between(const std::optional<RowPos>& prev, const std::optional<RowPos>& next);
};

// One row as a data set holds it in its window.
struct Row {
    RowPos pos;
    std::optional<int64_t> key;        // the row's key in the table; none until it is written
    std::vector<engine::Value> values; // what the data set shows
    std::vector<engine::Value> old;    // as read from the table (nulls for a new row)
    TUpdateStatus status = TUpdateStatus::usUnmodified;
};

} // namespace db
