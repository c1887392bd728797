#pragma once

#include "Cursor.h"
#include "Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace db {

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum class TUpdateKind { ukModify, ukInsert, ukDelete };
enum class TUpdateAction { uaFail, uaAbort, uaSkip, uaRetry, uaApplied };
enum class TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };

const char* updateKindName(TUpdateKind kind);

// Where a row stands in its data set. A row read from the table stands at
// its key. A row inserted by the user but not yet in the table stands just
// before the row it was inserted in front of: at that row's key, among the
// new rows there, ordered by a whole number and then by a fraction that
// always leaves room for one more between any two (fractional indexing on
// digit strings). Rows keep their order without renumbering however many are
// started in one gap; rows started one after another before or after the
// same row take the next whole number, so their places stay short.
// A row inserted after the last row stands at the anchor End, which comes
// after every key: a row whose key is the largest int64 is an ordinary row.
struct RowPos {
    // At one anchor: the bound before everything there, the new rows, the
    // table's own row, the bound after everything there.
    enum class Kind : uint8_t { BeforeAll, New, Table, AfterAll };

    engine::KeyPos anchor;
    Kind kind = Kind::Table;
    // Order the new rows at one anchor; zero and empty otherwise.
    int64_t whole = 0;
    std::string frac;

    static RowPos real(int64_t key) { return {engine::KeyPos::at(key), Kind::Table, 0, {}}; }
    static RowPos beforeAll(int64_t key) { return {engine::KeyPos::at(key), Kind::BeforeAll, 0, {}}; }
    static RowPos afterAll(int64_t key) { return {engine::KeyPos::at(key), Kind::AfterAll, 0, {}}; }
    // Before every row of a data set, and after every row (new rows at the end included).
    static RowPos start() { return {engine::KeyPos::start(), Kind::BeforeAll, 0, {}}; }
    static RowPos end() { return {engine::KeyPos::end(), Kind::AfterAll, 0, {}}; }
    bool isReal() const { return kind == Kind::Table; }

    friend bool operator==(const RowPos& a, const RowPos& b) = default;
    friend bool operator<(const RowPos& a, const RowPos& b)
    {
        if (a.anchor != b.anchor)
            return a.anchor < b.anchor;
        if (a.kind != b.kind)
            return a.kind < b.kind;
        if (a.whole != b.whole)
            return a.whole < b.whole;
        return a.frac < b.frac;
    }

    // A new row's position strictly between prev and next (either may be
    // absent: the start or the end of the data set), which must be neighbours.
    static RowPos between(const std::optional<RowPos>& prev, const std::optional<RowPos>& next);
};

// One row as a data set holds it in its window.
struct Row {
    RowPos pos;
    std::optional<int64_t> key;        // the row's key in the table; none until it is written
    std::vector<engine::Value> values; // what the data set shows
    std::vector<engine::Value> old;    // as read from the table (nulls for a new row)
    TUpdateStatus status = TUpdateStatus::usUnmodified;

    // The row has been written, and the table stored it as `stored`: the one
    // place where a written row's key, its place (the two always agree) and
    // its values become what the table holds, for new rows and changed rows
    // alike, whether the write kept the key or moved the row to another. The
    // values are the stored ones when the write returned them, else the ones
    // written; nothing of the row is pending any more.
    void becomeStored(const engine::KeyedRow& stored);
};

} // namespace db
