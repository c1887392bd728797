// The program's window on the postgres driver: "Lab 2 v2" points at a
// database on the real test server holding the demo person table, and the
// window starts, browses, edits in the table section, saves and applies in
// the query section, and shows "Update failed." for a row another connection
// deleted, as it does on a file.

#include "AppTestSupport.h"
#include "PersonDatabase.h"
#include "PgTestUtil.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

namespace {

using apptest::q;
using db::TDataSetState;
using db::TUpdateKind;
using Nav = ui::TDBNavigator;

// Runs the same form as the file-based tests with its alias pointed at a temporary server
// database, and checks the results through a raw connection to that database. Each test gets a
// fresh database, filled with the demo people before the form loads and released after the form is
// torn down. Edits in the table section reach the server when the row is left, while those in the
// query section wait in the buffer until apply. Column names come back in lower case here, yet
// fields are still found by their mixed-case names.
static auto* const env = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment());

class ServerWindow : public apptest::Form1Test {
protected:
    void SetUp() override
    {
        PERSONS_REQUIRE_PG_SERVER();
        loadOnServer(server_);
    }
    void TearDown() override
    {
        Form1Test::TearDown();
        server_.reset();
    }
    std::string server(const std::string& sql) { return server_->raw().value(sql); }
    size_t pending() { return form->Query1->pending().size(); }
    void setField(const char* name, const QString& text) { form->Query1->fieldByName(name).setAsString(text); }

    std::unique_ptr<pgtest::TempDatabase> server_;
};

TEST_F(ServerWindow, StartsAndBrowsesBothSections)
{
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(cell(form->DBGrid1, 0, 1), q("Иванов"));
    EXPECT_EQ(cell(form->DBGrid2, 1, 1), q("Петрова"));
    // The grids' titles are the server's own column names.
    EXPECT_EQ(form->DBGrid1->model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("famil"));
    click(form->Button5);  // Последняя запись
    EXPECT_EQ(currentFamil(form->Query1), q("Соколов"));
    clickNav(form->DBNavigator1, Nav::nbLast);
    EXPECT_EQ(currentFamil(form->Table1), q("Соколов"));
    clickNav(form->DBNavigator1, Nav::nbFirst);
    EXPECT_EQ(currentFamil(form->Table1), q("Иванов"));
}

TEST_F(ServerWindow, AnEditInTheTableSectionIsOnTheServerAtOnce)
{
    typeIntoTableGrid(q("Иванова"));
    clickNav(form->DBNavigator1, Nav::nbNext);
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(server("SELECT famil FROM chelovek WHERE soc_nom = 1"), "Иванова");
}

TEST_F(ServerWindow, SaveAndApplyInTheQuerySectionWriteToTheServer)
{
    form->Button6->click();  // добавить
    setField("Famil", q("Орлова"));
    setField("Kod_predp", QStringLiteral("106"));
    form->Button10->click();  // сохранить
    // The saved row is still only in the buffer, so the server counts twelve.
    EXPECT_EQ(server("SELECT count(*) FROM chelovek"), "12");
    form->Button9->click();  // применить изменения
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(pending(), 0u);
    EXPECT_EQ(server("SELECT soc_nom || ' ' || famil || ' ' || kod_predp FROM chelovek WHERE famil = 'Орлова'"),
              "13 Орлова 106");
    // The server assigned the key, and the apply brought it back into the row, so later changes
    // can find it.
    EXPECT_EQ(form->Query1->fieldByName("Soc_nom").asString(), QStringLiteral("13"));
}

// The edits to rows 1, 2 and 3 wait while row 2 is deleted over the raw connection. Apply writes
// z0, finds no row for z1 and stops, so row 3 keeps its old value and two changes remain.
TEST_F(ServerWindow, ARowAnotherConnectionDeletedIsUpdateFailed)
{
    for (int i = 0; i < 3; ++i) {
        form->Button7->click();  // изменить
        setField("Zan", QStringLiteral("z%1").arg(i));
        click(form->Button4);
    }
    ASSERT_EQ(pending(), 3u);
    server_->raw().exec("DELETE FROM chelovek WHERE soc_nom = 2");
    form->Button9->click();
    EXPECT_EQ(takeBoxes(), std::vector<QString>{QStringLiteral("Update failed.")});
    EXPECT_EQ(server("SELECT zan FROM chelovek WHERE soc_nom = 1"), "z0");
    EXPECT_EQ(server("SELECT zan FROM chelovek WHERE soc_nom = 3"), "штатный");
    EXPECT_EQ(pending(), 2u);
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsBrowse);
}

} // namespace
