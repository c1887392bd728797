// The grids under the keyboard: Tab and Shift+Tab move between the cells of
// the rows and out of the grid only at its ends, Ctrl+Tab leaves, and only the
// grid that has the keyboard highlights its current cell.

#include "AppTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

namespace {

using apptest::q;
using db::TDataSetState;

static auto* const env = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment());

class GridKeyboard : public apptest::Form1Test {
protected:
    void SetUp() override
    {
        Form1Test::SetUp();
        form->activateWindow();
        QCoreApplication::processEvents();
    }

    // Puts the keyboard into the grid at column `col` of the current row.
    void focusGrid(ui::TDBGrid* g, int col = 0)
    {
        g->view()->setFocus();
        QCoreApplication::processEvents();
        db::TDataSet* ds = g->dataSource()->dataSet();
        g->view()->setCurrentIndex(g->model()->index(ds->activeIndex(), col));
    }
    // A key pressed where the focus is, as the keyboard sends it.
    static void press(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget* w = QApplication::focusWidget();
        ASSERT_NE(w, nullptr);
        QTest::keyClick(w, key, mods);
    }
    static void shiftTab() { press(Qt::Key_Backtab, Qt::ShiftModifier); }
    static std::string nameOfFocus()
    {
        QWidget* f = QApplication::focusWidget();
        return f ? std::string(f->metaObject()->className()) + " " + f->objectName().toStdString() + " in "
                + (f->parentWidget() ? f->parentWidget()->objectName().toStdString() : std::string())
                 : std::string("nothing");
    }
    // The focused control, or the grid that holds the focused widget.
    static QWidget* focused()
    {
        QWidget* f = QApplication::focusWidget();
        for (QWidget* w = f; w; w = w->parentWidget())
            if (qobject_cast<ui::TDBGrid*>(w) || qobject_cast<ui::TDBNavigator*>(w))
                return w;
        return f;
    }
    static int column(ui::TDBGrid* g) { return g->view()->currentIndex().column(); }
    static int lastColumn(ui::TDBGrid* g) { return g->model()->columnCount() - 1; }
    // Opens the editor of the current cell, as F2 does.
    QLineEdit* openEditor(ui::TDBGrid* g)
    {
        QTest::keyClick(g->view(), Qt::Key_F2);
        return qobject_cast<QLineEdit*>(QApplication::focusWidget());
    }
};

TEST_F(GridKeyboard, TabAndShiftTabMoveBetweenTheCellsOfABrowsingRow)
{
    focusGrid(form->DBGrid2, 0);
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->DBGrid2);
    EXPECT_EQ(column(form->DBGrid2), 1);
    press(Qt::Key_Tab);
    EXPECT_EQ(column(form->DBGrid2), 2);
    shiftTab();
    EXPECT_EQ(column(form->DBGrid2), 1);
    // Shift with Tab, as some keyboards send it.
    press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(column(form->DBGrid2), 0);
    EXPECT_EQ(focused(), form->DBGrid2);
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
    EXPECT_EQ(currentFamil(form->Query1), q("Иванов"));
}

TEST_F(GridKeyboard, AtTheRowsEndTabGoesToTheNextRowAndShiftTabBack)
{
    focusGrid(form->DBGrid1, lastColumn(form->DBGrid1));
    press(Qt::Key_Tab);
    EXPECT_EQ(currentFamil(form->Table1), q("Петрова"));
    EXPECT_EQ(column(form->DBGrid1), 0);
    EXPECT_EQ(focused(), form->DBGrid1);
    shiftTab();
    EXPECT_EQ(currentFamil(form->Table1), q("Иванов"));
    EXPECT_EQ(column(form->DBGrid1), lastColumn(form->DBGrid1));
    EXPECT_EQ(focused(), form->DBGrid1);
}

TEST_F(GridKeyboard, TabInAnOpenEditorHandsTheValueOverAndMovesOn)
{
    focusGrid(form->DBGrid2, 1);
    QLineEdit* ed = openEditor(form->DBGrid2);
    ASSERT_NE(ed, nullptr);
    ed->clear();
    typeText(ed, q("Иваненко"));
    press(Qt::Key_Tab);
    EXPECT_EQ(column(form->DBGrid2), 2);
    EXPECT_EQ(focused(), form->DBGrid2);
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsEdit);
    EXPECT_EQ(currentFamil(form->Query1), q("Иваненко"));
    // At the row's end the row is settled: into the buffer, not the file.
    focusGrid(form->DBGrid2, lastColumn(form->DBGrid2));
    press(Qt::Key_Tab);
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
    EXPECT_EQ(currentFamil(form->Query1), q("Петрова"));
    EXPECT_EQ(form->Query1->pending().size(), 1u);
    EXPECT_EQ(fileValue("SELECT Famil FROM Chelovek WHERE Soc_nom = 1"), "Иванов");
}

TEST_F(GridKeyboard, TypingAfterTwoTabsInANewRowStaysInThatRow)
{
    form->Table1->last();
    focusGrid(form->DBGrid1, 0);
    press(Qt::Key_Down);
    ASSERT_EQ(form->Table1->state(), TDataSetState::dsInsert);
    press(Qt::Key_Tab);
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->DBGrid1);
    EXPECT_EQ(column(form->DBGrid1), 2);
    // The first key opens the cell's editor, the others go into it.
    for (QChar ch : q("Ольга"))
        typeText(QApplication::focusWidget(), QString(ch));
    press(Qt::Key_Return);
    QCoreApplication::processEvents();  // the editor hands its text over on the next turn
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsInsert);
    EXPECT_EQ(form->Table1->fieldByName("Imya").asString(), q("Ольга"));
    // The other grid and its data set are as they were.
    EXPECT_EQ(currentFamil(form->Query1), q("Иванов"));
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
    EXPECT_TRUE(form->Query1->pending().empty());
    EXPECT_EQ(testutil::countRows(db), 12);
}

TEST_F(GridKeyboard, TabAtTheLastCellOfTheLastRowActsAsDownThere)
{
    form->Table1->last();
    focusGrid(form->DBGrid1, lastColumn(form->DBGrid1));
    press(Qt::Key_Tab);
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsInsert);
    EXPECT_EQ(column(form->DBGrid1), 0);
    EXPECT_EQ(focused(), form->DBGrid1);
    // At the end of the untouched new row Tab acts as Down there: the
    // keyboard stays in the row, so what is typed next lands nowhere else.
    for (int i = 0; i < lastColumn(form->DBGrid1); ++i)
        press(Qt::Key_Tab);
    EXPECT_EQ(column(form->DBGrid1), lastColumn(form->DBGrid1));
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->DBGrid1);
    EXPECT_EQ(column(form->DBGrid1), lastColumn(form->DBGrid1));
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsInsert);
    // Leaving the grid drops the row again.
    press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(focused(), form->DBNavigator1);
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsBrowse);
    EXPECT_EQ(currentFamil(form->Table1), q("Соколов"));
    EXPECT_EQ(testutil::countRows(db), 12);
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(GridKeyboard, ShiftTabAtTheFirstCellOfTheFirstRowLeavesBackwards)
{
    focusGrid(form->DBGrid2, 1);
    shiftTab();
    EXPECT_EQ(focused(), form->DBGrid2);
    shiftTab();
    EXPECT_EQ(focused(), form->DBNavigator1) << nameOfFocus();
    // From the first grid backwards is the window's last control.
    focusGrid(form->DBGrid1, 0);
    shiftTab();
    EXPECT_EQ(focused(), form->Button10);
}

TEST_F(GridKeyboard, CtrlTabAndCtrlShiftTabLeaveTheGrid)
{
    focusGrid(form->DBGrid2, 3);
    press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(focused(), form->DBNavigator2);
    focusGrid(form->DBGrid2, 3);
    press(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(focused(), form->DBNavigator1);
    // From an open editor: its value is handed over first, the row stays in edit.
    focusGrid(form->DBGrid2, 2);
    QLineEdit* ed = openEditor(form->DBGrid2);
    ASSERT_NE(ed, nullptr);
    ed->clear();
    typeText(ed, q("Ян"));
    press(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(focused(), form->DBNavigator2);
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsEdit);
    EXPECT_EQ(form->Query1->fieldByName("Imya").asString(), q("Ян"));
}

TEST_F(GridKeyboard, AValueTheFieldRefusesKeepsTheEditorOnTab)
{
    focusGrid(form->DBGrid1, 4);
    QLineEdit* ed = openEditor(form->DBGrid1);
    ASSERT_NE(ed, nullptr);
    ed->clear();
    typeText(ed, QStringLiteral("abc"));
    press(Qt::Key_Tab);
    EXPECT_EQ(takeBoxes(), std::vector<QString>{QStringLiteral("Table1: 'abc' is not a valid integer value for field Kod_predp.")});
    EXPECT_EQ(QApplication::focusWidget(), ed);
    EXPECT_EQ(ed->text(), QStringLiteral("abc"));
    EXPECT_EQ(column(form->DBGrid1), 4);
}

TEST_F(GridKeyboard, WithoutTheTabsOptionTabLeavesTheGrid)
{
    QStringList options = form->DBGrid2->options();
    options.removeAll(QStringLiteral("dgTabs"));
    form->DBGrid2->setOptions(options);
    focusGrid(form->DBGrid2, 1);
    press(Qt::Key_Tab);
    EXPECT_EQ(focused(), form->DBNavigator2);
}

TEST_F(GridKeyboard, OnlyTheGridWithTheKeyboardHighlightsItsCurrentCell)
{
    // The left edge of the current row's key cell: the cell's own colour, no text.
    auto currentCellColour = [](ui::TDBGrid* g) {
        QTableView* view = g->view();
        const QRect r = view->visualRect(g->model()->index(g->dataSource()->dataSet()->activeIndex(), 0));
        const QImage image = view->viewport()->grab().toImage();
        return QColor(image.pixel(r.left() + 2, r.center().y())).rgb();
    };
    const QRgb highlight = form->DBGrid1->view()->palette().color(QPalette::Active, QPalette::Highlight).rgb();
    focusGrid(form->DBGrid1, 0);
    focusGrid(form->DBGrid2, 0);
    focusGrid(form->DBGrid1, 0);
    EXPECT_EQ(currentCellColour(form->DBGrid1), highlight);
    EXPECT_NE(currentCellColour(form->DBGrid2), highlight);
    focusGrid(form->DBGrid2, 0);
    EXPECT_NE(currentCellColour(form->DBGrid1), highlight);
    EXPECT_EQ(currentCellColour(form->DBGrid2), highlight);
    // Both still mark their current row by the indicator.
    for (ui::TDBGrid* g : {form->DBGrid1, form->DBGrid2})
        EXPECT_FALSE(g->model()->headerData(0, Qt::Vertical, Qt::DecorationRole).isNull());
    // Neither highlights while the keyboard is elsewhere.
    form->DBEdit1->setFocus();
    EXPECT_NE(currentCellColour(form->DBGrid2), highlight);
}

} // namespace
