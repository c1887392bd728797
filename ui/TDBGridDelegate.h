#pragma once

// The grid's cells: how they are drawn (with the store of laid-out texts
// that keeps repainting cheap) and how a cell's editor hands its text to
// the field.

#include "TDBGrid.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace ui {

class TDBGrid::Delegate final : public QStyledItemDelegate {
public:
    explicit Delegate(TDBGrid& g) : QStyledItemDelegate(&g), g_(g) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override;

    // Cells are one line of plain text: drawn directly, without the text
    // layout that the general delegate builds for every cell it paints.
    void paint(QPainter* p, const QStyleOptionViewItem& styleOption, const QModelIndex& index) const override;

    // Tab, Shift+Tab and Escape in the editor are the grid's keys: the editor
    // hands its text over (Escape drops it) and closes, then the grid does
    // what the key does. A refused value keeps its editor.
    bool eventFilter(QObject* object, QEvent* event) override;

    void setEditorData(QWidget* editor, const QModelIndex& index) const override;

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex&) const override;

    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

    // The typed text becomes the field's value; unchanged text leaves the
    // field alone, so a value keeps its own type and bytes. Throws when the
    // text cannot become the field's type.
    void commit();

    // Which lines the cells draw.
    void setLines(bool colLines, bool rowLines);

    // The part of a cell inside its lines.
    QRect cellArea(const QRect& r) const { return r.adjusted(0, 0, colLines_ ? -1 : 0, rowLines_ ? -1 : 0); }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override;

    QPointer<QLineEdit> editor_;
    int column_ = -1;
    QString original_;
    bool failed_ = false;

private:
    // Text laid out once per value: shaping a line of text costs far more
    // than drawing it. A value keeps its layout while it is on screen, and
    // the many values that repeat down a column (first names, posts) are
    // laid out once for all their rows. The texts are held per font, and the
    // store starts afresh when it has grown to many screens' worth.
    const QStaticText& layoutOf(const QString& text, const QFont& font) const;

    static constexpr qsizetype kLaidOutMax = 4096;

    // The colour the style gives a table's grid, asked again when the palette changes.
    QColor lineColor(const QStyleOptionViewItem& option) const;

    TDBGrid& g_;
    QHash<QString, QStaticText> laidOut_;
    QFont laidOutFont_;
    bool colLines_ = true, rowLines_ = true;
    QColor lineColor_;
    qint64 linePalette_ = 0;
};

} // namespace ui
