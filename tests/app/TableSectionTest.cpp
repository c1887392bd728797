// The table section as a user drives it: the grid and the navigator over
// Table1, every change posted straight into the file.

#include "AppTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

namespace {

using apptest::q;
using db::TDataSetState;
using Nav = ui::TDBNavigator;

// Runs at static initialisation, so the environment is registered before the tests start.
// GoogleTest owns the registered object and deletes it; the variable is there only so that the
// call can stand at namespace scope.
static auto* const env = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment());

class TableSection : public apptest::Form1Test {
protected:
    QTableView* view() { return form->DBGrid1->view(); }

    // Types into the cell of the current row in column `col`, as a user does:
    // the first key opens the cell's editor.
    void typeIntoCell(int col, const QString& text, bool replace = true)
    {
        view()->setFocus();
        // activeIndex() counts rows within the grid's window, as the model does, so it needs no
        // conversion. The columns used below are 0 Soc_nom, 1 Famil, 2 Imya and 4 Kod_predp.
        view()->setCurrentIndex(form->DBGrid1->model()->index(form->Table1->activeIndex(), col));
        QTest::keyClick(view(), Qt::Key_F2);
        // The view hands the focus to the editor it opens, so the focus widget is the editor. The
        // null check is fatal because the lines after it write through the pointer, and a fatal
        // assertion needs a function that returns void.
        auto* ed = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(ed, nullptr) << "no cell editor opened";
        // The editor opens with the cell's value in it; clearing it makes the result `text` alone.
        if (replace)
            ed->clear();
        typeText(ed, text);
    }
};

// Each way of deleting the current row asks first: Cancel keeps the row,
// Ok deletes it from the file, and the row after it becomes current.
class TableSectionDelete;

// One way of deleting a row, the parameter of the suite below. The pointer carries no object, so
// the function gets the running fixture as its argument; the forward declaration above lets the
// type name that class before it is defined.
struct DeleteWay {
    // Becomes the last part of the test's name, so it has to be unique among the parameters and
    // made of letters, digits or underscores.
    const char* name;
    void (*deleteRow)(TableSectionDelete& t);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failure would print the struct as raw bytes.
void PrintTo(const DeleteWay& w, std::ostream* os) { *os << w.name; }

class TableSectionDelete : public TableSection, public ::testing::WithParamInterface<DeleteWay> {
public:
    // Both ways are static so that their addresses fit DeleteWay::deleteRow, yet members, so that
    // they can reach protected helpers such as view() through `t`.
    static void navigator(TableSectionDelete& t) { t.clickNav(t.form->DBNavigator1, Nav::nbDelete); }
    static void ctrlDelete(TableSectionDelete& t)
    {
        t.view()->setFocus();
        QTest::keyClick(t.view(), Qt::Key_Delete, Qt::ControlModifier);
    }

protected:
    void deleteRow() { GetParam().deleteRow(*this); }
};

TEST_P(TableSectionDelete, AsksFirstCancelKeepsTheRowAndOkDeletesItFromTheFile)
{
    form->Table1->next();  // Петрова
    // The answer has to be queued before the deletion, because the question is asked and answered
    // inside deleteRow().
    boxes->answers = {QMessageBox::Cancel};
    deleteRow();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].text, QStringLiteral("Delete record?"));
    EXPECT_EQ(boxes->shown[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(testutil::countRows(db), 12);
    EXPECT_EQ(currentFamil(form->Table1), q("Петрова"));

    // Cancel left Петрова current, so the second try needs no move. The count goes from 12 to 11,
    // and the query by surname shows that it was this row that went.
    boxes->answers = {QMessageBox::Ok};
    deleteRow();
    EXPECT_EQ(testutil::countRows(db), 11);
    EXPECT_EQ(fileValue("SELECT count(*) FROM Chelovek WHERE Famil = 'Петрова'"), "0");
    EXPECT_EQ(currentFamil(form->Table1), q("Сидоров"));
}

INSTANTIATE_TEST_SUITE_P(Ways, TableSectionDelete,
                         ::testing::Values(DeleteWay{"NavigatorButton", TableSectionDelete::navigator},
                                           DeleteWay{"CtrlDeleteInTheGrid", TableSectionDelete::ctrlDelete}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TableSection, ACellEditedThenNavigatorNextStoresTheRowInTheFile)
{
    typeIntoCell(1, q("Иваненко"));
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsEdit);
    // The navigator takes no focus: the value is still in the cell editor.
    clickNav(form->DBNavigator1, Nav::nbNext);
    // Next has to take the text from the editor, post the row and only then move: row 1 is stored
    // under the new surname and Петрова, row 2, is current.
    EXPECT_EQ(fileValue("SELECT Famil FROM Chelovek WHERE Soc_nom = 1"), "Иваненко");
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsBrowse);
    EXPECT_EQ(currentFamil(form->Table1), q("Петрова"));
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(TableSection, TheNavigatorPostTakesTheValueStillInTheCellEditor)
{
    typeIntoCell(2, q("Ян"));
    clickNav(form->DBNavigator1, Nav::nbPost);
    EXPECT_EQ(fileValue("SELECT Imya FROM Chelovek WHERE Soc_nom = 1"), "Ян");
}

TEST_F(TableSection, AFailedPostShowsTheErrorAndKeepsTheRowInEditStateWithTheUsersValues)
{
    // Soc_nom 2 is taken: the key violation comes from the engine.
    typeIntoCell(0, QStringLiteral("2"));
    clickNav(form->DBNavigator1, Nav::nbPost);
    const auto texts = takeBoxes();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].startsWith(QStringLiteral("Key violation: UNIQUE constraint failed: Chelovek.Soc_nom")))
        << qPrintable(texts[0]);
    EXPECT_TRUE(texts[0].endsWith(QLatin1Char('.')));
    // takeBoxes() has emptied the list, so zero means that one failed post gave one box and no
    // second one followed.
    EXPECT_EQ(boxes->shown.size(), 0u);
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsEdit);
    // A refused post must not lose the input: the field still holds the typed 2, while the file
    // still has Иванов under key 1.
    EXPECT_EQ(form->Table1->fieldByName("Soc_nom").asString(), QStringLiteral("2"));
    EXPECT_EQ(fileValue("SELECT count(*) FROM Chelovek WHERE Soc_nom = 1 AND Famil = 'Иванов'"), "1");
    // The user corrects it and cancels: the row is as it was.
    clickNav(form->DBNavigator1, Nav::nbCancel);
    EXPECT_EQ(form->Table1->fieldByName("Soc_nom").asString(), QStringLiteral("1"));
}

TEST_F(TableSection, LettersInAnIntegerCellAreRefusedAndTheTextStaysInTheEditor)
{
    typeIntoCell(4, QStringLiteral("abc"));
    // Return goes to the editor, which has the focus, and not to the view.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The cell editor commits on the next turn of the event loop.
    QCoreApplication::processEvents();
    const auto texts = takeBoxes();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("Table1: 'abc' is not a valid integer value for field Kod_predp."));
    // The focus is asked again after the error box: finding a line edit with the refused text
    // shows that the user can go on correcting it in place.
    auto* ed = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->text(), QStringLiteral("abc"));
    EXPECT_EQ(fileValue("SELECT Kod_predp FROM Chelovek WHERE Soc_nom = 1"), "101");
}

TEST_F(TableSection, InsertTypeAndPostAddsAPersonWhoseKeyNumbersItself)
{
    clickNav(form->DBNavigator1, Nav::nbInsert);
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsInsert);
    typeIntoCell(1, q("Новая"));
    clickNav(form->DBNavigator1, Nav::nbPost);
    EXPECT_EQ(testutil::countRows(db), 13);
    // No key was typed. The table starts with 12 rows, the last under key 12, so the new person
    // gets 13. The next check reads the data set, which has to know the assigned key without being
    // reopened.
    EXPECT_EQ(fileValue("SELECT Soc_nom FROM Chelovek WHERE Famil = 'Новая'"), "13");
    EXPECT_EQ(form->Table1->fieldByName("Soc_nom").asString(), QStringLiteral("13"));
}

TEST_F(TableSection, ANewRowLeftUntouchedIsDropped)
{
    clickNav(form->DBNavigator1, Nav::nbInsert);
    view()->setFocus();
    // Moving off a row normally posts it, as Next does above. Nothing was typed here, so the row
    // has to vanish instead: the count stays 12 and no error box comes up.
    QTest::keyClick(view(), Qt::Key_Down);
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsBrowse);
    EXPECT_EQ(testutil::countRows(db), 12);
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(TableSection, EscapeCancelsTheRowsChanges)
{
    typeIntoCell(1, q("Ошибка"));
    // A single Escape, sent to the editor, has to do both: close the editor and cancel the row, so
    // that the data set is back in browse state.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsBrowse);
    EXPECT_EQ(currentFamil(form->Table1), q("Иванов"));
    EXPECT_EQ(fileValue("SELECT Famil FROM Chelovek WHERE Soc_nom = 1"), "Иванов");
}

TEST_F(TableSection, DownOnTheLastRowStartsANewRowAndTheIndicatorShowsTheState)
{
    form->Table1->last();
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_Down);
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsInsert);
    // Taken after the key press, because the new row has its own place in the window and the
    // header is asked about that row.
    const int row = form->Table1->activeIndex();
    EXPECT_FALSE(form->DBGrid1->model()->headerData(row, Qt::Vertical, Qt::DecorationRole).isNull());
    EXPECT_EQ(form->DBGrid1->model()->headerData(row, Qt::Vertical, Qt::AccessibleTextRole).toString(),
              QStringLiteral("current row, new"));
}

TEST_F(TableSection, NavigatorButtonsFollowStateAndPosition)
{
    // Looks the button up on each call, so every check sees the state after the latest click.
    auto enabled = [&](Nav::Button b) { return form->DBNavigator1->button(b)->isEnabled(); };
    EXPECT_FALSE(enabled(Nav::nbFirst));
    EXPECT_FALSE(enabled(Nav::nbPrior));
    EXPECT_TRUE(enabled(Nav::nbNext));
    EXPECT_TRUE(enabled(Nav::nbEdit));
    EXPECT_FALSE(enabled(Nav::nbPost));
    EXPECT_FALSE(enabled(Nav::nbCancel));
    clickNav(form->DBNavigator1, Nav::nbLast);
    EXPECT_FALSE(enabled(Nav::nbNext));
    EXPECT_FALSE(enabled(Nav::nbLast));
    EXPECT_TRUE(enabled(Nav::nbFirst));
    // Edit changes which buttons make sense: Post and Cancel come on, and Edit itself goes off
    // until the row is posted or cancelled.
    clickNav(form->DBNavigator1, Nav::nbEdit);
    EXPECT_TRUE(enabled(Nav::nbPost));
    EXPECT_TRUE(enabled(Nav::nbCancel));
    EXPECT_FALSE(enabled(Nav::nbEdit));
}

// The navigator's refresh keeps what the data set knew of its ends: on the
// last row next and last stay disabled and Down starts a new row; on the
// first row first and prior stay disabled.
TEST_F(TableSection, AfterARefreshTheNavigatorAndTheGridStillKnowTheEnds)
{
    auto enabled = [&](Nav::Button b) { return form->DBNavigator1->button(b)->isEnabled(); };
    clickNav(form->DBNavigator1, Nav::nbRefresh);
    EXPECT_FALSE(enabled(Nav::nbFirst));
    EXPECT_FALSE(enabled(Nav::nbPrior));
    EXPECT_TRUE(enabled(Nav::nbNext));
    clickNav(form->DBNavigator1, Nav::nbLast);
    // The refresh happens on the last row, so the data set must still know, after reading again,
    // that nothing follows Соколов.
    clickNav(form->DBNavigator1, Nav::nbRefresh);
    EXPECT_FALSE(enabled(Nav::nbNext));
    EXPECT_FALSE(enabled(Nav::nbLast));
    EXPECT_TRUE(enabled(Nav::nbPrior));
    EXPECT_EQ(currentFamil(form->Table1), q("Соколов"));
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_Down);
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsInsert);
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(TableSection, TheKeyboardPicksANavigatorButtonAndSpacePressesIt)
{
    // Qt gives the keyboard focus only to a widget in the active window, so the window is
    // activated first and the events are processed before any key is sent.
    form->activateWindow();
    form->DBNavigator1->setFocus();
    QCoreApplication::processEvents();
    QTest::keyClick(form->DBNavigator1, Qt::Key_Right);
    QTest::keyClick(form->DBNavigator1, Qt::Key_Right);  // nbNext
    QTest::keyClick(form->DBNavigator1, Qt::Key_Space);
    EXPECT_EQ(currentFamil(form->Table1), q("Петрова"));
    // The picked button is marked while the bar has the focus.
    bool shown = false;
    // The mark is found as the visible direct child of the bar that is not a button. It must lie
    // within the Next button, the one the two Right keys picked.
    for (QWidget* w : form->DBNavigator1->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (!qobject_cast<QToolButton*>(w) && w->isVisible()) {
            shown = true;
            EXPECT_TRUE(form->DBNavigator1->button(Nav::nbNext)->geometry().contains(w->geometry()));
        }
    // Without this the test would pass if the loop found no mark at all.
    EXPECT_TRUE(shown);
}

TEST_F(TableSection, TheGridHoldsOnlyTheRowsOnScreen)
{
    EXPECT_EQ(form->DBGrid1->model()->rowCount(), form->DBGrid1->visibleRows());
    // Keeps the other two checks meaningful: if all 12 rows fitted on screen, a grid that loaded
    // the whole table would pass them too.
    EXPECT_LT(form->DBGrid1->visibleRows(), 12);
    EXPECT_EQ(form->Table1->windowSize(), form->DBGrid1->visibleRows());
}

TEST_F(TableSection, ARowStillEditedWhenTheWindowClosesIsDroppedNotPosted)
{
    typeIntoCell(1, q("Незаписанный"));
    form->close();
    // The form is destroyed before the file is read, so a post made during closing or destruction
    // would show up here. `form` is null from this line on.
    form.reset();
    EXPECT_EQ(fileValue("SELECT Famil FROM Chelovek WHERE Soc_nom = 1"), "Иванов");
}

} // namespace
