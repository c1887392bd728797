#pragma once

#include <QAbstractTableModel>
#include "DbTypes.h"

#include <QIcon>
#include <functional>
#include <vector>

namespace db {
class TDataSet;
class TQuery;
}

namespace ui {

// The rows a data-aware grid shows: exactly the data set's window of rows,
// never more, so a grid on a table of millions of rows costs what a screenful
// costs. Row i is row i of the window; the columns are the data set's fields.
class TDBGridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit TDBGridModel(QObject* parent = nullptr);

    void setDataSet(db::TDataSet* ds);
    db::TDataSet* dataSet() const { return ds_; }

    // The data set's rows changed: the model follows its window. Without
    // valuesMayHaveChanged (a move), rows that were shown before keep their
    // text: when the window only slid by rows, rowsShifted (if set) hears by
    // how many, and the rows that stayed are not reported as changed.
    void sync(bool valuesMayHaveChanged = true);
    // One row of the window changed value.
    void rowChanged(int row);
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
    // The row holds the change that failed at its query's last apply.
    bool failedChangeOf(const db::Row& r) const;

    db::TDataSet* ds_ = nullptr;
    db::TQuery* query_ = nullptr;
    int rows_ = 0;
    int cols_ = 0;
    bool readOnly_ = false;
    std::vector<db::RowPos> shown_;
    int indicatorRow_ = -1;
    int indicatorState_ = -1;
    QIcon browse_, edit_, insert_;
};

} // namespace ui
