/*
 * Drives a window of rows over a cursor through the closed, browse, edit and insert states and
 * tells the linked controls what changed. Opening obtains a cursor from a subclass hook, wraps it
 * with the pending changes in a row source, and fills the window from that source. Moves and new
 * inserts first settle the current row through checkBrowseMode(), which ends in post() or
 * cancel(), so a failed store stops the operation that asked for it. State, window and edit flags
 * are updated before the links are notified, because handlers run synchronously and may read them.
 */
#include "TDataSet.h"

#include "EDatabaseError.h"
#include "ErrorText.h"
#include "SqlParams.h"
#include "TDataLink.h"
#include "TDataSource.h"
#include "TPendingBuffer.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace db {

namespace {
// Returned by reference when there is no row or no such value, so it has to outlive the accessors.
const engine::Value kNull;

template<class F>
void eachLink(const std::vector<TDataSource*>& sources, F f)
{
    // Both lists are copied because a handler may link or unlink while it runs, which would
    // invalidate the iterators.
    for (TDataSource* s : std::vector<TDataSource*>(sources)) {
        if (!s->enabled())
            continue;
        for (TDataLink* l : std::vector<TDataLink*>(s->links()))
            f(l);
    }
}
} // namespace

TDataSet::TDataSet(QObject* owner) : QObject(owner) {}

TDataSet::~TDataSet()
{
    // The state goes inactive first, so whatever detaching sets off sees a closed data set.
    // doClose() is not run here, since the derived part of the object is already destroyed. The
    // loop walks a copy because removeDataSource() erases from sources_.
    state_ = TDataSetState::dsInactive;
    for (TDataSource* s : std::vector<TDataSource*>(sources_))
        s->setDataSet(nullptr);
}

void TDataSet::fail(const std::string& text) const { throw EDatabaseError(name(), text); }

void TDataSet::checkActive() const
{
    if (!active())
        fail("Cannot perform this operation on a closed dataset");
}

void TDataSet::setActive(bool on)
{
    // During loading the value is only remembered, and the last one set decides what loaded()
    // does.
    if (streaming_) {
        activeWhenLoaded_ = on;
        return;
    }
    if (on)
        open();
    else
        close();
}

void TDataSet::loading() { streaming_ = true; }

void TDataSet::loaded()
{
    streaming_ = false;
    if (activeWhenLoaded_)
        open();
}

// ---- opening and closing -------------------------------------------------

void TDataSet::open()
{
    if (active())
        return;
    // The order matters: the connection can progress while the links prepare in opening(),
    // doOpen() must set cursor_ before the row source takes a reference to it, and doOpened() runs
    // with the first rows already in the window. A throw from any of these steps leaves the set
    // closed with no fields, and the links get no activeChanged().
    try {
        doStartOpening();
        eachLink(sources_, [](TDataLink* l) { l->opening(); });
        doOpen();
        source_ = std::make_unique<TRowSource>(*cursor_, pendingBuffer());
        state_ = TDataSetState::dsBrowse;
        window_.loadFirst(*source_, window_.capacity());
        doOpened();
    } catch (...) {
        state_ = TDataSetState::dsInactive;
        window_.clear();
        // The row source refers to the cursor, so it goes first, here and in close().
        source_.reset();
        cursor_.reset();
        fields_.clear();
        throw;
    }
    notifyActiveChanged();
}

void TDataSet::close()
{
    if (!active())
        return;
    // Closing does not settle the row: an edit in progress is dropped without a post.
    state_ = TDataSetState::dsInactive;
    editOriginal_.reset();
    modified_ = false;
    stale_ = false;
    window_.clear();
    doClose();
    source_.reset();
    cursor_.reset();
    notifyActiveChanged();
    // Fields outlive the notification, so that a control can still use its TField pointers while
    // it reacts to the closing.
    fields_.clear();
}

void TDataSet::setFieldsFromCursor(const std::vector<bool>& required)
{
    fields_.clear();
    const auto& cols = cursor_->columns();
    // A `required` list shorter than the columns leaves the rest not required; the default empty
    // list makes no field required.
    for (size_t i = 0; i < cols.size(); ++i)
        fields_.push_back(std::make_unique<TField>(*this, int(i), cols[i].name, cols[i].declType,
                                                   i < required.size() && required[i]));
}

// ---- the window ------------------------------------------------------------

void TDataSet::resyncAround(const RowPos& pos, bool inclusive)
{
    window_.loadAround(*source_, pos, window_.current(), window_.capacity(), inclusive);
}

void TDataSet::updateBufferCount()
{
    // The capacity is at least 1, even without links. Links that show 1, 12 and 5 rows give 12.
    // Disabled sources count too, as this loop does not test enabled().
    int n = 1;
    for (TDataSource* s : sources_)
        for (TDataLink* l : s->links())
            n = std::max(n, l->bufferCount());
    if (n == window_.capacity())
        return;
    // A closed set has no row source to read from, so only the number is stored for the next open.
    if (!active()) {
        window_.setCapacity(n);
        return;
    }
    window_.setCapacity(*source_, n);
    notifyDataSetChanged();
}

void TDataSet::setActiveIndex(int i)
{
    checkActive();
    if (i == window_.current() || i < 0 || i >= window_.size())
        return;
    // The position is copied before settling, because a post can move rows and a cancel can remove
    // one, after which index i may mean another row. With an untouched new row at index 2, a click
    // on index 4 may find its row at index 3 afterwards.
    const RowPos target = window_.row(i).pos;
    checkBrowseMode();
    const auto& rows = window_.rows();
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return r.pos == target; });
    if (it != rows.end()) {
        window_.setCurrent(int(it - rows.begin()));
        notifyScrolled();
    } else {
        resyncAround(target);
        notifyDataSetChanged();
    }
}

// ---- moving ----------------------------------------------------------------

void TDataSet::first()
{
    checkActive();
    checkBrowseMode();
    window_.loadFirst(*source_, window_.capacity());
    notifyDataSetChanged();
}

void TDataSet::last()
{
    checkActive();
    checkBrowseMode();
    window_.loadLast(*source_, window_.capacity());
    notifyDataSetChanged();
}

void TDataSet::next() { moveBy(1); }
void TDataSet::prior() { moveBy(-1); }

int TDataSet::moveBy(int n)
{
    checkActive();
    checkBrowseMode();
    // |moved| <= |n|, so it fits an int.
    const int moved = int(window_.slide(*source_, n));
    notifyScrolled();
    return moved;
}

void TDataSet::moveToFraction(double fraction)
{
    checkActive();
    checkBrowseMode();
    const auto range = cursor_->keyRange();
    if (!range) {
        window_.loadFirst(*source_, window_.capacity());
        notifyDataSetChanged();
        return;
    }
    // NaN is caught separately because clamp would let it through. With keys from -10 to 30 and a
    // fraction of 0.25, the span is 40, the step 10 and the key 0.
    fraction = std::isnan(fraction) ? 0.0 : std::clamp(fraction, 0.0, 1.0);
    // The keys may span more than an int64 holds (from -9e18 to 9e18): the
    // distance from the first key is taken as an unsigned number.
    const uint64_t span = uint64_t(range->second) - uint64_t(range->first);
    const long double offset = std::roundl((long double)span * (long double)fraction);
    // Where long double has no more precision than double, a span near the top of uint64_t rounds
    // up to 2^64, which does not fit back; the comparison then takes the span itself.
    const uint64_t step = offset >= (long double)span ? span : uint64_t(offset);
    const int64_t key = int64_t(uint64_t(range->first) + step);
    // The first row at or after that key; at the end of the rows (only new
    // rows or rows deleted since after it), the last row.
    window_.loadAround(*source_, RowPos::beforeAll(key), 0, window_.capacity(), true);
    notifyDataSetChanged();
}

double TDataSet::positionFraction() const
{
    if (window_.empty() || !cursor_)
        return 0;
    // The ends are answered from the window first, so they give exactly 0 and 1 whatever the keys
    // are. A sole row counts as first and gives 0.
    if (atFirstRow())
        return 0;
    if (atLastRow())
        return 1;
    const auto range = cursor_->keyRange();
    // A range with a single key would divide by zero below.
    if (!range || range->second <= range->first)
        return 0;
    const RowPos& p = window_.currentRow().pos;
    // A position not anchored on a key has no place in the range, so it counts as one of the two
    // ends.
    if (!p.anchor.isKey())
        return p.anchor == engine::KeyPos::start() ? 0 : 1;
    // A key below the first one would wrap to a huge unsigned offset, so the key is held inside
    // the range.
    const int64_t key = std::clamp(p.anchor.key, range->first, range->second);
    const uint64_t span = uint64_t(range->second) - uint64_t(range->first);
    const uint64_t offset = uint64_t(key) - uint64_t(range->first);
    return double((long double)offset / (long double)span);
}

// ---- changing --------------------------------------------------------------

void TDataSet::setState(TDataSetState s)
{
    if (state_ == s)
        return;
    state_ = s;
    notifyEditingChanged();
}

size_t TDataSet::unsavedChanges() const
{
    const TPendingBuffer* pending = pendingBuffer();
    const bool editing = state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
    // Three pending changes and an edited row with a changed field give 4; a new row that nobody
    // touched adds nothing.
    return (pending ? pending->size() : 0) + (editing && modified_ ? 1 : 0);
}

void TDataSet::updateRecord()
{
    // This does not go through eachLink(), so links of disabled sources are asked as well.
    for (TDataSource* s : std::vector<TDataSource*>(sources_))
        for (TDataLink* l : std::vector<TDataLink*>(s->links()))
            l->updateData();
}

void TDataSet::checkBrowseMode()
{
    checkActive();
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        return;
    // Must come before modified_ is tested: text handed over by a control can reach
    // setFieldValue(), which sets the flag and turns a cancel into a post.
    updateRecord();
    if (modified_)
        post();
    else
        cancel();
}

void TDataSet::insert()
{
    checkActive();
    if (!canModify())
        fail(readOnlyText());
    checkBrowseMode();
    // The neighbours are looked up after settling, which may have changed the current row. When
    // that row is at the top of the window, the row above it is read from the source; if there is
    // none, prev stays empty and the new row goes before the first.
    std::optional<RowPos> next, prev;
    if (!window_.empty()) {
        const int at = window_.current();
        next = window_.row(at).pos;
        if (at > 0)
            prev = window_.row(at - 1).pos;
        else if (auto before = source_->before(*next, 1); !before.empty())
            prev = before.front().pos;
    }
    window_.insertBeforeCurrent(newRow(RowPos::between(prev, next)));
    enterInsertState();
}

void TDataSet::append()
{
    checkActive();
    if (!canModify())
        fail(readOnlyText());
    checkBrowseMode();
    window_.appendNew(*source_, newRow(RowPos{}));
    enterInsertState();
}

Row TDataSet::newRow(const RowPos& pos)
{
    Row r;
    r.pos = pos;
    // The row is complete before the window receives it, so a failure to get the starting values
    // adds no half-made row.
    r.values = newRowValues();
    r.old.assign(fields_.size(), engine::Value());
    r.status = TUpdateStatus::usInserted;
    return r;
}

void TDataSet::enterInsertState()
{
    editOriginal_.reset();
    changed_.assign(fields_.size(), false);
    // Starting values do not count as changes, so checkBrowseMode() cancels a new row that holds
    // nothing but defaults.
    modified_ = false;
    state_ = TDataSetState::dsInsert;
    notifyDataSetChanged();
    notifyEditingChanged();
}

void TDataSet::edit()
{
    checkActive();
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        return;
    // With no row to edit, editing means inserting, and insert() does its own check for read-only
    // sets.
    if (window_.empty()) {
        insert();
        return;
    }
    if (!canModify())
        fail(readOnlyText());
    // This copy is what cancel() restores, what remove() deletes and where currentOldValue() looks
    // during the edit.
    editOriginal_ = window_.currentRow();
    changed_.assign(fields_.size(), false);
    modified_ = false;
    setState(TDataSetState::dsEdit);
}

void TDataSet::setFieldValue(int field, const engine::Value& v)
{
    checkActive();
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        fail("Dataset not in edit or insert mode");
    // `field` must be a valid index into fields_, to which changed_ was sized when the edit or
    // insert began. Setting an equal value still marks the field as changed.
    window_.setCurrentValue(size_t(field), v);
    changed_[size_t(field)] = true;
    modified_ = true;
    notifyRecordChanged(fields_[size_t(field)].get());
}

void TDataSet::post()
{
    checkActive();
    // Runs before the row is copied, so that text still held by a control is part of what is
    // stored.
    updateRecord();
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        fail("Dataset not in edit or insert mode");
    const bool inserting = state_ == TDataSetState::dsInsert;
    // The store works on a copy: when it fails, the row keeps the user's values and state.
    Row work = window_.currentRow();
    const RowPos before = work.pos;
    doStore(work, inserting, changed_);
    // Stored. The data set is in browse state with the row as stored before
    // anything is read, so that a read that fails now cannot lead to a
    // second store of the same row.
    const RowPos after = work.pos;
    editOriginal_.reset();
    modified_ = false;
    state_ = TDataSetState::dsBrowse;
    // A failed read is held back until the links have heard of the successful store, then raised
    // to the caller.
    std::exception_ptr readError;
    // An unchanged position means the row can be replaced where it is; a moved row needs the
    // window read again around its new place.
    if (after == before) {
        window_.replaceCurrent(std::move(work));
    } else {
        window_.replaceCurrentMoved(std::move(work));
        try {
            resyncAround(after);
        } catch (...) {
            readError = std::current_exception();
        }
    }
    notifyDataSetChanged();
    notifyEditingChanged();
    if (readError)
        std::rethrow_exception(readError);
}

void TDataSet::cancel()
{
    checkActive();
    if (state_ == TDataSetState::dsEdit) {
        if (editOriginal_)
            window_.replaceCurrent(*editOriginal_);
    } else if (state_ == TDataSetState::dsInsert) {
        // A new row has no earlier version to restore, so it leaves the window and the row source
        // supplies what takes its place.
        window_.dropCurrent(*source_);
    } else {
        return;
    }
    editOriginal_.reset();
    modified_ = false;
    state_ = TDataSetState::dsBrowse;
    notifyDataSetChanged();
    notifyEditingChanged();
}

void TDataSet::remove()
{
    checkActive();
    // A new row is not stored yet, so removing it is a cancel and doDelete() is not called.
    if (state_ == TDataSetState::dsInsert) {
        cancel();
        return;
    }
    if (window_.empty())
        fail("Cannot perform this operation on an empty dataset");
    if (!canModify())
        fail(readOnlyText());
    // A row being edited is deleted as it stands in the table, without the edit.
    Row work = state_ == TDataSetState::dsEdit && editOriginal_ ? *editOriginal_ : window_.currentRow();
    // If this throws, nothing has been touched yet: the row, its edit and the state stay as they
    // were.
    doDelete(work);
    // Deleted: the row leaves the window whatever the read of the rows that
    // take its place does.
    editOriginal_.reset();
    modified_ = false;
    const bool wasEditing = state_ != TDataSetState::dsBrowse;
    state_ = TDataSetState::dsBrowse;
    std::exception_ptr readError;
    try {
        window_.dropCurrent(*source_);
    } catch (...) {
        // Removes the row without reading, for when dropCurrent() could not fetch a replacement.
        window_.forgetCurrent();
        readError = std::current_exception();
    }
    notifyDataSetChanged();
    if (wasEditing)
        notifyEditingChanged();
    if (readError)
        std::rethrow_exception(readError);
}

void TDataSet::refresh()
{
    checkActive();
    checkBrowseMode();
    cursor_->reread();
    // An empty window has no position to read around, so it starts from the first row.
    if (window_.empty())
        window_.loadFirst(*source_, window_.capacity());
    else
        resyncAround(window_.currentRow().pos);
    doReread();
    // Reached only when the rereading succeeded, so a failed refresh keeps the stale mark.
    setStale(false);
    notifyDataSetChanged();
}

void TDataSet::setStale(bool on)
{
    if (on == stale_)
        return;
    stale_ = on;
    // Links of disabled sources are told too, and only when the mark really changes.
    for (TDataSource* s : std::vector<TDataSource*>(sources_))
        for (TDataLink* l : std::vector<TDataLink*>(s->links()))
            l->staleChanged();
}

// ---- fields ----------------------------------------------------------------

TField* TDataSet::findField(const std::string& name) const
{
    // If two columns have matching names, the first in column order is found.
    for (const auto& f : fields_)
        if (engine::sameName(f->fieldName(), name))
            return f.get();
    return nullptr;
}

TField& TDataSet::fieldByName(const std::string& name) const
{
    if (TField* f = findField(name))
        return *f;
    fail("Field '" + engine::quotedValue(name) + "' not found");
}

const engine::Value& TDataSet::currentValue(int field) const
{
    if (window_.empty())
        return kNull;
    const auto& v = window_.currentRow().values;
    // A negative index becomes a very large size_t and so also gives the null value.
    return size_t(field) < v.size() ? v[size_t(field)] : kNull;
}

const engine::Value& TDataSet::currentOldValue(int field) const
{
    if (window_.empty())
        return kNull;
    // During an edit the old values come from the copy taken when the edit began, not from the row
    // being changed.
    const Row& r = state_ == TDataSetState::dsEdit && editOriginal_ ? *editOriginal_ : window_.currentRow();
    return size_t(field) < r.old.size() ? r.old[size_t(field)] : kNull;
}

// ---- notifications ---------------------------------------------------------

void TDataSet::addDataSource(TDataSource* s)
{
    sources_.push_back(s);
    // The new source's links may show more rows than the window holds, in which case an open set
    // reads more at once.
    updateBufferCount();
}

void TDataSet::removeDataSource(TDataSource* s)
{
    // The capacity is not recomputed here, so removing a source does not by itself shrink the
    // window.
    sources_.erase(std::remove(sources_.begin(), sources_.end(), s), sources_.end());
}


void TDataSet::notifyActiveChanged()
{
    eachLink(sources_, [](TDataLink* l) { l->activeChanged(); });
}
void TDataSet::notifyDataSetChanged()
{
    eachLink(sources_, [](TDataLink* l) { l->dataSetChanged(); });
}
void TDataSet::notifyRowsSettled()
{
    eachLink(sources_, [](TDataLink* l) { l->rowsSettled(); });
}
void TDataSet::notifyScrolled()
{
    eachLink(sources_, [](TDataLink* l) { l->dataSetScrolled(); });
}
void TDataSet::notifyEditingChanged()
{
    eachLink(sources_, [](TDataLink* l) { l->editingChanged(); });
}
void TDataSet::notifyRecordChanged(TField* field)
{
    eachLink(sources_, [field](TDataLink* l) { l->recordChanged(field); });
}

} // namespace db
