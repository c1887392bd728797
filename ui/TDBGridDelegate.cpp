#include "TDBGridDelegate.h"

#include "TApplication.h"
#include "TDataSet.h"
#include "TDataSource.h"

#include <QPainter>
#include <QTableView>
#include <cmath>

using db::TDataSetState;

namespace ui {

QWidget* TDBGrid::Delegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    QLineEdit* ed = nullptr;
    guarded([&] {
        db::TDataSet* ds = g_.dataSet();
        if (!ds || !ds->active() || index.row() != ds->activeIndex())
            return;
        // Typing into a cell of a browsing data set starts editing its row.
        if (db::TDataSource* src = g_.dataSource())
            src->edit();
        if (ds->state() != TDataSetState::dsEdit && ds->state() != TDataSetState::dsInsert)
            return;
        ed = new QLineEdit(parent);
        ed->setFrame(false);
        ed->setFont(g_.view()->font());
    });
    const_cast<Delegate*>(this)->editor_ = ed;
    const_cast<Delegate*>(this)->column_ = index.column();
    const_cast<Delegate*>(this)->failed_ = false;
    return ed;
}

void TDBGrid::Delegate::paint(QPainter* p, const QStyleOptionViewItem& styleOption, const QModelIndex& index) const
{
    // The cell's lines are its last column and row of pixels, filled
    // rather than stroked: the view's own grid strokes every line of the
    // painted area, which costs more than the cells' text.
    QStyleOptionViewItem option = styleOption;
    if (colLines_ || rowLines_) {
        const QRect& r = styleOption.rect;
        const QColor line = lineColor(styleOption);
        if (colLines_)
            p->fillRect(r.right(), r.top(), 1, r.height(), line);
        if (rowLines_)
            p->fillRect(r.left(), r.bottom(), r.width(), 1, line);
        option.rect = cellArea(r);
    }
    // Only the grid that has the keyboard highlights its current cell; the
    // others show their current row by the indicator alone.
    const bool selected = (option.state & QStyle::State_Selected) && g_.hasKeyboard();
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
        : (option.state & QStyle::State_Active)                                ? QPalette::Active
                                                                               : QPalette::Inactive;
    if (selected) {
        p->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
    } else {
        const QVariant bg = index.data(Qt::BackgroundRole);
        if (bg.canConvert<QBrush>())
            p->fillRect(option.rect, bg.value<QBrush>());
        else if (option.state & QStyle::State_Selected)
            p->fillRect(option.rect, option.palette.brush(group, QPalette::Base));  // over the view's row panel
    }
    const QString text = index.data(Qt::DisplayRole).toString();
    if (!text.isEmpty()) {
        const int margin = 2;
        const QRect r = option.rect.adjusted(margin, 0, -margin, 0);
        p->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
        p->setFont(option.font);
        const QStaticText& laid = layoutOf(text, option.font);
        const QSizeF size = laid.size();
        const int align = index.data(Qt::TextAlignmentRole).toInt();
        const qreal x = (align & Qt::AlignRight) ? r.right() + 1 - size.width() : r.left();
        const qreal y = r.top() + std::floor((r.height() - size.height()) / 2);
        // Text wider than its cell is cut at the cell's edge.
        if (size.width() > r.width()) {
            p->save();
            p->setClipRect(r, Qt::IntersectClip);
            p->drawStaticText(QPointF(x, y), laid);
            p->restore();
        } else {
            p->drawStaticText(QPointF(x, y), laid);
        }
    }
    if ((option.state & QStyle::State_HasFocus) && g_.view()->hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = option.rect;
        focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
        g_.view()->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, p, g_.view());
    }
}

void TDBGrid::Delegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* ed = static_cast<QLineEdit*>(editor);
    const QString text = index.data(Qt::EditRole).toString();
    const_cast<Delegate*>(this)->original_ = text;
    ed->setText(text);
}

void TDBGrid::Delegate::setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const
{
    auto* self = const_cast<Delegate*>(this);
    self->failed_ = false;
    try {
        self->commit();
    } catch (...) {
        self->failed_ = true;
        // Enter in the cell reports the refused value at once. When the
        // focus merely left the cell (a click on a button), the text stays
        // in its editor and the operation that needs it reports it once.
        if (editor->hasFocus())
            guarded([] { throw; });
    }
}

void TDBGrid::Delegate::destroyEditor(QWidget* editor, const QModelIndex& index) const
{
    if (editor == editor_)
        const_cast<Delegate*>(this)->editor_ = nullptr;
    QStyledItemDelegate::destroyEditor(editor, index);
}

void TDBGrid::Delegate::commit()
{
    if (!editor_)
        return;
    db::TDataSet* ds = g_.dataSet();
    if (!ds || column_ < 0 || column_ >= int(ds->fields().size()))
        return;
    const QString text = editor_->text();
    if (text == original_)
        return;
    ds->fields()[size_t(column_)]->setAsString(text);
    original_ = text;
}

void TDBGrid::Delegate::setLines(bool colLines, bool rowLines)
{
    colLines_ = colLines;
    rowLines_ = rowLines;
}

void TDBGrid::Delegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    editor->setGeometry(cellArea(option.rect));
}

const QStaticText& TDBGrid::Delegate::layoutOf(const QString& text, const QFont& font) const
{
    auto* self = const_cast<Delegate*>(this);
    if (font != laidOutFont_ || laidOut_.size() >= kLaidOutMax) {
        self->laidOut_.clear();
        self->laidOutFont_ = font;
    }
    auto it = self->laidOut_.find(text);
    if (it == self->laidOut_.end()) {
        QStaticText st;
        st.setTextFormat(Qt::PlainText);
        st.setText(text);
        st.prepare(QTransform(), font);
        it = self->laidOut_.insert(text, st);
    }
    return it.value();
}

QColor TDBGrid::Delegate::lineColor(const QStyleOptionViewItem& option) const
{
    auto* self = const_cast<Delegate*>(this);
    if (!lineColor_.isValid() || option.palette.cacheKey() != linePalette_) {
        self->linePalette_ = option.palette.cacheKey();
        self->lineColor_ = QColor::fromRgba(
            QRgb(g_.view()->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, g_.view())));
    }
    return lineColor_;
}
} // namespace ui
