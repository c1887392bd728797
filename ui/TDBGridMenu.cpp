#include "TDBGridMenu.h"

#include "TApplication.h"
#include "TDBGrid.h"
#include "TDataSource.h"
#include "TField.h"
#include "TPendingBuffer.h"
#include "TQuery.h"

#include <QMenu>
#include <QStringList>
#include <QPointer>

namespace ui {

namespace {

db::TQuery* bufferedQuery(const TDBGrid& grid)
{
    db::TDataSource* src = grid.dataSource();
    auto* q = src ? qobject_cast<db::TQuery*>(src->dataSet()) : nullptr;
    return q && q->active() && q->cachedUpdates() ? q : nullptr;
}

// A pending delete as the submenu lists it: the row's key, then its first
// three texts as read (in the person table its surname, first name and
// patronymic).
QString deletedRowCaption(const db::TPendingChange& c)
{
    QStringList texts;
    for (const engine::Value& v : c.oldValues()) {
        if (v.type() != engine::Value::Type::Text)
            continue;
        texts << db::displayText(v);
        if (texts.size() == 3)
            break;
    }
    QString caption = QString::number(c.key.value_or(0));
    if (!texts.isEmpty())
        caption += QStringLiteral(": ") + texts.join(QLatin1Char(' '));
    // An ampersand in a surname is shown, not taken for a shortcut.
    return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

QString TDBGridMenu::countsText(const db::TPendingBuffer& pending)
{
    const db::TPendingBuffer::Counts n = pending.counts();
    return QString::fromUtf8("В буфере: изменено %1, добавлено %2, удалено %3").arg(n.modified).arg(n.inserted).arg(n.deleted);
}

bool TDBGridMenu::available() const { return bufferedQuery(grid_) != nullptr; }

QString TDBGridMenu::bufferText() const
{
    const db::TQuery* q = bufferedQuery(grid_);
    return q ? countsText(q->pending()) : QString();
}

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
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(countsText(q->pending()))->setEnabled(false);
    menu->addSeparator();
    QPointer<db::TQuery> query(q);
    auto act = [&](const char* text, bool enabled, auto f) {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, menu, [query, f] {
            if (query)
                guarded([&] { f(*query); });
        });
    };
    act("Отменить изменение строки", onRow && q->pending().findRow(shown) != nullptr,
        [shown](db::TQuery& dq) { dq.revertRecord(shown); });
    act("Отменить все изменения", q->updatesPending(), [](db::TQuery& dq) { dq.cancelUpdates(); });
    act("Вернуть удалённые строки", q->deletesPending(), [](db::TQuery& dq) { dq.revertDeletes(); });
    QMenu* one = menu->addMenu(QString::fromUtf8("Вернуть удалённую строку"));
    one->setEnabled(q->deletesPending());
    for (const db::TPendingChange* c : q->pending().deletes()) {
        QAction* a = one->addAction(deletedRowCaption(*c));
        QObject::connect(a, &QAction::triggered, menu, [query, key = *c->key] {
            if (query)
                guarded([&] { query->revertDelete(key); });
        });
    }
    menu->popup(globalPos);
    return true;
}

} // namespace ui
