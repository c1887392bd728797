#pragma once

#include "Cursor.h"
#include "DbTypes.h"
#include "TPendingBuffer.h"

#include <memory>
#include <vector>

namespace db {

// The rows of a data set as the user sees them: the cursor's rows with the
// pending changes laid over them (changed rows with their new values, new rows
// where they were inserted, deleted rows gone). Reads are by position and read
// only what they return, plus the rows skipped because they are deleted.
class TRowSource {
public:
    TRowSource(engine::Cursor& cursor, const TPendingBuffer* pending) : cursor_(cursor), pending_(pending) {}

    // Up to n rows after `pos` (from it when inclusive), ascending. A step
    // (engine::Read::Step) may be answered from rows the cursor read ahead.
    std::vector<Row> after(const RowPos& pos, int n, bool inclusive = false,
                           engine::Read read = engine::Read::Now) const;
    // Up to n rows before `pos`, nearest first.
    std::vector<Row> before(const RowPos& pos, int n, engine::Read read = engine::Read::Now) const;

    std::vector<Row> first(int n) const { return after(RowPos::start(), n); }
    // The last n rows, nearest to the end first.
    std::vector<Row> last(int n) const { return before(RowPos::end(), n); }

    // The row of the table with this key as the user sees it (nullopt when the
    // table has no such row any more and no change of it is pending, or the
    // row is deleted pending).
    std::optional<Row> fetch(int64_t key) const;

    // A read row with its pending change laid over it; false when it is deleted.
    bool overlay(Row& row) const;

private:
    template<class InsertIt, class Ahead>
    std::vector<Row> walk(bool forwards, engine::KeyPos from, bool inclusive, int n, engine::Read read, InsertIt ins,
                          InsertIt insEnd, InsertIt mod, InsertIt modEnd, Ahead ahead) const;

    engine::Cursor& cursor_;
    const TPendingBuffer* pending_;
};

} // namespace db
