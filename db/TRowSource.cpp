#include "TRowSource.h"

#include <algorithm>
#include <iterator>

namespace db {

namespace {

// The largest page read at once: a long run of rows hidden by pending deletes
// is read in pages that grow up to this.
constexpr int kMaxBatch = 4096;

Row fromCursor(engine::KeyedRow&& r)
{
    Row row;
    row.pos = RowPos::real(r.key);
    row.key = r.key;
    row.old = r.values;
    row.values = std::move(r.values);
    return row;
}

Row fromInsert(const TPendingChange& c)
{
    Row row;
    row.pos = c.pos;
    row.values = c.newValues();
    row.old.assign(c.fieldCount(), engine::Value());
    row.status = TUpdateStatus::usInserted;
    return row;
}

// A changed row whose table row is gone (another program deleted it): it is
// shown where it stood, with the user's values, until its change is applied
// (which reports it) or taken back.
Row fromLostRow(const TPendingChange& c)
{
    Row row;
    row.pos = RowPos::real(*c.key);
    row.key = c.key;
    row.values = c.newValues();
    row.old = c.oldValues();
    row.status = TUpdateStatus::usModified;
    return row;
}

} // namespace

bool TRowSource::overlay(Row& row) const
{
    if (!pending_ || !row.key)
        return true;
    const TPendingChange* c = pending_->findByKey(*row.key);
    if (!c)
        return true;
    if (c->kind == TUpdateKind::ukDelete)
        return false;
    row.values = c->newValues();
    row.old = c->oldValues();
    row.status = TUpdateStatus::usModified;
    return true;
}

// The one merging read behind after() and before(): the table's rows, page
// by page from the cursor in the direction of the walk, the pending new rows
// from `ins` to `insEnd` and the changed rows from `mod` to `modEnd` (both
// already in walk order), each taken when it comes first; rows deleted
// pending are skipped. A changed row is taken from the table when the table
// still has it, and from its change when the table has passed its place
// without it. `ahead(a, b)`: a comes first in the walk.
template<class InsertIt, class Ahead>
std::vector<Row> TRowSource::walk(bool forwards, engine::KeyPos from, bool inclusive, int n, engine::Read read,
                                  InsertIt ins, InsertIt insEnd, InsertIt mod, InsertIt modEnd, Ahead ahead) const
{
    std::vector<Row> out;
    if (n <= 0)
        return out;
    out.reserve(size_t(std::min(n, kMaxBatch)));
    std::vector<engine::KeyedRow> page;
    size_t pageAt = 0;
    bool exhausted = false;
    // With deletes pending, a page asks for a few rows more than it needs
    // (some may be deleted), and one that was all deleted rows asks for twice
    // as many next time, so a long run of pending deletes costs a few reads,
    // not one per page. Without, a page is the rows asked for: a step of one
    // row reads one row.
    const int slack = pending_ && pending_->holdsDelete() ? 8 : 0;
    int batch = std::min(n, kMaxBatch - slack) + slack;
    while (int(out.size()) < n) {
        if (pageAt == page.size() && !exhausted) {
            if (!page.empty())
                batch = std::min(batch * 2, kMaxBatch);
            page = forwards ? cursor_.after(from, batch, inclusive, read) : cursor_.before(from, batch, inclusive, read);
            pageAt = 0;
            exhausted = int(page.size()) < batch;
            if (!page.empty()) {
                from = engine::KeyPos::at(page.back().key);
                inclusive = false;
            }
        }
        const bool haveReal = pageAt < page.size();
        const bool haveIns = ins != insEnd;
        // The table row that carries the change comes with it.
        while (haveReal && mod != modEnd && !ahead(mod->first, RowPos::real(page[pageAt].key))
               && !ahead(RowPos::real(page[pageAt].key), mod->first))
            ++mod;
        // A changed row is known to be gone once the table has a row past it
        // or has no more rows.
        const bool haveLost = mod != modEnd && (exhausted || haveReal)
            && (!haveReal || ahead(mod->first, RowPos::real(page[pageAt].key)));
        if (!haveReal && !haveIns && !haveLost)
            break;
        if (haveLost && (!haveIns || ahead(mod->first, ins->first))) {
            out.push_back(fromLostRow(pending_->change(mod->second)));
            ++mod;
            continue;
        }
        if (haveIns && (!haveReal || ahead(ins->first, RowPos::real(page[pageAt].key)))) {
            out.push_back(fromInsert(pending_->change(ins->second)));
            ++ins;
            continue;
        }
        Row row = fromCursor(std::move(page[pageAt++]));
        if (overlay(row))
            out.push_back(std::move(row));
    }
    return out;
}

std::vector<Row> TRowSource::after(const RowPos& pos, int n, bool inclusive, engine::Read read) const
{
    // The table's row at the anchor comes after pos when pos stands before it.
    const bool realInclusive = pos.kind < RowPos::Kind::Table || (pos.isReal() && inclusive);
    const auto less = [](const RowPos& a, const RowPos& b) { return a < b; };
    if (!pending_) {
        const TPendingBuffer::InsertMap::const_iterator none{};
        return walk(true, pos.anchor, realInclusive, n, read, none, none, none, none, less);
    }
    return walk(true, pos.anchor, realInclusive, n, read, pending_->insertsAfter(pos, inclusive), pending_->insertsEnd(),
                pending_->modifiesAfter(pos, inclusive), pending_->modifiesEnd(), less);
}

std::vector<Row> TRowSource::before(const RowPos& pos, int n, engine::Read read) const
{
    // The table's row at the anchor comes before pos only when pos stands after it.
    const bool realInclusive = pos.kind == RowPos::Kind::AfterAll;
    const auto greater = [](const RowPos& a, const RowPos& b) { return b < a; };
    using Back = std::reverse_iterator<TPendingBuffer::InsertMap::const_iterator>;
    if (!pending_) {
        const Back none{};
        return walk(false, pos.anchor, realInclusive, n, read, none, none, none, none, greater);
    }
    // Backwards from the last pending new row (changed row) before pos.
    return walk(false, pos.anchor, realInclusive, n, read, Back(pending_->insertsAfter(pos, true)),
                Back(pending_->insertsBegin()), Back(pending_->modifiesAfter(pos, true)),
                Back(pending_->modifiesBegin()), greater);
}

std::optional<Row> TRowSource::fetch(int64_t key) const
{
    auto r = cursor_.fetch(key);
    if (!r) {
        const TPendingChange* c = pending_ ? pending_->findByKey(key) : nullptr;
        if (c && c->kind == TUpdateKind::ukModify)
            return fromLostRow(*c);
        return std::nullopt;
    }
    Row row = fromCursor(std::move(*r));
    if (!overlay(row))
        return std::nullopt;
    return row;
}

} // namespace db
