#pragma once

#include "DbTypes.h"
#include "TRowSource.h"

#include <cstdint>
#include <vector>

namespace db {

// The rows a data set holds around its current row, and what it knows of
// the rows beyond them.
//
// Invariants, kept by every operation:
//  - rows() are consecutive rows of the data set, in ascending position, at
//    most capacity() of them;
//  - current() is -1 exactly when the window is empty, else an index into rows();
//  - atStart() is true only when no row of the data set comes before the
//    first row held, atEnd() only when none comes after the last one; an empty
//    window that was read is an empty data set and knows both;
//  - bof() and eof() tell whether the last move stopped at the first or last
//    row (it was asked to go further); either one implies atStart() or atEnd().
//
//  - each row's key and place agree: a row of the table (or a changed row
//    the table lost) stands at its own key, a new row has no key;
//  - each row holds as many old values as values.
// In debug and sanitizer builds every operation checks them when it ends
// (also when it throws) and stops the program at the first that is broken,
// naming it.
//
// An operation that reads builds the new window from what it read and swaps
// it in only after its last read: when a read throws, the window is exactly
// as it was (the strong guarantee). Operations that do not read never throw
// except for std::bad_alloc.
class RowWindow {
public:
    bool empty() const { return rows_.empty(); }
    int size() const { return int(rows_.size()); }
    int current() const { return current_; }
    int capacity() const { return capacity_; }
    const std::vector<Row>& rows() const { return rows_; }
    const Row& row(int i) const { return rows_.at(size_t(i)); }
    const Row& currentRow() const { return rows_.at(size_t(current_)); }
    bool atStart() const { return atStart_; }
    bool atEnd() const { return atEnd_; }
    bool bof() const { return bof_; }
    bool eof() const { return eof_; }
    // The current row is known to be the first (last) row of the data set.
    bool atFirstRow() const { return rows_.empty() || (current_ == 0 && atStart_); }
    bool atLastRow() const { return rows_.empty() || (current_ == size() - 1 && atEnd_); }

    // Forgets every row (a closed data set).
    void clear();

    // ---- operations that read ----
    // The first rows, the first one current.
    void loadFirst(const TRowSource& source, int capacity);
    // The last rows, the last one current.
    void loadLast(const TRowSource& source, int capacity);
    // Reads the window again around `pos`: the row at it (from it on, when
    // inclusive; else the first row after it), or when there is none the last
    // row before it, becomes current, as near to index `index` as the rows
    // around it allow.
    void loadAround(const TRowSource& source, const RowPos& pos, int index, int capacity, bool inclusive = true);
    // Moves the current row by n rows (backwards when negative), as far as
    // there are rows, and returns how far it moved. Reads only the rows it
    // passes, in pages, keeping at most the capacity: memory stays bounded
    // and time grows with the rows passed, whatever n is.
    int64_t slide(const TRowSource& source, int64_t n);
    // Holds at most `capacity` rows: drops rows away from the current one, or
    // reads more around them.
    void setCapacity(const TRowSource& source, int capacity);
    // The capacity that loads of a window without rows (a closed data set's)
    // will be given.
    void setCapacity(int capacity);
    // Takes the current row out (it was deleted, or a new row was dropped) and
    // reads the rows that fill its place; the row after it becomes current, or
    // the one before it at the end.
    void dropCurrent(const TRowSource& source);
    // Puts `row` (a new row) after the last row of the data set, at the place
    // that follows it, and makes it current, reading the last rows first when
    // the window is elsewhere.
    void appendNew(const TRowSource& source, Row row);

    // ---- operations that do not read ----
    // Makes row i current; i must be in the window.
    void setCurrent(int i);
    // Replaces the current row (it was changed); it must keep its place
    // among its neighbours in the window.
    void replaceCurrent(Row row);
    // Replaces the current row with the same row stored at another place (its
    // key changed, or a new row got its key): when it no longer fits between
    // its neighbours, it becomes the only row held, with neither end known,
    // until the window is read again around it.
    void replaceCurrentMoved(Row row);
    // Sets a value of the current row (it is being edited).
    void setCurrentValue(size_t field, const engine::Value& v) { rows_.at(size_t(current_)).values.at(field) = v; }
    // Puts `row` (a new row) in front of the current row and makes it
    // current; on a full window the last row leaves it.
    void insertBeforeCurrent(Row row);
    // Takes the current row out without reading: the fallback when the read of
    // dropCurrent fails after the row has left the table. The window may then
    // hold fewer rows than it could; what it knows of the ends stays true.
    void forgetCurrent();
    // The row that stood at `pos` has been written, and the table stored it
    // as `stored` (Row::becomeStored). When its new place does not keep it
    // among its neighbours, or its key is not known (nullopt), it leaves the
    // window until the window is read again, and what lies beyond the rows
    // held is no longer known. Returns whether the window is to be read again
    // for it: it left, or its values as stored did not come with `stored`
    // (a new row's key and the table's defaults, a column the statement did
    // not write, show only then).
    bool rowStored(const RowPos& pos, const std::optional<engine::KeyedRow>& stored);

private:
    // Checks the invariants when an operation's scope ends (see above).
    class Checked;
    // Stops the program, naming the first broken invariant.
    void checkInvariants() const;

    // Takes a window built in locals: the one place an operation's new rows,
    // current row and known ends replace the old ones, after its last read.
    void adopt(std::vector<Row>&& rows, int current, bool atStart, bool atEnd) noexcept;
    // Reads rows after the last row held and before the first until the
    // window is full or both ends are known.
    static void fill(const TRowSource& source, std::vector<Row>& rows, int& current, bool& atStart, bool& atEnd,
                     int capacity);

    std::vector<Row> rows_;
    int current_ = -1;
    int capacity_ = 1;
    bool atStart_ = true;
    bool atEnd_ = true;
    bool bof_ = true;
    bool eof_ = true;
};

} // namespace db
