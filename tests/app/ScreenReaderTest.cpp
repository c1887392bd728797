// What a screen reader hears of the window, and that the window shows no
// hints: every control's accessible name and role, and no tooltip anywhere.

#include "AppTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTableView>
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
