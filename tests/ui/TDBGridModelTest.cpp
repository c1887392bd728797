// The model under a data-aware grid: it answers only from what it knows to be
// current. A data source that is disabled shows nothing and tells the grid
// nothing, so the data set may close, reopen with other fields or move while
// the grid still has the shape it was last told; nothing the view asks may
// then reach past the data set's fields or rows.

#include "UiTestSupport.h"
#include "../db/DbTestSupport.h"

#include "TDBGrid.h"
#include "TDBGridModel.h"

#include <QTableView>
#include <QTest>

using namespace dbtest;

namespace {

const auto* const appEnvironment = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment);

class GridModel : public PersonDatabase {
protected:
    // `ds`, opened, in a shown grid of this size through the fixture's source.
    ui::TDBGrid& showInGrid(db::TDataSet& ds, int height = 240)
    {
        ds.open();
        source.setDataSet(&ds);
        shown_ = std::make_unique<ui::TDBGrid>();
        shown_->resize(640, height);
        shown_->setDataSource(&source);
        shown_->show();
        return *shown_;
    }

    db::TDataSource source;
    std::unique_ptr<ui::TDBGrid> shown_;  // goes before the source it is linked to

    // Every call a view makes, on every cell of the shape the model gave it,
    // and one past it; none may fail, and each must agree with the data set.
    static void askEverything(const ui::TDBGridModel& m, int rows, int cols, const db::TDataSet* ds)
    {
        for (int r = 0; r <= rows; ++r) {
            for (int c = 0; c <= cols; ++c) {
                const QModelIndex i = m.index(r, c);
                const bool inData = ds && ds->active() && r < ds->windowSize() && c < int(ds->fields().size());
                for (const int role : {int(Qt::DisplayRole), int(Qt::EditRole), int(Qt::BackgroundRole),
                                       int(Qt::TextAlignmentRole), int(Qt::ToolTipRole)}) {
                    const QVariant v = m.data(i, role);
                    if (!inData) {
                        EXPECT_FALSE(v.isValid()) << r << "," << c << " role " << role;
                    }
                }
                if (!inData) {
                    EXPECT_FALSE(m.flags(i) & Qt::ItemIsEditable) << r << "," << c;
                }
            }
            m.headerData(r, Qt::Vertical, Qt::DisplayRole);
            m.headerData(r, Qt::Vertical, Qt::DecorationRole);
        }
        for (int c = 0; c <= cols; ++c) {
            const QVariant v = m.headerData(c, Qt::Horizontal, Qt::DisplayRole);
            if (!(ds && ds->active() && c < int(ds->fields().size()))) {
                EXPECT_FALSE(v.isValid()) << "title " << c;
            }
        }
    }
};

TEST_F(GridModel, DisabledSourceShowsNothingAndReopeningWithFewerFieldsPaints)
{
    db::TQuery& q = makeQuery();
    ui::TDBGrid& grid = showInGrid(q);
    ASSERT_EQ(grid.model()->columnCount(), 8);
    ASSERT_GT(grid.model()->rowCount(), 0);

    source.setEnabled(false);
    EXPECT_EQ(grid.model()->rowCount(), 0);
    EXPECT_EQ(grid.model()->columnCount(), 0);

    q.close();
    q.setSql({u"Select Soc_nom, Famil FROM Chelovek"_s});
    q.open();
    q.last();
    askEverything(*grid.model(), 12, 8, &q);
    grid.view()->viewport()->grab();

    source.setEnabled(true);
    ASSERT_EQ(grid.model()->columnCount(), 2);
    EXPECT_EQ(grid.model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), u"Famil"_s);
    EXPECT_EQ(grid.model()->data(grid.model()->index(q.activeIndex(), 1), Qt::DisplayRole).toString(),
              QString::fromStdString(famil(q)));
    grid.view()->viewport()->grab();
}

TEST_F(GridModel, EnablingTheSourceAgainShowsTheRowsAndColumnsAsBefore)
{
    db::TQuery& q = makeQuery();
    ui::TDBGrid& grid = showInGrid(q);
    q.moveBy(2);
    std::vector<int> widths;
    for (int c = 0; c < 8; ++c)
        widths.push_back(grid.view()->columnWidth(c));

    source.setEnabled(false);
    source.setEnabled(true);
    ASSERT_EQ(grid.model()->columnCount(), 8);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(grid.view()->columnWidth(c), widths[size_t(c)]) << "column " << c;
    EXPECT_EQ(grid.view()->currentIndex().row(), q.activeIndex());
    EXPECT_EQ(grid.model()->data(grid.model()->index(q.activeIndex(), 1), Qt::DisplayRole).toString(),
              QString::fromStdString(famil(q)));
}

// A grid whose data source is disabled shows nothing, and so changes nothing.
TEST_F(GridModel, KeysInAGridWithADisabledSourceChangeNothing)
{
    db::TQuery& q = makeQuery(u"Select * FROM Chelovek"_s, false);
    ui::TDBGrid& grid = showInGrid(q);
    grid.view()->setFocus();
    auto& boxes = uitest::recordMessageBoxes();
    source.setEnabled(false);
    const Texts before = fileRows();
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Insert, Qt::NoModifier},
                                         std::pair{Qt::Key_Delete, Qt::ControlModifier},
                                         std::pair{Qt::Key_Down, Qt::NoModifier},
                                         std::pair{Qt::Key_A, Qt::NoModifier}}) {
        QTest::keyClick(grid.view(), key, modifiers);
        EXPECT_STREQ(stateName(q.state()), "browse") << key;
        EXPECT_EQ(q.activeIndex(), 0) << key;
    }
    EXPECT_EQ(fileRows(), before);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(GridModel, ColumnsKeepTheirWidthsWhenTheRowsChange)
{
    db::TQuery& q = makeQuery(u"Select * FROM Chelovek"_s, false);
    ui::TDBGrid& grid = showInGrid(q, 400);
    const int rows = grid.model()->rowCount();
    std::vector<int> widths;
    for (int c = 0; c < 8; ++c)
        widths.push_back(grid.view()->columnWidth(c));
    q.remove();
    q.remove();
    ASSERT_NE(grid.model()->rowCount(), rows);
    for (int c = 0; c < 8; ++c)
        EXPECT_EQ(grid.view()->columnWidth(c), widths[size_t(c)]) << "column " << c;
}

// A model that was told one shape and then not told of the next.
TEST_F(GridModel, CallsAfterAnUntoldChangeStayInsideTheDataSet)
{
    db::TQuery& q = makeQuery();
    q.open();
    ui::TDBGridModel model;
    model.setDataSet(&q);
    const int rows = model.rowCount(), cols = model.columnCount();
    ASSERT_EQ(cols, 8);

    q.close();
    askEverything(model, rows, cols, &q);

    q.setSql({u"Select Famil FROM Chelovek WHERE Soc_nom = 1"_s});
    q.open();
    askEverything(model, rows, cols, &q);

    // The data set goes away while the model still points at it.
    dataSets.clear();
    askEverything(model, rows, cols, nullptr);
}

} // namespace
