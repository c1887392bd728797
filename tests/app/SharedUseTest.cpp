// The window as a user who shares the person table meets it, on each driver:
// closing with work pending asks first and writes nothing either way, and
// the query grid tells what its buffer holds and brings one deleted row back.

#include "AppTestSupport.h"
#include "PersonDatabase.h"
#include "PgTestUtil.h"
#include "TModalMessageBoxes.h"

#include <QAccessible>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>

namespace {

using apptest::q;
using db::TDataSetState;

static auto* const env = ::testing::AddGlobalTestEnvironment(new uitest::ApplicationEnvironment());

const char* const kCloseAnyway = "Закрыть без применения";
const char* const kGoBack = "Вернуться";
const char* const kBringOneBack = "Вернуть удалённую строку";

// Form1 on "Lab 2 v2", the alias on a person file or on a database of the
// test server with the demo persons.
class SharedWindow : public apptest::Form1Test,
                     protected apptest::MenuDriver,
                     public ::testing::WithParamInterface<std::string> {
protected:
    void SetUp() override
    {
        if (!onServer()) {
            Form1Test::SetUp();
            return;
        }
        PERSONS_REQUIRE_PG_SERVER();
        loadOnServer(server_);
    }
    void TearDown() override
    {
        Form1Test::TearDown();
        server_.reset();
    }
    bool onServer() const { return GetParam() == "postgres"; }

    // What the database holds now, read beside the program.
    std::string stored(const std::string& sql)
    {
        return onServer() ? server_->raw().value(sql) : fileValue(sql);
    }
    std::string storedRows() { return stored("SELECT count(*) FROM chelovek"); }
    std::string storedFamil(int key)
    {
        return stored("SELECT Famil FROM chelovek WHERE Soc_nom = " + std::to_string(key));
    }

    void setField(const char* name, const QString& text) { form->Query1->fieldByName(name).setAsString(text); }
    // Moves Query1 to the row with this key.
    void moveQueryTo(int64_t key)
    {
        click(form->Button2);  // Первая запись
        while (form->Query1->windowRow(form->Query1->activeIndex()).key != key)
            ASSERT_EQ(form->Query1->moveBy(1), 1) << "no row " << key;
    }
    // Three pending changes in Query1: row 1 changed, a new row, row 2 deleted.
    void makeThreeChanges()
    {
        click(form->Button7);  // изменить
        setField("Famil", q("Изменённый"));
        click(form->Button10);  // сохранить
        click(form->Button6);   // Добавить
        setField("Famil", q("Новый"));
        click(form->Button10);
        moveQueryTo(2);
        click(form->Button8);  // удалить
        ASSERT_EQ(form->Query1->pending().size(), 3u);
    }
    // Closes the window as its close button does; true when it closed.
    bool closeWindow()
    {
        const bool closed = form->close();
        QCoreApplication::processEvents();
        return closed;
    }

    // A statement of another program, on its own connection, committed.
    void otherProgram(const std::string& sql)
    {
        if (onServer())
            server_->raw().exec(sql);
        else
            testutil::execSql(db, sql);
    }
    static bool staleMarkShown(ui::TDBGrid* g)
    {
        auto* mark = g->findChild<QWidget*>(QStringLiteral("staleMark"));
        return mark && mark->isVisible();
    }
    // The colour of the grid's top-left corner cell as it is painted, a few
    // pixels in from its corner.
    static QColor cornerColour(ui::TDBGrid* g)
    {
        const QImage shot = g->grab().toImage();
        auto* mark = g->findChild<QWidget*>(QStringLiteral("staleMark"));
        const QPoint at = mark->mapTo(g, QPoint(3, 3)) * shot.devicePixelRatio();
        return shot.pixelColor(at);
    }

    std::unique_ptr<pgtest::TempDatabase> server_;
};

// ---- closing ------------------------------------------------------------------

TEST_P(SharedWindow, ClosingWithNothingPendingClosesAtOnce)
{
    // A row put into edit state and left unchanged is no work to lose.
    click(form->Button7);
    ASSERT_EQ(form->Query1->state(), TDataSetState::dsEdit);
    EXPECT_TRUE(closeWindow());
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_FALSE(form->isVisible());
}

TEST_P(SharedWindow, ClosingWithPendingChangesAsksAndGoingBackKeepsEverything)
{
    makeThreeChanges();
    // Going back is the default answer.
    EXPECT_FALSE(closeWindow());
    ASSERT_EQ(boxes->shown.size(), 1u);
    const ui::TMessageBoxes::Box& box = boxes->shown[0];
    EXPECT_EQ(box.text, q("Изменения, не записанные в таблицу: 3.\nЕсли закрыть окно сейчас, они будут потеряны."));
    EXPECT_EQ(box.buttons, QMessageBox::Discard | QMessageBox::Cancel);
    EXPECT_EQ(box.defaultButton, QMessageBox::Cancel);
    EXPECT_EQ(box.captions, (std::vector<std::pair<ui::TMessageBoxes::Button, QString>>{
                                {QMessageBox::Discard, q(kCloseAnyway)}, {QMessageBox::Cancel, q(kGoBack)}}));
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Query1->pending().size(), 3u);
    EXPECT_EQ(storedRows(), "12");
    EXPECT_EQ(storedFamil(1), "Иванов");

    // Closing without applying writes nothing either.
    boxes->answers.push_back(QMessageBox::Discard);
    EXPECT_TRUE(closeWindow());
    EXPECT_EQ(boxes->shown.size(), 2u);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(storedRows(), "12");
    EXPECT_EQ(storedFamil(1), "Иванов");
    EXPECT_EQ(storedFamil(2), "Петрова");
}

TEST_P(SharedWindow, ARowTypedIntoEitherGridCountsAsWorkToLose)
{
    // The table section: typed into the cell editor, not yet stored.
    typeIntoTableGrid(q("Набранный"));
    ASSERT_EQ(form->Table1->state(), TDataSetState::dsEdit);
    EXPECT_FALSE(closeWindow());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_TRUE(boxes->shown[0].text.startsWith(q("Изменения, не записанные в таблицу: 1.")));
    // Still being edited, with what was typed; nothing posted.
    EXPECT_EQ(form->Table1->state(), TDataSetState::dsEdit);
    EXPECT_EQ(currentFamil(form->Table1), q("Набранный"));
    EXPECT_EQ(storedFamil(1), "Иванов");

    // And the query section's row being edited, beside a saved change.
    form->Table1->cancel();
    click(form->Button7);
    setField("Zan", q("в буфере"));
    click(form->Button10);
    click(form->Button4);  // Вперед
    click(form->Button7);
    setField("Zan", q("набрано"));
    boxes->shown.clear();
    EXPECT_FALSE(closeWindow());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_TRUE(boxes->shown[0].text.startsWith(q("Изменения, не записанные в таблицу: 2.")));
    EXPECT_EQ(form->Query1->state(), TDataSetState::dsEdit);
}

TEST_P(SharedWindow, EscapeInTheRealQuestionGoesBack)
{
    makeThreeChanges();
    ui::Application->setMessageBoxes(std::make_unique<ui::TModalMessageBoxes>());
    QString asked;
    QStringList buttons;
    QTimer::singleShot(0, [&] {
        auto* mb = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(mb, nullptr) << "no question shown";
        asked = mb->text();
        for (QAbstractButton* b : mb->buttons())
            buttons << b->text();
        QTest::keyClick(mb, Qt::Key_Escape);
    });
    const bool closed = closeWindow();
    boxes = &uitest::recordMessageBoxes();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(asked.startsWith(q("Изменения, не записанные в таблицу: 3.")));
    EXPECT_TRUE(buttons.contains(q(kCloseAnyway))) << buttons.join(u'|').toStdString();
    EXPECT_TRUE(buttons.contains(q(kGoBack))) << buttons.join(u'|').toStdString();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Query1->pending().size(), 3u);
}

// ---- the buffer at a glance -----------------------------------------------------

TEST_P(SharedWindow, TheMenuAndTheScreenReaderTellWhatTheBufferHolds)
{
    const QString none = q("В буфере: изменено 0, добавлено 0, удалено 0");
    EXPECT_EQ(form->DBGrid2->accessibleDescription(), none);
    // The table section keeps no buffer, and says nothing of one.
    EXPECT_EQ(form->DBGrid1->accessibleDescription(), QString());

    makeThreeChanges();
    moveQueryTo(3);
    click(form->Button8);
    const QString counts = q("В буфере: изменено 1, добавлено 1, удалено 2");
    EXPECT_EQ(form->DBGrid2->accessibleDescription(), counts);
    EXPECT_EQ(form->DBGrid2->view()->accessibleDescription(), counts);

    QMenu* menu = rightClickRow(form->DBGrid2, form->Query1->activeIndex());
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(countsLine(menu), nullptr);
    EXPECT_EQ(countsLine(menu)->text(), counts);
    EXPECT_FALSE(countsLine(menu)->isEnabled());
    // Choosing the line does nothing: the menu stays and the buffer too.
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(countsLine(menu)).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(form->Query1->pending().size(), 4u);
    closeMenu(menu);

    click(form->Button9);  // применить изменения
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(form->DBGrid2->accessibleDescription(), none);
}

TEST_P(SharedWindow, OneDeletedRowComesBackAlone)
{
    moveQueryTo(2);
    click(form->Button8);
    moveQueryTo(5);
    click(form->Button8);
    ASSERT_EQ(form->Query1->pending().size(), 2u);

    QMenu* menu = rightClickRow(form->DBGrid2, form->Query1->activeIndex());
    ASSERT_NE(menu, nullptr);
    QMenu* deletes = openSubmenu(menu, kBringOneBack);
    ASSERT_NE(deletes, nullptr);
    std::vector<QString> listed;
    for (QAction* a : deletes->actions())
        listed.push_back(a->text());
    EXPECT_EQ(listed, (std::vector<QString>{q("2: Петрова Мария Сергеевна"), q("5: Смирнов Дмитрий Александрович")}));

    QAction* second = deletes->actions().value(1);
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(deletes, Qt::LeftButton, {}, deletes->actionGeometry(second).center());
    QCoreApplication::processEvents();

    // Row 5 is back as the table holds it; row 2's delete still waits.
    EXPECT_EQ(form->Query1->pending().size(), 1u);
    EXPECT_EQ(form->Query1->pending().findByKey(2)->kind, db::TUpdateKind::ukDelete);
    EXPECT_EQ(form->DBGrid2->accessibleDescription(), q("В буфере: изменено 0, добавлено 0, удалено 1"));
    moveQueryTo(5);
    EXPECT_EQ(currentFamil(form->Query1).toStdString(), storedFamil(5));
    EXPECT_EQ(storedRows(), "12");

    // With nothing deleted the submenu is there, disabled.
    menu = rightClickRow(form->DBGrid2, form->Query1->activeIndex());
    ASSERT_NE(menu, nullptr);
    choose(menu, "Вернуть удалённые строки");
    EXPECT_TRUE(form->Query1->pending().empty());
    menu = rightClickRow(form->DBGrid2, form->Query1->activeIndex());
    ASSERT_NE(menu, nullptr);
    QAction* sub = item(menu, kBringOneBack);
    ASSERT_NE(sub, nullptr);
    EXPECT_FALSE(sub->isEnabled());
    closeMenu(menu);
}

// ---- another user's change ------------------------------------------------------

TEST_P(SharedWindow, TwoWindowsOnOneTableDoNotOverwriteEachOthersChanges)
{
    if (!onServer()) {
        // A file's alias overwrites unless told otherwise.
        form.reset();
        engine::Connection::closeAll();
        testutil::writeAliasConfig(dir, testutil::aliasSection("Lab 2 v2", db) + "changed_rows = refuse\n");
        load();
    }
    // Window B, a second user's, has read the rows too.
    auto other = std::make_unique<TForm1>();
    QFile f(QStringLiteral(":/forms/TForm1.form"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    ui::TFormReader::read(*other, f, QStringLiteral("Unit1.form"));
    other->show();
    // B stands on row 3, as read now.
    click(other->Button2);
    other->Query1->moveBy(2);
    ASSERT_EQ(other->Query1->fieldByName("Imya").asString(), q("Алексей"));

    // A changes Imya of row 3 and applies.
    moveQueryTo(3);
    click(form->Button7);
    setField("Imya", q("Алексий"));
    click(form->Button9);
    ASSERT_TRUE(boxes->shown.empty());
    EXPECT_EQ(stored("SELECT Imya FROM chelovek WHERE Soc_nom = 3"), "Алексий");

    // B changes Otchest of the row as it read it before, and applies.
    click(other->Button7);
    other->Query1->fieldByName("Otchest").setAsString(q("Никитич"));
    click(other->Button9);
    EXPECT_EQ(takeBoxes(), std::vector<QString>{q("The record was changed by another user since it was read (")
                                                + (onServer() ? q("imya") : q("Imya")) + q(")")});
    // A's Imya stands; B's change waits, marked, for B to take back or redo.
    EXPECT_EQ(stored("SELECT Imya || ' ' || Otchest FROM chelovek WHERE Soc_nom = 3"), "Алексий Николаевич");
    EXPECT_EQ(other->Query1->pending().size(), 1u);
    ASSERT_NE(other->Query1->failedChange(), nullptr);
    EXPECT_TRUE(other->Query1->windowRow(other->Query1->activeIndex()).key == 3);
    EXPECT_TRUE(other->DBGrid2->model()->index(other->Query1->activeIndex(), 1)
                    .data(Qt::AccessibleDescriptionRole).toString().startsWith(q("change failed: ")));

    // Taken back from the row's menu, B sees A's change and may make its own anew.
    QMenu* menu = rightClickRow(other->DBGrid2, other->Query1->activeIndex());
    ASSERT_NE(menu, nullptr);
    choose(menu, "Отменить изменение строки");
    EXPECT_EQ(other->Query1->pending().size(), 0u);
    EXPECT_EQ(other->Query1->fieldByName("Imya").asString(), q("Алексий"));
    click(other->Button7);
    other->Query1->fieldByName("Otchest").setAsString(q("Никитич"));
    click(other->Button9);
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(stored("SELECT Imya || ' ' || Otchest FROM chelovek WHERE Soc_nom = 3"), "Алексий Никитич");
}

// ---- grids that say their rows are old --------------------------------------------

const QString kStale = QStringLiteral("The table has changed since these rows were read; refresh to see the changes");

TEST_P(SharedWindow, AnotherProgramsCommitMarksBothGridsAndNothingIsReread)
{
    ASSERT_FALSE(staleMarkShown(form->DBGrid1));
    ASSERT_FALSE(staleMarkShown(form->DBGrid2));
    // A server's session starts listening at the first idle poll, a second
    // at most after the open.
    if (onServer())
        QTest::qWait(1500);
    otherProgram("UPDATE chelovek SET Imya = 'Иоанн' WHERE Soc_nom = 1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Table1->stale() && form->Query1->stale(); }, 8000));

    // The mark in each grid's corner, and what a screen reader hears.
    EXPECT_TRUE(staleMarkShown(form->DBGrid1));
    EXPECT_TRUE(staleMarkShown(form->DBGrid2));
    EXPECT_EQ(cornerColour(form->DBGrid1), QColor(230, 110, 0));
    EXPECT_EQ(form->DBGrid1->accessibleDescription(), kStale);
    EXPECT_EQ(form->DBGrid2->accessibleDescription(), kStale + q(". В буфере: изменено 0, добавлено 0, удалено 0"));
    // The rows shown are still those read.
    EXPECT_EQ(cell(form->DBGrid1, 0, 2), q("Иван"));
    EXPECT_EQ(cell(form->DBGrid2, 0, 2), q("Иван"));

    // The navigator's refresh reads the rows again and clears the mark of its grid only.
    clickNav(form->DBNavigator1, ui::TDBNavigator::nbRefresh);
    EXPECT_FALSE(form->Table1->stale());
    EXPECT_FALSE(staleMarkShown(form->DBGrid1));
    EXPECT_EQ(form->DBGrid1->accessibleDescription(), QString());
    EXPECT_EQ(cell(form->DBGrid1, 0, 2), q("Иоанн"));
    EXPECT_TRUE(staleMarkShown(form->DBGrid2));
    // Opening the query again clears its own.
    form->Query1->close();
    click(form->Button1);  // Открыть Query
    EXPECT_FALSE(staleMarkShown(form->DBGrid2));
    EXPECT_EQ(cell(form->DBGrid2, 0, 2), q("Иоанн"));
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_P(SharedWindow, EachSectionsWriteMarksTheOtherSectionsGridOnly)
{
    // The table section posts: the query's rows are old, the table's not.
    QTableView* view = form->DBGrid1->view();
    view->setFocus();
    form->Table1->edit();
    form->Table1->fieldByName("Zan").setAsString(q("переведён"));
    clickNav(form->DBNavigator1, ui::TDBNavigator::nbPost);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Query1->stale(); }, 8000));
    EXPECT_TRUE(staleMarkShown(form->DBGrid2));
    EXPECT_FALSE(form->Table1->stale());

    // The query section applies: now the table's rows are old, and the
    // query's own, refreshed since, are not.
    clickNav(form->DBNavigator2, ui::TDBNavigator::nbRefresh);
    EXPECT_FALSE(staleMarkShown(form->DBGrid2));
    click(form->Button7);
    setField("Dolgnost", q("ведущий инженер"));
    click(form->Button9);
    ASSERT_TRUE(boxes->shown.empty());
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Table1->stale(); }, 8000));
    EXPECT_TRUE(staleMarkShown(form->DBGrid1));
    EXPECT_FALSE(form->Query1->stale());
    EXPECT_FALSE(staleMarkShown(form->DBGrid2));
}

// A grid steps on through rows that were read ahead of it, and another
// program changes one of those rows and adds one past the end. Once the
// grid is marked, the next steps show that row as committed, and the scroll
// bar counts the new row.
TEST_P(SharedWindow, OnceTheGridIsMarkedItsStepsShowTheRowsAsCommitted)
{
    ui::TDBGrid* grid = form->DBGrid2;
    db::TQuery* query = form->Query1;
    const int shown = grid->visibleRows();
    ASSERT_GE(shown, 2);
    ASSERT_LT(shown, 10);
    // One step past the rows on screen reads the rows below them ahead.
    ASSERT_EQ(query->moveBy(shown), shown);
    EXPECT_DOUBLE_EQ(query->positionFraction(), double(shown) / 11.0);
    if (onServer())
        QTest::qWait(1500);
    otherProgram("UPDATE chelovek SET Imya = 'Иоанн' WHERE Soc_nom = 11");
    otherProgram("INSERT INTO chelovek (Soc_nom, Famil) VALUES (111, 'Далёкий')");
    ASSERT_TRUE(QTest::qWaitFor([&] { return query->stale(); }, 8000));
    click(form->Button4);  // Следующая запись
    EXPECT_DOUBLE_EQ(query->positionFraction(), double(shown + 1) / 110.0);
    EXPECT_EQ(grid->scrollBar()->sliderPosition(), int(std::lround((shown + 1) / 110.0 * 1000)));
    while (query->windowRow(query->activeIndex()).key != 11)
        ASSERT_EQ(query->moveBy(1), 1);
    EXPECT_EQ(query->fieldByName("Imya").asString(), q("Иоанн"));
    ASSERT_EQ(query->moveBy(1), 1);
    EXPECT_EQ(query->fieldByName("Famil").asString(), q("Соколов"));
    ASSERT_EQ(query->moveBy(1), 1);
    EXPECT_EQ(query->fieldByName("Famil").asString(), q("Далёкий"));
    EXPECT_TRUE(boxes->shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Drivers, SharedWindow, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

// What only a server has: a table without the trigger, and a session that
// is made again.
class SharedServerWindow : public SharedWindow {};

TEST_P(SharedServerWindow, WithoutTheTriggerTheTablesStatisticsTell)
{
    form.reset();
    engine::Connection::closeAll();
    server_->raw().exec("DROP TRIGGER persons_changes ON chelovek");
    load();
    // This window's own post moves the statistics too, and is no other user's.
    form->Table1->edit();
    form->Table1->fieldByName("Zan").setAsString(q("переведён"));
    clickNav(form->DBNavigator1, ui::TDBNavigator::nbPost);
    EXPECT_FALSE(QTest::qWaitFor([&] { return form->Table1->stale(); }, 4500));
    EXPECT_TRUE(form->Query1->stale());

    clickNav(form->DBNavigator2, ui::TDBNavigator::nbRefresh);
    otherProgram("UPDATE chelovek SET Imya = 'Иоанн' WHERE Soc_nom = 1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Table1->stale() && form->Query1->stale(); }, 8000));
    EXPECT_TRUE(staleMarkShown(form->DBGrid1));
}

TEST_P(SharedServerWindow, AfterTheSessionIsMadeAgainTheGridsCountAsStale)
{
    // Let the watch start listening, then lose the session.
    QTest::qWait(1500);
    ASSERT_FALSE(form->Table1->stale());
    server_->raw().exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                        "WHERE datname = current_database() AND pid <> pg_backend_pid()");
    // The next actions notice the loss and make the session again.
    click(form->Button5);  // Последняя запись
    click(form->Button2);  // Первая запись
    boxes->shown.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Table1->stale() && form->Query1->stale(); }, 8000));
    // And it listens again: a refresh, then another user's commit.
    clickNav(form->DBNavigator1, ui::TDBNavigator::nbRefresh);
    EXPECT_FALSE(form->Table1->stale());
    QTest::qWait(1500);
    otherProgram("UPDATE chelovek SET Imya = 'Иоанн' WHERE Soc_nom = 1");
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->Table1->stale(); }, 8000));
}

INSTANTIATE_TEST_SUITE_P(Server, SharedServerWindow, ::testing::Values("postgres"),
                         [](const auto& info) { return info.param; });

} // namespace
