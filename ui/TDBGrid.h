#pragma once

#include "TControl.h"
#include "TDataSource.h"

#include <QFrame>
#include <QPointer>
#include <QStringList>
#include <memory>

class QScrollBar;
class QTableView;

namespace db {
class TDataSet;
class TField;
}

namespace ui {

class TDBGridKeys;
class TDBGridMenu;
class TDBGridModel;
class TDBGridStaleMark;
class TFont;

// A data-aware grid: one column per field of its data set, titled with the
// field's name; an indicator column that marks the current row and its state;
// in-place editing that puts the data set into edit state; and its own
// vertical scroll bar mapped to the position of the current row in the key
// range, because the grid only ever holds the rows on screen.
//
// The keys are TDBGridKeys'; a grid on a query with cached updates has the
// context menu of TDBGridMenu, to take pending changes back. Leaving a row settles it; a new row left
// untouched is dropped. Only while the grid has the keyboard is its current
// cell highlighted.
class TDBGrid : public QFrame, public TControl {
    Q_OBJECT
    T_CONTROL_PROPERTIES
    T_WINCONTROL_PROPERTIES
    Q_PROPERTY(ui::TFont* TitleFont READ titleFont)
    Q_PROPERTY(db::TDataSource* DataSource READ dataSource WRITE setDataSource)
    Q_PROPERTY(QStringList Options READ options WRITE setOptions)
    Q_PROPERTY(bool ReadOnly READ readOnly WRITE setReadOnly)

public:
    Q_INVOKABLE explicit TDBGrid(QObject* owner = nullptr);
    ~TDBGrid() override;

    db::TDataSource* dataSource() const;
    void setDataSource(db::TDataSource* ds);
    QStringList options() const { return options_; }
    void setOptions(const QStringList& options);
    bool hasOption(const char* name) const;
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool ro);

    QTableView* view() const;
    QScrollBar* scrollBar() const { return vbar_; }
    TDBGridModel* model() const { return model_; }
    // Whole rows that fit under the titles.
    int visibleRows() const;
    // The field shown in the current column, if any.
    db::TField* selectedField() const;

    // The font of the column titles; the cells use the control's Font.
    TFont* titleFont() const { return titleFont_; }

    // The focus is in the grid (its table or an open cell editor).
    bool hasKeyboard() const;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void layoutChanged() override;

private:
    class Link;
    class View;
    class Delegate;
    friend class Link;
    friend class View;
    friend class Delegate;
    friend class TDBGridKeys;

    // The data set the grid shows and works on: none while the source is disabled.
    db::TDataSet* dataSet() const;
    void updateAccessibleName();
    // What a screen reader hears beside the name: that the rows are old,
    // and what the buffer of pending changes holds.
    void updateAccessibleDescription();
    // The corner's mark follows the data set's stale().
    void syncStaleMark();
    void layoutChildren();
    void updateRowCount();
    // Follows the data set; a move (not a change of values) passes false.
    void syncFromDataSet(bool valuesMayHaveChanged);
    void syncScrollBar();
    // The data set's window slid by `by` rows while the current cell stayed.
    void scrollRows(int by);
    void syncColumns();
    // Loads the fonts' engines the first rows will need, while the data set
    // waits for its database.
    void prepareFonts();
    // The cells draw the column and row lines the options ask for.
    void syncLines();
    void onScrollAction(int action);
    void onCurrentChanged(int row, int column);
    void onFocusChanged(QWidget* old, QWidget* now);
    // Commits the open cell editor's text to its field (the hand-over before
    // the data set settles or posts).
    void commitEditor();
    // Closes the cell editor when its row is no longer the one being edited.
    void closeEditorIfStale();
    void askAndDelete();
    // Opens the context menu for the current row, where the grid has one.
    bool popupMenuAtCurrentRow();

    std::unique_ptr<Link> link_;
    std::unique_ptr<TDBGridKeys> keys_;
    std::unique_ptr<TDBGridMenu> menu_;
    View* view_ = nullptr;
    QScrollBar* vbar_ = nullptr;
    TDBGridModel* model_ = nullptr;
    TDBGridStaleMark* staleMark_ = nullptr;
    Delegate* delegate_ = nullptr;
    QStringList options_;
    bool readOnly_ = false;
    TFont* titleFont_ = nullptr;
    bool syncing_ = false;
    int columnsFor_ = -1;
};

} // namespace ui
