#pragma once

#include <QString>

class QPoint;

namespace db {
class TPendingBuffer;
}

namespace ui {

class TDBGrid;

// The context menu of a grid whose data set keeps its changes in a buffer of
// pending changes (a query with cached updates): the user's own way to take
// changes back, which the program's handlers never do. A grid on any other
// data set has no menu.
//
//   "Отменить изменение строки"  drops the pending change of the row the menu
//                                was opened on; the row shows as the table holds it
//   "Отменить все изменения"     drops the whole buffer and rereads the query
//   "Вернуть удалённые строки"   brings back every pending delete
//   "Вернуть удалённую строку"   a submenu of the pending deletes, each by its
//                                key and its first texts (the surname), to
//                                bring back one
//
// Above them stands a line that cannot be chosen, what the buffer holds
// (countsText()). Items that do not apply are disabled, not hidden. Each first cancels a row
// being edited or inserted, and none touches the table.
class TDBGridMenu {
public:
    explicit TDBGridMenu(TDBGrid& grid) : grid_(grid) {}

    // "В буфере: изменено N, добавлено M, удалено K".
    static QString countsText(const db::TPendingBuffer& pending);

    // Whether the grid has the menu now.
    bool available() const;
    // countsText() of the grid's buffer while the grid has the menu, else empty.
    QString bufferText() const;
    // Opens the menu at globalPos for the window row `row` (-1: for no row,
    // the grid's empty area). False when the grid has no menu.
    bool popup(int row, const QPoint& globalPos);

private:
    TDBGrid& grid_;
};

} // namespace ui
