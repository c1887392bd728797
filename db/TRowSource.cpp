#include "TRowSource.h"

#include <algorithm>

namespace db {

namespace {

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
    row.values = c.newValues;
    row.old = c.oldValues;
    row.status = TUpdateStatus::usInserted;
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
    row.values = c->newValues;
    row.old = c->oldValues;
    row.status = TUpdateStatus::usModified;
    return true;
}

std::vector<Row> TRowSource::after(const RowPos& pos, int n, bool inclusive) const
{
    std::vector<Row> out;
    if (n <= 0)
        return out;
    out.reserve(size_t(n));
    // The table row at pos.anchor comes after pos when pos stands before it.
    bool realInclusive = pos.kind < RowPos::Kind::Table || (pos.isReal() && inclusive);
    int64_t realFrom = pos.anchor;
    if (pos.anchor == RowPos::End)
        realInclusive = false;

    auto ins = pending_ ? pending_->insertsAfter(pos, inclusive) : TPendingBuffer::InsertMap::const_iterator{};
    const auto insEnd = pending_ ? pending_->insertsEnd() : ins;

    std::vector<engine::KeyedRow> page;
    size_t pageAt = 0;
    bool exhausted = pos.anchor == RowPos::End;
    // A page that was all deleted rows asks for twice as many next time, so
    // a long run of pending deletes costs a few reads, not one per page.
    int batch = n + 8;
    while (int(out.size()) < n) {
        if (pageAt == page.size() && !exhausted) {
            if (!page.empty())
                batch = std::min(batch * 2, kMaxBatch);
            page = cursor_.after(realFrom, batch, realInclusive);
            pageAt = 0;
            if (int(page.size()) < batch)
                exhausted = true;
            if (!page.empty()) {
                realFrom = page.back().key;
                realInclusive = false;
            }
        }
        const bool haveReal = pageAt < page.size();
        const bool haveIns = ins != insEnd;
        if (!haveReal && !haveIns)
            break;
        if (haveIns && (!haveReal || ins->first < RowPos::real(page[pageAt].key))) {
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

std::vector<Row> TRowSource::before(const RowPos& pos, int n) const
{
    std::vector<Row> out;
    if (n <= 0)
        return out;
    out.reserve(size_t(n));
    int64_t realFrom = pos.anchor;
    bool realInclusive = pos.anchor == RowPos::End ? false : pos.kind == RowPos::Kind::AfterAll;

    // Walk the pending new rows backwards from the last one before pos.
    using It = TPendingBuffer::InsertMap::const_iterator;
    It ins{}, insBegin{};
    bool haveInsertIt = false;
    if (pending_) {
        ins = pending_->insertsAfter(pos, true);  // first at or after pos
        insBegin = pending_->insertsBegin();
        haveInsertIt = true;
    }

    std::vector<engine::KeyedRow> page;
    size_t pageAt = 0;
    bool exhausted = false;
    // A page that was all deleted rows asks for twice as many next time, so
    // a long run of pending deletes costs a few reads, not one per page.
    int batch = n + 8;
    while (int(out.size()) < n) {
        if (pageAt == page.size() && !exhausted) {
            if (!page.empty())
                batch = std::min(batch * 2, kMaxBatch);
            page = cursor_.before(realFrom, batch, realInclusive);
            pageAt = 0;
            if (int(page.size()) < batch)
                exhausted = true;
            if (!page.empty()) {
                realFrom = page.back().key;
                realInclusive = false;
            }
        }
        const bool haveReal = pageAt < page.size();
        const bool haveIns = haveInsertIt && ins != insBegin;
        if (!haveReal && !haveIns)
            break;
        if (haveIns) {
            auto prev = std::prev(ins);
            if (!haveReal || RowPos::real(page[pageAt].key) < prev->first) {
                out.push_back(fromInsert(pending_->change(prev->second)));
                ins = prev;
                continue;
            }
        }
        Row row = fromCursor(std::move(page[pageAt++]));
        if (overlay(row))
            out.push_back(std::move(row));
    }
    return out;
}

std::optional<Row> TRowSource::fetch(int64_t key) const
{
    auto r = cursor_.fetch(key);
    if (!r)
        return std::nullopt;
    Row row = fromCursor(std::move(*r));
    if (!overlay(row))
        return std::nullopt;
    return row;
}

} // namespace db
