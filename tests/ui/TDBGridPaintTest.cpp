// What the grid puts on screen as the current row moves and values change:
// the pixels the window holds after the event loop has painted (rows moved by
// a copy of their pixels, text laid out once and reused) must be what a full
// paint of the grid shows, and a step must not paint more than the rows it
// changed.

#include "UiTestSupport.h"

#include "Connection.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TField.h"
#include "TQuery.h"
#include "TTable.h"
#include "TestUtil.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QImage>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTableView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

static auto* const env = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment());

// Collects the region of every paint event a widget receives.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* w) { w->installEventFilter(this); }
    QRegion painted;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(e)->region();
        return false;
    }
};

class GridPaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine::Connection::closeAll();
        db = testutil::makePersonDatabase(dir);
        testutil::useAlias(dir, db);
        table = std::make_unique<db::TTable>();
        table->setDatabaseName(QStringLiteral("Lab 2 v2"));
        table->setTableName(QStringLiteral("Chelovek.DB"));
        source = std::make_unique<db::TDataSource>();
        source->setDataSet(table.get());
        window = std::make_unique<QWidget>();
        window->resize(640, 260);
        grid = makeGrid();
        window->show();
        table->open();
        settle();
    }

    void TearDown() override
    {
        window.reset();
        source.reset();
        table.reset();
        engine::Connection::closeAll();
    }

    // A grid of the form's size, four rows on screen, linked to the table.
    ui::TDBGrid* makeGrid(int y = 8)
    {
        auto* g = new ui::TDBGrid(window.get());
        g->setBounds(QRect(8, y, 601, 113));
        g->setDataSource(source.get());
        g->show();
        return g;
    }

    // One turn of the event loop: Qt paints what was invalidated.
    static void settle() { QCoreApplication::processEvents(); }

    // The grid's cells as the window's pixels hold them now.
    QImage cellsOnScreen(ui::TDBGrid* g) const
    {
        QWidget* port = g->view()->viewport();
        QPaintDevice* dev = window->backingStore()->paintDevice();
        EXPECT_EQ(dev->devType(), int(QInternal::Image));
        const QImage& all = *static_cast<QImage*>(dev);
        const QPoint at = port->mapTo(window.get(), QPoint(0, 0));
        return all.copy(QRect(at, port->size())).convertToFormat(QImage::Format_RGB32);
    }

    // The same cells painted afresh.
    static QImage cellsPainted(ui::TDBGrid* g)
    {
        return g->view()->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    int rowHeight() const { return grid->view()->verticalHeader()->defaultSectionSize(); }

    testutil::TempDir dir;
    std::string db;
    std::unique_ptr<db::TTable> table;
    std::unique_ptr<db::TDataSource> source;
    std::unique_ptr<QWidget> window;
    ui::TDBGrid* grid = nullptr;
};

TEST_F(GridPaint, TheWindowShowsWhatAFullPaintShowsAfterEveryKindOfStep)
{
    ASSERT_EQ(grid->visibleRows(), 4);
    struct Step {
        const char* what;
        std::function<void(db::TTable&)> act;
    };
    const std::vector<Step> steps = {
        {"next inside the rows on screen", [](db::TTable& t) { t.next(); }},
        {"next to the last row on screen", [](db::TTable& t) { t.moveBy(2); }},
        {"next past the last row (the rows slide by one)", [](db::TTable& t) { t.next(); }},
        {"next again", [](db::TTable& t) { t.next(); }},
        {"two rows past the last (the rows slide by two)", [](db::TTable& t) { t.moveBy(2); }},
        {"prior inside the rows", [](db::TTable& t) { t.prior(); }},
        {"back to the first row on screen", [](db::TTable& t) { t.moveBy(-2); }},
        {"prior before the first row (the rows slide back by one)", [](db::TTable& t) { t.prior(); }},
        {"three rows before the first (they slide back by three)", [](db::TTable& t) { t.moveBy(-3); }},
        {"a whole screen down", [](db::TTable& t) { t.moveBy(5); }},
        {"to the last row", [](db::TTable& t) { t.last(); }},
        {"to the first row", [](db::TTable& t) { t.first(); }},
    };
    // Without the keyboard, and with it (its current cell highlighted and framed).
    for (const bool focused : {false, true}) {
        if (focused) {
            grid->view()->setFocus();
            table->first();
            settle();
            ASSERT_TRUE(grid->view()->hasFocus());
        }
        for (const Step& s : steps) {
            s.act(*table);
            settle();
            EXPECT_EQ(cellsOnScreen(grid), cellsPainted(grid)) << s.what << (focused ? ", focused" : "");
        }
    }
}

TEST_F(GridPaint, AStepPaintsOnlyTheRowsItChanged)
{
    const QRect cells = grid->view()->viewport()->rect();
    PaintRecorder rec(grid->view()->viewport());
    PaintRecorder indicator(grid->view()->verticalHeader()->viewport());
    // Inside the rows on screen, then past the last one: the rows slide and
    // only the row that came in and the one the highlight left are painted.
    for (int i = 0; i < 8; ++i) {
        rec.painted = {};
        indicator.painted = {};
        table->next();
        settle();
        const QRect r = rec.painted.boundingRect();
        EXPECT_FALSE(r.isEmpty()) << "step " << i;
        EXPECT_LE(r.height(), 2 * rowHeight()) << "step " << i << ": painted " << r.y() << "+" << r.height()
                                              << " of " << cells.height();
        EXPECT_LE(indicator.painted.boundingRect().height(), 2 * rowHeight()) << "step " << i;
    }
}

TEST_F(GridPaint, ACellShowsItsNewValueAfterAnEdit)
{
    table->moveBy(5);  // the rows have slid: the laid-out text moved with them
    settle();
    const QImage before = cellsOnScreen(grid);
    table->edit();
    table->fieldByName("Famil").setAsString(QStringLiteral("Новикова-Зайцева"));
    table->post();
    settle();
    const QImage after = cellsOnScreen(grid);
    EXPECT_NE(after, before) << "the edited cell still shows its old text";
    EXPECT_EQ(after, cellsPainted(grid));
    // A grid made now lays the text out for the first time: it shows the same.
    // Only a grid with the keyboard highlights its current cell: neither has it here.
    ui::TDBGrid* fresh = makeGrid(130);
    grid->view()->clearFocus();
    settle();
    EXPECT_EQ(cellsPainted(fresh), cellsPainted(grid));
}

// After an apply whose rows all stay where they stood, the grid paints the
// rows whose colour changed and nothing else: not the rows that held no
// change, not the indicator, not the scroll bar; and nothing is read again.
TEST_F(GridPaint, AnApplyPaintsOnlyTheRowsWhoseChangesItWrote)
{
    db::TQuery query;
    query.setObjectName(QStringLiteral("Query1"));
    query.setDatabaseName(QStringLiteral("Lab 2 v2"));
    query.setSql({QStringLiteral("Select * FROM Chelovek")});
    query.setRequestLive(true);
    query.setCachedUpdates(true);
    db::TDataSource querySource;
    querySource.setDataSet(&query);
    auto* g = new ui::TDBGrid(window.get());
    g->setBounds(QRect(8, 130, 601, 113));
    g->setDataSource(&querySource);
    g->show();
    query.open();
    settle();
    ASSERT_EQ(g->visibleRows(), 4);
    // The second and the fourth row on screen changed, the fourth current.
    for (int row : {1, 3}) {
        query.setActiveIndex(row);
        query.edit();
        query.fieldByName("Zan").setAsString(QStringLiteral("в отпуске"));
        query.post();
    }
    settle();
    // Another program changes the first row meanwhile: an apply that moved
    // no row does not read the rows again, so the grid keeps what it showed.
    testutil::execSql(db, "UPDATE Chelovek SET Zan = 'уволен' WHERE Soc_nom = 1");
    PaintRecorder cells(g->view()->viewport());
    PaintRecorder indicator(g->view()->verticalHeader()->viewport());
    PaintRecorder titles(g->view()->horizontalHeader()->viewport());
    PaintRecorder bar(g->scrollBar());
    query.applyUpdates();
    settle();
    EXPECT_FALSE(query.updatesPending());
    const int h = g->view()->verticalHeader()->defaultSectionSize();
    const int top = g->view()->rowViewportPosition(0);
    auto rowRect = [&](int row) { return QRect(0, top + row * h, g->view()->viewport()->width(), h); };
    for (int row : {1, 3})
        EXPECT_TRUE(cells.painted.contains(rowRect(row))) << "row " << row << " not painted";
    // A row's rectangle takes the grid line below it along; nothing inside
    // the rows without a change is painted.
    for (int row : {0, 2})
        EXPECT_FALSE(cells.painted.intersects(rowRect(row).adjusted(0, 1, 0, -1)))
            << "row " << row << " painted: " << cells.painted.boundingRect().y() << "+"
            << cells.painted.boundingRect().height();
    EXPECT_TRUE(indicator.painted.isEmpty());
    EXPECT_TRUE(titles.painted.isEmpty());
    EXPECT_TRUE(bar.painted.isEmpty());
    EXPECT_EQ(cellsOnScreen(g), cellsPainted(g));
    EXPECT_EQ(query.windowRow(0).values[7], engine::Value::text("штатный"));
    EXPECT_EQ(query.windowRow(1).status, db::TUpdateStatus::usUnmodified);
    EXPECT_EQ(query.windowRow(3).values[7], engine::Value::text("в отпуске"));
}

} // namespace
