// The modification section: add, change, delete, save and apply through
// Query1 and UpdateSQL1's three statements.

#include "AppTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

namespace {

using apptest::q;
using db::TDataSetState;
using db::TUpdateKind;
using Nav = ui::TDBNavigator;

// Each test clicks the form's buttons as a user would and then checks Query1's state, its
// pending-change buffer and the rows in the database, which are read by separate SQL. Add or
// change opens a row, save posts it into the buffer, and apply runs the buffered changes in order
// until one fails. Apply posts a row that is still open before it runs anything. Messages collect
// in boxes, and takeBoxes returns and empties them, so an empty list afterwards means nothing else
// was shown. The expected numbers rest on twelve demo people with keys 1 to 12, so the next new
// key is 13.
static auto* const env = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment());

// Gives the numbered buttons names by the step they perform, so the tests read as a sequence of
// user actions.
class Modification : public apptest::Form1Test {
protected:
    ui::TButton* add() { return form->Button6; }
    ui::TButton* change() { return form->Button7; }
    ui::TButton* del() { return form->Button8; }
    ui::TButton* apply() { return form->Button9; }
    ui::TButton* save() { return form->Button10; }

    // Sets the value through the data set's field and bypasses the controls. Call it after add or
    // change, while Query1 is in insert or edit state.
    void setField(const char* name, const QString& text) { form->Query1->fieldByName(name).setAsString(text); }
    // Counts buffered rows, not edited fields: one new row with three values set gives 1. A row
    // still being edited is not counted until it is posted.
    size_t pending() { return form->Query1->pending().size(); }
    std::string file(const std::string& sql) { return fileValue(sql); }
};

// Follows one new row through every stage: insert state, buffer, then table.
TEST_F(Modification, AddSaveApplyWritesTheNewPersonThroughTheInsertStatement)
{
    click(add());
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsInsert);
    EXPECT_EQ(form->DBEdit1->text(), QString());
    form->DBEdit1->setFocus();
    // The surname goes in through the data-aware box and the next two values through the fields,
    // so the saved row has to combine both paths.
    typeText(form->DBEdit1, q("Орлова"));
    setField("Imya", q("Вера"));
    setField("Kod_predp", QStringLiteral("106"));
    click(save());
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
    ASSERT_EQ(pending(), 1u);
    EXPECT_EQ(form->Query1->pending().inOrder()[0]->kind, TUpdateKind::ukInsert);
    // Saving reaches only the buffer, so the table still has its twelve rows.
    EXPECT_EQ(testutil::countRows(db), 12);

    click(apply());
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
    // In SQL, joining with a null gives null, so this one string also proves that none of the four
    // columns was left empty.
    EXPECT_EQ(file("SELECT Soc_nom || ' ' || Famil || ' ' || Imya || ' ' || Kod_predp FROM Chelovek "
                   "WHERE Famil = 'Орлова'"),
              "13 Орлова Вера 106");
    // The row in the query carries the key the table gave it.
    EXPECT_EQ(form->Query1->fieldByName("Soc_nom").asString(), QStringLiteral("13"));
    // The table section is not reread; its own refresh shows the person.
    EXPECT_EQ(form->Table1->windowSize(), form->DBGrid1->visibleRows());
    clickNav(form->DBNavigator1, Nav::nbLast);
    EXPECT_EQ(currentFamil(form->Table1), q("Орлова"));
}

// Runs a modification and a deletion through separate applies, so each is checked in the table by
// itself: row 1 gets a new post, then row 2 goes and the count falls from 12 to 11.
TEST_F(Modification, ChangeSaveApplyAndDeleteApply)
{
    click(change());
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsEdit);
    setField("Dolgnost", q("ведущий инженер"));
    click(save());
    click(apply());
    EXPECT_EQ(file("SELECT Dolgnost FROM Chelovek WHERE Soc_nom = 1"), "ведущий инженер");

    click(form->Button4);
    click(del());  // at once, without a question
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
    // The deletion is only buffered here; the row leaves the table at the apply below.
    EXPECT_EQ(testutil::countRows(db), 12);
    click(apply());
    EXPECT_EQ(testutil::countRows(db), 11);
    EXPECT_EQ(file("SELECT count(*) FROM Chelovek WHERE Soc_nom = 2"), "0");
    EXPECT_TRUE(boxes->shown.empty());
}

// A row that was never posted has nothing to delete in the table, so delete acts as a cancel: no
// change is buffered and the row that was current before comes back.
TEST_F(Modification, DeleteWhileANewRowIsEnteredDropsIt)
{
    click(add());
    setField("Famil", q("Черновик"));
    click(del());
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(currentFamil(form->Query1), q("Иванов"));
}

// Starting a new row posts the open edit first, otherwise the changed name would be lost. The
// window then reads Иванов at 0, the new row at 1 and Петрова at 2.
TEST_F(Modification, AddWhileAChangedRowIsEditedStoresItFirstThenStartsTheNewRowBeforeTheCurrent)
{
    click(form->Button4);  // Петрова is current, window row 1
    click(change());
    setField("Imya", q("Марина"));
    click(add());
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsInsert);
    // Only the modification is counted, because the new row is not posted yet. The check is fatal
    // since the next line indexes the first entry.
    ASSERT_EQ(pending(), 1u);
    EXPECT_EQ(form->Query1->pending().inOrder()[0]->kind, TUpdateKind::ukModify);
    // The new row stands where Петрова stood; she moved down one.
    EXPECT_EQ(form->Query1->activeIndex(), 1);
    EXPECT_EQ(cell(form->DBGrid2, 0, 1), q("Иванов"));
    EXPECT_EQ(cell(form->DBGrid2, 2, 1), q("Петрова"));
    EXPECT_EQ(cell(form->DBGrid2, 2, 2), q("Марина"));
}

// The table numbers new people itself. The typed 500 is ignored and the row gets 13, the key after
// the existing twelve.
TEST_F(Modification, ASocNomTypedIntoANewRowIsNotWritten)
{
    click(add());
    setField("Soc_nom", QStringLiteral("500"));
    setField("Famil", q("Белов"));
    click(save());
    click(apply());
    EXPECT_EQ(file("SELECT Soc_nom FROM Chelovek WHERE Famil = 'Белов'"), "13");
    EXPECT_EQ(file("SELECT count(*) FROM Chelovek WHERE Soc_nom = 500"), "0");
}

// The update finds its row by the key that was read, 1, and leaves the key column alone. If it
// searched for the edited 77 it would match no row and the new surname would be lost.
TEST_F(Modification, AChangedSocNomWritesTheOtherColumnsToTheRowOfTheOldKey)
{
    click(change());
    setField("Soc_nom", QStringLiteral("77"));
    setField("Famil", q("Иванов-Петров"));
    click(save());
    click(apply());
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(file("SELECT Famil FROM Chelovek WHERE Soc_nom = 1"), "Иванов-Петров");
    EXPECT_EQ(file("SELECT count(*) FROM Chelovek WHERE Soc_nom = 77"), "0");
    // After the apply the row shows what the table holds.
    EXPECT_EQ(form->Query1->fieldByName("Soc_nom").asString(), QStringLiteral("1"));
}

TEST_F(Modification, ApplyWithAnEmptyBufferRunsNothingAndShowsNothing)
{
    // The whole table is compared as text, since a row count would not notice a changed value.
    const auto before = testutil::queryText(db, "SELECT * FROM Chelovek ORDER BY Soc_nom");
    click(apply());
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(testutil::queryText(db, "SELECT * FROM Chelovek ORDER BY Soc_nom"), before);
}

// An update that matches no row counts as a failure and stops the apply. What was written before
// it stays written.
TEST_F(Modification, ARowDeletedThroughTheTableSectionMakesItsPendingChangeFailWithOneMessage)
{
    // Changes to rows 1, 2 and 3, in that order; row 2 then goes in the table section.
    for (int i = 0; i < 3; ++i) {
        // Row 1 gets z0, row 2 gets z1 and row 3 gets z2. The move to the next record posts each
        // edit, so no save is needed.
        click(change());
        setField("Zan", QStringLiteral("z%1").arg(i));
        click(form->Button4);
    }
    ASSERT_EQ(pending(), 3u);
    // Table1 has its own cursor, still on row 1 after Query1 has moved on, so one step brings it
    // to row 2.
    form->Table1->next();
    // The answer has to be queued before the click, because the navigator asks its question during
    // it.
    boxes->answers = {QMessageBox::Ok};
    clickNav(form->DBNavigator1, Nav::nbDelete);
    // Drops the delete question, so that the next takeBoxes returns only what apply showed.
    takeBoxes();

    click(apply());
    EXPECT_EQ(takeBoxes(), std::vector<QString>{QStringLiteral("Update failed.")});
    EXPECT_EQ(boxes->shown.size(), 0u);
    // The first was written; the failing one and the one after it wait, marked.
    EXPECT_EQ(file("SELECT Zan FROM Chelovek WHERE Soc_nom = 1"), "z0");
    // This is the value the row started with: z2 was never tried, because the apply stopped at row
    // 2.
    EXPECT_EQ(file("SELECT Zan FROM Chelovek WHERE Soc_nom = 3"), "штатный");
    EXPECT_EQ(pending(), 2u);
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
}

// The buffer holds, in order, the change of Иванов to Иванов-1, a new Петрова, and the change of
// Соколов to Соколов-1. The first is written, the second is refused and the third is not tried,
// which leaves two pending.
TEST_F(Modification, AKeyViolationInTheMiddleStopsThereWithTheEnginesTextOnce)
{
    // The index makes the engine refuse a second Петрова, the surname row 2 already has.
    testutil::execSql(db, "CREATE UNIQUE INDEX famil_once ON Chelovek (Famil)");
    click(change());
    setField("Famil", q("Иванов-1"));
    // Add posts the open change to row 1, so that change enters the buffer ahead of the new row.
    click(add());
    setField("Famil", q("Петрова"));  // taken
    click(save());
    click(form->Button5);
    click(change());
    setField("Famil", q("Соколов-1"));
    click(save());
    ASSERT_EQ(pending(), 3u);

    click(apply());
    const auto texts = takeBoxes();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("Key violation: UNIQUE constraint failed: Chelovek.Famil."));
    EXPECT_EQ(file("SELECT Famil FROM Chelovek WHERE Soc_nom = 1"), "Иванов-1");
    EXPECT_EQ(file("SELECT Famil FROM Chelovek WHERE Soc_nom = 12"), "Соколов");
    EXPECT_EQ(testutil::countRows(db), 12);
    EXPECT_EQ(pending(), 2u);

    // The user mends the new row (it stands before Иванов, where it was
    // started) and applies again: only what waits is run.
    form->Query1->first();
    // Makes sure the cursor is on the refused row before it is edited; otherwise the correction
    // would land on Иванов.
    ASSERT_EQ(form->Query1->windowRow(form->Query1->activeIndex()).status, db::TUpdateStatus::usInserted);
    // Changing a row whose insert is still waiting keeps it an insert, so the apply below adds a
    // thirteenth person instead of updating a row that is not there.
    click(change());
    setField("Famil", q("Петрова-2"));
    click(save());
    click(apply());
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(testutil::countRows(db), 13);
    EXPECT_EQ(file("SELECT Famil FROM Chelovek WHERE Soc_nom = 12"), "Соколов-1");
    EXPECT_EQ(file("SELECT count(*) FROM Chelovek WHERE Famil = 'Иванов-1'"), "1");
}

// A successful apply takes the row out of the buffer. If it stayed, the second click would insert
// Один again and the count would be 2.
TEST_F(Modification, ApplyingTwiceRunsOnlyWhatIsPending)
{
    click(add());
    setField("Famil", q("Один"));
    click(save());
    click(apply());
    click(apply());
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(file("SELECT count(*) FROM Chelovek WHERE Famil = 'Один'"), "1");
}

// After the apply the row is an ordinary stored row with key 13, so the next change updates it and
// the count stays at 13. The closing delete uses the same key and brings the count back to 12.
TEST_F(Modification, AnInsertAppliedThenChangedAndAppliedAgainUpdatesThatRow)
{
    click(add());
    setField("Famil", q("Первый"));
    click(save());
    click(apply());
    click(change());
    setField("Famil", q("Второй"));
    click(save());
    click(apply());
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(testutil::countRows(db), 13);
    EXPECT_EQ(file("SELECT Famil FROM Chelovek WHERE Soc_nom = 13"), "Второй");
    click(del());
    click(apply());
    EXPECT_EQ(testutil::countRows(db), 12);
}

// Save posts, and a post needs an open row. The message starts with the data set's name, which
// tells the user which section refused.
TEST_F(Modification, SaveWhileBrowsingReportsTheDataSetAndTheState)
{
    click(save());
    EXPECT_EQ(takeBoxes(), std::vector<QString>{QStringLiteral("Query1: Dataset not in edit or insert mode.")});
    EXPECT_EQ(boxes->shown.size(), 0u);
}

// Apply posts the open row first, and that post first takes over the text in the cell editor. When
// the text is refused the whole chain stops: the row stays in edit state, the buffer stays empty
// and the new surname does not reach the table.
TEST_F(Modification, AnApplyWhosePostFailsShowsThatErrorAndAppliesNothing)
{
    click(change());
    setField("Famil", q("Новая фамилия"));
    // An integer cell holding letters: the hand-over before the post refuses it.
    auto* view = form->DBGrid2->view();
    view->setFocus();
    // Column 4 is Kod_predp, an integer field, in the row being edited.
    view->setCurrentIndex(form->DBGrid2->model()->index(form->Query1->activeIndex(), 4));
    QTest::keyClick(view, Qt::Key_F2);
    // The editor is reached through the keyboard focus, which F2 gives it. The cast yields null if
    // no editor opened.
    auto* ed = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(ed, nullptr);
    ed->clear();
    typeText(ed, QStringLiteral("x1"));
    click(apply());
    const auto texts = takeBoxes();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], QStringLiteral("Query1: 'x1' is not a valid integer value for field Kod_predp."));
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsEdit);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(file("SELECT Famil FROM Chelovek WHERE Soc_nom = 1"), "Иванов");
}

// Starts the form on a table without people. It has a different base from Modification, so its
// tests use the button members directly.
class ModificationOnEmpty : public apptest::EmptyForm1Test {};

// With no current row there is nothing to buffer, so delete reports this instead of passing
// silently.
TEST_F(ModificationOnEmpty, DeleteReportsTheEmptyDataSet)
{
    click(form->Button8);
    EXPECT_EQ(takeBoxes(),
              std::vector<QString>{QStringLiteral("Query1: Cannot perform this operation on an empty dataset.")});
}

// There is no row to edit, so change opens an insert. Saved and applied, it takes the table from
// no rows to one.
TEST_F(ModificationOnEmpty, ChangeStartsANewRowAsAddWould)
{
    click(form->Button7);
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsInsert);
    form->Query1->fieldByName("Famil").setAsString(q("Первая"));
    click(form->Button10);
    click(form->Button9);
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(testutil::countRows(db), 1);
}

// Covers the first, prior, next and last buttons in turn. The surname box must stay blank, as
// there is no current row to read from.
TEST_F(ModificationOnEmpty, MovesOnAnEmptyResultRaiseNothing)
{
    for (ui::TButton* b : {form->Button2, form->Button3, form->Button4, form->Button5})
        click(b);
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_TRUE(form->Query1->isEmpty());
    EXPECT_EQ(form->DBEdit1->text(), QString());
}

} // namespace
