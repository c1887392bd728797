// Taking pending changes back through the query grid's context menu, and the
// mark of the change that failed at the last apply: the way out of a change
// that cannot be applied, without closing the window.

#include "AppTestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTableView>

namespace {

using apptest::q;
using db::TDataSetState;
using Nav = ui::TDBNavigator;

static auto* const env = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment());

// Captions of the three menu items, in menu order. Every list of enabled flags below follows the
// same order: revert this row, revert all, bring back deleted rows.
const char* const kRevertRow = "Отменить изменение строки";
const char* const kRevertAll = "Отменить все изменения";
const char* const kBringBack = "Вернуть удалённые строки";

// Query1 keeps saved changes pending until they are applied, while Table1 writes to the file at
// once; the tests play one against the other. As used here, Button2 goes to the first row, Button3
// to the prior, Button4 to the next and Button5 to the last; Button6 inserts, Button7 edits,
// Button8 deletes, Button10 saves the row as a pending change and Button9 applies the pending
// changes to the file.
class TakingBack : public apptest::Form1Test, protected apptest::MenuDriver {
protected:
    // Writes to the field directly, past the edit controls, so Query1 has to be in edit or insert
    // state first, through Button7 or Button6.
    void setField(const char* name, const QString& text) { form->Query1->fieldByName(name).setAsString(text); }
    size_t pending() { return form->Query1->pending().size(); }
    // Changes the current row of Query1 through the buttons and saves it.
    void changeAndSave(const char* field, const QString& text)
    {
        click(form->Button7);
        setField(field, text);
        click(form->Button10);
    }
    // The window row of Query1 that shows the person with this key, or -1.
    int rowOfKey(int64_t key)
    {
        // Searches only the rows in the window, so -1 can also mean that the row is scrolled out
        // of it. The result is a grid row, fit for cellData() and rightClickRow(), and may change
        // after any move or change of the data.
        for (int i = 0; i < form->Query1->windowSize(); ++i)
            if (form->Query1->windowRow(i).key == key)
                return i;
        return -1;
    }
    QVariant cellData(int row, int role) { return form->DBGrid2->model()->index(row, 1).data(role); }
    std::vector<std::vector<std::string>> wholeFile()
    {
        // The fixed order lets two snapshots be compared with ==, to show that an action left the
        // file alone.
        return testutil::queryText(db, "SELECT * FROM Chelovek ORDER BY Soc_nom");
    }
    // The surnames Query1's grid shows, top to bottom.
    std::vector<QString> shownSurnames()
    {
        std::vector<QString> out;
        for (int i = 0; i < form->DBGrid2->model()->rowCount(); ++i)
            out.push_back(cell(form->DBGrid2, i, 1));
        return out;
    }
    // What a screen reader hears of the surname cell of window row `row`.
    QString accessibleDescription(int row)
    {
        // Goes through Qt's accessibility interface and not the model, so it also covers the path
        // from the model to the screen reader. The function returns a value and so cannot use
        // fatal assertions; after a failed check it returns an empty string instead of following a
        // null pointer.
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(form->DBGrid2->view());
        EXPECT_NE(table, nullptr);
        QAccessibleInterface* c = table ? table->tableInterface()->cellAt(row, 1) : nullptr;
        EXPECT_NE(c, nullptr);
        return c ? c->text(QAccessible::Description) : QString();
    }
    // Deletes the last person in the table section, as its navigator does.
    void deleteLastInTheTableSection()
    {
        // Deletes from the file behind Query1's back: Query1 still shows the person, and applying
        // a change to that row then finds nothing to update. The question box is taken off the
        // list here, so later takeBoxes() calls see only their own boxes.
        form->Table1->last();
        boxes->answers = {QMessageBox::Ok};
        clickNav(form->DBNavigator1, Nav::nbDelete);
        ASSERT_EQ(takeBoxes(), std::vector<QString>{QStringLiteral("Delete record?")});
    }
};

TEST_F(TakingBack, AFailedChangeTakenBackLetsTheLaterChangesLandOnce)
{
    // Row 12 is changed in the query section and saved, then deleted in the table section.
    click(form->Button5);
    changeAndSave("Zan", q("совместитель"));
    deleteLastInTheTableSection();
    click(form->Button9);
    EXPECT_EQ(takeBoxes(), std::vector<QString>{QStringLiteral("Update failed.")});

    // The failed row is marked apart from the other pending rows.
    const int failedRow = rowOfKey(12);
    // Fatal, because -1 is no row to ask the grid about.
    ASSERT_GE(failedRow, 0);
    EXPECT_EQ(accessibleDescription(failedRow), QStringLiteral("change failed: Update failed"));
    const QVariant failedColour = cellData(failedRow, Qt::BackgroundRole);

    // A later change of row 9 is held back by it.
    click(form->Button3);
    click(form->Button3);
    click(form->Button3);
    // Three steps back from row 12 lead to row 9.
    ASSERT_EQ(form->Query1->fieldByName("Soc_nom").asString(), QStringLiteral("9"));
    // Read before the change, so that the check after the failed apply compares with what the file
    // really held.
    const std::string zan9 = fileValue("SELECT Zan FROM Chelovek WHERE Soc_nom = 9");
    changeAndSave("Zan", q("в отпуске до мая"));
    EXPECT_EQ(cellData(rowOfKey(9), Qt::AccessibleDescriptionRole).toString(), QStringLiteral("changed, not applied"));
    EXPECT_NE(cellData(rowOfKey(9), Qt::BackgroundRole), failedColour);
    click(form->Button9);
    EXPECT_EQ(takeBoxes(), std::vector<QString>{QStringLiteral("Update failed.")});
    // The apply stops at row 12, the older change, and writes nothing for row 9. Both changes stay
    // pending, hence 2.
    EXPECT_EQ(fileValue("SELECT Zan FROM Chelovek WHERE Soc_nom = 9"), zan9);
    EXPECT_EQ(pending(), 2u);

    // The user takes the failed change back from the row's context menu.
    const auto fileBefore = wholeFile();
    QMenu* menu = rightClickRow(form->DBGrid2, rowOfKey(12));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(texts(menu), (std::vector<QString>{q(kRevertRow), q(kRevertAll), q(kBringBack)}));
    // Bringing back is off although row 12 is gone from the file: it was deleted through Table1,
    // and Query1 has no deletion of its own pending.
    EXPECT_EQ(enabled(menu), (std::vector<bool>{true, true, false}));
    choose(menu, kRevertRow);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(pending(), 1u);
    // The row is shown as the table holds it: not at all.
    EXPECT_EQ(rowOfKey(12), -1);
    // Taking a change back only drops it from the pending list; the file is neither written nor
    // given its deleted row back.
    EXPECT_EQ(wholeFile(), fileBefore);

    click(form->Button9);
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(fileValue("SELECT Zan FROM Chelovek WHERE Soc_nom = 9"), "в отпуске до мая");
    // Exactly one row has the new text, so the change landed once and on no other row. The second
    // apply further down has nothing pending and must do nothing: the count stays 11, the 12 rows
    // less the one deleted.
    EXPECT_EQ(fileValue("SELECT count(*) FROM Chelovek WHERE Zan = 'в отпуске до мая'"), "1");
    EXPECT_EQ(testutil::countRows(db), 11);
    click(form->Button9);
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(testutil::countRows(db), 11);
}

TEST_F(TakingBack, TheFailedMarkLastsUntilTheRowIsChangedAgain)
{
    click(form->Button5);
    changeAndSave("Zan", q("совместитель"));
    deleteLastInTheTableSection();
    click(form->Button9);
    takeBoxes();
    const int row = rowOfKey(12);
    ASSERT_GE(row, 0);
    const QVariant failedColour = cellData(row, Qt::BackgroundRole);
    ASSERT_EQ(cellData(row, Qt::AccessibleDescriptionRole).toString(), QStringLiteral("change failed: Update failed"));
    // Moving to another row and back keeps it.
    click(form->Button3);
    // Back and forth again, from row 12 to 11 and to 12, which redraws the row as current without
    // changing it.
    click(form->Button4);
    EXPECT_EQ(cellData(rowOfKey(12), Qt::AccessibleDescriptionRole).toString(),
              QStringLiteral("change failed: Update failed"));

    // Another field than the one that failed: any new save of the row makes it an ordinary pending
    // change again, with the other text and colour.
    changeAndSave("Imya", q("Пётр"));
    EXPECT_EQ(cellData(rowOfKey(12), Qt::AccessibleDescriptionRole).toString(), QStringLiteral("changed, not applied"));
    EXPECT_NE(cellData(rowOfKey(12), Qt::BackgroundRole), failedColour);
    // Tried again, it fails again and is marked again.
    click(form->Button9);
    EXPECT_EQ(takeBoxes(), std::vector<QString>{QStringLiteral("Update failed.")});
    EXPECT_EQ(cellData(rowOfKey(12), Qt::AccessibleDescriptionRole).toString(),
              QStringLiteral("change failed: Update failed"));
}

TEST_F(TakingBack, AnEngineErrorMarksTheFailedRowWithItsTextUntilItIsApplied)
{
    // Makes the engine itself refuse the change, unlike the tests above, where the row to update
    // is gone. The index goes on cleanly only while no surname occurs twice.
    testutil::execSql(db, "CREATE UNIQUE INDEX famil_once ON Chelovek (Famil)");
    click(form->Button4);
    changeAndSave("Famil", q("Иванов"));  // taken by row 1
    click(form->Button9);
    EXPECT_EQ(takeBoxes(),
              std::vector<QString>{QStringLiteral("Key violation: UNIQUE constraint failed: Chelovek.Famil.")});
    const int row = rowOfKey(2);
    // The row carries the same message as the box, without the closing full stop.
    EXPECT_EQ(accessibleDescription(row),
              QStringLiteral("change failed: Key violation: UNIQUE constraint failed: Chelovek.Famil"));
    // Mended and applied: nothing is marked.
    changeAndSave("Famil", q("Петрова-Иванова"));
    click(form->Button9);
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(pending(), 0u);
    // An applied row has no description at all, not an empty or "applied" one.
    EXPECT_TRUE(cellData(rowOfKey(2), Qt::AccessibleDescriptionRole).isNull());
    EXPECT_EQ(fileValue("SELECT Famil FROM Chelovek WHERE Soc_nom = 2"), "Петрова-Иванова");
}

TEST_F(TakingBack, ANewRowTakenBackGoesAndADeletedRowComesBackFromItsNeighbour)
{
    const auto fileBefore = wholeFile();
    click(form->Button4);  // Петрова
    click(form->Button6);
    setField("Famil", q("Новикова"));
    click(form->Button10);
    ASSERT_EQ(currentFamil(form->Query1), q("Новикова"));
    QMenu* menu = rightClickRow(form->DBGrid2, form->Query1->activeIndex());
    ASSERT_NE(menu, nullptr);
    // A new row counts as a change of the current row, so it can be reverted by itself; nothing is
    // deleted yet, so the third item is off.
    EXPECT_EQ(enabled(menu), (std::vector<bool>{true, true, false}));
    choose(menu, kRevertRow);
    EXPECT_EQ(pending(), 0u);
    // The new row stood before Петрова; with it gone, she is current again and the grid starts as
    // before, Иванов then Петрова.
    EXPECT_EQ(currentFamil(form->Query1), q("Петрова"));
    EXPECT_EQ(shownSurnames()[0], q("Иванов"));
    EXPECT_EQ(shownSurnames()[1], q("Петрова"));

    // Deleted: gone from the grid; its neighbour's menu brings it back.
    click(form->Button8);
    ASSERT_EQ(currentFamil(form->Query1), q("Сидоров"));
    menu = rightClickRow(form->DBGrid2, form->Query1->activeIndex());
    ASSERT_NE(menu, nullptr);
    // The menu opens on Сидоров, who has no change of his own, so reverting the row is off. The
    // pending deletion of Петрова turns the other two on.
    EXPECT_EQ(enabled(menu), (std::vector<bool>{false, true, true}));
    choose(menu, kBringBack);
    EXPECT_EQ(pending(), 0u);
    const auto shown = shownSurnames();
    const auto sidorov = std::find(shown.begin(), shown.end(), q("Сидоров"));
    // Both ends are ruled out before the iterator is followed and stepped back: end() would mean
    // that Сидоров is missing, begin() that nobody stands before him.
    ASSERT_TRUE(sidorov != shown.begin() && sidorov != shown.end());
    EXPECT_EQ(*(sidorov - 1), q("Петрова"));
    EXPECT_EQ(wholeFile(), fileBefore);
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(TakingBack, ARowBeingEditedIsCancelledBeforeItsChangeIsTakenBack)
{
    changeAndSave("Zan", q("в отпуске"));
    click(form->Button7);
    // Now the row has two layers: Zan saved as a pending change, and Imya typed but not saved.
    // Reverting has to drop both, so the checks below expect the stored values of each field.
    setField("Imya", q("Иван-2"));
    ASSERT_EQ(form->Query1->state(), TDataSetState::dsEdit);
    QMenu* menu = rightClickRow(form->DBGrid2, 0);
    ASSERT_NE(menu, nullptr);
    choose(menu, kRevertRow);
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(form->Query1->fieldByName("Zan").asString(), q("штатный"));
    EXPECT_EQ(form->Query1->fieldByName("Imya").asString(), q("Иван"));
    EXPECT_EQ(form->DBEdit1->text(), q("Иванов"));
}

TEST_F(TakingBack, ShiftF10AndTheMenuKeyOpenTheMenuOfTheCurrentRowAndItsKeysChoose)
{
    const auto fileBefore = wholeFile();
    changeAndSave("Zan", q("в отпуске"));  // row 1
    click(form->Button6);                  // a new row before it
    setField("Famil", q("Новикова"));
    click(form->Button10);
    click(form->Button5);
    click(form->Button8);  // Соколов deleted
    click(form->Button2);
    click(form->Button7);  // and the first row in edit
    setField("Imya", q("Ольга"));
    // The changed row 1, the new row and the deleted Соколов make 3. The edit just opened on the
    // new row is not saved and adds nothing.
    ASSERT_EQ(pending(), 3u);

    form->activateWindow();
    form->DBGrid2->view()->setFocus();
    QTest::keyClick(form->DBGrid2->view(), Qt::Key_Menu);
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(enabled(menu), (std::vector<bool>{true, true, true}));
    closeMenu(menu);
    EXPECT_EQ(openMenu(), nullptr);
    // Opening the menu and closing it without a choice must not cancel the edit in progress; only
    // choosing an item may do that.
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsEdit);

    QTest::keyClick(form->DBGrid2->view(), Qt::Key_F10, Qt::ShiftModifier);
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Down);
    // The menu opens with nothing picked: the first Down picks the row's item, the second the one
    // for all changes.
    ASSERT_EQ(menu->activeAction(), item(menu, kRevertAll));
    QTest::keyClick(menu, Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(openMenu(), nullptr);
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(shownSurnames()[0], q("Иванов"));
    EXPECT_EQ(form->Query1->fieldByName("Zan").asString(), q("штатный"));
    // The keyboard is back in the grid.
    EXPECT_TRUE(form->DBGrid2->hasKeyboard());
    click(form->Button5);
    EXPECT_EQ(currentFamil(form->Query1), q("Соколов"));
    EXPECT_EQ(wholeFile(), fileBefore);
}

TEST_F(TakingBack, ItemsThatDoNotApplyAreDisabledNotHidden)
{
    QMenu* menu = rightClickRow(form->DBGrid2, 0);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(texts(menu), (std::vector<QString>{q(kRevertRow), q(kRevertAll), q(kBringBack)}));
    EXPECT_EQ(enabled(menu), (std::vector<bool>{false, false, false}));
    closeMenu(menu);
}

TEST_F(TakingBack, AllDeletedRowsComeBackFromTheEmptyGrid)
{
    for (int i = 0; i < 12; ++i)
        click(form->Button8);
    ASSERT_TRUE(form->Query1->isEmpty());
    ASSERT_EQ(pending(), 12u);
    QMenu* menu = rightClick(form->DBGrid2, form->DBGrid2->view()->viewport()->rect().center());
    ASSERT_NE(menu, nullptr);
    // With no row left there is no change of a current row to revert, but the 12 deletions can
    // still be taken back. The click goes to the middle of the viewport, as there is no row to aim
    // at.
    EXPECT_EQ(enabled(menu), (std::vector<bool>{false, true, true}));
    choose(menu, kBringBack);
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(currentFamil(form->Query1), q("Иванов"));
    EXPECT_EQ(form->DBEdit1->text(), q("Иванов"));
    // Still 12, because the deletions were never applied to the file.
    EXPECT_EQ(testutil::countRows(db), 12);
}

TEST_F(TakingBack, TheTableSectionsGridHasNoMenu)
{
    form->activateWindow();
    // Table1 posts directly and has no pending changes to take back. The right click and both keys
    // are tried, since each could open a menu by its own path.
    EXPECT_EQ(rightClickRow(form->DBGrid1, 0), nullptr);
    form->DBGrid1->view()->setFocus();
    QTest::keyClick(form->DBGrid1->view(), Qt::Key_Menu);
    EXPECT_EQ(openMenu(), nullptr);
    QTest::keyClick(form->DBGrid1->view(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(openMenu(), nullptr);
}

// The same menu helpers over a form whose table has no rows from the start, unlike the grid
// emptied by deletions above: nothing is pending, so not even bringing back is on.
class TakingBackOnEmpty : public apptest::EmptyForm1Test, protected apptest::MenuDriver {};

TEST_F(TakingBackOnEmpty, TheEmptyGridOffersTheMenuWithEveryItemDisabled)
{
    QMenu* menu = rightClick(form->DBGrid2, form->DBGrid2->view()->viewport()->rect().center());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(enabled(menu), (std::vector<bool>{false, false, false}));
    closeMenu(menu);
}

} // namespace
