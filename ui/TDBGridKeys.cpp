/*
 * Turns the grid's key presses into moves and edits of its data set, and moves the focus out of
 * the grid. Tab and the menu keys are handled first because they must work with no active data
 * set; the other keys are declined without one. Down and Tab share the two tests that decide
 * whether a new row may start, so both behave alike on the last row. Nothing is remembered between
 * keys: the data set, its state and its current row are asked for again at each step.
 */
#include "TDBGridKeys.h"

#include "TDBGrid.h"
#include "TDBGridModel.h"
#include "TDataSet.h"

#include <QKeyEvent>
#include <QTableView>
#include <QWidget>
#include <algorithm>

using db::TDataSetState;

namespace ui {

db::TDataSet* TDBGridKeys::activeDataSet() const
{
    // One null result covers both no data set and a closed one, so callers have a single test to
    // make.
    db::TDataSet* ds = grid_.dataSet();
    return ds && ds->active() ? ds : nullptr;
}

bool TDBGridKeys::keyPress(QKeyEvent* e)
{
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    switch (e->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: {
        // Shift+Tab can arrive as Key_Backtab or as Key_Tab with Shift held; both count as
        // backwards.
        const bool forward = e->key() == Qt::Key_Tab && !shift;
        if (ctrl || !grid_.hasOption("dgTabs"))
            leave(forward);
        else
            tab(forward);
        return true;
    }
    case Qt::Key_Menu:
        if (mods != Qt::NoModifier)
            return false;
        return grid_.popupMenuAtCurrentRow();
    case Qt::Key_F10:
        if (mods != Qt::ShiftModifier)
            return false;
        return grid_.popupMenuAtCurrentRow();
    default: break;
    }

    db::TDataSet* ds = activeDataSet();
    if (!ds)
        return false;
    const bool editing = ds->state() == TDataSetState::dsEdit || ds->state() == TDataSetState::dsInsert;
    const bool mayEdit = grid_.hasOption("dgEditing") && !grid_.readOnly();
    switch (e->key()) {
    case Qt::Key_Up: ds->prior(); return true;
    case Qt::Key_Down: down(); return true;
    case Qt::Key_PageDown: ds->moveBy(grid_.visibleRows()); return true;
    case Qt::Key_PageUp: ds->moveBy(-grid_.visibleRows()); return true;
    case Qt::Key_Home:
        if (!ctrl)
            return false;
        ds->first();
        return true;
    case Qt::Key_End:
        if (!ctrl)
            return false;
        ds->last();
        return true;
    case Qt::Key_Insert:
        if (mods != Qt::NoModifier || !mayEdit)
            return false;
        ds->insert();
        return true;
    case Qt::Key_Delete:
        if (!ctrl || !mayEdit)
            return false;
        grid_.askAndDelete();
        return true;
    case Qt::Key_Escape:
        // With no row being edited, Escape is reported as not handled, and no cancel reaches the
        // data set.
        if (!editing)
            return false;
        ds->cancel();
        return true;
    default: return false;
    }
}

bool TDBGridKeys::mayAppend() const
{
    db::TDataSet* ds = activeDataSet();
    return ds && ds->atLastRow() && grid_.hasOption("dgEditing") && !grid_.readOnly() && ds->canModify();
}

bool TDBGridKeys::downStartsARow() const
{
    db::TDataSet* ds = activeDataSet();
    // False has two meanings: no row may be added at all, or the current one is new and still
    // untouched. That is why down and tab also ask mayAppend. It is tested first here because it
    // proves ds is not null.
    return mayAppend() && !(ds->state() == TDataSetState::dsInsert && !ds->modified());
}

void TDBGridKeys::down()
{
    db::TDataSet* ds = activeDataSet();
    if (!mayAppend())
        ds->next();
    else if (downStartsARow())
        ds->append();
    // An untouched new row at the end stays as it is.
}

void TDBGridKeys::tab(bool forward)
{
    db::TDataSet* ds = activeDataSet();
    const int columns = grid_.model()->columnCount();
    if (!ds || columns == 0 || ds->activeIndex() < 0) {
        leave(forward);
        return;
    }
    // With no current cell the view's column is -1, which becomes 0. The early return for zero
    // columns is needed, since clamp requires an upper bound no lower than the lower one.
    const int column = std::clamp(grid_.view()->currentIndex().column(), 0, columns - 1);
    if (forward) {
        if (column + 1 < columns) {
            setColumn(column + 1);
        } else if (!ds->atLastRow()) {
            // The row moves first: setColumn places the cell in whatever row is active when it is
            // called.
            ds->next();
            setColumn(0);
        } else if (downStartsARow()) {
            ds->append();
            setColumn(0);
        } else if (!mayAppend()) {
            // A grid that starts no rows has nothing more to move to.
            leave(true);
        }
        // On an untouched new row Tab does what Down does there: nothing. The
        // keyboard stays in the row, so that what is typed next cannot land
        // in another control.
    } else {
        if (column > 0) {
            setColumn(column - 1);
        } else if (!ds->atFirstRow()) {
            ds->prior();
            setColumn(columns - 1);
        } else {
            leave(false);
        }
    }
}

void TDBGridKeys::setColumn(int column)
{
    db::TDataSet* ds = activeDataSet();
    if (!ds || ds->activeIndex() < 0)
        return;
    QTableView* view = grid_.view();
    view->setCurrentIndex(grid_.model()->index(ds->activeIndex(), column));
}

void TDBGridKeys::leave(bool forward)
{
    // The next (prior) control in the window's tab order that Tab can reach,
    // passing over the grid's own parts wherever they stand in Qt's chain.
    QWidget* window = grid_.window();
    // The focus chain is a ring, so coming back to the grid means every candidate was tried; the
    // focus then stays where it is.
    for (QWidget* w = forward ? grid_.nextInFocusChain() : grid_.previousInFocusChain(); w && w != &grid_;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (grid_.isAncestorOf(w) || w->window() != window)
            continue;
        // A widget with a focus proxy passes the focus on, so the proxy must be enabled too.
        QWidget* target = w->focusProxy() ? w->focusProxy() : w;
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(window) && target->isEnabled()) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

} // namespace ui
