/*
 * Builds and opens the context menu that takes back pending changes of a query with cached
 * updates. The menu opens without blocking, so its actions run after popup has returned and carry
 * copies of what they need. Each action calls one method of the query, inside guarded.
 */
#include "TDBGridMenu.h"

#include "TApplication.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TQuery.h"

#include <QMenu>
#include <QPointer>

namespace ui {

namespace {

db::TQuery* bufferedQuery(const TDBGrid& grid)
{
    db::TDataSource* src = grid.dataSource();
    auto* q = src ? qobject_cast<db::TQuery*>(src->dataSet()) : nullptr;
    return q && q->active() && q->cachedUpdates() ? q : nullptr;
}

} // namespace

bool TDBGridMenu::available() const { return bufferedQuery(grid_) != nullptr; }

bool TDBGridMenu::popup(int row, const QPoint& globalPos)
{
    db::TQuery* q = bufferedQuery(grid_);
    if (!q)
        return false;
    const bool onRow = row >= 0 && row < q->windowSize();
    // The row as it is shown now: what is taken back is found by it, wherever
    // the row stands once an edit is cancelled.
    const db::Row shown = onRow ? q->windowRow(row) : db::Row{};

    auto* menu = new QMenu(&grid_);
    // The grid owns the menu as its parent; without this, closed menus would pile up until the
    // grid is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The query may be destroyed while the menu is open; a chosen action then does nothing.
    QPointer<db::TQuery> query(q);
    auto act = [&](const char* text, bool enabled, auto f) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, menu, [query, f] {
            if (query)
                guarded([&] { f(*query); });
        });
    };
    // For the empty area, row -1, onRow is false and the buffer is not searched.
    act("Отменить изменение строки", onRow && q->pending().findRow(shown) != nullptr,
        [shown](db::TQuery& dq) { dq.revertRecord(shown); });
    act("Отменить все изменения", q->updatesPending(), [](db::TQuery& dq) { dq.cancelUpdates(); });
    act("Вернуть удалённые строки", q->deletesPending(), [](db::TQuery& dq) { dq.revertDeletes(); });
    menu->popup(globalPos);
    return true;
}

} // namespace ui
