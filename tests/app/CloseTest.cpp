// Closing the window: the program ends at once, without a question, and
// what still waits in the pending-change buffer is not written.

#include "../ui/UiTestSupport.h"
#include "Connection.h"
#include "PersonsMain.h"
#include "TestUtil.h"
#include "Unit1.h"

#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Registered during static initialisation, so googletest already holds the environment when
// RUN_ALL_TESTS sets it up; googletest owns and deletes it.
static auto* const env = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment());

TEST(CloseWindow, SavedButNotAppliedChangesAreLostWithoutAQuestion)
{
    testutil::TempDir dir;
    const std::string db = testutil::makePersonDatabase(dir);
    testutil::useAlias(dir, db);
    registerPersonsClasses();
    auto& boxes = uitest::recordMessageBoxes();

    ui::Application->createForm(Form1);
    // Queued before run(), so the steps execute once the event loop is turning and close() ends a
    // loop that is really running.
    QTimer::singleShot(0, [] {
        Form1->Query1->edit();
        Form1->Query1->fieldByName("Famil").setAsString(QString::fromUtf8("Несохранённый"));
        Form1->Query1->post();
        // Moves off the edited row first, so the removal hits a different record and the buffer
        // holds two separate changes: one edit and one deletion.
        Form1->Query1->next();
        Form1->Query1->remove();
        ASSERT_EQ(Form1->Query1->pending().size(), 2u);
        Form1->close();
    });
    EXPECT_EQ(ui::Application->run(), 0);

    EXPECT_TRUE(boxes.shown.empty());
    // Twelve rows show that the deletion never reached the file; the old surname in row 1 shows
    // the same for the edit.
    EXPECT_EQ(testutil::countRows(db), 12);
    EXPECT_EQ(testutil::queryText(db, "SELECT Famil FROM Chelovek WHERE Soc_nom = 1").at(0).at(0), "Иванов");
}

} // namespace
