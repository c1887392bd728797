#pragma once

#include "Connection.h"
#include "DbTypes.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace db {

// Why a pending change was not written at the last apply. The change holds
// it while it waits as it was; changing its row again clears it.
struct TChangeFailure {
    enum class Kind : uint8_t {
        Refused,         // the database refused the change; the text is its error
        InDoubt,         // it went with a COMMIT whose answer was lost (TQuery::inDoubt); the text is that error
        ChangedByOther,  // another user changed the row since it was read (changed_rows = refuse)
    };
    Kind kind = Kind::Refused;
    std::string text;
};

// One bit per field of a row: the first 64 fields in place, the rest (a
// table that wide is rare) on the heap. The field count is the owner's.
class FieldBits {
public:
    FieldBits() = default;
    FieldBits(const FieldBits& o) { *this = o; }
    FieldBits& operator=(const FieldBits& o);
    FieldBits(FieldBits&& o) noexcept { *this = std::move(o); }
    FieldBits& operator=(FieldBits&& o) noexcept
    {
        small_ = o.small_;
        bigWords_ = std::exchange(o.bigWords_, 0);
        big_ = std::move(o.big_);
        return *this;
    }

    // n bits, all clear.
    void reset(size_t n);
    bool test(size_t i) const { return (word(i) >> (i % 64)) & 1; }
    void set(size_t i) { (i < 64 ? small_ : big_[i / 64 - 1]) |= uint64_t(1) << (i % 64); }
    // The bits set below bit i.
    size_t countBefore(size_t i) const
    {
        return i < 64 ? size_t(std::popcount(small_ & ((uint64_t(1) << i) - 1))) : countBeforeBeyond(i);
    }

private:
    size_t countBeforeBeyond(size_t i) const;
    uint64_t word(size_t i) const { return i < 64 ? small_ : big_[i / 64 - 1]; }

    uint64_t small_ = 0;
    size_t bigWords_ = 0;
    std::unique_ptr<uint64_t[]> big_;
};

// Values packed one after another in one block: an offset for each, then for
// each its type and, for a number, its eight bytes, for a text or blob its
// length and bytes. A row of a few short texts takes little more than its
// texts, where engine::Value takes 40 bytes each and a text of more than 15
// bytes a block of its own. The bytes come back exactly as given.
class PackedValues {
public:
    void assign(const std::vector<engine::Value>& values) { assignIf(values, [](size_t) { return true; }); }
    // Only the values whose index `keep` accepts, in their order.
    template<class Keep>
    void assignIf(const std::vector<engine::Value>& values, Keep keep);
    void clear()
    {
        bytes_.clear();
        count_ = 0;
    }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    engine::Value at(size_t i) const;
    std::vector<engine::Value> all() const;
    // Value i is `v`: the same type and the same bytes.
    bool equals(size_t i, const engine::Value& v) const;
    // Binds value i to parameter `index` of `s` without copying its bytes
    // (they stay alive until the values are assigned again).
    void bindUnchanging(engine::Statement& s, int index, size_t i) const;

private:
    size_t offset(size_t i) const
    {
        uint32_t o;
        std::memcpy(&o, bytes_.data() + i * sizeof(uint32_t), sizeof o);
        return o;
    }
    engine::Value::Type type(size_t i) const { return engine::Value::Type(uint8_t(bytes_[offset(i)])); }
    // Value i as it lies in the block: a number's 8 bytes, or a text's or a
    // blob's bytes in place.
    struct Cell {
        engine::Value::Type type = engine::Value::Type::Null;
        char number[8] = {};
        std::string_view bytes;
    };
    Cell cell(size_t i) const;
    // The integer or real that a number's cell holds.
    static engine::Value numberOf(const Cell& c);
    static size_t packedSize(const engine::Value& v);
    void put(size_t& at, const engine::Value& v);

    std::string bytes_;
    uint32_t count_ = 0;
};

template<class Keep>
void PackedValues::assignIf(const std::vector<engine::Value>& values, Keep keep)
{
    size_t n = 0, total = 0;
    for (size_t i = 0; i < values.size(); ++i)
        if (keep(i)) {
            ++n;
            total += packedSize(values[i]);
        }
    // Assigned in place, so that a record used again keeps its storage.
    bytes_.resize(n * sizeof(uint32_t) + total);
    count_ = uint32_t(n);
    size_t k = 0, at = n * sizeof(uint32_t);
    for (size_t i = 0; i < values.size(); ++i)
        if (keep(i)) {
            const auto o = uint32_t(at);
            std::memcpy(bytes_.data() + k++ * sizeof(uint32_t), &o, sizeof o);
            put(at, values[i]);
        }
}

// One pending change: the kind, where its row stands, the row's values as read
// from the table (for the key in WHERE and the OLD_ parameters) and its latest
// values, and which fields the user changed. Nothing else of the table is
// held, and of the latest values only those that differ from the values as
// read (from nulls, for a new row): a change of one field of a wide row keeps
// one value beside the row's.
struct TPendingChange {
    TUpdateKind kind = TUpdateKind::ukModify;
    uint64_t seq = 0;                   // order in which the user made the row's first change
    RowPos pos;
    std::optional<int64_t> key;         // the row's table key; none for a new row
    std::optional<TChangeFailure> failure;

    // How many fields the row has.
    size_t fieldCount() const { return fields_; }
    // The row's values as read from the table; empty for a new row: it has none.
    std::vector<engine::Value> oldValues() const { return old_.all(); }
    bool hasOld() const { return !old_.empty(); }
    size_t oldCount() const { return old_.size(); }
    engine::Value oldValue(size_t i) const { return i < old_.size() ? old_.at(i) : engine::Value(); }
    // A field's latest value; the value as read for a ukDelete, which has no new ones.
    engine::Value newValue(size_t i) const
    {
        if (i < fields_ && differs_.test(i))
            return differing_.at(differs_.countBefore(i));
        return oldValue(i);
    }
    // The latest values; empty for a ukDelete.
    std::vector<engine::Value> newValues() const;
    // The change gave field i a new value.
    bool changed(size_t i) const { return i < fields_ && changed_.test(i); }
    std::vector<bool> changedFields() const;
    // Binds field i's value as read (`old`) or its latest value to parameter
    // `index` of `s`, without copying its bytes: they live as long as the
    // change is not changed again. A null, or a field the row lacks, is left
    // as the statement's bindings are (cleared: null).
    void bindField(engine::Statement& s, int index, size_t i, bool old) const;

private:
    friend class TPendingBuffer;
    // Keeps `values` over the old values, and marks `changed` (on top of
    // what is marked when `merge`).
    void setNew(const std::vector<engine::Value>& values, const std::vector<bool>& changed, bool merge);

    uint32_t fields_ = 0;
    PackedValues old_;
    // The latest values that differ from old_ (or from null), in field order,
    // and which fields they are.
    PackedValues differing_;
    FieldBits differs_;
    FieldBits changed_;
};

// The pending-change buffer of a data set with cached updates. It holds only
// the changes, one per row: a row changed twice is one ukModify with its first
// old values and its latest new ones; a changed row then deleted is one
// ukDelete; a new row changed again stays one ukInsert; a new row deleted
// before it was applied leaves nothing. Memory grows with the number of
// changed rows, never with the table.
class TPendingBuffer {
public:
    bool empty() const { return changes_.empty(); }
    size_t size() const { return changes_.size(); }

    // The ukModify or ukDelete change of the table row `key`, if any.
    const TPendingChange* findByKey(int64_t key) const;
    // The ukInsert change of the new row at `pos`, if any.
    const TPendingChange* findInsert(const RowPos& pos) const;
    // The change a row of a data set's window holds: a table row's ukModify
    // (its ukDelete, were it shown), a new row's ukInsert; or none.
    const TPendingChange* findRow(const Row& row) const;
    // The change with this sequence number, if it is still pending.
    const TPendingChange* find(uint64_t seq) const;
    // Whether some change is a ukDelete (kept count: a read asks it at every step).
    bool holdsDelete() const { return deletes_ > 0; }
    // How many changes of each kind wait.
    struct Counts {
        size_t modified = 0;
        size_t inserted = 0;
        size_t deleted = 0;
    };
    Counts counts() const { return {modifies_.size(), inserts_.size(), deletes_}; }
    // The ukDelete changes, in the order in which they were made.
    std::vector<const TPendingChange*> deletes() const;
    // The first change, in the user's order, that failed at the last apply
    // (refused, or changed by another user; not one in doubt).
    const TPendingChange* firstFailed() const;

    // A posted change of a row read from the table.
    void modify(int64_t key, const RowPos& pos, const std::vector<engine::Value>& oldValues,
                const std::vector<engine::Value>& newValues, const std::vector<bool>& changed);
    // A posted new row, or a later change of one that is still pending.
    void insert(const RowPos& pos, const std::vector<engine::Value>& newValues, const std::vector<bool>& changed);
    // A deleted row read from the table.
    void remove(int64_t key, const RowPos& pos, const std::vector<engine::Value>& oldValues);
    // A pending new row deleted before it was applied: it leaves nothing behind.
    void dropInsert(const RowPos& pos);

    // The changes in the order in which the user made them.
    std::vector<const TPendingChange*> inOrder() const;
    // Forgets one change (it has been written, or it is taken back).
    void forget(uint64_t seq);
    // Forgets every ukDelete change: the deleted rows are taken back.
    void forgetDeletes();
    // Marks the change `seq`, if it is pending, as failed for `failure`.
    void markFailed(uint64_t seq, TChangeFailure failure);
    // Clears every change's failure (an apply begins).
    void clearFailures();
    void clear();

    // Pending new rows that stand after (before) `pos`, nearest first; a
    // merging read walks these beside the table's own rows.
    using InsertMap = std::map<RowPos, uint64_t>;
    InsertMap::const_iterator insertsAfter(const RowPos& pos, bool inclusive) const;
    InsertMap::const_iterator insertsEnd() const { return inserts_.end(); }
    InsertMap::const_iterator insertsBegin() const { return inserts_.begin(); }
    // The same for the changed table rows (ukModify), by their rows' places:
    // a merging read shows one whose row the table no longer has where the
    // row stood.
    InsertMap::const_iterator modifiesAfter(const RowPos& pos, bool inclusive) const;
    InsertMap::const_iterator modifiesEnd() const { return modifies_.end(); }
    InsertMap::const_iterator modifiesBegin() const { return modifies_.begin(); }
    const TPendingChange& change(uint64_t seq) const { return changes_.at(seq); }

private:
    using Changes = std::map<uint64_t, TPendingChange>;
    using ByKey = std::unordered_map<int64_t, uint64_t>;

    // A record for a new change: one that an earlier change left behind, with
    // its storage, or a new one.
    TPendingChange& newChange(uint64_t seq);
    void indexKey(int64_t key, uint64_t seq);
    void indexInsert(const RowPos& pos, uint64_t seq);
    // Takes a change out of the buffer, keeping its record for a later one.
    void retire(Changes::iterator it);

    uint64_t nextSeq_ = 1;
    size_t deletes_ = 0;  // the ukDelete changes among changes_
    // Some change may hold a failure: false when none does, so that an apply
    // of changes that never failed touches none of them to clear one.
    bool mayHoldFailures_ = false;
    Changes changes_;
    ByKey byKey_;
    InsertMap inserts_;
    InsertMap modifies_;  // the ukModify changes by RowPos::real(key)

    // Changes that have left the buffer (applied, dropped) keep their records
    // (the values' storage with them) for the changes made after: an apply of
    // a thousand changes frees nothing one by one, and the next edits allocate
    // little. At most kSpare records are kept, in spare_ and retired_.
    static constexpr size_t kSpare = 2048;
    std::vector<Changes::node_type> spare_;
    Changes retired_;  // a cleared buffer's records, as they stood
    std::vector<ByKey::node_type> spareKeys_;
    std::vector<InsertMap::node_type> spareInserts_;
};

} // namespace db
