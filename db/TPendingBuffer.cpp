/*
 * Stores one record per changed row in changes_, ordered by the sequence number of the row's first
 * change, with lookups that lead from a table key or a row's place to that number. Edits come in
 * through modify, insert and remove, which find the row's record or take one from newChange;
 * setNew then packs only the latest values that differ from the old ones. A change leaves through
 * retire or clear, which must keep the lookups and the delete count in step with changes_ and put
 * records aside for reuse. Reads and binds go through the packed values, without unpacking a whole
 * row.
 */
#include "TPendingBuffer.h"

#include <algorithm>
#include <bit>

namespace db {

// The heap block is replaced only when the word count differs, so copying between rows of equal
// width allocates nothing. With 64 fields or fewer both pointers are null and the copy covers zero
// words.
FieldBits& FieldBits::operator=(const FieldBits& o)
{
    if (this == &o)
        return *this;
    small_ = o.small_;
    if (bigWords_ != o.bigWords_) {
        big_ = o.bigWords_ ? std::make_unique<uint64_t[]>(o.bigWords_) : nullptr;
        bigWords_ = o.bigWords_;
    }
    std::copy(o.big_.get(), o.big_.get() + bigWords_, big_.get());
    return *this;
}

void FieldBits::reset(size_t n)
{
    small_ = 0;
    // The words beyond the first 64 bits: 64 fields need 0, 65 to 128 need 1, 129 need 2. A block
    // of the right size is kept and only cleared.
    const size_t words = n > 64 ? (n - 1) / 64 : 0;
    if (words != bigWords_) {
        big_ = words ? std::make_unique<uint64_t[]>(words) : nullptr;
        bigWords_ = words;
    }
    std::fill(big_.get(), big_.get() + bigWords_, 0);
}

// Called only for i of 64 or more. For i = 130 it counts all of small_, all of big_[0], and the
// low 2 bits of big_[1]. Bit i itself is not counted, and i must lie within the bits set up by
// reset.
size_t FieldBits::countBeforeBeyond(size_t i) const
{
    size_t n = size_t(std::popcount(small_));
    for (size_t w = 0; w + 1 < i / 64; ++w)
        n += size_t(std::popcount(big_[w]));
    return n + size_t(std::popcount(big_[i / 64 - 1] & ((uint64_t(1) << (i % 64)) - 1)));
}

// Must agree byte for byte with what put writes, because assignIf sizes the block from these sums
// before anything is written. A null takes 1 byte, a number 9, and a text of three bytes 1 + 4 + 3
// = 8.
size_t PackedValues::packedSize(const engine::Value& v)
{
    switch (v.type()) {
    case engine::Value::Type::Null: return 1;
    case engine::Value::Type::Integer:
    case engine::Value::Type::Float: return 1 + 8;
    case engine::Value::Type::Text:
    case engine::Value::Type::Blob: return 1 + sizeof(uint32_t) + v.bytes().size();
    }
    return 1;
}

// Writes one value at `at` and moves `at` to the first byte after it. The block must already be
// large enough. Numbers and lengths go through memcpy because they can start at any byte, aligned
// or not.
void PackedValues::put(size_t& at, const engine::Value& v)
{
    char* p = bytes_.data() + at;
    *p++ = char(uint8_t(v.type()));
    switch (v.type()) {
    case engine::Value::Type::Null: break;
    case engine::Value::Type::Integer: {
        const int64_t x = v.asInteger();
        std::memcpy(p, &x, 8);
        break;
    }
    case engine::Value::Type::Float: {
        const double x = v.asFloat();
        std::memcpy(p, &x, 8);
        break;
    }
    case engine::Value::Type::Text:
    case engine::Value::Type::Blob: {
        const auto n = uint32_t(v.bytes().size());
        std::memcpy(p, &n, sizeof n);
        std::memcpy(p + sizeof n, v.bytes().data(), n);
        break;
    }
    }
    at += packedSize(v);
}

// For a text or blob the cell only views bytes_, so it must not outlive the next assign or clear.
// The index is not checked: i must be below count_.
PackedValues::Cell PackedValues::cell(size_t i) const
{
    const char* p = bytes_.data() + offset(i);
    Cell c;
    c.type = engine::Value::Type(uint8_t(*p++));
    switch (c.type) {
    case engine::Value::Type::Null: break;
    case engine::Value::Type::Integer:
    case engine::Value::Type::Float: std::memcpy(c.number, p, 8); break;
    case engine::Value::Type::Text:
    case engine::Value::Type::Blob: {
        uint32_t n;
        std::memcpy(&n, p, sizeof n);
        c.bytes = std::string_view(p + sizeof n, n);
        break;
    }
    }
    return c;
}

// Any type other than Integer is read as a double, so callers pass number cells only.
engine::Value PackedValues::numberOf(const Cell& c)
{
    if (c.type == engine::Value::Type::Integer) {
        int64_t x;
        std::memcpy(&x, c.number, 8);
        return engine::Value::integer(x);
    }
    double x;
    std::memcpy(&x, c.number, 8);
    return engine::Value::real(x);
}

engine::Value PackedValues::at(size_t i) const
{
    const Cell c = cell(i);
    switch (c.type) {
    case engine::Value::Type::Null: break;
    case engine::Value::Type::Integer:
    case engine::Value::Type::Float: return numberOf(c);
    case engine::Value::Type::Text: return engine::Value::text(std::string(c.bytes));
    case engine::Value::Type::Blob: return engine::Value::blob(std::string(c.bytes));
    }
    return {};
}

// Types are compared before bytes, so an integer 1 and a real 1.0 count as different, and so do a
// text and a blob with the same bytes.
bool PackedValues::equals(size_t i, const engine::Value& v) const
{
    const Cell c = cell(i);
    if (c.type != v.type())
        return false;
    switch (c.type) {
    case engine::Value::Type::Null: return true;
    // Bit for bit: a -0.0 is kept apart from a 0.0, and a NaN equals itself.
    case engine::Value::Type::Integer: {
        const int64_t x = v.asInteger();
        return std::memcmp(c.number, &x, 8) == 0;
    }
    case engine::Value::Type::Float: {
        const double x = v.asFloat();
        return std::memcmp(c.number, &x, 8) == 0;
    }
    case engine::Value::Type::Text:
    case engine::Value::Type::Blob: return c.bytes == std::string_view(v.bytes());
    }
    return false;
}

std::vector<engine::Value> PackedValues::all() const
{
    std::vector<engine::Value> out;
    out.reserve(count_);
    for (size_t i = 0; i < count_; ++i)
        out.push_back(at(i));
    return out;
}

void PackedValues::bindUnchanging(engine::Statement& s, int index, size_t i) const
{
    const Cell c = cell(i);
    switch (c.type) {
    // Nothing is bound for a null, so a value left on this parameter by an earlier run would stay:
    // the statement's bindings must be cleared beforehand.
    case engine::Value::Type::Null: break;
    case engine::Value::Type::Integer:
    case engine::Value::Type::Float: s.bind(index, numberOf(c)); break;
    case engine::Value::Type::Text:
    case engine::Value::Type::Blob: s.bindBytesUnchanging(index, c.type == engine::Value::Type::Blob, c.bytes); break;
    }
}

void TPendingChange::bindField(engine::Statement& s, int index, size_t i, bool old) const
{
    // An old value may be read up to old_.size() even where the row now has fewer fields. For a
    // latest value i must be below fields_, since differs_ has no bits to test beyond that.
    if (i >= fields_ && !(old && i < old_.size()))
        return;
    // The position in differing_ is the number of differing fields before i: if fields 1 and 3
    // differ, field 3 is value 1 there. A field that does not differ takes its old value, as does
    // every field of a ukDelete.
    if (!old && differs_.test(i))
        differing_.bindUnchanging(s, index, differs_.countBefore(i));
    else if (i < old_.size())
        old_.bindUnchanging(s, index, i);
}

std::vector<engine::Value> TPendingChange::newValues() const
{
    std::vector<engine::Value> out;
    if (kind == TUpdateKind::ukDelete)
        return out;
    out.reserve(fields_);
    // d moves forward once for each set bit, in step with the packed order, which saves counting
    // the bits below every field.
    size_t d = 0;
    for (size_t i = 0; i < fields_; ++i)
        out.push_back(differs_.test(i) ? differing_.at(d++) : oldValue(i));
    return out;
}

std::vector<bool> TPendingChange::changedFields() const
{
    std::vector<bool> out(fields_);
    for (size_t i = 0; i < fields_; ++i)
        out[i] = changed_.test(i);
    return out;
}

// old_ must hold the row's old values before this runs, because they decide what is stored. With
// old values 1, 'a', null and new values 1, 'b', null, only 'b' is kept. changed_ is separate from
// differs_: a field set back to its old value stays marked as changed but stores nothing.
void TPendingChange::setNew(const std::vector<engine::Value>& values, const std::vector<bool>& changed, bool merge)
{
    // A later change of the row keeps every field that either change gave a
    // new value.
    const FieldBits wasChanged = merge ? changed_ : FieldBits();
    // Bounds the test of the earlier marks to the fields they were made for. Without a merge it is
    // 0, so marks left in a reused record do not count.
    const size_t had = merge ? fields_ : 0;
    fields_ = uint32_t(values.size());
    changed_.reset(fields_);
    differs_.reset(fields_);
    for (size_t i = 0; i < fields_; ++i)
        if ((i < changed.size() && changed[i]) || (i < had && wasChanged.test(i)))
            changed_.set(i);
    // A field without an old value is compared with null, so a new row stores just its values that
    // are not null.
    for (size_t i = 0; i < fields_; ++i)
        if (i < old_.size() ? !old_.equals(i, values[i]) : !values[i].isNull())
            differs_.set(i);
    // assignIf asks the predicate twice per field, first to size the block and then to fill it, so
    // differs_ has to be complete by now.
    differing_.assignIf(values, [&](size_t i) { return differs_.test(i); });
    failure.reset();
}

const TPendingChange* TPendingBuffer::findByKey(int64_t key) const
{
    // The lookup gives a sequence number and at() throws if no change has it, so a lookup entry
    // must never outlast its change.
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

// A row edited before it was deleted keeps the number of its first edit, and is listed at that
// place.
std::vector<const TPendingChange*> TPendingBuffer::deletes() const
{
    std::vector<const TPendingChange*> out;
    for (const auto& [seq, c] : changes_)
        if (c.kind == TUpdateKind::ukDelete)
            out.push_back(&c);
    return out;
}

const TPendingChange* TPendingBuffer::firstFailed() const
{
    // The flag may be true when no failure is left, since editing a row clears its failure but not
    // the flag; it must never be false while one is held.
    if (!mayHoldFailures_)
        return nullptr;
    for (const auto& [seq, c] : changes_)
        if (c.failure && c.failure->kind != TChangeFailure::Kind::InDoubt)
            return &c;
    return nullptr;
}

void TPendingBuffer::modify(int64_t key, const RowPos& pos, const std::vector<engine::Value>& oldValues,
                            const std::vector<engine::Value>& newValues, const std::vector<bool>& changed)
{
    // A row already in the buffer keeps its record, number, place and first old values; the
    // oldValues passed here are ignored. A field taken from 'a' to 'b' and then to 'c' ends as old
    // 'a', latest 'c'.
    if (auto it = byKey_.find(key); it != byKey_.end()) {
        changes_.at(it->second).setNew(newValues, changed, true);
        return;
    }
    const uint64_t seq = nextSeq_++;
    TPendingChange& c = newChange(seq);
    c.kind = TUpdateKind::ukModify;
    c.pos = pos;
    c.key = key;
    // Assigned before setNew, which compares the new values with these.
    c.old_.assign(oldValues);
    c.setNew(newValues, changed, false);
    indexKey(key, seq);
    modifies_.emplace(RowPos::real(key), seq);
}

void TPendingBuffer::insert(const RowPos& pos, const std::vector<engine::Value>& newValues,
                            const std::vector<bool>& changed)
{
    if (auto it = inserts_.find(pos); it != inserts_.end()) {
        changes_.at(it->second).setNew(newValues, changed, true);
        return;
    }
    const uint64_t seq = nextSeq_++;
    TPendingChange& c = newChange(seq);
    c.kind = TUpdateKind::ukInsert;
    c.pos = pos;
    // A reused record may still carry a table key, and retire goes by the key to choose which
    // lookup to clean.
    c.key.reset();
    // A new row has no old values: none are kept (every one would be null),
    // and of its values only those that are not null.
    c.old_.clear();
    c.setNew(newValues, changed, false);
    indexInsert(pos, seq);
}

void TPendingBuffer::remove(int64_t key, const RowPos& pos, const std::vector<engine::Value>& oldValues)
{
    if (auto it = byKey_.find(key); it != byKey_.end()) {
        TPendingChange& c = changes_.at(it->second);
        // Tested before the kind is overwritten below, as modifies_ lists ukModify changes only.
        // deletes_ likewise goes up only if the row was not already a ukDelete.
        if (c.kind == TUpdateKind::ukModify)
            modifies_.erase(RowPos::real(key));
        if (c.kind != TUpdateKind::ukDelete)
            ++deletes_;
        c.kind = TUpdateKind::ukDelete;
        c.differing_.clear();
        // Cleared together with differing_: a bit left set would make newValue look for a value
        // that is gone.
        c.differs_.reset(c.fields_);
        c.changed_.reset(c.fields_);
        c.failure.reset();
        return;
    }
    const uint64_t seq = nextSeq_++;
    TPendingChange& c = newChange(seq);
    c.kind = TUpdateKind::ukDelete;
    c.pos = pos;
    c.key = key;
    c.old_.assign(oldValues);
    // setNew is not called for a delete, so the field count and the bits of a reused record are
    // set here by hand.
    c.fields_ = uint32_t(oldValues.size());
    c.differing_.clear();
    c.differs_.reset(c.fields_);
    c.changed_.reset(c.fields_);
    indexKey(key, seq);
    ++deletes_;
}

void TPendingBuffer::dropInsert(const RowPos& pos)
{
    if (auto it = inserts_.find(pos); it != inserts_.end()) {
        if (auto c = changes_.find(it->second); c != changes_.end())
            retire(c);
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
    if (auto it = changes_.find(seq); it != changes_.end())
        retire(it);
}

void TPendingBuffer::forgetDeletes()
{
    for (auto it = changes_.begin(); it != changes_.end();) {
        // Taken first, because retire removes the node that `it` stands on.
        const auto next = std::next(it);
        if (it->second.kind == TUpdateKind::ukDelete)
            retire(it);
        it = next;
    }
}

void TPendingBuffer::markFailed(uint64_t seq, TChangeFailure failure)
{
    if (auto it = changes_.find(seq); it != changes_.end()) {
        it->second.failure = std::move(failure);
        mayHoldFailures_ = true;
    }
}

void TPendingBuffer::clearFailures()
{
    if (!mayHoldFailures_)
        return;
    for (auto& [seq, c] : changes_)
        c.failure.reset();
    mayHoldFailures_ = false;
}

// nextSeq_ is not reset, so a number remembered from before the clear finds nothing instead of a
// later change.
void TPendingBuffer::clear()
{
    // A whole buffer that fits among the records kept is kept as it stands:
    // the records leave it one by one as later changes take them.
    if (retired_.empty() && spare_.empty() && changes_.size() <= kSpare)
        retired_.swap(changes_);
    // Runs when the buffer was not swapped whole. With 3000 changes and no records kept so far,
    // 2048 move to spare_ and the other 952 are freed below.
    while (!changes_.empty() && spare_.size() + retired_.size() < kSpare)
        spare_.push_back(changes_.extract(changes_.begin()));
    while (!byKey_.empty() && spareKeys_.size() < kSpare)
        spareKeys_.push_back(byKey_.extract(byKey_.begin()));
    while (!inserts_.empty() && spareInserts_.size() < kSpare)
        spareInserts_.push_back(inserts_.extract(inserts_.begin()));
    changes_.clear();
    byKey_.clear();
    inserts_.clear();
    modifies_.clear();
    deletes_ = 0;
    mayHoldFailures_ = false;
}

// A reused record comes back with its former kind, place, key, values and bits; only seq and
// failure are set here. The caller must set all the rest.
TPendingChange& TPendingBuffer::newChange(uint64_t seq)
{
    if (spare_.empty() && !retired_.empty())
        spare_.push_back(retired_.extract(retired_.begin()));
    if (spare_.empty()) {
        TPendingChange& c = changes_.try_emplace(seq).first->second;
        c.seq = seq;
        return c;
    }
    Changes::node_type node = std::move(spare_.back());
    spare_.pop_back();
    // A map key can be changed only while its node is outside the map, so the record is renumbered
    // before it is inserted again.
    node.key() = seq;
    node.mapped().seq = seq;
    node.mapped().failure.reset();
    return changes_.insert(std::move(node)).position->second;
}

void TPendingBuffer::indexKey(int64_t key, uint64_t seq)
{
    if (spareKeys_.empty()) {
        byKey_.emplace(key, seq);
        return;
    }
    ByKey::node_type node = std::move(spareKeys_.back());
    spareKeys_.pop_back();
    node.key() = key;
    node.mapped() = seq;
    byKey_.insert(std::move(node));
}

void TPendingBuffer::indexInsert(const RowPos& pos, uint64_t seq)
{
    if (spareInserts_.empty()) {
        inserts_.emplace(pos, seq);
        return;
    }
    InsertMap::node_type node = std::move(spareInserts_.back());
    spareInserts_.pop_back();
    node.key() = pos;
    node.mapped() = seq;
    inserts_.insert(std::move(node));
}

// The lookups are cleaned first, while c still refers to a record in the map; the last step may
// destroy it. `it` must point to a change, and is not to be used afterwards.
void TPendingBuffer::retire(Changes::iterator it)
{
    const TPendingChange& c = it->second;
    if (c.kind == TUpdateKind::ukModify && c.key)
        modifies_.erase(RowPos::real(*c.key));
    if (c.kind == TUpdateKind::ukDelete)
        --deletes_;
    if (c.key) {
        if (auto k = byKey_.find(*c.key); k != byKey_.end()) {
            if (spareKeys_.size() < kSpare)
                spareKeys_.push_back(byKey_.extract(k));
            else
                byKey_.erase(k);
        }
    } else if (auto i = inserts_.find(c.pos); i != inserts_.end()) {
        if (spareInserts_.size() < kSpare)
            spareInserts_.push_back(inserts_.extract(i));
        else
            inserts_.erase(i);
    }
    // The limit covers spare_ and retired_ together; past it the record is freed.
    if (spare_.size() + retired_.size() < kSpare)
        spare_.push_back(changes_.extract(it));
    else
        changes_.erase(it);
}

TPendingBuffer::InsertMap::const_iterator TPendingBuffer::insertsAfter(const RowPos& pos, bool inclusive) const
{
    // Inclusive gives the first new row at or after pos, otherwise the first strictly after it.
    // Stepping back from the result, unless it is insertsBegin(), gives the nearest one before.
    return inclusive ? inserts_.lower_bound(pos) : inserts_.upper_bound(pos);
}

TPendingBuffer::InsertMap::const_iterator TPendingBuffer::modifiesAfter(const RowPos& pos, bool inclusive) const
{
    return inclusive ? modifies_.lower_bound(pos) : modifies_.upper_bound(pos);
}

} // namespace db
