#pragma once

#include <QString>
#include <QWidget>

class QTableView;

namespace ui {

// The mark in a grid's top-left corner cell, above the indicator column and
// left of the titles, shown while the grid's data set knows that its table
// changed since its rows were read (db::TDataSet::stale()): a filled corner,
// as a spreadsheet marks a cell that has more to say. It takes no clicks.
class TDBGridStaleMark : public QWidget {
    Q_OBJECT

public:
    explicit TDBGridStaleMark(QTableView& view);

    // What the mark means, for a screen reader and the grid's description.
    static QString text();

    // Shows or hides the mark, over the corner cell as the view lays it out now.
    void follow(bool stale);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QTableView& view_;
};

} // namespace ui
