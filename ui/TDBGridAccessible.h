#pragma once

class QAbstractItemView;

namespace ui {

// Gives the grid's table view an accessible interface on which only the grid
// that has the keyboard reports a focused cell. Qt's own interface for a
// table says its current cell is focused wherever the keyboard is, so a
// screen reader would hear two focused cells in a window of two grids. The
// view's interface is Qt's, wrapped: everything else it says is unchanged.
// Call once, right after the view is made.
void wrapGridAccessibility(QAbstractItemView* view);

} // namespace ui
