// The pending-change buffer keeps of a changed row its values as read and
// only the latest values that differ from them: every value still reads back
// as the user left it, whatever was changed, merged, set back or deleted,
// in rows of a few fields and of more than fit one word of bits.

#include "DbTestSupport.h"
#include "TPendingBuffer.h"

namespace {

using db::RowPos;
using db::TPendingBuffer;
using db::TPendingChange;
using db::TUpdateKind;
using engine::Value;

std::vector<Value> personRow(int64_t key, const std::string& surname)
{
    return {Value::integer(key),     Value::text(surname),      Value::text("Мария"),
            Value::text("Ивановна"), Value::integer(3),         Value::text("инженер-технолог второй категории"),
            Value::integer(17),      Value::null()};
}

// Every field's latest value, read one by one and as a whole.
void expectNewValues(const TPendingChange& c, const std::vector<Value>& want)
{
    ASSERT_EQ(c.fieldCount(), want.size());
    EXPECT_EQ(c.newValues(), want);
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(c.newValue(i), want[i]) << "field " << i;
}

std::vector<bool> only(size_t n, std::initializer_list<size_t> set)
{
    std::vector<bool> out(n, false);
    for (size_t i : set)
        out[i] = true;
    return out;
}

TEST(PendingBuffer, AChangedRowReadsBackAsTheUserLeftItThroughEveryLaterChange)
{
    TPendingBuffer b;
    const std::vector<Value> old = personRow(7, "Петрова");
    std::vector<Value> now = old;
    now[1] = Value::text("Петрушина");
    b.modify(7, RowPos::real(7), old, now, only(8, {1}));
    const TPendingChange& c = *b.findByKey(7);
    EXPECT_EQ(c.kind, TUpdateKind::ukModify);
    EXPECT_EQ(c.oldValues(), old);
    expectNewValues(c, now);
    EXPECT_EQ(c.changedFields(), only(8, {1}));

    // A second change of the same row: a field of its own, the first change's field kept.
    now[5] = Value::text("начальник смены");
    now[7] = Value::text("в отпуске");
    b.modify(7, RowPos::real(7), old, now, only(8, {5, 7}));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(c.oldValues(), old);
    expectNewValues(c, now);
    EXPECT_EQ(c.changedFields(), only(8, {1, 5, 7}));

    // A field set back to its value as read still counts as changed, with that value.
    now[1] = old[1];
    b.modify(7, RowPos::real(7), old, now, only(8, {1}));
    expectNewValues(c, now);
    EXPECT_TRUE(c.changed(1));
    EXPECT_EQ(c.newValue(1), Value::text("Петрова"));

    // Deleted after its changes: the values as read stay, the new ones go.
    b.remove(7, RowPos::real(7), old);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(c.kind, TUpdateKind::ukDelete);
    EXPECT_EQ(c.oldValues(), old);
    EXPECT_TRUE(c.newValues().empty());
    EXPECT_EQ(c.changedFields(), std::vector<bool>(8, false));
    EXPECT_EQ(b.counts().deleted, 1u);
    EXPECT_EQ(b.counts().modified, 0u);
}

TEST(PendingBuffer, ANewRowKeepsNoOldValuesAndReadsItsNullsBack)
{
    TPendingBuffer b;
    const RowPos at = RowPos::between(RowPos::real(3), RowPos::real(5));
    std::vector<Value> row(8);
    row[1] = Value::text("Зайцев");
    b.insert(at, row, only(8, {1}));
    const TPendingChange& c = *b.findInsert(at);
    EXPECT_TRUE(c.oldValues().empty());
    expectNewValues(c, row);
    EXPECT_EQ(c.changedFields(), only(8, {1}));

    // Changed again before it was applied: still one new row.
    row[2] = Value::text("Пётр");
    row[4] = Value::integer(0);
    b.insert(at, row, only(8, {2, 4}));
    ASSERT_EQ(b.size(), 1u);
    expectNewValues(c, row);
    EXPECT_EQ(c.changedFields(), only(8, {1, 2, 4}));
}

TEST(PendingBuffer, ARowOfMoreFieldsThanOneWordOfBitsKeepsEachValue)
{
    for (const size_t n : {63, 64, 65, 128, 129, 200}) {
        SCOPED_TRACE(n);
        TPendingBuffer b;
        std::vector<Value> old;
        for (size_t i = 0; i < n; ++i)
            old.push_back(i % 3 ? Value::integer(int64_t(i)) : Value::text("поле " + std::to_string(i)));
        std::vector<Value> now = old;
        std::vector<bool> changed(n, false);
        for (size_t i : {size_t(0), size_t(62), size_t(63), size_t(64), size_t(100), n - 1}) {
            if (i >= n)
                continue;
            now[i] = Value::text("новое " + std::to_string(i));
            changed[i] = true;
        }
        b.modify(1, RowPos::real(1), old, now, changed);
        const TPendingChange& c = *b.findByKey(1);
        EXPECT_EQ(c.oldValues(), old);
        expectNewValues(c, now);
        EXPECT_EQ(c.changedFields(), changed);

        // A copy of the buffer's record (the data set's grid copies none, but
        // nothing stops a caller) is the same change.
        const TPendingChange copy = c;
        expectNewValues(copy, now);
        EXPECT_EQ(copy.changedFields(), changed);

        // A new row of the same width, in a record the applied change left behind.
        b.clear();
        std::vector<Value> row(n);
        row[n - 1] = Value::integer(42);
        const RowPos at = RowPos::between(std::nullopt, std::nullopt);
        b.insert(at, row, only(n, {n - 1}));
        expectNewValues(*b.findInsert(at), row);
        EXPECT_EQ(b.findInsert(at)->changedFields(), only(n, {n - 1}));
    }
}

TEST(PendingBuffer, ARecordUsedAgainCarriesNothingOfItsLastChange)
{
    TPendingBuffer b;
    const std::vector<Value> wide = personRow(1, "Смирнов");
    std::vector<Value> now = wide;
    for (size_t i = 1; i < now.size(); ++i)
        now[i] = Value::text("другое " + std::to_string(i));
    b.modify(1, RowPos::real(1), wide, now, std::vector<bool>(8, true));
    b.forget(b.findByKey(1)->seq);
    ASSERT_TRUE(b.empty());

    // The next change takes the forgotten one's record.
    const std::vector<Value> old = personRow(2, "Попова");
    std::vector<Value> next = old;
    next[3] = Value::text("Петровна");
    b.modify(2, RowPos::real(2), old, next, only(8, {3}));
    const TPendingChange& c = *b.findByKey(2);
    EXPECT_FALSE(c.failure.has_value());
    EXPECT_EQ(c.oldValues(), old);
    expectNewValues(c, next);
    EXPECT_EQ(c.changedFields(), only(8, {3}));
    b.forget(c.seq);

    b.remove(3, RowPos::real(3), personRow(3, "Белова"));
    const TPendingChange& d = *b.findByKey(3);
    EXPECT_EQ(d.oldValues(), personRow(3, "Белова"));
    EXPECT_TRUE(d.newValues().empty());
    EXPECT_EQ(d.changedFields(), std::vector<bool>(8, false));
}

} // namespace
