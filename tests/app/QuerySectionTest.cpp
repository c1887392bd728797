// The query section: Query1's grid, navigator, surname box and move buttons,
// with every change waiting in the pending-change buffer.

#include "AppTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

namespace {

using apptest::q;
using db::TDataSetState;
using db::TUpdateKind;
using Nav = ui::TDBNavigator;

// Moves through Query1 and edits it by its buttons, navigator, grid and surname box, then checks
// the buffer, the grid and the stored table against one another. Leaving an edited row posts it,
// and the post goes to the pending buffer while the table keeps its old values. The grid shows the
// query's rows with the pending changes laid over them, and a refresh rereads the rows beneath
// without losing those changes. Nothing here applies the buffer, so the demo rows in the table
// stay as they were unless a test changes them by direct SQL.
static auto* const env = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment());

class QuerySection : public apptest::Form1Test {
protected:
    // Types into the surname box as a user does.
    void typeSurname(const QString& text)
    {
        form->DBEdit1->setFocus();
        // Selecting everything first makes the typed text replace the surname shown instead of
        // being added to it.
        form->DBEdit1->selectAll();
        typeText(form->DBEdit1, text);
    }
    size_t pending() { return form->Query1->pending().size(); }
};

// Moving past either end is not an error: the current row stays and no box appears.
TEST_F(QuerySection, PriorOnTheFirstRowAndNextOnTheLastDoNothingAndShowNothing)
{
    click(form->Button3);  // Назад
    EXPECT_EQ(currentFamil(form->Query1), q("Иванов"));
    click(form->Button5);  // Последняя запись
    const QString last = currentFamil(form->Query1);
    EXPECT_EQ(last, q("Соколов"));
    click(form->Button4);  // Вперед
    EXPECT_EQ(currentFamil(form->Query1), last);
    EXPECT_TRUE(boxes->shown.empty());
    click(form->Button2);  // Первая запись
    EXPECT_EQ(currentFamil(form->Query1), q("Иванов"));
    click(form->Button4);
    EXPECT_EQ(currentFamil(form->Query1), q("Петрова"));
    click(form->Button1);  // Открыть Query: already open, nothing changes
    EXPECT_EQ(currentFamil(form->Query1), q("Петрова"));
}

// Any move away from an edited row posts it, so the first-record button does the work of a save.
// The change then shows in this section's grid only.
TEST_F(QuerySection, ASurnameTypedThenFirstRecordGoesToTheBufferNotTheFile)
{
    click(form->Button4);  // to Петрова
    typeSurname(q("Петренко"));
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsEdit);
    click(form->Button2);  // Первая запись settles the row
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
    EXPECT_EQ(currentFamil(form->Query1), q("Иванов"));
    ASSERT_EQ(pending(), 1u);
    EXPECT_EQ(form->Query1->pending().inOrder()[0]->kind, TUpdateKind::ukModify);
    EXPECT_EQ(cell(form->DBGrid2, 1, 1), q("Петренко"));
    // Neither the file nor the table section has it.
    EXPECT_EQ(fileValue("SELECT Famil FROM Chelovek WHERE Soc_nom = 2"), "Петрова");
    EXPECT_EQ(cell(form->DBGrid1, 1, 1), q("Петрова"));
    // The pending row is marked in the grid until it is applied.
    EXPECT_FALSE(form->DBGrid2->model()->index(1, 1).data(Qt::BackgroundRole).isNull());
    // Row 0 was not edited, so it must have no mark; this shows that the colour belongs to the
    // pending row and not to the whole grid.
    EXPECT_TRUE(form->DBGrid2->model()->index(0, 1).data(Qt::BackgroundRole).isNull());
    EXPECT_TRUE(boxes->shown.empty());
}

// Entering edit state is not a change in itself. With no field altered, leaving the row cancels
// the edit, and nothing is buffered that would later run a pointless update.
TEST_F(QuerySection, AnUnchangedEditIsDroppedByLastRecord)
{
    clickNav(form->DBNavigator2, Nav::nbEdit);
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsEdit);
    click(form->Button5);
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
    EXPECT_EQ(pending(), 0u);
}

// The deleted row disappears from the query's grid at once and Петрова moves up to row 0. The
// table still has twelve rows, and the table section still shows Иванов.
TEST_F(QuerySection, ANavigatorDeleteRemovesTheRowFromThisGridOnly)
{
    boxes->answers = {QMessageBox::Ok};
    clickNav(form->DBNavigator2, Nav::nbDelete);
    ASSERT_EQ(takeBoxes(), std::vector<QString>{QStringLiteral("Delete record?")});
    EXPECT_EQ(cell(form->DBGrid2, 0, 1), q("Петрова"));
    EXPECT_EQ(currentFamil(form->Query1), q("Петрова"));
    EXPECT_EQ(testutil::countRows(db), 12);
    EXPECT_EQ(cell(form->DBGrid1, 0, 1), q("Иванов"));
    ASSERT_EQ(pending(), 1u);
    EXPECT_EQ(form->Query1->pending().inOrder()[0]->kind, TUpdateKind::ukDelete);
}

// Row 1 is renamed, row 2 is deleted and row 3 is changed from outside. After the refresh the
// first row still has the pending surname, the next one is Сидоров because Петрова stays hidden,
// and his Imya is the newly read value.
TEST_F(QuerySection, ARefreshKeepsThePendingChanges)
{
    typeSurname(q("Иванова"));
    clickNav(form->DBNavigator2, Nav::nbPost);
    click(form->Button4);
    boxes->answers = {QMessageBox::Ok};
    clickNav(form->DBNavigator2, Nav::nbDelete);  // Петрова
    // Another program changes the table meanwhile.
    testutil::execSql(db, "UPDATE Chelovek SET Imya = 'Алексей Н.' WHERE Soc_nom = 3");
    clickNav(form->DBNavigator2, Nav::nbRefresh);
    EXPECT_EQ(pending(), 2u);
    form->Query1->first();
    EXPECT_EQ(currentFamil(form->Query1), q("Иванова"));
    form->Query1->next();
    EXPECT_EQ(currentFamil(form->Query1), q("Сидоров"));
    EXPECT_EQ(form->Query1->fieldByName("Imya").asString(), q("Алексей Н."));
}

TEST_F(QuerySection, TheSurnameBoxFollowsTheCurrentRow)
{
    EXPECT_EQ(form->DBEdit1->text(), q("Иванов"));
    click(form->Button4);
    EXPECT_EQ(form->DBEdit1->text(), q("Петрова"));
    click(form->Button5);
    EXPECT_EQ(form->DBEdit1->text(), q("Соколов"));
    form->DBGrid2->view()->setCurrentIndex(form->DBGrid2->model()->index(0, 1));
    // After the jump to the last record, window row 0 need not be the first person, so the box is
    // compared with the current row and not with a fixed name.
    EXPECT_EQ(form->DBEdit1->text(), currentFamil(form->Query1));
}

// Escape takes back the typing. The first-record button would post a changed row, so an empty
// buffer after it shows that no edit was left behind.
TEST_F(QuerySection, EscapeInTheSurnameBoxRestoresTheFieldsValue)
{
    typeSurname(q("Опечатка"));
    QTest::keyClick(form->DBEdit1, Qt::Key_Escape);
    EXPECT_EQ(form->DBEdit1->text(), q("Иванов"));
    click(form->Button2);
    EXPECT_EQ(pending(), 0u);
}

} // namespace
