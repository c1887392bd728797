#pragma once

#include <QAbstractTableModel>
#include "DbTypes.h"

#include <QIcon>
#include <QPointer>
#include <functional>
#include <vector>

namespace db {
class TDataSet;
class TField;
struct TChangeFailure;
class TQuery;
}

namespace ui {

// The rows a data-aware grid shows: exactly the data set's window of rows,
// never more, so a grid on a table of millions of rows costs what a screenful
// costs. Row i is row i of the window; the columns are the data set's fields.
//
// The view asks in the shape it was last told (rowCount, columnCount), which
// may be older than the data set: a disabled data source tells nothing, and
// a data set may close or reopen with other fields before sync. So every
// call answers only for a cell that is inside both that shape and the data
// set as it is now, and answers nothing for any other.
class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit TDBGridModel(QObject* parent = nullptr);

    // The data set shown, or nullptr for none (a grid whose data source is
    // disabled shows nothing).
    void setDataSet(db::TDataSet* ds);
    db::TDataSet* dataSet() const { return ds_; }

    // The data set's rows changed: the model follows its window. Without
    // valuesMayHaveChanged (a move), rows that were shown before keep their
    // text: when the window only slid by rows, rowsShifted (if set) hears by
    // how many, and the rows that stayed are not reported as changed.
    void sync(bool valuesMayHaveChanged = true);
    // One row of the window changed value.
    void rowChanged(int row);
    // Rows of the window changed status only: those whose status differs
    // from what was shown are reported as changed, and nothing else.
    void syncStatuses();
    // The indicator moved to another row or shows another state.
    void syncIndicator();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Editing goes through the grid's delegate into the field; the model holds nothing.
    bool setData(const QModelIndex&, const QVariant&, int) override { return false; }

    void setReadOnly(bool ro) { readOnly_ = ro; }

    // Who repaints the indicator of a row whose glyph changed. Without one,
    // the model tells its views that the row's header changed; a header told
    // so lays itself out again before it paints.
    std::function<void(int row)> indicatorChanged;
    // The window slid by `by` rows (positive: towards the end); row i now
    // shows what row i + by showed. Whoever handles it repaints what came in.
    std::function<void(int by)> rowsShifted;

private:
    // The row and the field of a cell that is current in both senses above, or nullptr.
    const db::Row* rowAt(int row) const;
    const db::TField* fieldAt(int column) const;
    // Why the row's pending change failed at its query's last apply (or is
    // in doubt since), or null.
    const db::TChangeFailure* failureOf(const db::Row& r) const;

    // A data set may be destroyed while a disabled source keeps it from telling.
    QPointer<db::TDataSet> ds_;
    QPointer<db::TQuery> query_;
    int rows_ = 0;
    int cols_ = 0;
    bool readOnly_ = false;
    std::vector<db::RowPos> shown_;
    std::vector<db::TUpdateStatus> statuses_;
    int indicatorRow_ = -1;
    int indicatorState_ = -1;
    QIcon browse_, edit_, insert_;
};

} // namespace ui
