/*
 * Keeps a window's geometry, colour and font in layout units and turns them into widget size,
 * palette and QFont through a scale computed on demand. Property setters may run in any order
 * while a form is being read; loaded() then lays out the finished control tree and links the focus
 * chain. Closing takes a separate path: values still held by controls are handed to their data
 * sets, the changes are counted, and the user is asked if there are any.
 */
#include "TForm.h"

#include "TApplication.h"
#include "TControl.h"
#include "TDataSet.h"
#include "TFont.h"

#include <QCloseEvent>
#include <QPalette>
#include <algorithm>
#include <climits>
#include <vector>

namespace ui {

TForm::TForm(QObject* /*owner*/)
    : QWidget(nullptr)
    , font_(new TFont(this))
{
    setAutoFillBackground(true);
    // Any change to the font lays out the whole tree again, because controls may follow the form's
    // font.
    connect(font_, &TFont::changed, this, &TForm::applyLayout);
    applyOwnLayout();
}

TForm::~TForm() = default;

void TForm::setLeft(int left)
{
    left_ = left;
    move(left_, top_);
}

void TForm::setTop(int top)
{
    top_ = top;
    move(left_, top_);
}

void TForm::setClientWidth(int width)
{
    // Negative sizes become 0: an outer Width of 4 gives 4 - 8 = -4, is stored as 0, and reads
    // back as 8.
    clientWidth_ = qMax(0, width);
    const TScale s = scale();
    resize(s.scaled(clientWidth_), s.scaled(clientHeight_));
}

void TForm::setClientHeight(int height)
{
    clientHeight_ = qMax(0, height);
    const TScale s = scale();
    resize(s.scaled(clientWidth_), s.scaled(clientHeight_));
}

void TForm::setColor(TColors::TColor color)
{
    color_ = color;
    applyOwnLayout();
}

void TForm::setPixelsPerInch(int dpi)
{
    if (dpi <= 0 || dpi == pixelsPerInch_)
        return;
    pixelsPerInch_ = dpi;
    applyLayout();
}

TScale TForm::scale() const { return TScale::forScreen(screen(), pixelsPerInch_); }

void TForm::applyOwnLayout()
{
    const TScale s = scale();
    // Children that are no TControl (the inner widgets of a grid, say) take
    // the form's font through Qt's own inheritance.
    setFont(font_->toQFont(s));
    // Starts from the current palette, so a colour with no valid QColor leaves that role as it
    // was.
    QPalette p = palette();
    const QColor background = TColors::toQColor(color_);
    if (background.isValid())
        p.setColor(QPalette::Window, background);
    const QColor text = TColors::toQColor(font_->color());
    if (text.isValid())
        p.setColor(QPalette::WindowText, text);
    setPalette(p);
    // Computed from the stored layout size, not the widget's present one, so repeated calls don't
    // accumulate rounding; a size the user dragged is replaced.
    resize(s.scaled(clientWidth_), s.scaled(clientHeight_));
}

void TForm::applyLayout()
{
    applyOwnLayout();
    // Parents first, so that a control that follows its parent's font finds it up to date.
    for (QWidget* w : findChildren<QWidget*>()) {
        if (TControl* c = TControl::of(w))
            c->applyLayout();
    }
}

void TForm::updateTabOrder()
{
    struct Entry {
        QWidget* widget;
        int order;
        int created;
    };
    std::vector<Entry> entries;
    int created = 0;
    // Direct children only; controls nested in another container are not ordered here.
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        TControl* c = TControl::of(child);
        // Also those that Tab cannot reach now: Qt passes a hidden, disabled
        // or TabStop-less control by itself, and it keeps its place for when
        // that changes.
        if (w && c && w->focusPolicy() != Qt::NoFocus)
            entries.push_back({w, c->controlTabOrder() < 0 ? INT_MAX : c->controlTabOrder(), created});
        ++created;
    }
    // TabOrder 1, -1, 0, 1 in creation order gives third, first, fourth, second: -1 became
    // INT_MAX, and the equal ones keep creation order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.order != b.order ? a.order < b.order : a.created < b.created;
    });
    for (size_t i = 1; i < entries.size(); ++i)
        QWidget::setTabOrder(entries[i - 1].widget, entries[i].widget);
}

void TForm::loaded()
{
    applyLayout();
    updateTabOrder();
}

size_t TForm::unsavedChanges() const
{
    size_t n = 0;
    for (db::TDataSet* ds : findChildren<db::TDataSet*>()) {
        if (!ds->active())
            continue;
        const bool editing = ds->state() == db::TDataSetState::dsEdit || ds->state() == db::TDataSetState::dsInsert;
        bool handedOver = true;
        if (editing) {
            try {
                // Must run before the counting below, since handing over a value can turn an
                // untouched row into a modified one.
                ds->updateRecord();
            } catch (const std::exception&) {
                // A typed value the field refuses is still typed work.
                handedOver = false;
            }
        }
        // A refused value adds one only if the row isn't modified, as a modified row is already in
        // the data set's count: two pending changes plus a refused value in an untouched row make
        // 3.
        n += ds->unsavedChanges() + (handedOver || ds->modified() ? 0 : 1);
    }
    return n;
}

bool TForm::confirmLoss() const
{
    const size_t n = unsavedChanges();
    if (n == 0 || !Application)
        return true;
    TMessageBoxes::Box box;
    box.title = Application->title();
    box.text = QString::fromUtf8("Изменения, не записанные в таблицу: %1.\n"
                                 "Если закрыть окно сейчас, они будут потеряны.")
                   .arg(n);
    box.icon = TMessageBoxes::Icon::Warning;
    box.buttons = QMessageBox::Discard | QMessageBox::Cancel;
    box.defaultButton = QMessageBox::Cancel;
    box.captions = {{QMessageBox::Discard, QString::fromUtf8("Закрыть без применения")},
                    {QMessageBox::Cancel, QString::fromUtf8("Вернуться")}};
    // Only Discard lets the window close; any other result keeps it open.
    return Application->messageBoxes().show(box) == QMessageBox::Discard;
}

void TForm::closeEvent(QCloseEvent* event)
{
    bool mayClose = true;
    guarded([&] { mayClose = confirmLoss(); });
    if (!mayClose) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    // Checked after the base handler, so closed() is emitted only for an accepted close.
    if (event->isAccepted())
        emit closed();
}

} // namespace ui
