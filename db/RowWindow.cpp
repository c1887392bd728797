/*
 * Keeps a bounded run of consecutive rows around a current row, and reads more from a TRowSource
 * when a move or a removal leaves the run short. The source gives rows nearest first, so rows read
 * backwards are reversed before they are stored in ascending order. Loads ask for one row more
 * than they keep, and whether that extra row comes back tells whether an end of the data set was
 * reached. Operations that read work on local vectors and flags and replace the members after the
 * last read, so a read that throws changes nothing. The flags for known ends and for a move that
 * stopped short are separate: the first follow from reads and trimming, the second from where the
 * last operation left the current row.
 */
#include "RowWindow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace db {

namespace {

// The rows a long step reads at once.
constexpr int64_t kStepPage = 256;

// Up to n rows next to `from` in the walk's direction, nearest first: a
// step, which the rows the cursor read ahead may answer.
std::vector<Row> read(const TRowSource& source, bool forwards, const RowPos& from, int64_t n)
{
    // The count is limited to 1048576 before the cast, so a large int64 cannot overflow the int
    // that the source takes.
    const int count = int(std::min<int64_t>(n, 1 << 20));
    return forwards ? source.after(from, count, false, engine::Read::Step)
                    : source.before(from, count, engine::Read::Step);
}

} // namespace

// A scope guard declared first in an operation, so it is destroyed after the operation's other
// locals and sees the members as they are left, on an early return or an exception too. Without
// PERSONS_CHECK_INVARIANTS it has no destructor of its own and costs nothing.
class RowWindow::Checked {
public:
    explicit Checked(const RowWindow& w) : w_(w) {}
    Checked(const Checked&) = delete;
    Checked& operator=(const Checked&) = delete;
#ifdef PERSONS_CHECK_INVARIANTS
    ~Checked() { w_.checkInvariants(); }
#endif

private:
    [[maybe_unused]] const RowWindow& w_;
};

void RowWindow::checkInvariants() const
{
    const auto broken = [](const char* what, long at) {
        std::fprintf(stderr, "RowWindow: invariant broken: %s (at %ld)\n", what, at);
        std::abort();
    };
    // One row is allowed even at a capacity below 1, because insertBeforeCurrent puts a row into
    // an empty window without looking at the capacity.
    if (rows_.size() > size_t(std::max(capacity_, 1)))
        broken("more rows than the capacity", long(rows_.size()));
    if (rows_.empty() ? current_ != -1 : (current_ < 0 || current_ >= size()))
        broken("the current row is not a row of the window", current_);
    if (bof_ && !atStart_ && !rows_.empty())
        broken("stopped at the first row without knowing the start", current_);
    if (eof_ && !atEnd_ && !rows_.empty())
        broken("stopped at the last row without knowing the end", current_);
    for (size_t i = 0; i < rows_.size(); ++i) {
        const Row& r = rows_[i];
        // Asking for strictly less also catches two rows at the same position, not only rows that
        // are swapped.
        if (i > 0 && !(rows_[i - 1].pos < r.pos))
            broken("rows out of order", long(i));
        // A key must be there exactly when the place is the table's own row, and then the anchor
        // must be that key: key 7 with an anchor at 8 fails, and so does a new row that has a key.
        if (r.key.has_value() != r.pos.isReal() || (r.key && r.pos.anchor != engine::KeyPos::at(*r.key)))
            broken("a row's key and place disagree", long(i));
        if (r.values.size() != r.old.size())
            broken("a row's old values do not match its values", long(i));
    }
}

void RowWindow::clear()
{
    const Checked check(*this);
    rows_.clear();
    current_ = -1;
    atStart_ = atEnd_ = true;
    bof_ = eof_ = true;
}

// Leaves capacity_, bof_ and eof_ alone. Callers that load or move set them afterwards, while
// setCapacity keeps bof_ and eof_ because it moves nothing.
void RowWindow::adopt(std::vector<Row>&& rows, int current, bool atStart, bool atEnd) noexcept
{
    rows_ = std::move(rows);
    current_ = current;
    atStart_ = atStart;
    atEnd_ = atEnd;
}

// Works only on the caller's locals. With no rows there is no position to read from, so it returns
// without learning anything about the ends.
void RowWindow::fill(const TRowSource& source, std::vector<Row>& rows, int& current, bool& atStart, bool& atEnd,
                     int capacity)
{
    if (rows.empty())
        return;
    // One row more than is missing tells whether the rows read reach the end.
    if (int(rows.size()) < capacity && !atEnd) {
        // With capacity 10 and 7 rows held, want is 3 and 4 rows are asked for. If 4 come back,
        // the fourth only proves that more follow and is dropped; if 3 or fewer come back, the end
        // is known.
        const int want = capacity - int(rows.size());
        auto more = source.after(rows.back().pos, want + 1);
        atEnd = int(more.size()) <= want;
        if (!atEnd)
            more.pop_back();
        rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    // Rows before the first are read only for the room that the rows after the last did not fill.
    if (int(rows.size()) < capacity && !atStart) {
        const int want = capacity - int(rows.size());
        auto more = source.before(rows.front().pos, want + 1);
        atStart = int(more.size()) <= want;
        if (!atStart)
            more.pop_back();
        // The rows go in at the front, so the current row's index grows by as many as were added;
        // otherwise current would name another row.
        current += int(more.size());
        rows.insert(rows.begin(), std::make_move_iterator(more.rbegin()), std::make_move_iterator(more.rend()));
    }
}

void RowWindow::setCapacity(int capacity) { capacity_ = capacity; }

void RowWindow::loadFirst(const TRowSource& source, int capacity)
{
    const Checked check(*this);
    auto rows = source.first(capacity + 1);
    const bool atEnd = int(rows.size()) <= capacity;
    if (!atEnd)
        rows.pop_back();
    const int current = rows.empty() ? -1 : 0;
    adopt(std::move(rows), current, true, atEnd);
    capacity_ = capacity;
    bof_ = true;
    // Arriving at the first row counts as being stopped there, so bof_ is set; eof_ joins it only
    // when there are no rows at all.
    eof_ = rows_.empty();
}

void RowWindow::loadLast(const TRowSource& source, int capacity)
{
    const Checked check(*this);
    auto rows = source.last(capacity + 1);
    const bool atStart = int(rows.size()) <= capacity;
    // The rows still run from the last one backwards here, so the extra row, the farthest from the
    // end, is at the back. It has to go before the reversal.
    if (!atStart)
        rows.pop_back();
    std::reverse(rows.begin(), rows.end());
    const int current = int(rows.size()) - 1;
    adopt(std::move(rows), current, atStart, true);
    capacity_ = capacity;
    eof_ = true;
    bof_ = rows_.empty();
}

// Splits the capacity at the index: with capacity 10 and index 3 it asks for 8 rows from pos on
// and keeps 7, then asks for 4 before them and keeps 3, so the row found becomes current at index
// 3. When one side is short, fill makes up the difference from the other and the index shifts.
void RowWindow::loadAround(const TRowSource& source, const RowPos& pos, int index, int capacity, bool inclusive)
{
    const Checked check(*this);
    const int idx = std::clamp(index, 0, std::max(0, capacity - 1));
    auto down = source.after(pos, capacity - idx + 1, inclusive);
    bool atEnd = int(down.size()) <= capacity - idx;
    if (!atEnd)
        down.pop_back();
    if (down.empty()) {
        // Nothing at or after pos: the last row before it, which is the last of all.
        down = source.before(pos, 1);
        atEnd = true;
    }
    if (down.empty()) {
        // Neither: an empty data set.
        rows_.clear();
        capacity_ = capacity;
        current_ = -1;
        atStart_ = atEnd_ = bof_ = eof_ = true;
        return;
    }
    // Read from the row found and not from pos, since the fallback above may have chosen a row
    // that stands before pos.
    auto up = source.before(down.front().pos, idx + 1);
    bool atStart = int(up.size()) <= idx;
    if (!atStart)
        up.pop_back();
    std::vector<Row> rows;
    rows.reserve(size_t(capacity));
    rows.insert(rows.end(), std::make_move_iterator(up.rbegin()), std::make_move_iterator(up.rend()));
    int current = int(rows.size());
    rows.insert(rows.end(), std::make_move_iterator(down.begin()), std::make_move_iterator(down.end()));
    fill(source, rows, current, atStart, atEnd, capacity);
    adopt(std::move(rows), current, atStart, atEnd);
    capacity_ = capacity;
    // The current row may well be the first or the last, but no move was stopped there.
    bof_ = eof_ = false;
}

int64_t RowWindow::slide(const TRowSource& source, int64_t n)
{
    const Checked check(*this);
    if (rows_.empty()) {
        bof_ = eof_ = true;
        return 0;
    }
    if (n == 0)
        return 0;
    const bool forwards = n > 0;
    // Steps asked, as a magnitude: -INT64_MIN does not fit an int64.
    const uint64_t want = forwards ? uint64_t(n) : uint64_t(0) - uint64_t(n);
    // The steps possible without reading: with 10 rows and index 6 there are 3 forwards and 6
    // backwards.
    const uint64_t inWindow = uint64_t(forwards ? size() - 1 - current_ : current_);
    uint64_t moved = 0;
    if (want <= inWindow) {
        current_ += forwards ? int(want) : -int(want);
        moved = want;
    } else if (forwards ? atEnd_ : atStart_) {
        // The end on this side is known, so the move stops at the edge without reading. Here moved
        // is less than want, which sets eof_ or bof_ below.
        current_ = forwards ? size() - 1 : 0;
        moved = inWindow;
    } else {
        // Walk in pages from the window's edge, keeping only the rows passed
        // that may end in the new window. The page before the last asks one
        // row more than the steps left, which tells whether the landing row
        // is the last. The window takes the rows (with those of its own that
        // stay) only after the last read.
        std::vector<Row> passed;
        passed.reserve(size_t(std::min<uint64_t>(want - inWindow, uint64_t(capacity_) + kStepPage * 2)));
        RowPos from = forwards ? rows_.back().pos : rows_.front().pos;
        bool trimmed = false;
        bool reachedEnd = false;
        uint64_t remaining = want - inWindow;
        while (remaining > 0) {
            // With 300 steps left the first page asks for 257 and all 257 count as steps. The next
            // asks for 44 for the 43 left: 44 rows mean that more follow the landing row, 43 mean
            // that it is the last.
            const int64_t ask = int64_t(std::min<uint64_t>(remaining, kStepPage)) + 1;
            auto page = read(source, forwards, from, ask);
            const size_t steps = size_t(std::min<uint64_t>(page.size(), remaining));
            // The position is copied before the page's rows are moved from, as the next page is
            // read from it.
            if (steps > 0)
                from = page[steps - 1].pos;
            passed.insert(passed.end(), std::make_move_iterator(page.begin()),
                          std::make_move_iterator(page.begin() + std::ptrdiff_t(steps)));
            remaining -= steps;
            if (int64_t(page.size()) < ask && page.size() == steps) {
                // The rows ended before the page did.
                reachedEnd = true;
                break;
            }
            // Only the last capacity_ rows passed can end up in the window, so older ones are
            // dropped once more than a page has piled up beyond that. This keeps memory bounded on
            // a long walk.
            if (passed.size() > size_t(capacity_) + size_t(kStepPage)) {
                passed.erase(passed.begin(), passed.end() - capacity_);
                trimmed = true;
            }
        }
        moved = want - remaining;
        // The new window in walk order: the last of its own rows, then the rows passed.
        const size_t fromPassed = std::min(passed.size(), size_t(capacity_));
        // Rows of the old window stay only when the rows passed leave room: capacity 10 with 4
        // passed keeps up to 6. If the rows passed fill the window none stay, so no gap can arise
        // between the two parts.
        const size_t own = std::min(rows_.size(), size_t(capacity_) - fromPassed);
        trimmed = trimmed || fromPassed < passed.size() || own < rows_.size();
        std::vector<Row> rows;
        // The space is reserved before a row is moved out of rows_, so the inserts need no
        // allocation that could fail with the window half emptied.
        rows.reserve(own + fromPassed);
        const auto lastPassed = passed.end() - std::ptrdiff_t(fromPassed);
        if (forwards) {
            rows.insert(rows.end(), std::make_move_iterator(rows_.end() - std::ptrdiff_t(own)),
                        std::make_move_iterator(rows_.end()));
            rows.insert(rows.end(), std::make_move_iterator(lastPassed), std::make_move_iterator(passed.end()));
        } else {
            // Walking backwards, passed holds the nearest row first. It is read in reverse to give
            // ascending order and goes in front of the window's own first rows.
            rows.insert(rows.end(), std::make_move_iterator(passed.rbegin()),
                        std::make_move_iterator(std::make_reverse_iterator(lastPassed)));
            rows.insert(rows.end(), std::make_move_iterator(rows_.begin()),
                        std::make_move_iterator(rows_.begin() + std::ptrdiff_t(own)));
        }
        rows_ = std::move(rows);
        current_ = forwards ? size() - 1 : 0;
        if (forwards) {
            // The side walked towards is known only if the walk ran out of rows; the side left
            // behind stays known only if no row was dropped there.
            atEnd_ = reachedEnd;
            atStart_ = atStart_ && !trimmed;
        } else {
            atStart_ = reachedEnd;
            atEnd_ = atEnd_ && !trimmed;
        }
    }
    // Landing exactly on the last row is not a stop: only a step beyond it sets eof_. The opposite
    // flag is cleared only when the current row really moved, so in a data set of one row both can
    // be set.
    const bool stopped = moved < want;
    if (forwards) {
        eof_ = stopped;
        if (moved > 0)
            bof_ = false;
    } else {
        bof_ = stopped;
        if (moved > 0)
            eof_ = false;
    }
    return forwards ? int64_t(moved) : -int64_t(moved);
}

void RowWindow::setCapacity(const TRowSource& source, int capacity)
{
    const Checked check(*this);
    // A copy, because fill may throw and the window must then still hold its old rows.
    std::vector<Row> rows = rows_;
    int current = current_;
    bool atStart = atStart_, atEnd = atEnd_;
    // Rows after the current one leave first, so the current row stays where the control shows it.
    while (int(rows.size()) > capacity && current < int(rows.size()) - 1) {
        rows.pop_back();
        atEnd = false;
    }
    // Reached only when the current row is already the last one left. With 10 rows, index 6 and
    // capacity 4, the loop leaves 7 rows, then 3 go from the front and the index becomes 3.
    if (int(rows.size()) > capacity) {
        const int drop = int(rows.size()) - capacity;
        rows.erase(rows.begin(), rows.begin() + drop);
        current -= drop;
        atStart = false;
    }
    fill(source, rows, current, atStart, atEnd, capacity);
    adopt(std::move(rows), current, atStart, atEnd);
    capacity_ = capacity;
}

// The source must no longer return the row when this is called, or the reads that fill the gap
// would bring it back.
void RowWindow::dropCurrent(const TRowSource& source)
{
    const Checked check(*this);
    if (rows_.empty())
        return;
    const RowPos gone = rows_[size_t(current_)].pos;
    if (rows_.size() == 1) {
        // The window held only this row: read again around where it stood.
        RowWindow next = *this;
        next.loadAround(source, gone, 0, capacity_, false);
        *this = std::move(next);
        // loadAround has already set bof_ and eof_, both true if nothing is left, so the lines at
        // the end must not run.
        return;
    }
    std::vector<Row> rows;
    rows.reserve(rows_.size());
    for (int i = 0; i < size(); ++i)
        if (i != current_)
            rows.push_back(rows_[size_t(i)]);
    // The same index now names the row after the dropped one. If the last row was dropped it names
    // the one before, until the fill finds a following row: after dropping 7 from 5, 6, 7 it is 6,
    // and becomes 8 if 8 is read.
    int current = std::min(current_, int(rows.size()) - 1);
    bool atStart = atStart_, atEnd = atEnd_;
    const bool wasLast = current_ == size() - 1;
    fill(source, rows, current, atStart, atEnd, capacity_);
    // The row after the dropped one, when the fill found one.
    if (wasLast && current + 1 < int(rows.size()))
        ++current;
    adopt(std::move(rows), current, atStart, atEnd);
    bof_ = eof_ = false;
}

// atStart_ and atEnd_ keep their values, since taking a row out puts no new row beyond the ones
// held.
void RowWindow::forgetCurrent()
{
    const Checked check(*this);
    if (rows_.empty())
        return;
    rows_.erase(rows_.begin() + current_);
    current_ = rows_.empty() ? -1 : std::min(current_, size() - 1);
    bof_ = eof_ = false;
}

void RowWindow::appendNew(const TRowSource& source, Row row)
{
    const Checked check(*this);
    std::vector<Row> rows;
    bool atStart = atStart_;
    // The rows held are used only when the current row is known to be the last of the data set.
    // The new place is worked out from rows.back(), which must therefore be that last row.
    if (!atEnd_ || current_ != size() - 1) {
        auto last = source.last(capacity_);
        // One row more is not needed here: if capacity_ rows come back, adding the new row pushes
        // the first one out, and the start is unknown anyway.
        atStart = int(last.size()) < capacity_;
        rows.assign(std::make_move_iterator(last.rbegin()), std::make_move_iterator(last.rend()));
    } else {
        rows = rows_;
    }
    row.pos = RowPos::between(rows.empty() ? std::nullopt : std::optional<RowPos>(rows.back().pos), std::nullopt);
    rows.push_back(std::move(row));
    if (int(rows.size()) > capacity_) {
        rows.erase(rows.begin(), rows.end() - capacity_);
        atStart = false;
    }
    const int current = int(rows.size()) - 1;
    adopt(std::move(rows), current, atStart, true);
    bof_ = eof_ = false;
}

void RowWindow::setCurrent(int i)
{
    const Checked check(*this);
    current_ = std::clamp(i, 0, size() - 1);
    bof_ = eof_ = false;
}

void RowWindow::replaceCurrent(Row row)
{
    const Checked check(*this);
    // The order is not tested here; a row that no longer fits between its neighbours is noticed
    // only by the checks at the end, in builds that have them.
    rows_.at(size_t(current_)) = std::move(row);
}

void RowWindow::replaceCurrentMoved(Row row)
{
    const Checked check(*this);
    const size_t at = size_t(current_);
    // Between neighbours at keys 10 and 20, a row moved from 15 to 17 keeps its slot, while one
    // moved to 25 does not.
    const bool fits = (at == 0 || rows_[at - 1].pos < row.pos) && (at + 1 == rows_.size() || row.pos < rows_[at + 1].pos);
    if (fits) {
        rows_[at] = std::move(row);
        return;
    }
    // The vector is built first, so a failed allocation leaves the old rows in place. The old
    // neighbours go because they are no longer consecutive with the moved row.
    std::vector<Row> alone;
    alone.push_back(std::move(row));
    rows_ = std::move(alone);
    current_ = 0;
    atStart_ = atEnd_ = false;
    bof_ = eof_ = false;
}

void RowWindow::insertBeforeCurrent(Row row)
{
    const Checked check(*this);
    if (rows_.empty()) {
        rows_.push_back(std::move(row));
        current_ = 0;
    } else {
        // current_ does not change: the index now names the new row, and the former current row
        // follows it. At capacity 1 that former row is the one that leaves.
        rows_.insert(rows_.begin() + current_, std::move(row));
        if (size() > capacity_) {
            rows_.pop_back();
            atEnd_ = false;
        }
    }
    bof_ = eof_ = false;
}

bool RowWindow::rowStored(const RowPos& pos, const std::optional<engine::KeyedRow>& stored)
{
    const Checked check(*this);
    // Looked up by the place held before the write, as a new row has no key to search by.
    // becomeStored then changes that place, so the order is tested afterwards.
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.pos == pos; });
    if (it == rows_.end())
        return false;
    if (stored) {
        it->becomeStored(*stored);
        const bool inOrder = (it == rows_.begin() || std::prev(it)->pos < it->pos)
            && (std::next(it) == rows_.end() || it->pos < std::next(it)->pos);
        // The row kept its slot; without returned values the window still shows the written ones,
        // so the caller is told to read again.
        if (inOrder)
            return stored->values.empty();
    }
    // Elsewhere in the table, or nowhere known: the window no longer holds
    // it, and what lies beyond the window's rows on that side is no longer known.
    const int at = int(it - rows_.begin());
    if (at == current_) {
        forgetCurrent();
    } else {
        rows_.erase(it);
        // Erasing an earlier row shifts the rest down by one: with index 5 current and row 2
        // erased, the current row is now at 4.
        if (at < current_)
            --current_;
    }
    atStart_ = atEnd_ = false;
    bof_ = eof_ = false;
    return true;
}

} // namespace db
