#include "TDataSet.h"

#include "EDatabaseError.h"
#include "SqlParams.h"
#include "TDataLink.h"
#include "TDataSource.h"

#include <algorithm>
#include <cmath>

namespace db {

namespace {
const engine::Value kNull;
} // namespace

TDataSet::TDataSet(QObject* owner) : QObject(owner) {}

TDataSet::~TDataSet()
{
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
    try {
        doOpen();
        source_ = std::make_unique<TRowSource>(*cursor_, pendingBuffer());
        state_ = TDataSetState::dsBrowse;
        loadFirst();
        doOpened();
    } catch (...) {
        state_ = TDataSetState::dsInactive;
        rows_.clear();
        active_ = -1;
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
    state_ = TDataSetState::dsInactive;
    editOriginal_.reset();
    modified_ = false;
    rows_.clear();
    active_ = -1;
    doClose();
    source_.reset();
    cursor_.reset();
    notifyActiveChanged();
    fields_.clear();
}

void TDataSet::setFieldsFromCursor(const std::vector<bool>& required)
{
    fields_.clear();
    const auto& cols = cursor_->columns();
    for (size_t i = 0; i < cols.size(); ++i)
        fields_.push_back(std::make_unique<TField>(*this, int(i), cols[i].name, cols[i].declType,
                                                   i < required.size() && required[i]));
}

// ---- the window ------------------------------------------------------------

void TDataSet::loadFirst()
{
    rows_ = source_->first(bufferCount_ + 1);
    windowAtEnd_ = int(rows_.size()) <= bufferCount_;
    if (!windowAtEnd_)
        rows_.pop_back();
    windowAtStart_ = true;
    active_ = rows_.empty() ? -1 : 0;
    bof_ = true;
    eof_ = rows_.empty();
}

void TDataSet::fillWindow()
{
    if (int(rows_.size()) < bufferCount_ && !rows_.empty()) {
        const int want = bufferCount_ - int(rows_.size());
        auto more = source_->after(rows_.back().pos, want);
        windowAtEnd_ = int(more.size()) < want;
        for (auto& r : more)
            rows_.push_back(std::move(r));
    }
    if (int(rows_.size()) < bufferCount_ && !rows_.empty()) {
        const int want = bufferCount_ - int(rows_.size());
        auto more = source_->before(rows_.front().pos, want);
        windowAtStart_ = int(more.size()) < want;
        active_ += int(more.size());
        for (auto& r : more)
            rows_.insert(rows_.begin(), std::move(r));
    }
}

void TDataSet::resyncAround(const RowPos& pos, bool inclusive)
{
    const int idx = std::clamp(active_, 0, std::max(0, bufferCount_ - 1));
    auto down = source_->after(pos, bufferCount_ - idx, inclusive);
    if (down.empty())
        down = source_->before(pos, 1);
    if (down.empty()) {
        rows_.clear();
        active_ = -1;
        windowAtStart_ = windowAtEnd_ = true;
        bof_ = eof_ = true;
        return;
    }
    auto up = source_->before(down.front().pos, idx);
    rows_.clear();
    windowAtStart_ = int(up.size()) < idx;
    for (auto it = up.rbegin(); it != up.rend(); ++it)
        rows_.push_back(std::move(*it));
    active_ = int(rows_.size());
    for (auto& r : down)
        rows_.push_back(std::move(r));
    windowAtEnd_ = false;
    fillWindow();
    bof_ = eof_ = false;
}

void TDataSet::updateBufferCount()
{
    int n = 1;
    for (TDataSource* s : sources_)
        for (TDataLink* l : s->links())
            n = std::max(n, l->bufferCount());
    if (n == bufferCount_)
        return;
    bufferCount_ = n;
    if (!active())
        return;
    while (int(rows_.size()) > n && active_ < int(rows_.size()) - 1) {
        rows_.pop_back();
        windowAtEnd_ = false;
    }
    while (int(rows_.size()) > n) {
        rows_.erase(rows_.begin());
        --active_;
        windowAtStart_ = false;
    }
    fillWindow();
    notifyDataSetChanged();
}

void TDataSet::setActiveIndex(int i)
{
    checkActive();
    if (i == active_ || i < 0 || i >= int(rows_.size()))
        return;
    const RowPos target = rows_[size_t(i)].pos;
    checkBrowseMode();
    auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row& r) { return r.pos == target; });
    if (it != rows_.end()) {
        active_ = int(it - rows_.begin());
        bof_ = eof_ = false;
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
    loadFirst();
    notifyDataSetChanged();
}

void TDataSet::last()
{
    checkActive();
    checkBrowseMode();
    auto rows = source_->last(bufferCount_ + 1);
    windowAtStart_ = int(rows.size()) <= bufferCount_;
    if (!windowAtStart_)
        rows.pop_back();
    rows_.assign(std::make_move_iterator(rows.rbegin()), std::make_move_iterator(rows.rend()));
    windowAtEnd_ = true;
    active_ = int(rows_.size()) - 1;
    eof_ = true;
    bof_ = rows_.empty();
    notifyDataSetChanged();
}

void TDataSet::next() { moveBy(1); }
void TDataSet::prior() { moveBy(-1); }

int TDataSet::moveBy(int n)
{
    checkActive();
    checkBrowseMode();
    if (rows_.empty()) {
        bof_ = eof_ = true;
        notifyScrolled();
        return 0;
    }
    int moved = 0;
    if (n > 0) {
        const int inWindow = int(rows_.size()) - 1 - active_;
        if (n <= inWindow) {
            active_ += n;
            moved = n;
        } else {
            const int need = n - inWindow;
            auto more = windowAtEnd_ ? std::vector<Row>{} : source_->after(rows_.back().pos, need);
            if (int(more.size()) < need)
                windowAtEnd_ = true;
            moved = inWindow + int(more.size());
            for (auto& r : more)
                rows_.push_back(std::move(r));
            active_ = int(rows_.size()) - 1;
            while (int(rows_.size()) > bufferCount_) {
                rows_.erase(rows_.begin());
                --active_;
                windowAtStart_ = false;
            }
        }
        eof_ = moved < n;
        if (moved > 0)
            bof_ = false;
    } else if (n < 0) {
        const int inWindow = active_;
        const int want = -n;
        if (want <= inWindow) {
            active_ -= want;
            moved = -want;
        } else {
            const int need = want - inWindow;
            auto more = windowAtStart_ ? std::vector<Row>{} : source_->before(rows_.front().pos, need);
            if (int(more.size()) < need)
                windowAtStart_ = true;
            moved = -(inWindow + int(more.size()));
            for (auto& r : more)
                rows_.insert(rows_.begin(), std::move(r));
            active_ = 0;
            while (int(rows_.size()) > bufferCount_) {
                rows_.pop_back();
                windowAtEnd_ = false;
            }
        }
        bof_ = -moved < want;
        if (moved < 0)
            eof_ = false;
    }
    notifyScrolled();
    return moved;
}

void TDataSet::moveToFraction(double fraction)
{
    checkActive();
    checkBrowseMode();
    const auto range = cursor_->keyRange();
    if (!range) {
        loadFirst();
        notifyDataSetChanged();
        return;
    }
    fraction = std::clamp(fraction, 0.0, 1.0);
    const long double span = (long double)range->second - (long double)range->first;
    const int64_t key = range->first + int64_t(std::llround(span * fraction));
    auto rows = source_->after(RowPos::beforeAll(key), bufferCount_, true);
    rows_.clear();
    windowAtEnd_ = int(rows.size()) < bufferCount_;
    for (auto& r : rows)
        rows_.push_back(std::move(r));
    active_ = 0;
    windowAtStart_ = false;
    if (rows_.empty()) {
        // Only pending rows or rows deleted since: the end is the nearest place.
        last();
        return;
    }
    fillWindow();
    bof_ = eof_ = false;
    notifyDataSetChanged();
}

bool TDataSet::atFirstRow() const
{
    return rows_.empty() || (active_ == 0 && (windowAtStart_ || bof_));
}

bool TDataSet::atLastRow() const
{
    return rows_.empty() || (active_ == int(rows_.size()) - 1 && (windowAtEnd_ || eof_));
}

double TDataSet::positionFraction() const
{
    if (rows_.empty() || !cursor_)
        return 0;
    if (atFirstRow())
        return 0;
    if (atLastRow())
        return 1;
    const auto range = cursor_->keyRange();
    if (!range || range->second <= range->first)
        return 0;
    const RowPos& p = rows_[size_t(active_)].pos;
    if (!p.anchor.isKey())
        return p.anchor == engine::KeyPos::start() ? 0 : 1;
    const int64_t key = std::clamp(p.anchor.key, range->first, range->second);
    return double((long double)(key - range->first) / (long double)(range->second - range->first));
}

// ---- changing --------------------------------------------------------------

void TDataSet::setState(TDataSetState s)
{
    if (state_ == s)
        return;
    state_ = s;
    notifyEditingChanged();
}

void TDataSet::updateRecord()
{
    for (TDataSource* s : std::vector<TDataSource*>(sources_))
        for (TDataLink* l : std::vector<TDataLink*>(s->links()))
            l->updateData();
}

void TDataSet::checkBrowseMode()
{
    checkActive();
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        return;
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
        fail(readOnlyReason().empty() ? std::string("Cannot modify a read-only dataset")
                                     : "Cannot modify a read-only dataset: " + readOnlyReason());
    checkBrowseMode();
    std::optional<RowPos> next, prev;
    if (!rows_.empty()) {
        next = rows_[size_t(active_)].pos;
        if (active_ > 0)
            prev = rows_[size_t(active_) - 1].pos;
        else if (auto before = source_->before(*next, 1); !before.empty())
            prev = before.front().pos;
    }
    Row r = newRow(RowPos::between(prev, next));
    if (rows_.empty()) {
        rows_.push_back(std::move(r));
        active_ = 0;
    } else {
        rows_.insert(rows_.begin() + active_, std::move(r));
        if (int(rows_.size()) > bufferCount_) {
            rows_.pop_back();
            windowAtEnd_ = false;
        }
    }
    enterInsertState();
}

void TDataSet::append()
{
    checkActive();
    if (!canModify())
        fail(readOnlyReason().empty() ? std::string("Cannot modify a read-only dataset")
                                     : "Cannot modify a read-only dataset: " + readOnlyReason());
    checkBrowseMode();
    if (!windowAtEnd_ || active_ != int(rows_.size()) - 1) {
        auto rows = source_->last(bufferCount_);
        rows_.assign(std::make_move_iterator(rows.rbegin()), std::make_move_iterator(rows.rend()));
        windowAtStart_ = int(rows_.size()) < bufferCount_;
        windowAtEnd_ = true;
    }
    rows_.push_back(newRow(
        RowPos::between(rows_.empty() ? std::nullopt : std::optional<RowPos>(rows_.back().pos), std::nullopt)));
    while (int(rows_.size()) > bufferCount_) {
        rows_.erase(rows_.begin());
        windowAtStart_ = false;
    }
    active_ = int(rows_.size()) - 1;
    enterInsertState();
}

Row TDataSet::newRow(const RowPos& pos)
{
    Row r;
    r.pos = pos;
    r.values = newRowValues();
    r.old.assign(fields_.size(), engine::Value());
    r.status = TUpdateStatus::usInserted;
    return r;
}

void TDataSet::enterInsertState()
{
    editOriginal_.reset();
    changed_.assign(fields_.size(), false);
    modified_ = false;
    bof_ = eof_ = false;
    state_ = TDataSetState::dsInsert;
    notifyDataSetChanged();
    notifyEditingChanged();
}

void TDataSet::edit()
{
    checkActive();
    if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert)
        return;
    if (rows_.empty()) {
        insert();
        return;
    }
    if (!canModify())
        fail(readOnlyReason().empty() ? std::string("Cannot modify a read-only dataset")
                                     : "Cannot modify a read-only dataset: " + readOnlyReason());
    editOriginal_ = rows_[size_t(active_)];
    changed_.assign(fields_.size(), false);
    modified_ = false;
    setState(TDataSetState::dsEdit);
}

void TDataSet::setFieldValue(int field, const engine::Value& v)
{
    checkActive();
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        fail("Dataset not in edit or insert mode");
    Row& row = rows_[size_t(active_)];
    row.values[size_t(field)] = v;
    changed_[size_t(field)] = true;
    modified_ = true;
    notifyRecordChanged(fields_[size_t(field)].get());
}

void TDataSet::post()
{
    checkActive();
    updateRecord();
    if (state_ != TDataSetState::dsEdit && state_ != TDataSetState::dsInsert)
        fail("Dataset not in edit or insert mode");
    const bool inserting = state_ == TDataSetState::dsInsert;
    // The store works on a copy: when it fails, the row keeps the user's values and state.
    Row work = rows_[size_t(active_)];
    const RowPos before = work.pos;
    doStore(work, inserting, changed_);
    rows_[size_t(active_)] = std::move(work);
    const RowPos after = rows_[size_t(active_)].pos;
    editOriginal_.reset();
    modified_ = false;
    state_ = TDataSetState::dsBrowse;
    if (after != before)
        resyncAround(after);
    notifyDataSetChanged();
    notifyEditingChanged();
}

void TDataSet::dropCurrentRow()
{
    const RowPos p = rows_[size_t(active_)].pos;
    rows_.erase(rows_.begin() + active_);
    if (rows_.empty()) {
        // The window held only this row: read again around where it stood.
        auto down = source_->after(p, bufferCount_);
        windowAtEnd_ = int(down.size()) < bufferCount_;
        for (auto& r : down)
            rows_.push_back(std::move(r));
        if (rows_.empty()) {
            auto up = source_->before(p, bufferCount_);
            windowAtStart_ = int(up.size()) < bufferCount_;
            for (auto& r : up)
                rows_.insert(rows_.begin(), std::move(r));
            active_ = int(rows_.size()) - 1;
        }
    }
    // The row after the dropped one becomes current, or the one before it at the end.
    fillWindow();
    active_ = rows_.empty() ? -1 : std::clamp(active_, 0, int(rows_.size()) - 1);
}

void TDataSet::cancel()
{
    checkActive();
    if (state_ == TDataSetState::dsEdit) {
        if (editOriginal_)
            rows_[size_t(active_)] = *editOriginal_;
    } else if (state_ == TDataSetState::dsInsert) {
        dropCurrentRow();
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
    if (state_ == TDataSetState::dsInsert) {
        cancel();
        return;
    }
    if (rows_.empty())
        fail("Cannot perform this operation on an empty dataset");
    if (!canModify())
        fail(readOnlyReason().empty() ? std::string("Cannot modify a read-only dataset")
                                     : "Cannot modify a read-only dataset: " + readOnlyReason());
    // A row being edited is deleted as it stands in the table, without the edit.
    Row work = state_ == TDataSetState::dsEdit && editOriginal_ ? *editOriginal_ : rows_[size_t(active_)];
    doDelete(work);
    dropCurrentRow();
    editOriginal_.reset();
    modified_ = false;
    const bool wasEditing = state_ != TDataSetState::dsBrowse;
    state_ = TDataSetState::dsBrowse;
    bof_ = eof_ = rows_.empty();
    notifyDataSetChanged();
    if (wasEditing)
        notifyEditingChanged();
}

void TDataSet::refresh()
{
    checkActive();
    checkBrowseMode();
    cursor_->reread();
    if (rows_.empty())
        loadFirst();
    else
        resyncAround(rows_[size_t(active_)].pos);
    notifyDataSetChanged();
}

// ---- fields ----------------------------------------------------------------

TField* TDataSet::findField(const std::string& name) const
{
    for (const auto& f : fields_)
        if (engine::sameName(f->fieldName(), name))
            return f.get();
    return nullptr;
}

TField& TDataSet::fieldByName(const std::string& name) const
{
    if (TField* f = findField(name))
        return *f;
    fail("Field '" + name + "' not found");
}

const engine::Value& TDataSet::currentValue(int field) const
{
    if (active_ < 0 || active_ >= int(rows_.size()))
        return kNull;
    const auto& v = rows_[size_t(active_)].values;
    return size_t(field) < v.size() ? v[size_t(field)] : kNull;
}

const engine::Value& TDataSet::currentOldValue(int field) const
{
    if (active_ < 0 || active_ >= int(rows_.size()))
        return kNull;
    const Row& r = state_ == TDataSetState::dsEdit && editOriginal_ ? *editOriginal_ : rows_[size_t(active_)];
    return size_t(field) < r.old.size() ? r.old[size_t(field)] : kNull;
}

// ---- notifications ---------------------------------------------------------

void TDataSet::addDataSource(TDataSource* s)
{
    sources_.push_back(s);
    updateBufferCount();
}

void TDataSet::removeDataSource(TDataSource* s)
{
    sources_.erase(std::remove(sources_.begin(), sources_.end(), s), sources_.end());
}

namespace {
template<class F>
void eachLink(const std::vector<TDataSource*>& sources, F f)
{
    for (TDataSource* s : std::vector<TDataSource*>(sources)) {
        if (!s->enabled())
            continue;
        for (TDataLink* l : std::vector<TDataLink*>(s->links()))
            f(l);
    }
}
} // namespace

void TDataSet::notifyActiveChanged()
{
    eachLink(sources_, [](TDataLink* l) { l->activeChanged(); });
}
void TDataSet::notifyDataSetChanged()
{
    eachLink(sources_, [](TDataLink* l) { l->dataSetChanged(); });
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
