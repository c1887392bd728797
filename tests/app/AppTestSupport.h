#pragma once

// The loaded window of the program over a real demo database in a temporary
// folder, with message boxes the test answers.

#include "../ui/UiTestSupport.h"
#include "Connection.h"
#include "PersonDatabase.h"
#include "PgTestUtil.h"
#include "PersonsMain.h"
#include "TFormReader.h"
#include "TestUtil.h"
#include "Unit1.h"

#include "TDBGridModel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QMenu>
#include <QTableView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

// QString in failure messages as text, not as bytes.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace apptest {

inline QString q(const char* utf8) { return QString::fromUtf8(utf8); }

class Form1Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine::Connection::closeAll();
        db = testutil::makePersonDatabase(dir, withDemoRows());
        testutil::useAlias(dir, db);
        registerPersonsClasses();
        boxes = &uitest::recordMessageBoxes();
        load();
    }

    void TearDown() override
    {
        form.reset();
        engine::Connection::closeAll();
    }

    virtual bool withDemoRows() const { return true; }

    // Form1 on "Lab 2 v2" pointed at `server`, a database of the test server
    // made for the test, holding the demo person table made through the alias.
    void loadOnServer(std::unique_ptr<pgtest::TempDatabase>& server)
    {
        engine::Connection::closeAll();
        server = std::make_unique<pgtest::TempDatabase>();
        server->useAlias(dir, "Lab 2 v2", "busy_timeout = 200\n");
        admin::createPersonTableForAlias("Lab 2 v2");
        engine::Connection::closeAll();
        registerPersonsClasses();
        boxes = &uitest::recordMessageBoxes();
        load();
    }

    // Reads Form1 from the program's own form description, as start-up does.
    void load()
    {
        form = std::make_unique<TForm1>();
        QFile f(QStringLiteral(":/forms/TForm1.form"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        ui::TFormReader::read(*form, f, QStringLiteral("Unit1.form"));
        form->show();
        QCoreApplication::processEvents();
    }

    void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }
    // Types into Table1's current cell of the surname column, through the
    // grid's own cell editor, and leaves the editor open.
    void typeIntoTableGrid(const QString& text)
    {
        QTableView* view = form->DBGrid1->view();
        view->setFocus();
        view->setCurrentIndex(form->DBGrid1->model()->index(form->Table1->activeIndex(), 1));
        QTest::keyClick(view, Qt::Key_F2);
        auto* ed = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(ed, nullptr) << "no cell editor opened";
        ed->clear();
        typeText(ed, text);
    }
    // Key presses carrying text, as a keyboard sends them; QTest's own
    // keyClicks knows only ASCII.
    static void typeText(QWidget* w, const QString& text)
    {
        for (QChar ch : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(w, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QCoreApplication::sendEvent(w, &release);
        }
    }
    void clickNav(ui::TDBNavigator* n, ui::TDBNavigator::Button b) { click(n->button(b)); }

    // The surnames in the file, in key order.
    std::vector<std::string> familInFile()
    {
        std::vector<std::string> out;
        for (auto& r : testutil::queryText(db, "SELECT Famil FROM Chelovek ORDER BY Soc_nom"))
            out.push_back(r[0]);
        return out;
    }
    std::string fileValue(const std::string& sql) { return testutil::queryText(db, sql).at(0).at(0); }

    // The text of the grid's cell in the window row `row`, field `col`.
    QString cell(ui::TDBGrid* g, int row, int col) { return g->model()->index(row, col).data().toString(); }
    QString currentFamil(db::TDataSet* ds) { return ds->fieldByName("Famil").asString(); }

    // The texts of the boxes shown so far, and forget them.
    std::vector<QString> takeBoxes()
    {
        std::vector<QString> out;
        for (const auto& b : boxes->shown)
            out.push_back(b.text);
        boxes->shown.clear();
        return out;
    }

    testutil::TempDir dir;
    std::string db;
    std::unique_ptr<TForm1> form;
    uitest::RecordingMessageBoxes* boxes = nullptr;
};

// Opening a grid's context menu and picking from it, as a user does.
class MenuDriver {
protected:
    static QMenu* openMenu()
    {
        QCoreApplication::processEvents();
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    // A right click in the grid's cells at `at` (viewport coordinates).
    static QMenu* rightClick(ui::TDBGrid* g, QPoint at)
    {
        QWidget* port = g->view()->viewport();
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, port->mapToGlobal(at));
        QApplication::sendEvent(port, &e);
        return openMenu();
    }
    static QMenu* rightClickRow(ui::TDBGrid* g, int row)
    {
        return rightClick(g, g->view()->visualRect(g->model()->index(row, 1)).center());
    }
    static QAction* item(QMenu* m, const char* text) { return item(m, QString::fromUtf8(text)); }
    static QAction* item(QMenu* m, const QString& text)
    {
        for (QAction* a : m->actions())
            if (a->text() == text)
                return a;
        ADD_FAILURE() << "no item " << text.toStdString();
        return nullptr;
    }
    // The items that take changes back, in order: the line of counts above
    // them, the separator and the submenu of single deletes are left out.
    static std::vector<QAction*> takeBackItems(QMenu* m)
    {
        std::vector<QAction*> out;
        const QList<QAction*> all = m->actions();
        for (qsizetype i = 1; i < all.size(); ++i)
            if (!all[i]->isSeparator() && !all[i]->menu())
                out.push_back(all[i]);
        return out;
    }
    static std::vector<QString> texts(QMenu* m)
    {
        std::vector<QString> out;
        for (QAction* a : takeBackItems(m))
            out.push_back(a->text());
        return out;
    }
    static std::vector<bool> enabled(QMenu* m)
    {
        std::vector<bool> out;
        for (QAction* a : takeBackItems(m))
            out.push_back(a->isEnabled());
        return out;
    }
    // The menu's first line, which tells what the buffer holds.
    static QAction* countsLine(QMenu* m) { return m->actions().value(0); }
    // A click on the item.
    static void choose(QMenu* m, const char* text)
    {
        QAction* a = item(m, text);
        ASSERT_NE(a, nullptr);
        QTest::mouseClick(m, Qt::LeftButton, {}, m->actionGeometry(a).center());
        QCoreApplication::processEvents();
    }
    // Opens the submenu `text` from the keyboard: onto it, then Right.
    static QMenu* openSubmenu(QMenu* m, const char* text)
    {
        QAction* a = item(m, text);
        if (!a || !a->menu())
            return nullptr;
        m->setActiveAction(a);
        QTest::keyClick(m, Qt::Key_Right);
        QCoreApplication::processEvents();
        return a->menu()->isVisible() ? a->menu() : nullptr;
    }
    static void closeMenu(QMenu* m)
    {
        QTest::keyClick(m, Qt::Key_Escape);
        QCoreApplication::processEvents();
    }
};

class EmptyForm1Test : public Form1Test {
protected:
    bool withDemoRows() const override { return false; }
};

} // namespace apptest
