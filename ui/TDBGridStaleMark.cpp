/*
 * Lays a small widget over a table view's top-left corner and paints a filled triangle there while
 * the rows are stale. follow() measures the headers on each call, so it has to be called again
 * when their layout changes.
 */
#include "TDBGridStaleMark.h"

#include <QHeaderView>
#include <QPainter>
#include <QPolygon>
#include <QTableView>

namespace ui {

TDBGridStaleMark::TDBGridStaleMark(QTableView& view) : QWidget(&view), view_(view)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("staleMark"));
    setAccessibleName(text());
    hide();
}

QString TDBGridStaleMark::text()
{
    return QStringLiteral("The table has changed since these rows were read; refresh to see the changes");
}

void TDBGridStaleMark::follow(bool stale)
{
    if (!stale) {
        hide();
        return;
    }
    const QHeaderView* left = view_.verticalHeader();
    const QHeaderView* top = view_.horizontalHeader();
    const int w = left->isVisible() ? left->width() : 0;
    const int h = top->isVisible() ? top->height() : 0;
    // Without an indicator column or titles the corner is a cell's size.
    const int side = std::max(8, fontMetrics().height() - 2);
    // Each side falls back by itself: with a font 16 pixels high, a hidden row header gives a
    // width of 14 while the height stays that of the titles.
    setGeometry(0, 0, w > 0 ? w : side, h > 0 ? h : side);
    raise();
    show();
    update();
}

void TDBGridStaleMark::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The shorter side is used for both legs, so the triangle stays even in a wide corner.
    const int side = std::min(width(), height()) - 1;
    const QPolygon corner({QPoint(1, 1), QPoint(side, 1), QPoint(1, side)});
    p.setPen(QColor(150, 60, 0));
    p.setBrush(QColor(230, 110, 0));
    p.drawPolygon(corner);
}

} // namespace ui
