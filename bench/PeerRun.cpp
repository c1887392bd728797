// The peer: what a Qt developer would write instead of this program, a
// QSqlTableModel with manual submit in a standard QTableView, on Qt's own
// SQLite driver. Each operation is done the plain way the Qt documentation
// shows, without tuning the peer in ways a typical program would not.
#include "Runs.h"

#include "BenchCommon.h"
#include "PgBench.h"

#include "TDBGrid.h"

#include <QApplication>
#include <chrono>
#include <QHeaderView>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QTableView>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sqlite3.h>
#include <vector>

namespace bench {

namespace {

// Where the form puts the query grid.
const QRect kGridBounds(8, 224, 617, 113);

// The peer paints the same screen as the grid: the grid's font, row height
// and title height, and its column widths (by the grid's own rule: ten
// characters for an integer, twenty for text). A view with Qt's defaults
// shows fewer, taller rows, and painting text is most of what a step costs,
// so without this the comparison would be of screens, not of data access.
struct GridLook {
    QFont cellFont, titleFont;
    int rowHeight = 0, titleHeight = 0;
};

GridLook gridLook()
{
    ui::TDBGrid probe;
    QTableView* v = probe.view();
    return {v->font(), v->horizontalHeader()->font(), v->verticalHeader()->defaultSectionSize(),
            v->horizontalHeader()->height()};
}

void applyLook(QTableView& view, const GridLook& look)
{
    view.setFont(look.cellFont);
    view.horizontalHeader()->setFont(look.titleFont);
    view.horizontalHeader()->setFixedHeight(look.titleHeight);
    view.verticalHeader()->setMinimumSectionSize(1);
    view.verticalHeader()->setDefaultSectionSize(look.rowHeight);
}

void applyColumnWidths(QTableView& view, const QSqlTableModel& model)
{
    const QFontMetrics cell(view.font());
    const QFontMetrics title(view.horizontalHeader()->font());
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    const int charWidth = std::max(1, int(std::lround(double(cell.horizontalAdvance(letters)) / letters.size())));
    const QSqlRecord rec = model.record();
    for (int c = 0; c < rec.count(); ++c) {
        const int chars = rec.field(c).metaType().id() == QMetaType::LongLong
                || rec.field(c).metaType().id() == QMetaType::Int ? 10 : 20;
        view.setColumnWidth(c, std::max(chars * charWidth, title.horizontalAdvance(rec.fieldName(c))) + 4);
    }
}

// The seven columns that UpdateSQL1's statements write, the surname first.
const char* const kWrittenColumns[] = {"Famil", "Otchest", "Kod_predp", "Dolgnost", "Kod_addresa", "Zan", "Imya"};

// QSqlTableModel leaves out of its UPDATE every field whose value was not
// changed; UpdateSQL1 writes all seven. Qt's documented hook for the statement's
// fields, updateRowInTable(), marks the seven as written, so both sides send
// the same work to SQLite.
class PeerModel final : public QSqlTableModel {
public:
    using QSqlTableModel::QSqlTableModel;
    void writeWholeRows(std::vector<int> columns) { columns_ = std::move(columns); }
    // submitAll() selects the table again after it has written; the time
    // of that reload is kept, so that the write alone can be told. (Leaving
    // the select out would change what the write does: the old result stays
    // open beside it.)
    bool select() override
    {
        if (!submitting_)
            return QSqlTableModel::select();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = QSqlTableModel::select();
        reloadMs_ += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        return ok;
    }
    bool submitAll()
    {
        submitting_ = true;
        const bool ok = QSqlTableModel::submitAll();
        submitting_ = false;
        return ok;
    }
    double reloadMs() const { return reloadMs_; }

protected:
    bool updateRowInTable(int row, const QSqlRecord& values) override
    {
        QSqlRecord rec(values);
        for (int c : columns_)
            rec.setGenerated(c, true);
        return QSqlTableModel::updateRowInTable(row, rec);
    }

private:
    std::vector<int> columns_;
    bool submitting_ = false;
    double reloadMs_ = 0;
};

PeerModel* openModel(QTableView& view, QSqlDatabase& db)
{
    if (!db.open())
        fail("peer: cannot open: " + db.lastError().text().toStdString());
    auto* model = new PeerModel(&view, db);
    // QPSQL takes the name as the catalog spells it; unquoted SQL folds it.
    model->setTable(db.driverName() == QStringLiteral("QPSQL") ? QStringLiteral("chelovek") : QStringLiteral("Chelovek"));
    model->setEditStrategy(QSqlTableModel::OnManualSubmit);
    // A server returns the rows of a table without ORDER BY in any order it
    // likes (an updated row moves); a program that shows them in key order
    // asks for it.
    if (db.driverName() == QStringLiteral("QPSQL"))
        model->setSort(0, Qt::AscendingOrder);
    if (!model->select())
        fail("peer: select failed: " + model->lastError().text().toStdString());
    view.setModel(model);
    applyColumnWidths(view, *model);
    return model;
}

// The rows the view shows whole, as the grid counts its own.
int wholeRowsOnScreen(QTableView& view)
{
    return view.viewport()->height() / std::max(1, view.verticalHeader()->defaultSectionSize());
}

// For checking what the peer sends (--show-sql): the first statements the
// driver runs, expanded with their values, go to standard error.
void traceStatements(QSqlDatabase& db)
{
    const QVariant handle = db.driver()->handle();
    if (qstrcmp(handle.typeName(), "sqlite3*") != 0)
        fail("peer: the driver's handle is not a sqlite3 connection");
    auto* conn = *static_cast<sqlite3* const*>(handle.data());
    static int shown = 0;
    sqlite3_trace_v2(
        conn, SQLITE_TRACE_STMT,
        [](unsigned, void*, void* stmt, void*) -> int {
            if (shown++ < 6) {
                char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(stmt));
                std::fprintf(stderr, "peer sql: %s\n", sql ? sql : "?");
                sqlite3_free(sql);
            }
            return 0;
        },
        nullptr);
}

void fetchUntil(QSqlTableModel* model, int rows)
{
    while (model->rowCount() < rows && model->canFetchMore())
        model->fetchMore();
}

} // namespace

int runPeer(const Args& args)
{
    const std::string path = args.need("db");
    const std::string op = args.need("op");
    int argc = 1;
    char name[] = "persons_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);

    // On the server, Qt's QPSQL driver through the same socket as ours.
    QSqlDatabase db = QSqlDatabase::addDatabase(onPostgres(args) ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"));
    if (onPostgres(args)) {
        const PgTarget t = PgTarget::fromArgs(args);
        db.setHostName(QString::fromStdString(t.host));
        db.setPort(std::stoi(t.port));
        db.setUserName(QString::fromStdString(t.user));
        db.setDatabaseName(QString::fromStdString(t.dbname));
    } else {
        db.setDatabaseName(QString::fromStdString(path));
    }
    QWidget window;
    window.resize(930, 599);
    auto* viewPtr = new QTableView(&window);
    QTableView& view = *viewPtr;
    view.setGeometry(kGridBounds);
    applyLook(view, gridLook());
    window.show();
    QCoreApplication::processEvents();

    Region r;
    ApplyPlan plan;
    int rowsOnScreen = -1;
    if (op == "open") {
        r.start();
        PeerModel* model = openModel(view, db);
        paintNow(&view);
        r.stop();
        if (model->rowCount() == 0)
            fail("peer: no rows");
    } else if (op == "open-last") {
        // Open, the first screen painted and one turn of the loop, then to the end.
        r.start();
        PeerModel* model = openModel(view, db);
        view.setCurrentIndex(model->index(0, 0));
        paintNow(&view);
        QCoreApplication::processEvents();
        while (model->canFetchMore())
            model->fetchMore();
        view.setCurrentIndex(model->index(model->rowCount() - 1, 0));
        paintNow(&view);
        r.stop();
        if (model->rowCount() == 0)
            fail("peer: no rows");
    } else {
        PeerModel* model = openModel(view, db);
        view.setCurrentIndex(model->index(0, 0));
        paintNow(&view);
        QCoreApplication::processEvents();
        if (op == "last") {
            r.start();
            while (model->canFetchMore())
                model->fetchMore();
            view.setCurrentIndex(model->index(model->rowCount() - 1, 0));
            paintNow(&view);
            r.stop();
        } else if (op == "next") {
            const int steps = int(args.number("steps", kSteps));
            const bool repaintAll = args.get("paint", "lived") == "repaint";
            countPaints();
            int painted = 0;
            r.start();
            for (int i = 0; i < steps; ++i) {
                const int row = view.currentIndex().row() + 1;
                if (row >= model->rowCount() && model->canFetchMore())
                    model->fetchMore();
                if (row >= model->rowCount())
                    break;
                view.setCurrentIndex(model->index(row, 0));
                if (repaintAll)
                    paintNow(&view);
                else
                    painted += paintAsLived();
            }
            r.stop();
            if (view.currentIndex().row() != steps)
                fail("peer: stepped to row " + std::to_string(view.currentIndex().row()));
            if (!repaintAll && painted < steps)
                fail("peer: " + std::to_string(painted) + " paints for " + std::to_string(steps) + " steps");
            rowsOnScreen = wholeRowsOnScreen(view);
        } else if (op == "middle") {
            // The model knows no row count until it has fetched everything; the
            // middle row is taken from the generator, for free.
            const int target = int(args.number("rows", 0) / 2);
            r.start();
            fetchUntil(model, target + 1);
            const QModelIndex mid = model->index(target, 0);
            view.scrollTo(mid, QAbstractItemView::PositionAtTop);
            view.setCurrentIndex(mid);
            paintNow(&view);
            r.stop();
            if (!mid.isValid())
                fail("peer: no middle row");
        } else if (op == "apply") {
            const int count = int(args.number("count", 1000));
            // The way Qt's own cached-table example submits: all changes in one
            // transaction. "--commits each" leaves the transaction out, so that
            // the driver commits every change on its own.
            const bool oneTransaction = args.get("commits", "one") == "one";
            plan = planApplyFor(args, args.need("kind"), count);
            const QString marker = QString::fromStdString(plan.marker);
            // The seven columns that UpdateSQL1's statements write, the surname first.
            std::vector<int> cols;
            for (const char* c : kWrittenColumns) {
                const int i = model->fieldIndex(QString::fromLatin1(c));
                if (i < 0)
                    fail(std::string("peer: no column ") + c);
                cols.push_back(i);
            }
            model->writeWholeRows(cols);
            if (plan.kind == "modify") {
                fetchUntil(model, count);
                for (int i = 0; i < count; ++i)
                    model->setData(model->index(i, cols[0]), marker);
            } else if (plan.kind == "insert") {
                // A new row has a surname and six empty fields, as ours sends them.
                for (int i = 0; i < count; ++i) {
                    const int row = model->rowCount();
                    model->insertRows(row, 1);
                    model->setData(model->index(row, cols[0]), marker);
                    for (size_t c = 1; c < cols.size(); ++c)
                        model->setData(model->index(row, cols[c]), QVariant());
                }
            } else {
                fetchUntil(model, count);
                model->removeRows(0, count);
            }
            if (args.has("show-sql"))
                traceStatements(db);
            paintNow(&view);
            QCoreApplication::processEvents();
            r.start();
            bool ok = true;
            if (oneTransaction)
                ok = db.transaction();
            ok = ok && model->submitAll();
            if (oneTransaction) {
                if (ok)
                    ok = db.commit();
                else
                    db.rollback();
            }
            r.mark();
            paintAsLived();
            r.stop();
            // The write alone: without the reload of the table that submitAll() ends with.
            if (args.get("reload", "yes") == "no")
                r.leaveOut(model->reloadMs());
            if (!ok)
                fail("peer: submitAll failed: " + model->lastError().text().toStdString() + " / "
                     + db.lastError().text().toStdString());
        } else {
            fail("peer: unknown --op " + op);
        }
    }
    if (op == "apply") {
        view.setModel(nullptr);
        db.close();
        verifyApplyFor(args, plan);
    }
    // A picture of the last painted screen, to see what was measured.
    if (args.has("shot"))
        (&view)->grab().save(QString::fromStdString(args.get("shot")));
    printResult(r, rowsOnScreen);
    return 0;
}

} // namespace bench
