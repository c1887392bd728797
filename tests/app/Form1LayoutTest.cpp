// The loaded window against its layout: every control's class, place, size,
// caption and tab stop, and the window's own settings.

#include "AppTestSupport.h"

#include <QApplication>

namespace {

using apptest::q;

static auto* const env = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment());

struct ControlCase {
    const char* name;
    const char* className;
    int left, top, width, height;
    const char* caption;  // nullptr: the control has none
    int tabStop;          // -1: takes no focus
};

// Places are relative to the form. Neighbours in a button row overlap by one pixel: Button6 ends
// at 264 + 97 = 361 and Button7 starts at 360. The tab stops run from 0 to 14 without gaps and
// must agree with the order listed in TabMovesThroughTheControlsInTabOrder. Label2 and Label4
// carry no caption here because SeparatorLinesAreRunsOfOneCharacter checks their text.
const ControlCase kControls[] = {
    {"Label1", "ui::TLabel", 344, 8, 154, 13, "Работа с компонентом TABLE", -1},
    {"Label2", "ui::TLabel", 8, 160, 885, 13, nullptr, -1},
    {"Label3", "ui::TLabel", 344, 184, 161, 13, "Работа с компонентом QUERY ", -1},
    {"Label4", "ui::TLabel", 56, 424, 798, 13, nullptr, -1},
    {"Label5", "ui::TLabel", 408, 440, 117, 13, "Модификация таблицы", -1},
    {"DBGrid1", "ui::TDBGrid", 8, 32, 601, 113, nullptr, 0},
    {"DBNavigator1", "ui::TDBNavigator", 616, 80, 290, 25, nullptr, 1},
    {"DBGrid2", "ui::TDBGrid", 8, 224, 617, 113, nullptr, 2},
    {"DBNavigator2", "ui::TDBNavigator", 632, 288, 240, 25, nullptr, 3},
    {"Button1", "ui::TButton", 448, 344, 177, 33, "Открыть Query", 4},
    {"DBEdit1", "ui::TDBEdit", 8, 344, 249, 21, nullptr, 5},
    {"Button2", "ui::TButton", 128, 384, 105, 33, "Первая запись", 6},
    {"Button3", "ui::TButton", 232, 384, 105, 33, "Назад", 7},
    {"Button4", "ui::TButton", 336, 384, 121, 33, "Вперед", 8},
    {"Button5", "ui::TButton", 456, 384, 113, 33, "Последняя запись", 9},
    {"Button6", "ui::TButton", 264, 456, 97, 25, "Добавить", 10},
    {"Button7", "ui::TButton", 360, 456, 105, 25, "изменить", 11},
    {"Button8", "ui::TButton", 464, 456, 89, 25, "удалить", 12},
    {"Button9", "ui::TButton", 552, 456, 137, 25, "применить изменения", 13},
    {"Button10", "ui::TButton", 264, 480, 425, 25, "сохранить", 14},
};

class Form1Layout : public apptest::Form1Test {};

TEST_F(Form1Layout, EveryControlHasItsClassPlaceSizeAndCaption)
{
    for (const ControlCase& c : kControls) {
        SCOPED_TRACE(c.name);
        // The lookup goes by object name through all descendants, so a nested control would be
        // found too; the parent check below is what requires it to sit directly on the form. A
        // missing name gives null, and the assertion stops the test before it is dereferenced.
        auto* w = form->findChild<QWidget*>(QString::fromLatin1(c.name));
        ASSERT_NE(w, nullptr);
        // The meta-object gives the exact runtime class with its namespace, so a control of a
        // derived class with its own Q_OBJECT would fail here.
        EXPECT_STREQ(w->metaObject()->className(), c.className);
        EXPECT_EQ(w->parentWidget(), form.get());
        EXPECT_EQ(w->geometry(), QRect(c.left, c.top, c.width, c.height));
        EXPECT_TRUE(w->isVisible());
        if (c.caption) {
            EXPECT_EQ(w->property("Caption").toString(), q(c.caption));
        }
        if (c.tabStop >= 0) {
            EXPECT_EQ(w->property("TabOrder").toInt(), c.tabStop);
        } else {
            EXPECT_EQ(w->focusPolicy(), Qt::NoFocus);
        }
    }
}

TEST_F(Form1Layout, SeparatorLinesAreRunsOfOneCharacter)
{
    // Compared by length and character, so one dash too many or too few fails.
    EXPECT_EQ(form->Label2->text(), QString(295, QLatin1Char('-')));
    EXPECT_EQ(form->Label4->text(), QString(133, QLatin1Char('_')));
}

TEST_F(Form1Layout, TheWindowHasItsCaptionPlaceSizeAndColour)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
    // Qt's size() leaves out the window frame, while the Width and Height properties are larger by
    // 8 and 27: 922 + 8 = 930 and 572 + 27 = 599. A change to one pair needs the matching change
    // to the other.
    EXPECT_EQ(form->size(), QSize(922, 572));
    EXPECT_EQ(form->property("Width").toInt(), 930);
    EXPECT_EQ(form->property("Height").toInt(), 599);
    EXPECT_EQ(form->property("Left").toInt(), 270);
    EXPECT_EQ(form->property("Top").toInt(), 28);
    EXPECT_EQ(form->palette().color(QPalette::Window), QColor(240, 240, 240));
    EXPECT_EQ(form->font().family(), QStringLiteral("MS Sans Serif"));
}

TEST_F(Form1Layout, PublishedFieldsPointAtTheComponents)
{
    EXPECT_EQ(form->Table1->objectName(), QStringLiteral("Table1"));
    EXPECT_EQ(form->Query1->updateObject(), form->UpdateSQL1);
    // Each grid reaches its data set in two steps, grid to data source to data set, so both links
    // are checked: DBGrid1 ends at Table1 and DBGrid2 at Query1.
    EXPECT_EQ(form->DBGrid1->dataSource(), form->DataSource1);
    EXPECT_EQ(form->DBGrid2->dataSource(), form->DataSource2);
    EXPECT_EQ(form->DataSource1->dataSet(), form->Table1);
    EXPECT_EQ(form->DataSource2->dataSet(), form->Query1);
    EXPECT_EQ(form->DBEdit1->dataField(), QStringLiteral("Famil"));
    EXPECT_EQ(form->Query1->sql(), QStringList{QStringLiteral("Select * FROM Chelovek")});
    EXPECT_TRUE(form->Query1->requestLive());
    // With cached updates a posted change to Query1 waits in its pending buffer, which the closing
    // and keyboard tests rely on.
    EXPECT_TRUE(form->Query1->cachedUpdates());
    EXPECT_EQ(form->Table1->tableName(), QStringLiteral("Chelovek.DB"));
    EXPECT_EQ(form->Table1->databaseName(), QStringLiteral("Lab 2 v2"));
    EXPECT_EQ(form->Query1->databaseName(), QStringLiteral("Lab 2 v2"));
}

TEST_F(Form1Layout, BothDataSetsAreOpenOnTheirFirstRowWithEveryColumn)
{
    // The casts give both pointers one common type, which the braced list needs for its element
    // type to be deduced.
    for (db::TDataSet* ds : {static_cast<db::TDataSet*>(form->Table1), static_cast<db::TDataSet*>(form->Query1)}) {
        SCOPED_TRACE(ds->name());
        EXPECT_EQ(ds->state(), db::TDataSetState::dsBrowse);
        EXPECT_EQ(ds->fieldByName("Soc_nom").asString(), QStringLiteral("1"));
        // An assertion rather than an expectation, because the next line indexes into the list.
        ASSERT_EQ(ds->fields().size(), 8u);
        EXPECT_EQ(ds->fields()[1]->fieldName(), "Famil");
    }
    EXPECT_EQ(form->DBGrid1->model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
              QStringLiteral("Soc_nom"));
    // Column 1 of the grid is field 1, Famil, so the cell and the edit box must show the same
    // surname from the first row.
    EXPECT_EQ(cell(form->DBGrid1, 0, 1), q("Иванов"));
    EXPECT_EQ(form->DBEdit1->text(), q("Иванов"));
}

TEST_F(Form1Layout, TabMovesThroughTheControlsInTabOrder)
{
    // Focus starts at the first grid; each Tab goes to the next stop.
    const char* order[] = {"DBGrid1", "DBNavigator1", "DBGrid2", "DBNavigator2", "Button1", "DBEdit1",
                           "Button2", "Button3", "Button4", "Button5", "Button6", "Button7", "Button8",
                           "Button9", "Button10"};
    // Only an active window can own the application's focus widget, so the form is activated first
    // and the events are processed before the focus is read.
    form->activateWindow();
    form->DBGrid1->setFocus();
    QCoreApplication::processEvents();
    for (size_t i = 0; i < std::size(order); ++i) {
        SCOPED_TRACE(order[i]);
        auto* expected = form->findChild<QWidget*>(QString::fromLatin1(order[i]));
        // Read afresh on each pass, since the key sent at the end of the previous pass moved the
        // focus. The key after Button10 is sent as well, but where it leads is not checked.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // A grid's focus sits in its inner view rather than in the grid itself, so a focused
        // descendant counts as the expected stop.
        EXPECT_TRUE(focus == expected || expected->isAncestorOf(focus))
            << "focus is on " << focus->metaObject()->className() << " " << qPrintable(focus->objectName());
        // Tab inside a grid moves between cells; leaving it is Ctrl+Tab there.
        if (qobject_cast<ui::TDBGrid*>(expected))
            QTest::keyClick(focus, Qt::Key_Tab, Qt::ControlModifier);
        else
            QTest::keyClick(focus, Qt::Key_Tab);
    }
}

} // namespace
