// What a screen reader hears of the window, and that the window shows no
// hints: every control's accessible name and role, and no tooltip anywhere.

#include "AppTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QToolTip>

namespace {

using apptest::q;
using Nav = ui::TDBNavigator;

static auto* const env = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment());

class ScreenReader : public apptest::Form1Test {
protected:
    static QAccessibleInterface* iface(QObject* o)
    {
        QAccessibleInterface* i = QAccessible::queryAccessibleInterface(o);
        EXPECT_NE(i, nullptr);
        return i;
    }

    // Asks the widget for its tooltip at `pos`, as hovering does; true when one shows.
    static bool hoverShowsTip(QWidget* w, QPoint pos)
    {
        QToolTip::hideText();
        QCoreApplication::processEvents();
        QHelpEvent e(QEvent::ToolTip, pos, w->mapToGlobal(pos));
        QCoreApplication::sendEvent(w, &e);
        QCoreApplication::processEvents();
        const bool shown = QToolTip::isVisible() && !QToolTip::text().isEmpty();
        QToolTip::hideText();
        return shown;
    }

    // A saved change in Query1's first row: the cells that used to answer with a hint.
    void saveAChangedRow()
    {
        click(form->Button7);
        form->Query1->fieldByName("Zan").setAsString(QStringLiteral("в отпуске"));
        click(form->Button10);
        ASSERT_EQ(form->Query1->pending().size(), 1u);
    }
};

TEST_F(ScreenReader, TheGridsAreNamedAfterTheirDataSets)
{
    struct Case {
        ui::TDBGrid* grid;
        const char* name;
    };
    for (const Case& c : {Case{form->DBGrid1, "Table1"}, Case{form->DBGrid2, "Query1"}}) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* table = iface(c.grid->view());
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->role(), QAccessible::Table);
        EXPECT_EQ(table->text(QAccessible::Name), QString::fromLatin1(c.name));
        // The grid around the table carries the same name.
        EXPECT_EQ(iface(c.grid)->text(QAccessible::Name), QString::fromLatin1(c.name));
    }
}

TEST_F(ScreenReader, TheNavigatorsAndTheSurnameBoxAreNamed)
{
    EXPECT_EQ(iface(form->DBNavigator1)->text(QAccessible::Name), QStringLiteral("Table1 navigator"));
    EXPECT_EQ(iface(form->DBNavigator2)->text(QAccessible::Name), QStringLiteral("Query1 navigator"));
    QAccessibleInterface* edit = iface(form->DBEdit1);
    EXPECT_EQ(edit->role(), QAccessible::EditableText);
    EXPECT_EQ(edit->text(QAccessible::Name), QStringLiteral("Famil"));
    EXPECT_EQ(edit->text(QAccessible::Value), q("Иванов"));
    // The buttons keep their own names.
    EXPECT_EQ(iface(form->DBNavigator2->button(Nav::nbNext))->text(QAccessible::Name), QStringLiteral("Next record"));
}

TEST_F(ScreenReader, TheSeparatorLinesAreSeparatorsWithoutAName)
{
    for (ui::TLabel* line : {form->Label2, form->Label4}) {
        SCOPED_TRACE(qPrintable(line->objectName()));
        QAccessibleInterface* i = iface(line);
        EXPECT_EQ(i->role(), QAccessible::Separator);
        EXPECT_EQ(i->text(QAccessible::Name), QString());
    }
    // The headings are read as they stand.
    QAccessibleInterface* heading = iface(form->Label3);
    EXPECT_EQ(heading->role(), QAccessible::StaticText);
    EXPECT_EQ(heading->text(QAccessible::Name), q("Работа с компонентом QUERY "));
}

TEST_F(ScreenReader, ACellOfAPendingRowDescribesItsState)
{
    saveAChangedRow();
    QAccessibleInterface* table = iface(form->DBGrid2->view());
    ASSERT_NE(table, nullptr);
    QAccessibleTableInterface* t = table->tableInterface();
    ASSERT_NE(t, nullptr);
    QAccessibleInterface* cell = t->cellAt(0, 1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), q("Иванов"));
    EXPECT_EQ(cell->text(QAccessible::Description), QStringLiteral("changed, not applied"));
}

// The navigator's buttons are its accessible children; as the arrow keys move
// the dotted mark, the button under it takes the accessible focus (its state
// and the navigator's focus child, which a screen reader reads when told of
// the focus), with its name and whether it can be pressed.
TEST_F(ScreenReader, TheArrowKeysMoveTheAccessibleFocusAlongTheNavigatorsButtons)
{
    form->activateWindow();
    QCoreApplication::processEvents();
    Nav* nav = form->DBNavigator2;
    QAccessibleInterface* bar = iface(nav);
    ASSERT_NE(bar, nullptr);
    for (int b = 0; b < Nav::ButtonCount; ++b) {
        QAccessibleInterface* button = iface(nav->button(Nav::Button(b)));
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->parent()->object(), nav);
        EXPECT_GE(bar->indexOfChild(button), 0) << b;
        EXPECT_FALSE(button->state().focused) << b;
    }

    nav->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(nav->hasFocus());
    // On the first row: the mark starts on "First record", which cannot be
    // pressed there.
    QAccessibleInterface* first = iface(nav->button(Nav::nbFirst));
    EXPECT_TRUE(first->state().focused);
    EXPECT_TRUE(first->state().disabled);
    EXPECT_EQ(first->text(QAccessible::Name), QStringLiteral("First record"));
    EXPECT_EQ(bar->focusChild(), first);

    struct Step {
        Qt::Key key;
        Nav::Button lands;
        const char* name;
        bool enabled;
    };
    for (const Step& s : {Step{Qt::Key_Right, Nav::nbPrior, "Prior record", false},
                          Step{Qt::Key_Right, Nav::nbNext, "Next record", true},
                          Step{Qt::Key_Right, Nav::nbLast, "Last record", true},
                          Step{Qt::Key_Left, Nav::nbNext, "Next record", true}}) {
        SCOPED_TRACE(s.name);
        QTest::keyClick(nav, s.key);
        EXPECT_EQ(nav->focusedButton(), s.lands);
        QAccessibleInterface* button = iface(nav->button(s.lands));
        EXPECT_EQ(bar->focusChild(), button);
        EXPECT_EQ(button->text(QAccessible::Name), QString::fromLatin1(s.name));
        EXPECT_EQ(button->state().disabled, !s.enabled);
        for (int b = 0; b < Nav::ButtonCount; ++b)
            EXPECT_EQ(iface(nav->button(Nav::Button(b)))->state().focused, b == int(s.lands)) << b;
    }

    // Pressed through the screen reader, the focused button does what Space does.
    QAccessibleInterface* next = iface(nav->button(Nav::nbNext));
    ASSERT_NE(next->actionInterface(), nullptr);
    EXPECT_TRUE(next->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    const int before = form->Query1->activeIndex();
    next->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(form->Query1->activeIndex(), before + 1);

    // With the keyboard elsewhere, no button is focused.
    form->DBGrid2->view()->setFocus();
    QCoreApplication::processEvents();
    for (int b = 0; b < Nav::ButtonCount; ++b)
        EXPECT_FALSE(iface(nav->button(Nav::Button(b)))->state().focused) << b;
    EXPECT_NE(bar->focusChild(), next);
}

// Each grid keeps its current cell, but only the one that has the keyboard
// reports it focused, so that a screen reader hears one focused cell.
TEST_F(ScreenReader, OnlyTheGridWithTheKeyboardReportsAFocusedCell)
{
    form->activateWindow();
    QCoreApplication::processEvents();
    // The focused cells a screen reader finds in a grid: through the table's
    // cells and through its focus child.
    auto focusedCells = [&](ui::TDBGrid* g) {
        QAccessibleInterface* table = iface(g->view());
        QAccessibleTableInterface* t = table ? table->tableInterface() : nullptr;
        int n = 0;
        if (!t)
            return -1;
        for (int r = 0; r < t->rowCount(); ++r)
            for (int c = 0; c < t->columnCount(); ++c)
                if (QAccessibleInterface* cell = t->cellAt(r, c); cell && cell->state().focused)
                    ++n;
        if (QAccessibleInterface* f = table->focusChild(); f && f != table && f->state().focused)
            n += 100;
        return n;
    };
    struct Case {
        ui::TDBGrid* keyboard;
        ui::TDBGrid* other;
    };
    for (const Case& c : {Case{form->DBGrid1, form->DBGrid2}, Case{form->DBGrid2, form->DBGrid1}}) {
        SCOPED_TRACE(qPrintable(c.keyboard->objectName()));
        c.keyboard->view()->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(c.keyboard->view()->hasFocus());
        const QModelIndex current = c.keyboard->view()->currentIndex();
        ASSERT_TRUE(current.isValid());
        EXPECT_EQ(focusedCells(c.keyboard), 101);
        QAccessibleInterface* cell = iface(c.keyboard->view())->tableInterface()->cellAt(current.row(), current.column());
        ASSERT_NE(cell, nullptr);
        EXPECT_TRUE(cell->state().focused);
        EXPECT_EQ(cell->tableCellInterface()->rowIndex(), current.row());
        EXPECT_EQ(cell->parent(), iface(c.keyboard->view()));
        // The other grid still has its current row and cell, unfocused.
        EXPECT_TRUE(c.other->view()->currentIndex().isValid());
        EXPECT_EQ(focusedCells(c.other), 0);
    }
    // Nor does either when the keyboard is in the surname box.
    form->DBEdit1->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(focusedCells(form->DBGrid1), 0);
    EXPECT_EQ(focusedCells(form->DBGrid2), 0);
}

TEST_F(ScreenReader, NoControlShowsAHint)
{
    saveAChangedRow();
    form->activateWindow();
    for (Nav* n : {form->DBNavigator1, form->DBNavigator2})
        for (int b = 0; b < Nav::ButtonCount; ++b) {
            QToolButton* button = n->button(Nav::Button(b));
            SCOPED_TRACE(qPrintable(button->accessibleName()));
            EXPECT_EQ(button->toolTip(), QString());
            EXPECT_FALSE(hoverShowsTip(button, button->rect().center()));
        }
    for (ui::TDBGrid* g : {form->DBGrid1, form->DBGrid2}) {
        SCOPED_TRACE(qPrintable(g->objectName()));
        QTableView* view = g->view();
        // A cell of the changed row, and the indicator of the current row.
        const QRect cellRect = view->visualRect(g->model()->index(0, 1));
        EXPECT_FALSE(hoverShowsTip(view->viewport(), cellRect.center()));
        QHeaderView* indicator = view->verticalHeader();
        EXPECT_FALSE(hoverShowsTip(indicator->viewport(), QPoint(indicator->width() / 2, indicator->sectionViewportPosition(0) + 3)));
        EXPECT_TRUE(g->model()->index(0, 1).data(Qt::ToolTipRole).isNull());
        EXPECT_TRUE(g->model()->headerData(0, Qt::Vertical, Qt::ToolTipRole).isNull());
    }
}

} // namespace
