/*
 * Drives a data set from a row of buttons, by mouse or keyboard. A click, or Space or Enter on the
 * navigator, ends in btnClick(), which calls the data set; notices from the data set arrive
 * through Link and lead to updateButtons(), which enables what is possible now. The buttons never
 * take Qt's focus: the navigator holds it, focused_ tells which button the arrow keys are on, and
 * FocusMark and the accessible classes present that button as the focused one.
 */
#include "TDBNavigator.h"

#include "TApplication.h"
#include "TDataLink.h"
#include "TDataSet.h"
#include "TDataSource.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMetaEnum>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionFocusRect>
#include <QStyle>
#include <QPointer>
#include <QToolButton>

using db::TDataSetState;

namespace ui {

// Declared outside the unnamed namespace below, which would make it a different function local to
// this file. btnClick() removes the record only when it returns true.
bool askDeleteRecord();

namespace {

// What a screen reader calls each button. The window shows no hints, so these
// are never tooltips.
const char* const kButtonNames[TDBNavigator::ButtonCount] = {
    "First record", "Prior record", "Next record", "Last record", "Insert record",
    "Delete record", "Edit record", "Post edit", "Cancel edit", "Refresh data",
};

// The buttons' glyphs, drawn here so that the program needs no image files.
QIcon glyph(int b, bool enabled)
{
    const int s = 16;
    QPixmap pm(s, s);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QColor ink = enabled ? QColor(0, 0, 0) : QColor(160, 160, 160);
    p.setPen(ink);
    p.setBrush(ink);
    // x is the left edge whichever way the triangle points: triangle(7, true) has its tip at (7,
    // 8) and its upright side at x = 11.
    auto triangle = [&](int x, bool left) {
        QPolygon poly = left ? QPolygon({QPoint(x + 4, 4), QPoint(x, 8), QPoint(x + 4, 12)})
                             : QPolygon({QPoint(x, 4), QPoint(x + 4, 8), QPoint(x, 12)});
        p.drawPolygon(poly);
    };
    switch (b) {
    case TDBNavigator::nbFirst:
        p.drawRect(4, 4, 1, 8);
        triangle(7, true);
        break;
    case TDBNavigator::nbPrior: triangle(6, true); break;
    case TDBNavigator::nbNext: triangle(6, false); break;
    case TDBNavigator::nbLast:
        triangle(5, false);
        p.drawRect(11, 4, 1, 8);
        break;
    case TDBNavigator::nbInsert:
        p.drawRect(7, 3, 1, 9);
        p.drawRect(3, 7, 9, 1);
        break;
    case TDBNavigator::nbDelete: p.drawRect(3, 7, 9, 1); break;
    case TDBNavigator::nbEdit: p.drawPolygon(QPolygon({QPoint(7, 4), QPoint(11, 10), QPoint(3, 10)})); break;
    case TDBNavigator::nbPost: {
        // Only the enabled tick is green; when disabled it falls back to ink, which is grey by
        // then.
        QPen pen(enabled ? QColor(0, 128, 0) : ink, 2);
        p.setPen(pen);
        p.drawLine(3, 8, 6, 11);
        p.drawLine(6, 11, 12, 4);
        break;
    }
    case TDBNavigator::nbCancel: {
        QPen pen(enabled ? QColor(160, 0, 0) : ink, 2);
        p.setPen(pen);
        p.drawLine(4, 4, 11, 11);
        p.drawLine(11, 4, 4, 11);
        break;
    }
    case TDBNavigator::nbRefresh: {
        p.setBrush(Qt::NoBrush);
        QPen pen(ink, 1.5);
        p.setPen(pen);
        p.setRenderHint(QPainter::Antialiasing, true);
        // Angles are in sixteenths of a degree, counted anticlockwise from three o'clock. The arc
        // runs from 30 to 330 degrees and leaves a gap of 60 on the right, with the arrow head at
        // its upper end.
        p.drawArc(QRectF(3.5, 3.5, 9, 9), 30 * 16, 300 * 16);
        p.setBrush(ink);
        p.drawPolygon(QPolygon({QPoint(10, 2), QPoint(14, 5), QPoint(10, 7)}));
        break;
    }
    }
    return QIcon(pm);
}

// A navigator button as a screen reader meets it: a button of its own, with
// its name and its enabled state, that has the accessible focus while the
// navigator has the keyboard and the arrow keys are on it. The buttons never
// take Qt's focus (a value typed in a grid stays there), so the interface Qt
// gives a button would never say so.
class NavigatorButtonAccessible final : public QAccessibleWidget {
public:
    NavigatorButtonAccessible(QToolButton* button, TDBNavigator* navigator)
        : QAccessibleWidget(button, QAccessible::Button), navigator_(navigator)
    {
    }

    QAccessible::State state() const override
    {
        // The base state reports Qt's own focus, which these buttons never have, so both focus
        // flags are set from the navigator instead.
        QAccessible::State s = QAccessibleWidget::state();
        s.focusable = true;
        s.focused = isFocused();
        return s;
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString& action) override
    {
        if (action == pressAction()) {
            // click() emits clicked, so a press from a screen reader takes the same guarded way to
            // btnClick() as the mouse.
            if (widget()->isEnabled())
                static_cast<QToolButton*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }

private:
    bool isFocused() const
    {
        return navigator_ && navigator_->hasFocus()
            && navigator_->button(navigator_->focusedButton()) == static_cast<QToolButton*>(widget());
    }

    // Becomes null if the navigator is destroyed first; isFocused() then answers false.
    QPointer<TDBNavigator> navigator_;
};

// The navigator passes the accessible focus on to the button the arrow keys
// are on.
class NavigatorAccessible final : public QAccessibleWidget {
public:
    explicit NavigatorAccessible(TDBNavigator* navigator) : QAccessibleWidget(navigator, QAccessible::ToolBar) {}

    QAccessibleInterface* focusChild() const override
    {
        auto* n = static_cast<TDBNavigator*>(widget());
        // Without the keyboard no button counts as focused, and the base class answers.
        if (!n->hasFocus())
            return QAccessibleWidget::focusChild();
        return QAccessible::queryAccessibleInterface(n->button(n->focusedButton()));
    }
};

// Qt calls the factory with an object's class name and then with those of its base classes. Null
// means "not mine": a tool button whose parent is not a navigator keeps the interface Qt gives it.
QAccessibleInterface* navigatorAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("ui::TDBNavigator"))
        if (auto* n = qobject_cast<TDBNavigator*>(object))
            return new NavigatorAccessible(n);
    if (className == QLatin1String("QToolButton"))
        if (auto* b = qobject_cast<QToolButton*>(object))
            if (auto* n = qobject_cast<TDBNavigator*>(b->parent()))
                return new NavigatorButtonAccessible(b, n);
    return nullptr;
}

} // namespace

// A dotted frame over the button that the keyboard works on. The buttons
// themselves take no focus, so they cannot show it.
class TDBNavigator::FocusMark final : public QWidget {
public:
    explicit FocusMark(QWidget* parent) : QWidget(parent)
    {
        // The mark lies over a button, so clicks must pass through it, and without a background of
        // its own the glyph stays visible under the frame.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        QStyleOptionFocusRect o;
        o.initFrom(this);
        o.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &o, &p, this);
    }
};

// Turns the data set's notices into updates of the navigator. A new or closed data set may also
// change the accessible name, so activeChanged() renews that too.
class TDBNavigator::Link final : public db::TDataLink {
public:
    explicit Link(TDBNavigator& n) : n_(n) {}
    void activeChanged() override
    {
        n_.updateAccessibleName();
        n_.updateButtons();
    }
    void dataSetChanged() override { n_.updateButtons(); }
    void dataSetScrolled() override { n_.updateButtons(); }
    void editingChanged() override { n_.updateButtons(); }
    // updateButtons() reads no field's value, so a changed value cannot alter what is enabled.
    void recordChanged(db::TField*) override {}

private:
    TDBNavigator& n_;
};

// An owner that is not a widget gives a navigator without a parent widget, since the cast then
// yields null.
TDBNavigator::TDBNavigator(QObject* owner)
    : QWidget(qobject_cast<QWidget*>(owner)), TControl(this), link_(std::make_unique<Link>(*this))
{
    // Before the first button exists, so that each gets its interface.
    static const bool accessibleFactory = [] {
        // The initialiser of a static runs once, so the factory is installed once however many
        // navigators are made.
        QAccessible::installFactory(navigatorAccessible);
        return true;
    }();
    (void)accessibleFactory;
    // The keyboard reaches the navigator by Tab only; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    updateAccessibleName();
    for (int i = 0; i < ButtonCount; ++i) {
        auto* b = new QToolButton(this);
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoRaise(false);
        b->setAccessibleName(QString::fromLatin1(kButtonNames[i]));
        b->setIcon(glyph(i, true));
        // The loop index is captured by value and doubles as the Button value, so the enumerators
        // have to run from 0 in the order of kButtonNames.
        connect(b, &QToolButton::clicked, this, [this, i] { guarded([&] { btnClick(Button(i)); }); });
        buttons_[size_t(i)] = b;
        visible_[size_t(i)] = true;
    }
    // Made after the buttons, so that it is stacked above them.
    focusMark_ = new FocusMark(this);
    updateButtons();
    applyLayout();
}

// Detached in the destructor's body, while the buttons are still there, because Link calls back
// into the navigator.
TDBNavigator::~TDBNavigator() { link_->setDataSource(nullptr); }

db::TDataSource* TDBNavigator::dataSource() const { return link_->dataSource(); }

void TDBNavigator::setDataSource(db::TDataSource* ds)
{
    link_->setDataSource(ds);
    updateAccessibleName();
    updateButtons();
}

void TDBNavigator::updateAccessibleName()
{
    // Named after the data set it drives, so that two bars can be told apart.
    db::TDataSource* src = dataSource();
    db::TDataSet* ds = src ? src->dataSet() : nullptr;
    setAccessibleName(ds && !ds->objectName().isEmpty() ? ds->objectName() + QStringLiteral(" navigator")
                                                        : QStringLiteral("Navigator"));
}

QStringList TDBNavigator::visibleButtons() const
{
    QStringList out;
    const QMetaEnum e = QMetaEnum::fromType<Button>();
    for (int i = 0; i < ButtonCount; ++i)
        if (visible_[size_t(i)])
            out << QString::fromLatin1(e.valueToKey(i));
    return out;
}

// Names are the enumerators' own, such as "nbPost". A button not named is hidden and an unknown
// name has no effect; the list's order does not matter, as the buttons keep the order of their
// numbers.
void TDBNavigator::setVisibleButtons(const QStringList& names)
{
    const QMetaEnum e = QMetaEnum::fromType<Button>();
    for (int i = 0; i < ButtonCount; ++i)
        visible_[size_t(i)] = names.contains(QString::fromLatin1(e.valueToKey(i)));
    layoutButtons();
}

void TDBNavigator::btnClick(Button b)
{
    db::TDataSource* src = dataSource();
    db::TDataSet* ds = src ? src->dataSet() : nullptr;
    if (!ds)
        return;
    switch (b) {
    case nbFirst: ds->first(); break;
    case nbPrior: ds->prior(); break;
    case nbNext: ds->next(); break;
    case nbLast: ds->last(); break;
    case nbInsert: ds->insert(); break;
    case nbDelete:
        // The question is asked only while confirmDelete_ is set; a refusal leaves the data set
        // untouched.
        if (!confirmDelete_ || askDeleteRecord())
            ds->remove();
        break;
    case nbEdit: ds->edit(); break;
    case nbPost: ds->post(); break;
    case nbCancel: ds->cancel(); break;
    case nbRefresh: ds->refresh(); break;
    }
}

void TDBNavigator::updateButtons()
{
    db::TDataSource* src = dataSource();
    db::TDataSet* ds = src ? src->dataSet() : nullptr;
    // The flags below all begin with active, so a null ds is never dereferenced.
    const bool active = ds && ds->active() && src->enabled();
    const bool editing = active && (ds->state() == TDataSetState::dsEdit || ds->state() == TDataSetState::dsInsert);
    const bool canModify = active && ds->canModify();
    const bool upOk = active && !ds->atFirstRow();
    const bool downOk = active && !ds->atLastRow();
    // In the order of the Button values. On the first of several rows, browsing a data set that
    // can be modified, first, prior, post and cancel are off and the other buttons are on.
    const bool enabled[ButtonCount] = {
        upOk, upOk, downOk, downOk,
        canModify,
        canModify && !ds->isEmpty(),
        canModify && !editing,
        editing, editing,
        active,
    };
    for (int i = 0; i < ButtonCount; ++i) {
        QToolButton* b = buttons_[size_t(i)];
        // This runs on every scroll, so a button whose state has not changed is left alone and its
        // glyph is not drawn again.
        if (b->isEnabled() != enabled[i] || b->icon().isNull()) {
            b->setEnabled(enabled[i]);
            b->setIcon(glyph(i, enabled[i]));
        }
    }
}

void TDBNavigator::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    layoutButtons();
}

void TDBNavigator::layoutButtons()
{
    int count = 0;
    for (bool v : visible_)
        count += v;
    if (count == 0)
        return;
    // Equal widths; the pixels left over go to the first buttons, one each.
    const int w = width() / count, extra = width() % count;
    int x = 0, k = 0;
    for (int i = 0; i < ButtonCount; ++i) {
        QToolButton* b = buttons_[size_t(i)];
        b->setVisible(visible_[size_t(i)]);
        if (!visible_[size_t(i)])
            continue;
        // With a width of 103 and four visible buttons, w is 25 and extra is 3: the widths are 26,
        // 26, 26 and 25, which fill the bar exactly.
        const int bw = w + (k < extra ? 1 : 0);
        b->setGeometry(x, 0, bw, height());
        x += bw;
        ++k;
    }
    placeFocusMark();
}

void TDBNavigator::placeFocusMark()
{
    if (!focusMark_)
        return;
    const QToolButton* b = buttons_[size_t(focused_)];
    // Inset by 3 pixels on each side, so a button 26 wide gets a mark 20 wide inside its border.
    focusMark_->setGeometry(b->geometry().adjusted(3, 3, -3, -3));
    focusMark_->setVisible(hasFocus() && b->isVisible());
    focusMark_->raise();
}

// Tells assistive tools that the focus went from button `previous` to focused_. Pass -1 when no
// button had it before. It reads focused_, so that must be set first.
void TDBNavigator::announceFocusedButton(int previous)
{
    // The state in such an event names the flags that changed, not their new values, so the same
    // one serves for the button left and the button reached; the new value is read from the
    // interface.
    QAccessible::State focus;
    focus.focused = true;
    if (previous >= 0 && previous != focused_) {
        QAccessibleStateChangeEvent left(buttons_[size_t(previous)], focus);
        QAccessible::updateAccessibility(&left);
    }
    if (!hasFocus())
        return;
    QAccessibleStateChangeEvent came(buttons_[size_t(focused_)], focus);
    QAccessible::updateAccessibility(&came);
    QAccessibleEvent event(buttons_[size_t(focused_)], QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void TDBNavigator::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    placeFocusMark();
    announceFocusedButton(-1);
}

void TDBNavigator::focusOutEvent(QFocusEvent* e)
{
    QWidget::focusOutEvent(e);
    // hasFocus() is false by now, so this hides the mark.
    placeFocusMark();
    // The button the arrow keys were on is no longer focused.
    QAccessible::State focus;
    focus.focused = true;
    QAccessibleStateChangeEvent left(buttons_[size_t(focused_)], focus);
    QAccessible::updateAccessibility(&left);
}

void TDBNavigator::keyPressEvent(QKeyEvent* e)
{
    auto step = [&](int dir) {
        const int previous = focused_;
        for (int n = 0; n < ButtonCount; ++n) {
            // Adding ButtonCount keeps the remainder from going negative: of ten buttons, Left on
            // button 0 gives (0 - 1 + 10) % 10 = 9. Hidden buttons are stepped over, and the
            // loop's bound ends the search when none is visible, with focused_ back where it
            // began.
            focused_ = (focused_ + dir + ButtonCount) % ButtonCount;
            if (visible_[size_t(focused_)])
                break;
        }
        placeFocusMark();
        announceFocusedButton(previous);
    };
    switch (e->key()) {
    case Qt::Key_Left: step(-1); break;
    case Qt::Key_Right: step(1); break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A disabled button does nothing, yet the key is still accepted below and does not travel
        // on to the parent.
        if (buttons_[size_t(focused_)]->isEnabled())
            guarded([&] { btnClick(Button(focused_)); });
        break;
    // Returns before accept(), so that keys the navigator does not use keep their usual handling.
    default: QWidget::keyPressEvent(e); return;
    }
    e->accept();
}

} // namespace ui
