#include "TDBGrid.h"

#include "TDBGridAccessible.h"

#include "TApplication.h"
#include "TDBGridDelegate.h"
#include "TDBGridKeys.h"
#include "TDBGridMenu.h"
#include "TDBGridModel.h"
#include "TDBGridScrollBar.h"
#include "TDBGridStaleMark.h"
#include "TDataLink.h"
#include "TDataSet.h"
#include "TDataSource.h"
#include "TFont.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QHash>
#include <QStyleFactory>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <algorithm>
#include <cmath>
#include <vector>

using db::TDataSetState;

namespace ui {

namespace {
constexpr int kScrollRange = 1000;

// The view's style: the application's, without the row panel that the view
// asks the style for under every cell it paints. In the styles that come
// with Qt that panel paints only a selected or hovered cell or an alternate
// row (which this grid does not use), and otherwise costs the style's colour
// set-up for nothing, once per cell.
class RowPanelStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_PanelItemViewRow)
            if (const auto* cell = qstyleoption_cast<const QStyleOptionViewItem*>(option);
                cell && !(cell->state & (State_Selected | State_MouseOver))
                && !(cell->features & QStyleOptionViewItem::Alternate))
                return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
};

// Gives the view the style above when the application's is one of Qt's own
// (whose row panel is known); any other is left to paint its panel.
void leaveOutEmptyRowPanels(QWidget* view)
{
    const QString name = view->style()->name();
    if (name.compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0
        && name.compare(QLatin1String("windows"), Qt::CaseInsensitive) != 0)
        return;
    QStyle* base = QStyleFactory::create(name);
    if (!base)
        return;
    // The view owns it: it outlives every use the view makes of it.
    auto* style = new RowPanelStyle(base);
    style->setParent(view);
    view->setStyle(style);
}
} // namespace

bool askDeleteRecord()
{
    return Application->messageBox(QStringLiteral("Delete record?"), {}, QMessageBox::Ok | QMessageBox::Cancel,
                                   TMessageBoxes::Icon::Question, QMessageBox::Ok)
        == QMessageBox::Ok;
}

// ---- the link to the data source ---------------------------------------------

class TDBGrid::Link final : public db::TDataLink {
public:
    explicit Link(TDBGrid& g) : g_(g) {}
    void opening() override { g_.prepareFonts(); }
    void activeChanged() override
    {
        g_.updateAccessibleName();
        g_.updateAccessibleDescription();
        g_.syncStaleMark();
        g_.model_->setDataSet(g_.dataSet());
        g_.syncColumns();
        g_.syncFromDataSet(true);
    }
    void dataSetChanged() override
    {
        g_.updateAccessibleDescription();
        g_.closeEditorIfStale();
        g_.syncColumns();
        g_.syncFromDataSet(true);
    }
    void dataSetScrolled() override
    {
        g_.closeEditorIfStale();
        g_.syncFromDataSet(false);
    }
    void rowsSettled() override
    {
        // Only the rows whose colour changed are painted again; the scroll
        // bar only when the key range moved it.
        g_.model_->syncStatuses();
        g_.syncScrollBar();
    }
    void recordChanged(db::TField*) override
    {
        if (auto* ds = g_.dataSet())
            g_.model_->rowChanged(ds->activeIndex());
    }
    void editingChanged() override
    {
        g_.updateAccessibleDescription();
        g_.closeEditorIfStale();
        if (auto* ds = g_.dataSet())
            g_.model_->rowChanged(ds->activeIndex());
    }
    void staleChanged() override
    {
        g_.updateAccessibleDescription();
        g_.syncStaleMark();
    }
    void updateData() override { g_.commitEditor(); }

private:
    TDBGrid& g_;
};

// ---- the table view ----------------------------------------------------------------

class TDBGrid::View final : public QTableView {
public:
    explicit View(TDBGrid& g) : QTableView(&g), g_(g) {}

    void closeOpenEditor(QWidget* editor) { QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint); }

protected:
    bool event(QEvent* e) override
    {
        // Tab and Shift+Tab are the grid's own keys: QWidget would move the
        // focus to the next control before the key reaches keyPressEvent.
        if (e->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(e);
            if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
                guarded([&] { g_.keys_->keyPress(key); });
                return true;
            }
        }
        return QTableView::event(e);
    }

    void keyPressEvent(QKeyEvent* e) override
    {
        bool handled = false;
        guarded([&] { handled = g_.keys_->keyPress(e); });
        if (!handled)
            QTableView::keyPressEvent(e);
    }

    void wheelEvent(QWheelEvent* e) override
    {
        const int steps = e->angleDelta().y() / 120;
        if (steps != 0)
            guarded([&] {
                if (auto* ds = g_.dataSet(); ds && ds->active())
                    ds->moveBy(-steps);
            });
        e->accept();
    }

    void resizeEvent(QResizeEvent* e) override
    {
        QTableView::resizeEvent(e);
        guarded([&] { g_.updateRowCount(); });
    }

    void commitData(QWidget* editor) override { QTableView::commitData(editor); }

    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override
    {
        // A value the field refused keeps its editor, with the user's text in it.
        if (g_.delegate_->failed_) {
            g_.delegate_->failed_ = false;
            if (editor->hasFocus() || !QApplication::focusWidget())
                editor->setFocus();
            return;
        }
        // Where the current cell goes next is the grid's keys' matter, not the view's.
        (void)hint;
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    }

private:
    TDBGrid& g_;
};

// Here rather than with the rest of the delegate: it closes its editor
// through the view.
bool TDBGrid::Delegate::eventFilter(QObject* object, QEvent* event)
{
    auto* editor = qobject_cast<QWidget*>(object);
    if (event->type() != QEvent::KeyPress || !editor || editor != editor_)
        return QStyledItemDelegate::eventFilter(object, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
    if (!tab && key->key() != Qt::Key_Escape)
        return QStyledItemDelegate::eventFilter(object, event);
    if (tab) {
        emit commitData(editor);
        if (failed_) {
            failed_ = false;
            return true;
        }
    }
    g_.view_->closeOpenEditor(editor);
    guarded([&] { g_.keys_->keyPress(key); });
    return true;
}

// ---- the grid ----------------------------------------------------------------------

TDBGrid::TDBGrid(QObject* owner)
    : QFrame(qobject_cast<QWidget*>(owner))
    , TControl(this)
    , link_(std::make_unique<Link>(*this))
    , keys_(std::make_unique<TDBGridKeys>(*this))
    , menu_(std::make_unique<TDBGridMenu>(*this))
{
    // The sunken two-pixel border is drawn in paintEvent; QFrame's own
    // drawing of it costs more than the rest of a repaint of the border.
    setFrameStyle(QFrame::NoFrame);
    setContentsMargins(2, 2, 2, 2);
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    model_ = new TDBGridModel(this);
    view_ = new View(*this);
    leaveOutEmptyRowPanels(view_);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setModel(model_);
    delegate_ = new Delegate(*this);
    view_->setItemDelegate(delegate_);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    view_->setSelectionMode(QAbstractItemView::SingleSelection);
    view_->setSelectionBehavior(QAbstractItemView::SelectItems);
    view_->setEditTriggers(QAbstractItemView::AnyKeyPressed | QAbstractItemView::DoubleClicked
                           | QAbstractItemView::EditKeyPressed);
    view_->setTabKeyNavigation(false);
    view_->setWordWrap(false);
    view_->setCornerButtonEnabled(false);
    staleMark_ = new TDBGridStaleMark(*view_);
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->verticalHeader()->setSectionsClickable(false);
    view_->horizontalHeader()->setSectionsClickable(false);
    view_->horizontalHeader()->setHighlightSections(false);
    view_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The headers neither highlight nor select (their sections are not
    // clickable and the indicator is repainted by the grid itself): given a
    // selection of their own, they are not repainted at every move of the
    // current cell.
    view_->horizontalHeader()->setSelectionModel(new QItemSelectionModel(model_, view_->horizontalHeader()));
    view_->verticalHeader()->setSelectionModel(new QItemSelectionModel(model_, view_->verticalHeader()));
    setFocusProxy(view_);
    wrapGridAccessibility(view_);
    // The indicator glyph is read at paint time: repainting the row's section
    // is enough, and spares the header a layout of all its sections.
    model_->rowsShifted = [this](int by) { scrollRows(by); };
    model_->indicatorChanged = [this](int row) {
        QHeaderView* h = view_->verticalHeader();
        if (row < h->count())
            h->viewport()->update(0, h->sectionViewportPosition(row), h->viewport()->width(), h->sectionSize(row));
    };

    vbar_ = new ThumbScrollBar(Qt::Vertical, this);
    vbar_->setRange(0, kScrollRange);
    vbar_->setPageStep(kScrollRange / 10);
    vbar_->setFocusPolicy(Qt::NoFocus);
    connect(vbar_, &QScrollBar::actionTriggered, this, [this](int action) { guarded([&] { onScrollAction(action); }); });
    connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& cur, const QModelIndex&) {
                guarded([&] { onCurrentChanged(cur.row(), cur.column()); });
            });
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget* old, QWidget* now) { guarded([&] { onFocusChanged(old, now); }); });

    setOptions({QStringLiteral("dgEditing"), QStringLiteral("dgTitles"), QStringLiteral("dgIndicator"),
                QStringLiteral("dgColumnResize"), QStringLiteral("dgColLines"), QStringLiteral("dgRowLines"),
                QStringLiteral("dgTabs"), QStringLiteral("dgConfirmDelete"), QStringLiteral("dgCancelOnExit")});
    titleFont_ = new TFont(this);
    connect(titleFont_, &TFont::changed, this, [this] { guarded([&] { layoutChanged(); }); });
    applyLayout();
}

TDBGrid::~TDBGrid()
{
    // QWidget's destructor gives up the focus, which Qt announces to every
    // listener; by then this grid's own parts are gone.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    link_->setDataSource(nullptr);
}

db::TDataSource* TDBGrid::dataSource() const { return link_->dataSource(); }

void TDBGrid::setDataSource(db::TDataSource* ds)
{
    link_->setDataSource(ds);
    updateAccessibleName();
    updateRowCount();
}

void TDBGrid::updateAccessibleName()
{
    // A screen reader tells the grids apart by the data set each shows; the
    // table inside is what it reads, so it carries the name too.
    // Named also while its source is disabled: it is still the same grid.
    const db::TDataSource* src = dataSource();
    const db::TDataSet* ds = src ? src->dataSet() : nullptr;
    const QString name = ds ? ds->objectName() : QString();
    setAccessibleName(name);
    view_->setAccessibleName(name);
}

void TDBGrid::syncStaleMark()
{
    const db::TDataSet* ds = dataSet();
    staleMark_->follow(ds && ds->stale());
}

void TDBGrid::updateAccessibleDescription()
{
    const db::TDataSet* ds = dataSet();
    QStringList parts;
    if (ds && ds->stale())
        parts << TDBGridStaleMark::text();
    if (const QString buffer = menu_->bufferText(); !buffer.isEmpty())
        parts << buffer;
    const QString text = parts.join(QStringLiteral(". "));
    if (text == accessibleDescription())
        return;
    setAccessibleDescription(text);
    view_->setAccessibleDescription(text);
}

db::TDataSet* TDBGrid::dataSet() const
{
    // A disabled source shows nothing and tells nothing until it is enabled
    // again, so the grid neither shows nor changes its data set meanwhile.
    auto* src = link_->dataSource();
    return src && src->enabled() ? src->dataSet() : nullptr;
}

QTableView* TDBGrid::view() const { return view_; }

void TDBGrid::setOptions(const QStringList& options)
{
    options_ = options;
    view_->horizontalHeader()->setVisible(hasOption("dgTitles"));
    view_->verticalHeader()->setVisible(hasOption("dgIndicator"));
    view_->setShowGrid(false);
    syncLines();
    view_->horizontalHeader()->setSectionResizeMode(hasOption("dgColumnResize") ? QHeaderView::Interactive
                                                                                 : QHeaderView::Fixed);
    model_->setReadOnly(readOnly_ || !hasOption("dgEditing"));
    updateRowCount();
}

void TDBGrid::syncLines()
{
    delegate_->setLines(hasOption("dgColLines"), hasOption("dgRowLines"));
    view_->viewport()->update();
}

bool TDBGrid::hasOption(const char* name) const { return options_.contains(QLatin1String(name)); }

void TDBGrid::setReadOnly(bool ro)
{
    readOnly_ = ro;
    model_->setReadOnly(readOnly_ || !hasOption("dgEditing"));
}

void TDBGrid::layoutChanged()
{
    const TScale sc = scale();
    const int pad = sc.scaled(4);
    view_->verticalHeader()->setMinimumSectionSize(1);
    view_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + pad);
    view_->verticalHeader()->setFixedWidth(sc.scaled(11));
    const QFont title = titleFont_ ? titleFont_->toQFont(sc) : font();
    view_->horizontalHeader()->setFont(title);
    view_->horizontalHeader()->setFixedHeight(QFontMetrics(title).height() + pad);
    columnsFor_ = -1;
    syncColumns();
    layoutChildren();
    updateRowCount();
}

void TDBGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    const QPalette& pal = palette();
    const QColor shadow = pal.color(QPalette::Dark), dark = pal.color(QPalette::Shadow),
                 light = pal.color(QPalette::Light), mid = pal.color(QPalette::Midlight);
    const int x0 = r.left(), y0 = r.top(), x1 = r.right(), y1 = r.bottom();
    // Outer ring: shadow above and left, light below and right; inner ring darker.
    p.fillRect(x0, y0, r.width() - 1, 1, shadow);
    p.fillRect(x0, y0, 1, r.height() - 1, shadow);
    p.fillRect(x0, y1, r.width(), 1, light);
    p.fillRect(x1, y0, 1, r.height(), light);
    p.fillRect(x0 + 1, y0 + 1, r.width() - 3, 1, dark);
    p.fillRect(x0 + 1, y0 + 1, 1, r.height() - 3, dark);
    p.fillRect(x0 + 1, y1 - 1, r.width() - 2, 1, mid);
    p.fillRect(x1 - 1, y0 + 1, 1, r.height() - 2, mid);
}

void TDBGrid::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    layoutChildren();
}

void TDBGrid::layoutChildren()
{
    const QRect r = contentsRect();
    const int sb = vbar_->sizeHint().width();
    vbar_->setGeometry(r.right() - sb + 1, r.top(), sb, r.height());
    view_->setGeometry(r.left(), r.top(), r.width() - sb, r.height());
    syncStaleMark();
}

int TDBGrid::visibleRows() const
{
    const int rowHeight = std::max(1, view_->verticalHeader()->defaultSectionSize());
    return std::max(1, view_->viewport()->height() / rowHeight);
}

void TDBGrid::updateRowCount()
{
    if (link_)
        link_->setBufferCount(visibleRows());
}

db::TField* TDBGrid::selectedField() const
{
    db::TDataSet* ds = dataSet();
    const int c = view_->currentIndex().column();
    if (!ds || !ds->active() || c < 0 || c >= int(ds->fields().size()))
        return nullptr;
    return ds->fields()[size_t(c)].get();
}

void TDBGrid::prepareFonts()
{
    // A font's engine is loaded at its first use (a match through fontconfig,
    // about a millisecond), and its shaping of each script at the first text
    // in it: the cells' font, the titles', and the titles' in bold, in which
    // the header measures each title for its height.
    QFont bold = view_->horizontalHeader()->font();
    bold.setBold(true);
    const QString sample = QString::fromUtf8("Wg 09 Жж");
    for (const QFont& f : {view_->font(), view_->horizontalHeader()->font(), bold})
        QFontMetrics(f).boundingRect(sample);
}

void TDBGrid::syncColumns()
{
    // The columns the model shows: none while the data source is disabled,
    // so that enabling it again sizes them anew.
    db::TDataSet* ds = model_->dataSet();
    const int n = ds && ds->active() ? int(ds->fields().size()) : 0;
    if (n == columnsFor_)
        return;
    columnsFor_ = n;
    const QFontMetrics cell(view_->font());
    const QFontMetrics title(view_->horizontalHeader()->font());
    // Measured on letters: some bitmap faces report a meaningless average width.
    const QString letters = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
    const int charWidth = std::max(1, int(std::lround(double(cell.horizontalAdvance(letters)) / letters.size())));
    const int pad = scale().scaled(4);
    for (int c = 0; c < n; ++c) {
        const db::TField& f = *ds->fields()[size_t(c)];
        const int byData = f.displayWidth() * charWidth;
        const int byTitle = title.horizontalAdvance(f.displayName());
        view_->setColumnWidth(c, std::max(byData, byTitle) + pad);
    }
}

void TDBGrid::syncFromDataSet(bool valuesMayHaveChanged)
{
    db::TDataSet* ds = dataSet();
    syncing_ = true;
    model_->sync(valuesMayHaveChanged);
    if (ds && ds->active() && ds->activeIndex() >= 0 && model_->columnCount() > 0) {
        int col = view_->currentIndex().column();
        if (col < 0)
            col = 0;
        view_->setCurrentIndex(model_->index(ds->activeIndex(), col));
    }
    syncing_ = false;
    syncScrollBar();
}

void TDBGrid::scrollRows(int by)
{
    // The rows that stayed are moved on screen as they are (a copy of their
    // pixels, as a view scrolling by rows does), and only the rows that came
    // in are painted, with the two rows whose highlight moved: the one that
    // had it, now `by` rows away, and the current one.
    QWidget* port = view_->viewport();
    const int rows = model_->rowCount();
    const int rowHeight = view_->verticalHeader()->defaultSectionSize();
    const int top = view_->rowViewportPosition(0);
    const QRect area(0, top, port->width(), rows * rowHeight);
    if (std::abs(by) >= rows || view_->verticalHeader()->sectionSize(0) != rowHeight) {
        port->update(area);
        return;
    }
    port->scroll(0, -by * rowHeight, area);
    auto rowRect = [&](int row) { return QRect(0, top + row * rowHeight, port->width(), rowHeight); };
    if (by > 0)
        port->update(rowRect(rows - by).united(rowRect(rows - 1)));
    else
        port->update(rowRect(0).united(rowRect(-by - 1)));
    const int current = view_->currentIndex().row();
    if (current >= 0) {
        if (current - by >= 0 && current - by < rows)
            port->update(rowRect(current - by));
        port->update(rowRect(current));
    }
}

void TDBGrid::syncScrollBar()
{
    db::TDataSet* ds = dataSet();
    const int v = ds && ds->active() ? int(std::lround(ds->positionFraction() * kScrollRange)) : 0;
    const QSignalBlocker block(vbar_);
    vbar_->setValue(v);
    vbar_->setSliderPosition(v);
    vbar_->setEnabled(ds && ds->active() && !ds->isEmpty());
}

void TDBGrid::onScrollAction(int action)
{
    db::TDataSet* ds = dataSet();
    if (!ds || !ds->active())
        return;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: ds->next(); break;
    case QAbstractSlider::SliderSingleStepSub: ds->prior(); break;
    case QAbstractSlider::SliderPageStepAdd: ds->moveBy(visibleRows()); break;
    case QAbstractSlider::SliderPageStepSub: ds->moveBy(-visibleRows()); break;
    case QAbstractSlider::SliderToMinimum: ds->first(); break;
    case QAbstractSlider::SliderToMaximum: ds->last(); break;
    case QAbstractSlider::SliderMove: ds->moveToFraction(double(vbar_->sliderPosition()) / kScrollRange); break;
    default: break;
    }
    if (action != QAbstractSlider::SliderMove) {
        // The slider applies its own idea of the position after this signal;
        // set ours in its place.
        vbar_->setSliderPosition(int(std::lround(ds->positionFraction() * kScrollRange)));
    }
}

void TDBGrid::onCurrentChanged(int row, int)
{
    if (syncing_)
        return;
    db::TDataSet* ds = dataSet();
    if (!ds || !ds->active() || row < 0 || row == ds->activeIndex())
        return;
    try {
        ds->setActiveIndex(row);
    } catch (...) {
        // The row could not be left (its post failed): the cursor stays on it.
        syncFromDataSet(false);
        throw;
    }
}

void TDBGrid::onFocusChanged(QWidget* old, QWidget* now)
{
    const bool wasInside = old && (old == this || isAncestorOf(old));
    const bool isInside = now && (now == this || isAncestorOf(now));
    if (wasInside != isInside)
        view_->viewport()->update();  // the current cell's highlight comes or goes
    if (!wasInside || isInside)
        return;
    db::TDataSet* ds = dataSet();
    if (!ds || !ds->active())
        return;
    // The cell editor hands its text over by itself when it loses the focus.
    if (hasOption("dgCancelOnExit") && ds->state() == TDataSetState::dsInsert && !ds->modified()
        && !delegate_->editor_)
        ds->cancel();
}

void TDBGrid::commitEditor() { delegate_->commit(); }

void TDBGrid::closeEditorIfStale()
{
    db::TDataSet* ds = dataSet();
    QLineEdit* ed = delegate_->editor_;
    if (!ed)
        return;
    const bool editing = ds && (ds->state() == TDataSetState::dsEdit || ds->state() == TDataSetState::dsInsert);
    if (!editing || view_->currentIndex().row() != ds->activeIndex())
        view_->closeOpenEditor(ed);
}

bool TDBGrid::hasKeyboard() const
{
    const QWidget* f = QApplication::focusWidget();
    return f && (f == this || isAncestorOf(f));
}

bool TDBGrid::popupMenuAtCurrentRow()
{
    // The Menu key can bring a context menu event of its own as well: one menu.
    if (!menu_->available() || QApplication::activePopupWidget())
        return menu_->available();
    db::TDataSet* ds = dataSet();
    const int row = ds->activeIndex();
    QRect cell = view_->visualRect(view_->currentIndex());
    if (!cell.isValid())
        cell = QRect(QPoint(0, 0), QSize(1, 1));
    return menu_->popup(row, view_->viewport()->mapToGlobal(cell.bottomLeft()));
}

void TDBGrid::contextMenuEvent(QContextMenuEvent* e)
{
    guarded([&] {
        if (e->reason() == QContextMenuEvent::Keyboard) {
            if (popupMenuAtCurrentRow())
                e->accept();
            else
                e->ignore();
            return;
        }
        if (QApplication::activePopupWidget())
            return;
        // The row under the pointer, in the cells or the indicator; none
        // below the last row or on the titles.
        const QPoint at = view_->viewport()->mapFrom(this, e->pos());
        const int row = at.y() >= 0 && at.y() < view_->viewport()->height() ? view_->rowAt(at.y()) : -1;
        if (menu_->popup(row, e->globalPos()))
            e->accept();
        else
            e->ignore();
    });
}

void TDBGrid::askAndDelete()
{
    db::TDataSet* ds = dataSet();
    if (!ds || !ds->active())
        return;
    if (ds->isEmpty() && ds->state() != TDataSetState::dsInsert) {
        ds->remove();  // reports the empty data set
        return;
    }
    if (!hasOption("dgConfirmDelete") || askDeleteRecord())
        ds->remove();
}

} // namespace ui

