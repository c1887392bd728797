// Closing the window ends the program with exit code 0. What still waits in
// the pending-change buffer is never written: closing asks first, and ends
// only when the user answers to close without applying.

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

class CloseWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine::Connection::closeAll();
        db = testutil::makePersonDatabase(dir);
        testutil::useAlias(dir, db);
        registerPersonsClasses();
        boxes = &uitest::recordMessageBoxes();
    }
    void TearDown() override { engine::Connection::closeAll(); }

    testutil::TempDir dir;
    std::string db;
    uitest::RecordingMessageBoxes* boxes = nullptr;
};

TEST_F(CloseWindow, WithNothingPendingTheProgramEndsAtOnce)
{
    ui::Application->createForm(Form1);
    QTimer::singleShot(0, [] { Form1->close(); });
    EXPECT_EQ(ui::Application->run(), 0);
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(CloseWindow, SavedButNotAppliedChangesAreLostOnlyAfterTheQuestion)
{
    ui::Application->createForm(Form1);
    boxes->answers = {QMessageBox::Cancel, QMessageBox::Discard};
    bool stayedOpen = false;
    QTimer::singleShot(0, [&] {
        Form1->Query1->edit();
        Form1->Query1->fieldByName("Famil").setAsString(QString::fromUtf8("Несохранённый"));
        Form1->Query1->post();
        Form1->Query1->next();
        Form1->Query1->remove();
        ASSERT_EQ(Form1->Query1->pending().size(), 2u);
        // Going back: the window and the buffer stay.
        stayedOpen = !Form1->close() && Form1->isVisible() && Form1->Query1->pending().size() == 2;
        Form1->close();
    });
    EXPECT_EQ(ui::Application->run(), 0);

    EXPECT_TRUE(stayedOpen);
    ASSERT_EQ(boxes->shown.size(), 2u);
    EXPECT_TRUE(boxes->shown[1].text.startsWith(QString::fromUtf8("Изменения, не записанные в таблицу: 2.")));
    EXPECT_EQ(testutil::countRows(db), 12);
    EXPECT_EQ(testutil::queryText(db, "SELECT Famil FROM Chelovek WHERE Soc_nom = 1").at(0).at(0), "Иванов");
}

} // namespace
