// This program's way: Table1 or Query1 (with UpdateSQL1) shown in a TDBGrid,
// the components set up in code with the settings the form gives them.
#include "Runs.h"

#include "BenchCommon.h"
#include "EDBEngineError.h"
#include "PgBench.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TQuery.h"
#include "TTable.h"
#include "TUpdateSQL.h"

#include <QApplication>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>
#include <exception>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace bench {

namespace {

QStringList lines(const std::vector<std::string>& v)
{
    QStringList out;
    for (const auto& l : v)
        out << QString::fromStdString(l);
    return out;
}

// User and system time of the process so far.
double cpuMilliseconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

int64_t currentKey(db::TDataSet& ds) { return ds.fieldByName("Soc_nom").value().asInteger(); }

void makeChanges(db::TQuery& q, const ApplyPlan& plan)
{
    const QString marker = QString::fromStdString(plan.marker);
    db::TField& famil = q.fieldByName("Famil");
    if (plan.kind == "modify") {
        q.first();
        for (int i = 0; i < plan.count; ++i) {
            q.edit();
            famil.setAsString(marker);
            q.post();
            q.next();
        }
    } else if (plan.kind == "insert") {
        // Each new row goes in front of the one before it, as repeated
        // presses of the navigator's insert button do.
        for (int i = 0; i < plan.count; ++i) {
            q.insert();
            famil.setAsString(marker);
            q.post();
        }
    } else {
        q.first();
        for (int i = 0; i < plan.count; ++i)
            q.remove();
    }
    if (int(q.pending().size()) != plan.count)
        fail("ours: " + std::to_string(q.pending().size()) + " changes pending instead of "
             + std::to_string(plan.count));
}

// What a user does who makes `count` pending changes in the query's grid,
// moving between rows as they go: of every five changes three are edits
// (edit, a new surname, post, on to the next row), one a delete of the row
// reached, one a new row inserted in front of the row after it.
// With `painted`, the window turns its event loop once after each of them
// and paints what it changed, as it does between two key presses. Returns
// the times of the first and the last tenth of the changes, in ms.
std::pair<double, double> makeUserChanges(db::TQuery& q, int count, const QString& marker, bool painted)
{
    using Clock = std::chrono::steady_clock;
    db::TField& famil = q.fieldByName("Famil");
    const int tenth = std::max(1, count / 10);
    Clock::time_point t0 = Clock::now(), lastStart = t0;
    double firstMs = 0;
    q.first();
    for (int i = 0; i < count; ++i) {
        if (i == tenth)
            firstMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (i == count - tenth)
            lastStart = Clock::now();
        switch (i % 5) {
        case 0:
        case 1:
        case 2:
            q.edit();
            famil.setAsString(marker);
            q.post();
            q.next();
            break;
        case 3: q.remove(); break;
        case 4:
            q.insert();
            famil.setAsString(marker);
            q.post();
            q.next();
            q.next();
            break;
        }
        if (painted)
            paintAsLived();
    }
    if (count == tenth)
        firstMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    return {firstMs, std::chrono::duration<double, std::milli>(Clock::now() - lastStart).count()};
}

int run(const Args& args)
{
    const std::string path = args.need("db");
    const std::string op = args.need("op");
    const bool isQuery = args.need("dataset") == "query";
    int argc = 1;
    char name[] = "persons_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    db::TTable table;
    db::TQuery query;
    db::TUpdateSQL update;
    db::TDataSource source;
    // The form's window, with the grid where the form puts it. Declared after
    // the components so that the grid goes before the source it is linked to.
    QWidget window;
    window.resize(930, 599);
    db::TDataSet* ds = nullptr;
    if (isQuery) {
        query.setObjectName(u"Query1"_s);
        update.setObjectName(u"UpdateSQL1"_s);
        update.setModifySQL(lines(modifySqlLines()));
        update.setInsertSQL(lines(insertSqlLines()));
        update.setDeleteSQL(lines(deleteSqlLines()));
        query.setDatabaseName(u"Lab 2 v2"_s);
        query.setSql({u"Select * FROM Chelovek"_s});
        query.setRequestLive(true);
        query.setCachedUpdates(true);
        query.setUpdateObject(&update);
        ds = &query;
    } else {
        table.setObjectName(u"Table1"_s);
        table.setDatabaseName(u"Lab 2 v2"_s);
        table.setTableName(u"Chelovek.DB"_s);
        ds = &table;
    }
    // --watch off: the data set never asks whether its table changed, to
    // measure what that asking costs.
    if (args.get("watch", "on") == "off")
        db::TDBDataSet::setChangeWatchInterval(0);
    source.setDataSet(ds);
    auto* grid = new ui::TDBGrid(&window);
    grid->setBounds(isQuery ? QRect(8, 224, 617, 113) : QRect(8, 32, 601, 113));
    grid->setDataSource(&source);
    window.show();
    QCoreApplication::processEvents();

    Region r;
    ApplyPlan plan;
    int rowsOnScreen = -1;
    std::string extra;
    if (op == "open") {
        r.start();
        ds->open();
        paintNow(grid);
        r.stop();
        if (ds->isEmpty())
            fail("ours: no rows");
    } else if (op == "open-last") {
        // What a user waits for who opens the table and goes straight to its
        // end: the first screen is painted and the window turns its loop once
        // between the two, as it does before the next key press.
        r.start();
        ds->open();
        paintNow(grid);
        QCoreApplication::processEvents();
        ds->last();
        paintNow(grid);
        r.stop();
        if (!ds->atLastRow())
            fail("ours: not on the last row");
    } else {
        ds->open();
        paintNow(grid);
        QCoreApplication::processEvents();
        if (op == "last") {
            r.start();
            ds->last();
            paintNow(grid);
            r.stop();
            if (!ds->atLastRow())
                fail("ours: not on the last row");
        } else if (op == "next") {
            const int steps = int(args.number("steps", kSteps));
            const bool repaintAll = args.get("paint", "lived") == "repaint";
            const int64_t first = currentKey(*ds);
            countPaints();
            int painted = 0;
            const auto conn = engine::Connection::forAlias("Lab 2 v2");
            const uint64_t tripsBefore = conn->roundTrips();
            r.start();
            for (int i = 0; i < steps; ++i) {
                ds->next();
                if (repaintAll)
                    paintNow(grid);
                else
                    painted += paintAsLived();
            }
            r.stop();
            // On a server: the answers waited for per step (each brings one statement's rows).
            if (conn->roundTrips() > 0)
                extra = " statements_per_step=" + std::to_string(double(conn->roundTrips() - tripsBefore) / steps);
            if (currentKey(*ds) != first + steps)
                fail("ours: stepped to key " + std::to_string(currentKey(*ds)));
            if (!repaintAll && painted < steps)
                fail("ours: " + std::to_string(painted) + " paints for " + std::to_string(steps) + " steps");
            rowsOnScreen = grid->visibleRows();
            if (ds->windowSize() != rowsOnScreen)
                fail("ours: " + std::to_string(ds->windowSize()) + " rows in the window, "
                     + std::to_string(rowsOnScreen) + " on screen");
        } else if (op == "idle") {
            // The window left alone with its event loop running: what the
            // process spends meanwhile, as CPU time (wall time is the length).
            const double seconds = double(args.number("seconds", 60));
            QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
            const double cpu0 = cpuMilliseconds();
            app.exec();
            const double cpu = cpuMilliseconds() - cpu0;
            std::printf("RESULT ms=%.4f rss_kb=%ld seconds=%.0f\n", cpu, peakRssKb(), seconds);
            std::fflush(stdout);
            return 0;
        } else if (op == "middle") {
            QScrollBar* bar = grid->scrollBar();
            r.start();
            bar->setSliderPosition((bar->minimum() + bar->maximum()) / 2);
            paintNow(grid);
            r.stop();
            const double rows = double(args.number("rows", 0));
            if (std::abs(double(currentKey(*ds)) - rows / 2) > rows * 0.02 + 2)
                fail("ours: the jump went to key " + std::to_string(currentKey(*ds)));
        } else if (op == "apply") {
            if (!isQuery)
                fail("ours: only the query applies changes");
            plan = planApplyFor(args, args.need("kind"), int(args.number("count", 1000)));
            makeChanges(query, plan);
            paintNow(grid);
            QCoreApplication::processEvents();
            // What the window paints after the apply: one turn of its event
            // loop paints what the apply changed, and nothing else.
            r.start();
            query.applyUpdates();
            r.mark();
            paintAsLived();
            r.stop();
            if (query.updatesPending())
                fail("ours: changes still pending after the apply");
        } else if (op == "outage") {
            // A server's failover as the user meets it: one change waits,
            // the command given kills the primary (and promotes the standby
            // where no manager does), and the apply is tried every 100 ms,
            // as a user who presses the button again, until it lands.
            if (!isQuery)
                fail("ours: only the query applies changes");
            query.first();
            query.edit();
            query.fieldByName("Famil").setAsString(QString::fromStdString("Отказов-" + std::to_string(getpid())));
            query.post();
            paintNow(grid);
            QCoreApplication::processEvents();
            const std::string kill = args.need("kill");
            r.start();
            if (std::system(kill.c_str()) != 0)
                fail("ours: the failover command failed: " + kill);
            bool landed = false;
            for (int tries = 0; tries < 1200 && !landed; ++tries) {
                try {
                    query.applyUpdates();
                    landed = true;
                } catch (const engine::EDBEngineError&) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
            r.stop();
            if (!landed || query.updatesPending())
                fail("ours: the change did not land within two minutes of the failover");
        } else if (op == "pending") {
            if (!isQuery)
                fail("ours: only the query holds pending changes");
            const int count = int(args.number("count", 100000));
            const QString marker = u"Бенчмарков-"_s + QString::number(getpid());
            const bool painted = args.get("paint", "end") == "each";
            paintNow(grid);
            QCoreApplication::processEvents();
            r.start();
            const auto [firstMs, lastMs] = makeUserChanges(query, count, marker, painted);
            r.mark();
            paintAsLived();
            r.stop();
            extra = " first_tenth_ms=" + std::to_string(firstMs) + " last_tenth_ms=" + std::to_string(lastMs);
            if (int(query.pending().size()) != count)
                fail("ours: " + std::to_string(query.pending().size()) + " changes pending instead of "
                     + std::to_string(count));
        } else {
            fail("ours: unknown --op " + op);
        }
    }
    if (op == "apply") {
        ds->close();
        engine::Connection::closeAll();
        verifyApplyFor(args, plan);
    }
    // A picture of the last painted screen, to see what was measured.
    if (args.has("shot"))
        grid->grab().save(QString::fromStdString(args.get("shot")));
    printResult(r, rowsOnScreen, extra);
    return 0;
}

} // namespace

int runOurs(const Args& args)
{
    try {
        return run(args);
    } catch (const std::exception& e) {
        fail(std::string("ours: ") + e.what());
    }
}

} // namespace bench
