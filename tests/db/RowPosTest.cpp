// Positions of new rows that are not yet in the table: however many are
// started in one gap, each gets a place of its own, in the order the user sees.

#include "DbTestSupport.h"
#include "DbTypes.h"

#include <algorithm>

namespace {

using db::RowPos;
using namespace Qt::Literals::StringLiterals;

TEST(RowPosition, NewRowsAlwaysFitBetweenTheirNeighbours)
{
    struct Pattern {
        const char* name;
        // Given the rows so far (in order) and the last one placed, where the
        // next one goes: its neighbours' indexes (-1 for none).
        std::pair<int, int> (*next)(const std::vector<RowPos>& rows, int last);
    };
    const Pattern patterns[] = {
        // Down on the last row, again and again.
        {"AppendAtTheEnd", [](const std::vector<RowPos>& rows, int) { return std::pair{int(rows.size()) - 1, -1}; }},
        // Insert before the row just inserted.
        {"InsertBeforeTheNewRow", [](const std::vector<RowPos>&, int last) { return std::pair{last - 1, last}; }},
        // Insert after the row just inserted, before the table's row that follows it.
        {"InsertAfterTheNewRow", [](const std::vector<RowPos>&, int last) { return std::pair{last, last + 1}; }},
    };
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.name);
        // A table row with key 5 after a table row with key 3.
        std::vector<RowPos> rows = {RowPos::real(3), RowPos::real(5)};
        int last = 1;
        for (int i = 0; i < 3000; ++i) {
            const auto [before, after] = p.next(rows, last);
            const std::optional<RowPos> prev = before >= 0 ? std::optional(rows[size_t(before)]) : std::nullopt;
            const std::optional<RowPos> next =
                after >= 0 && after < int(rows.size()) ? std::optional(rows[size_t(after)]) : std::nullopt;
            const RowPos pos = RowPos::between(prev, next);
            ASSERT_FALSE(pos.isReal());
            if (prev) {
                ASSERT_TRUE(*prev < pos) << "after " << i << " rows";
            }
            if (next) {
                ASSERT_TRUE(pos < *next) << "after " << i << " rows";
            }
            const int at = before + 1;
            rows.insert(rows.begin() + at, pos);
            last = at;
        }
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
        EXPECT_EQ(std::adjacent_find(rows.begin(), rows.end()), rows.end());
    }
}

class ManyNewRows : public dbtest::PersonDatabase {};

TEST_F(ManyNewRows, ThousandsOfRowsAddedAtTheEndAllWaitInTheBuffer)
{
    auto q = std::make_unique<db::TQuery>();
    q->setObjectName(u"Query1"_s);
    q->setDatabaseName(u"Lab 2 v2"_s);
    q->setSql({u"Select * FROM Chelovek"_s});
    q->setRequestLive(true);
    q->setCachedUpdates(true);
    q->open();
    for (int i = 0; i < 2000; ++i) {
        q->append();
        q->fieldByName("Famil").setAsString(QString::number(i));
        q->post();
    }
    EXPECT_EQ(q->pending().size(), 2000u);
    q->last();
    EXPECT_EQ(q->fieldByName("Famil").asString(), u"1999"_s);
    q->prior();
    EXPECT_EQ(q->fieldByName("Famil").asString(), u"1998"_s);
}

} // namespace

namespace {

using db::RowPos;

TEST(RowPosition, RowsStartedOneAfterAnotherKeepShortPlaces)
{
    // Добавить again and again inserts before the row just started; Down on
    // the last row appends after it. Neither makes places grow.
    std::optional<RowPos> newest;
    for (int i = 0; i < 10000; ++i) {
        newest = db::RowPos::between(std::nullopt, newest ? newest : std::optional(db::RowPos::real(7)));
        ASSERT_TRUE(newest->frac.empty());
    }
    std::optional<RowPos> last;
    for (int i = 0; i < 10000; ++i) {
        last = db::RowPos::between(last, std::nullopt);
        ASSERT_TRUE(last->frac.empty());
    }
}

} // namespace
