#include "TPendingBuffer.h"

#include <algorithm>

namespace db {

namespace {
// A later change of a row that already has one: its latest values, and every
// field that either change gave a new value.
void mergeInto(TPendingChange& c, const std::vector<engine::Value>& newValues, const std::vector<bool>& changed)
{
    c.newValues = newValues;
    for (size_t i = 0; i < changed.size() && i < c.changed.size(); ++i)
        c.changed[i] = c.changed[i] || changed[i];
}
} // namespace

const TPendingChange* TPendingBuffer::findByKey(int64_t key) const
{
    auto it = byKey_.find(key);
    return it == byKey_.end() ? nullptr : &changes_.at(it->second);
}

const TPendingChange* TPendingBuffer::findInsert(const RowPos& pos) const
{
    auto it = inserts_.find(pos);
    return it == inserts_.end() ? nullptr : &changes_.at(it->second);
}

const TPendingChange* TPendingBuffer::findRow(const Row& row) const
{
    return row.key ? findByKey(*row.key) : findInsert(row.pos);
}

const TPendingChange* TPendingBuffer::find(uint64_t seq) const
{
    auto it = changes_.find(seq);
    return it == changes_.end() ? nullptr : &it->second;
}

bool TPendingBuffer::holdsDelete() const
{
    return std::any_of(changes_.begin(), changes_.end(),
                       [](const auto& c) { return c.second.kind == TUpdateKind::ukDelete; });
}

void TPendingBuffer::modify(int64_t key, const RowPos& pos, const std::vector<engine::Value>& oldValues,
                            const std::vector<engine::Value>& newValues, const std::vector<bool>& changed)
{
    if (auto it = byKey_.find(key); it != byKey_.end()) {
        mergeInto(changes_.at(it->second), newValues, changed);
        return;
    }
    const uint64_t seq = nextSeq_++;
    changes_.emplace(seq, TPendingChange{TUpdateKind::ukModify, seq, pos, key, oldValues, newValues, changed});
    byKey_.emplace(key, seq);
}

void TPendingBuffer::insert(const RowPos& pos, const std::vector<engine::Value>& newValues,
                            const std::vector<bool>& changed)
{
    if (auto it = inserts_.find(pos); it != inserts_.end()) {
        mergeInto(changes_.at(it->second), newValues, changed);
        return;
    }
    const uint64_t seq = nextSeq_++;
    changes_.emplace(seq, TPendingChange{TUpdateKind::ukInsert, seq, pos, std::nullopt,
                                         std::vector<engine::Value>(newValues.size()), newValues, changed});
    inserts_.emplace(pos, seq);
}

void TPendingBuffer::remove(int64_t key, const RowPos& pos, const std::vector<engine::Value>& oldValues)
{
    if (auto it = byKey_.find(key); it != byKey_.end()) {
        TPendingChange& c = changes_.at(it->second);
        c.kind = TUpdateKind::ukDelete;
        c.newValues.clear();
        c.changed.assign(c.changed.size(), false);
        return;
    }
    const uint64_t seq = nextSeq_++;
    changes_.emplace(seq, TPendingChange{TUpdateKind::ukDelete, seq, pos, key, oldValues, {},
                                         std::vector<bool>(oldValues.size(), false)});
    byKey_.emplace(key, seq);
}

void TPendingBuffer::dropInsert(const RowPos& pos)
{
    if (auto it = inserts_.find(pos); it != inserts_.end()) {
        changes_.erase(it->second);
        inserts_.erase(it);
    }
}

std::vector<const TPendingChange*> TPendingBuffer::inOrder() const
{
    std::vector<const TPendingChange*> out;
    out.reserve(changes_.size());
    for (const auto& [seq, c] : changes_)
        out.push_back(&c);
    return out;
}

void TPendingBuffer::forget(uint64_t seq)
{
    auto it = changes_.find(seq);
    if (it == changes_.end())
        return;
    if (it->second.key)
        byKey_.erase(*it->second.key);
    else
        inserts_.erase(it->second.pos);
    changes_.erase(it);
}

void TPendingBuffer::forgetDeletes()
{
    for (auto it = changes_.begin(); it != changes_.end();) {
        if (it->second.kind == TUpdateKind::ukDelete) {
            byKey_.erase(*it->second.key);
            it = changes_.erase(it);
        } else {
            ++it;
        }
    }
}

void TPendingBuffer::clear()
{
    changes_.clear();
    byKey_.clear();
    inserts_.clear();
}

TPendingBuffer::InsertMap::const_iterator TPendingBuffer::insertsAfter(const RowPos& pos, bool inclusive) const
{
    return inclusive ? inserts_.lower_bound(pos) : inserts_.upper_bound(pos);
}

} // namespace db
