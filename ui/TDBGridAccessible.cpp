#include "TDBGridAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <unordered_map>

namespace ui {

namespace {

// Whether the keyboard is in the view: on it, or in its cell editor.
bool hasKeyboard(const QAbstractItemView* view)
{
    const QWidget* f = QApplication::focusWidget();
    return view && f && (f == view || view->isAncestorOf(f));
}

// A cell of Qt's table interface, unchanged but for its focus. Qt's cell may
// go (the table drops its cells when the model changes); the proxy then
// turns invalid instead of touching it.
class CellProxy final : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    CellProxy(QAccessibleInterface* cell, QAbstractItemView* view)
        : cell_(cell), cellId_(QAccessible::uniqueId(cell)), view_(view)
    {
    }

    QAccessibleInterface* cell() const
    {
        return QAccessible::accessibleInterface(cellId_) == cell_ ? cell_ : nullptr;
    }

    bool isValid() const override { return view_ && cell() && cell_->isValid(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return cell() ? cell_->window() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override { return cell() ? cell_->text(t) : QString(); }
    void setText(QAccessible::Text t, const QString& text) override
    {
        if (cell())
            cell_->setText(t, text);
    }
    QRect rect() const override { return cell() ? cell_->rect() : QRect(); }
    QAccessible::Role role() const override { return cell() ? cell_->role() : QAccessible::Cell; }
    QAccessible::State state() const override
    {
        if (!cell())
            return {};
        QAccessible::State s = cell_->state();
        if (!hasKeyboard(view_))
            s.focused = false;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return cell() ? cell_->interface_cast(t) : nullptr;
    }

    bool isSelected() const override { return inner() && inner()->isSelected(); }
    QList<QAccessibleInterface*> columnHeaderCells() const override
    {
        return inner() ? inner()->columnHeaderCells() : QList<QAccessibleInterface*>();
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override
    {
        return inner() ? inner()->rowHeaderCells() : QList<QAccessibleInterface*>();
    }
    int columnIndex() const override { return inner() ? inner()->columnIndex() : -1; }
    int rowIndex() const override { return inner() ? inner()->rowIndex() : -1; }
    int columnExtent() const override { return inner() ? inner()->columnExtent() : 0; }
    int rowExtent() const override { return inner() ? inner()->rowExtent() : 0; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    QAccessibleTableCellInterface* inner() const { return cell() ? cell_->tableCellInterface() : nullptr; }

    QAccessibleInterface* cell_;
    QAccessible::Id cellId_;
    QPointer<QAbstractItemView> view_;
};

// Qt's interface of the view, with each cell it hands out behind a proxy.
class GridTableAccessible final : public QAccessibleInterface, public QAccessibleTableInterface {
public:
    GridTableAccessible(QAccessibleInterface* qt, QAbstractItemView* view)
        : qt_(qt), qtId_(QAccessible::uniqueId(qt)), view_(view)
    {
    }
    ~GridTableAccessible() override
    {
        for (const auto& [cell, proxy] : proxies_)
            QAccessible::deleteAccessibleInterface(proxy);
        if (QAccessible::accessibleInterface(qtId_) == qt_)
            QAccessible::deleteAccessibleInterface(qtId_);
    }

    bool isValid() const override { return view_ && qt_->isValid(); }
    QObject* object() const override { return view_.data(); }
    QWindow* window() const override { return qt_->window(); }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        return qt_->relations(match);
    }
    QAccessibleInterface* focusChild() const override
    {
        return hasKeyboard(view_) ? proxy(qt_->focusChild()) : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override { return proxy(qt_->childAt(x, y)); }
    QAccessibleInterface* parent() const override { return qt_->parent(); }
    QAccessibleInterface* child(int index) const override { return proxy(qt_->child(index)); }
    int childCount() const override { return qt_->childCount(); }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        return qt_->indexOfChild(unwrap(child));
    }
    QString text(QAccessible::Text t) const override { return qt_->text(t); }
    void setText(QAccessible::Text t, const QString& text) override { qt_->setText(t, text); }
    QRect rect() const override { return qt_->rect(); }
    QAccessible::Role role() const override { return qt_->role(); }
    QAccessible::State state() const override { return qt_->state(); }
    void* interface_cast(QAccessible::InterfaceType t) override
    {
        if (t == QAccessible::TableInterface)
            return static_cast<QAccessibleTableInterface*>(this);
        return qt_->interface_cast(t);
    }

    QAccessibleInterface* caption() const override { return table()->caption(); }
    QAccessibleInterface* summary() const override { return table()->summary(); }
    QAccessibleInterface* cellAt(int row, int column) const override { return proxy(table()->cellAt(row, column)); }
    int selectedCellCount() const override { return table()->selectedCellCount(); }
    QList<QAccessibleInterface*> selectedCells() const override
    {
        QList<QAccessibleInterface*> cells = table()->selectedCells();
        for (auto*& c : cells)
            c = proxy(c);
        return cells;
    }
    QString columnDescription(int column) const override { return table()->columnDescription(column); }
    QString rowDescription(int row) const override { return table()->rowDescription(row); }
    int selectedColumnCount() const override { return table()->selectedColumnCount(); }
    int selectedRowCount() const override { return table()->selectedRowCount(); }
    int columnCount() const override { return table()->columnCount(); }
    int rowCount() const override { return table()->rowCount(); }
    QList<int> selectedColumns() const override { return table()->selectedColumns(); }
    QList<int> selectedRows() const override { return table()->selectedRows(); }
    bool isColumnSelected(int column) const override { return table()->isColumnSelected(column); }
    bool isRowSelected(int row) const override { return table()->isRowSelected(row); }
    bool selectRow(int row) override { return table()->selectRow(row); }
    bool selectColumn(int column) override { return table()->selectColumn(column); }
    bool unselectRow(int row) override { return table()->unselectRow(row); }
    bool unselectColumn(int column) override { return table()->unselectColumn(column); }
    void modelChange(QAccessibleTableModelChangeEvent* event) override
    {
        table()->modelChange(event);
        // The cells Qt dropped take their proxies with them.
        for (auto it = proxies_.begin(); it != proxies_.end();) {
            auto* p = static_cast<CellProxy*>(QAccessible::accessibleInterface(it->second));
            if (!p || !p->cell()) {
                QAccessible::deleteAccessibleInterface(it->second);
                it = proxies_.erase(it);
            } else {
                ++it;
            }
        }
    }

private:
    QAccessibleTableInterface* table() const { return qt_->tableInterface(); }

    // The proxy of one of Qt's cells (made once), or what Qt gave when it is
    // not a cell of this table (a header).
    QAccessibleInterface* proxy(QAccessibleInterface* cell) const
    {
        if (!cell || cell->role() != QAccessible::Cell || !cell->tableCellInterface())
            return cell;
        const QAccessible::Id id = QAccessible::uniqueId(cell);
        if (auto it = proxies_.find(id); it != proxies_.end()) {
            auto* p = static_cast<CellProxy*>(QAccessible::accessibleInterface(it->second));
            if (p && p->cell() == cell)
                return p;
            if (p)
                QAccessible::deleteAccessibleInterface(it->second);
            proxies_.erase(it);
        }
        auto* p = new CellProxy(cell, view_.data());
        proxies_[id] = QAccessible::registerAccessibleInterface(p);
        return p;
    }
    static const QAccessibleInterface* unwrap(const QAccessibleInterface* child)
    {
        if (!child || child->role() != QAccessible::Cell)
            return child;
        auto* self = const_cast<QAccessibleInterface*>(child);
        if (auto* p = dynamic_cast<CellProxy*>(self))
            return p->cell();
        return child;
    }

    QAccessibleInterface* qt_;
    QAccessible::Id qtId_;
    QPointer<QAbstractItemView> view_;
    mutable std::unordered_map<QAccessible::Id, QAccessible::Id> proxies_;
};

} // namespace

void wrapGridAccessibility(QAbstractItemView* view)
{
    QAccessibleInterface* qt = QAccessible::queryAccessibleInterface(view);
    if (!qt || !qt->tableInterface())
        return;
    // Registered for the same object, the wrapper is what the view's
    // interface is from now on; it owns Qt's and deletes it with itself.
    QAccessible::registerAccessibleInterface(new GridTableAccessible(qt, view));
}

} // namespace ui
