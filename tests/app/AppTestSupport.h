#pragma once

// The loaded window of the program over a real demo database in a temporary
// folder, with message boxes the test answers.

#include "../ui/UiTestSupport.h"
#include "Connection.h"
#include "PersonsMain.h"
#include "TFormReader.h"
#include "TestUtil.h"
#include "Unit1.h"

#include "TDBGridModel.h"

#include <QFile>
#include <QKeyEvent>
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

class EmptyForm1Test : public Form1Test {
protected:
    bool withDemoRows() const override { return false; }
};

} // namespace apptest
