/*
 * Presents the data set's window of rows to a table view and works out the smallest repaint for
 * each change. setDataSet() and sync() set the shape (rows_, cols_) the view is told of, and
 * rowAt() and fieldAt() check a request against both that shape and the data set as it is now.
 * sync() compares row positions and chooses between a reset, a slide and a full dataChanged();
 * syncStatuses() and rowChanged() serve smaller changes. What was last shown (shown_, statuses_,
 * the indicator's row and state) is kept, as the next call compares against it.
 */
#include "TDBGridModel.h"

#include "TDataSet.h"
#include "TQuery.h"

#include <QBrush>
#include <QColor>
#include <QPainter>
#include <QPixmap>
#include <QPolygon>

namespace ui {

namespace {

// The indicator glyphs, drawn here so the program needs no image files:
// a triangle for the current row, an I-beam while it is edited, an asterisk
// for a new row.
QIcon glyph(int kind)
{
    QPixmap pm(11, 16);
    // A new pixmap holds undefined pixels, so it is cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    if (kind == 0) {
        p.drawPolygon(QPolygon({QPoint(3, 4), QPoint(7, 8), QPoint(3, 12)}));
    } else if (kind == 1) {
        p.drawLine(5, 3, 5, 12);
        p.drawLine(3, 3, 7, 3);
        p.drawLine(3, 12, 7, 12);
    } else {
        p.drawLine(5, 4, 5, 12);
        p.drawLine(2, 6, 8, 10);
        p.drawLine(2, 10, 8, 6);
    }
    return QIcon(pm);
}

// Any status other than modified or inserted gives an empty string, which data() turns into no
// description at all.
QString rowState(const db::Row& r)
{
    switch (r.status) {
    case db::TUpdateStatus::usModified: return QStringLiteral("changed, not applied");
    case db::TUpdateStatus::usInserted: return QStringLiteral("new, not applied");
    default: return {};
    }
}

// By how many rows `now` is `before` slid: now[i] == before[i + by] wherever
// both have the row, some rows in common. 0 when it is no such slide.
int shiftOf(const std::vector<db::RowPos>& before, const std::vector<db::RowPos>& now)
{
    const int n = int(now.size());
    // With the same number of rows in both windows, one distance describes the whole slide.
    if (n == 0 || int(before.size()) != n)
        return 0;
    // The first row now shown stood at `by` before (a slide towards the end),
    // or the first row shown before stands at -by now.
    for (int by = 1; by < n; ++by) {
        // Before {A,B,C,D}, now {C,D,E,F}: now[0] is before[2], so by is 2, and the loop confirms
        // C and D before 2 is returned. One mismatch ends the search with 0: the caller then
        // repaints everything, whereas a wrongly reported slide would leave old text on screen.
        if (now[0] == before[size_t(by)]) {
            for (int i = 0; i + by < n; ++i)
                if (!(now[size_t(i)] == before[size_t(i + by)]))
                    return 0;
            return by;
        }
        // The opposite way: before {C,D,E,F}, now {A,B,C,D} finds before[0] at now[2] and returns
        // -2.
        if (before[0] == now[size_t(by)]) {
            for (int i = 0; i + by < n; ++i)
                if (!(before[size_t(i)] == now[size_t(i + by)]))
                    return 0;
            return -by;
        }
    }
    // Reached when neither window's first row appears in the other, and for a window of one row,
    // where the loop never runs.
    return 0;
}

} // namespace

// The glyphs are painted once and handed out by headerData() from then on. QPixmap needs the GUI
// application to exist by now.
TDBGridModel::TDBGridModel(QObject* parent)
    : QAbstractTableModel(parent), browse_(glyph(0)), edit_(glyph(1)), insert_(glyph(2))
{
}

// The new shape is taken between the begin and end of a reset, so that views drop the indexes they
// hold for the old data set. A null or inactive data set gives no rows and no columns. query_
// stays null for a data set that is not a TQuery, and failureOf() then reports no failure.
void TDBGridModel::setDataSet(db::TDataSet* ds)
{
    beginResetModel();
    ds_ = ds;
    query_ = qobject_cast<db::TQuery*>(ds);
    rows_ = ds_ && ds_->active() ? ds_->windowSize() : 0;
    cols_ = ds_ && ds_->active() ? int(ds_->fields().size()) : 0;
    indicatorRow_ = ds_ && ds_->active() ? ds_->activeIndex() : -1;
    indicatorState_ = ds_ ? int(ds_->state()) : -1;
    endResetModel();
}

void TDBGridModel::sync(bool valuesMayHaveChanged)
{
    const int rows = ds_ && ds_->active() ? ds_->windowSize() : 0;
    const int cols = ds_ && ds_->active() ? int(ds_->fields().size()) : 0;
    std::vector<db::RowPos> shown;
    shown.reserve(size_t(rows));
    for (int i = 0; i < rows; ++i)
        shown.push_back(ds_->windowRow(i).pos);
    const bool sameRows = shown == shown_;
    // The old positions are moved aside before the new ones replace them, because shiftOf() needs
    // both lists.
    std::vector<db::RowPos> previous = std::move(shown_);
    shown_ = std::move(shown);
    statuses_.resize(size_t(rows));
    // Taken on every sync, whatever is reported below, so that syncStatuses() next compares with
    // what this call showed.
    for (int i = 0; i < rows; ++i)
        statuses_[size_t(i)] = ds_->windowRow(i).status;
    // A view can follow a changed number of rows or columns here only through a reset. The reset
    // makes it read the headers again as well, so the indicator's fields are simply stored and
    // syncIndicator() is not needed.
    if (rows != rows_ || cols != cols_) {
        beginResetModel();
        rows_ = rows;
        cols_ = cols;
        indicatorRow_ = ds_ && ds_->active() ? ds_->activeIndex() : -1;
        indicatorState_ = ds_ ? int(ds_->state()) : -1;
        endResetModel();
        return;
    }
    // The current row moved inside an unchanged window: only the indicator
    // (and the current cell, which the view repaints itself) changed. A
    // window that slid keeps the rows that stayed on screen.
    if (rows_ > 0 && cols_ > 0 && (valuesMayHaveChanged || !sameRows)) {
        // A slide is tried only for a pure move and only when someone handles it. If values may
        // have changed, the rows that stayed could hold new text, so the whole window is reported.
        const int by = valuesMayHaveChanged || !rowsShifted ? 0 : shiftOf(previous, shown_);
        if (by != 0)
            rowsShifted(by);
        else
            emit dataChanged(index(0, 0), index(rows_ - 1, cols_ - 1));
    }
    syncIndicator();
}

void TDBGridModel::syncIndicator()
{
    // Only the rows whose indicator changed: a header told that all its
    // sections changed measures them all again.
    const int active = ds_ && ds_->active() ? ds_->activeIndex() : -1;
    const int state = ds_ ? int(ds_->state()) : -1;
    if (active == indicatorRow_ && state == indicatorState_)
        return;
    const int old = indicatorRow_;
    indicatorRow_ = active;
    indicatorState_ = state;
    auto changed = [this](int row) {
        if (indicatorChanged)
            indicatorChanged(row);
        else
            emit headerDataChanged(Qt::Vertical, row, row);
    };
    // Moving from row 3 to row 4 reports 3 and then 4; starting to edit on row 4 reports only 4,
    // since old equals active. Rows outside the shape the view knows are not reported.
    if (old >= 0 && old < rows_ && old != active)
        changed(old);
    if (active >= 0 && active < rows_)
        changed(active);
}

void TDBGridModel::syncStatuses()
{
    const int rows = ds_ && ds_->active() ? ds_->windowSize() : 0;
    // statuses_ is filled by sync(), not by setDataSet(), so its length may not match the window.
    // There is then nothing to compare row by row, and a full sync takes over.
    if (rows != rows_ || int(statuses_.size()) != rows) {
        sync(true);
        return;
    }
    for (int i = 0; i < rows; ++i) {
        const db::TUpdateStatus now = ds_->windowRow(i).status;
        if (now != statuses_[size_t(i)]) {
            // Stored before the signal, so that the same change is reported once. The whole row is
            // reported because the status colours every cell of it.
            statuses_[size_t(i)] = now;
            if (cols_ > 0)
                emit dataChanged(index(i, 0), index(i, cols_ - 1));
        }
    }
    syncIndicator();
}

void TDBGridModel::rowChanged(int row)
{
    // Keeps the stored status in step, so that a later syncStatuses() does not report this row a
    // second time. The window, the stored list and the told shape can differ in length, hence a
    // bound for each use.
    if (ds_ && ds_->active() && row >= 0 && size_t(row) < statuses_.size() && row < ds_->windowSize())
        statuses_[size_t(row)] = ds_->windowRow(row).status;
    if (row >= 0 && row < rows_ && cols_ > 0)
        emit dataChanged(index(row, 0), index(row, cols_ - 1));
    syncIndicator();
}

const db::Row* TDBGridModel::rowAt(int row) const
{
    if (!ds_ || !ds_->active() || row < 0 || row >= rows_ || row >= ds_->windowSize())
        return nullptr;
    // The pointer is to a row the data set holds; the callers here use it within one call and keep
    // none.
    return &ds_->windowRow(row);
}

const db::TField* TDBGridModel::fieldAt(int column) const
{
    if (!ds_ || !ds_->active() || column < 0 || column >= cols_ || column >= int(ds_->fields().size()))
        return nullptr;
    return ds_->fields()[size_t(column)].get();
}

// A valid parent asks for the children of a cell, and a table's cells have none.
int TDBGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }
int TDBGridModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : cols_; }

// The result points into the pending change itself, so it is for use at once and not for keeping.
const db::TChangeFailure* TDBGridModel::failureOf(const db::Row& r) const
{
    const db::TPendingChange* change = query_ ? query_->pending().findRow(r) : nullptr;
    return change && change->failure ? &*change->failure : nullptr;
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const
{
    const db::Row* row = index.isValid() ? rowAt(index.row()) : nullptr;
    const db::TField* field = index.isValid() ? fieldAt(index.column()) : nullptr;
    // The column is also checked against the row's own values, since a row may hold fewer of them
    // than there are fields.
    if (!row || !field || size_t(index.column()) >= row->values.size())
        return {};
    const db::Row& r = *row;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return db::displayText(r.values[size_t(index.column())]);
    // The order of the tests is their priority: a modified row whose apply failed gets the failure
    // colour, not the one for modified rows.
    case Qt::BackgroundRole:
        // A row that waits in the pending-change buffer stands out until it
        // is applied; the one whose change failed at the last apply, most.
        // A change in doubt is orange: neither written nor refused.
        if (const db::TChangeFailure* failure = failureOf(r))
            return failure->kind == db::TChangeFailure::Kind::InDoubt ? QBrush(QColor(255, 214, 153))
                                                                       : QBrush(QColor(255, 200, 200));
        if (r.status == db::TUpdateStatus::usModified)
            return QBrush(QColor(255, 244, 192));
        // The new row still being typed in is not coloured. With row 5 active in dsInsert, row 5
        // stays plain while an inserted row 3 is green.
        if (r.status == db::TUpdateStatus::usInserted && !(index.row() == ds_->activeIndex()
                                                           && ds_->state() == db::TDataSetState::dsInsert))
            return QBrush(QColor(221, 245, 221));
        return {};
    // Says in words what the background says in colour, with a failure again ahead of the status.
    case Qt::AccessibleDescriptionRole: {
        if (const db::TChangeFailure* failure = failureOf(r))
            return (failure->kind == db::TChangeFailure::Kind::InDoubt ? QStringLiteral("change in doubt: ")
                                                                        : QStringLiteral("change failed: "))
                + QString::fromStdString(failure->text);
        const QString s = rowState(r);
        return s.isEmpty() ? QVariant() : QVariant(s);
    }
    // Numbers are aligned right, so that their digits stand under each other.
    case Qt::TextAlignmentRole: {
        const auto t = field->dataType();
        if (t == db::TFieldType::ftInteger || t == db::TFieldType::ftFloat)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    }
    default: return {};
    }
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (!ds_)
        return {};
    if (orientation == Qt::Horizontal) {
        const db::TField* field = fieldAt(section);
        if (field && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
            return field->displayName();
        return {};
    }
    // Rows other than the current one get no glyph and an empty caption, so no row numbers appear.
    // Past this line the section is the current row, and only the state decides the answer.
    if (!rowAt(section) || section != ds_->activeIndex())
        return role == Qt::DisplayRole ? QVariant(QString()) : QVariant();
    switch (role) {
    case Qt::DecorationRole:
        switch (ds_->state()) {
        case db::TDataSetState::dsEdit: return edit_;
        case db::TDataSetState::dsInsert: return insert_;
        default: return browse_;
        }
    case Qt::DisplayRole: return QString();
    case Qt::AccessibleTextRole:
        switch (ds_->state()) {
        case db::TDataSetState::dsEdit: return QStringLiteral("current row, being edited");
        case db::TDataSetState::dsInsert: return QStringLiteral("current row, new");
        default: return QStringLiteral("current row");
        }
    default: return {};
    }
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const db::TField* field = fieldAt(index.column());
    // The order matters: a field from fieldAt() proves that ds_ is set and active, so canModify()
    // can be called on it. Blob fields are never edited in a cell.
    if (!readOnly_ && field && rowAt(index.row()) && ds_->canModify() && field->dataType() != db::TFieldType::ftBlob)
        f |= Qt::ItemIsEditable;
    return f;
}

} // namespace ui
