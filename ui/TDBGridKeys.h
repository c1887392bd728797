#pragma once

class QKeyEvent;

namespace db {
class TDataSet;
}

namespace ui {

class TDBGrid;

// What each key does in a data-aware grid, in one place. The grid hands over
// every key pressed in its table, and Tab, Shift+Tab and Escape pressed in an
// open cell editor once the editor has handed its text over and closed.
//
//   Up, Down            the prior and the next row; Down on the last row
//                       starts a new row after it (not again on an untouched one)
//   PgUp, PgDn          by a screenful
//   Ctrl+Home, Ctrl+End the first and the last row
//   Tab, Shift+Tab      the next and the prior cell of the row, on to the first
//                       cell of the next row (the last of the prior one) at
//                       the row's end; Tab at the last cell of the last row acts
//                       as Down there (in a grid that starts no rows it leaves
//                       the grid); Shift+Tab at the first cell of the first row
//                       leaves the grid backwards, so that the keyboard is
//                       never trapped
//   Ctrl+Tab, Ctrl+Shift+Tab  leave the grid forwards and backwards
//   Insert              a new row before the current one
//   Ctrl+Delete         deletes the current row, after "Delete record?"
//   Escape              drops the changes of the row being edited
//   Menu, Shift+F10     the grid's context menu for the current row, where
//                       the grid has one
class TDBGridKeys {
public:
    explicit TDBGridKeys(TDBGrid& grid) : grid_(grid) {}

    // Does what the key does; false when it is not one of the grid's keys.
    bool keyPress(QKeyEvent* e);

private:
    db::TDataSet* activeDataSet() const;
    void tab(bool forward);
    void leave(bool forward);
    void setColumn(int column);
    // The current row is the last one and the grid may start one after it.
    bool mayAppend() const;
    // Down on the last row starts a new row there.
    bool downStartsARow() const;
    void down();

    TDBGrid& grid_;
};

} // namespace ui
