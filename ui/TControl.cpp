/*
 * Keeps a control's layout bounds, font and focus settings, and applies them to its Qt widget.
 * bounds_ stays in layout pixels; its setters change it and let applyGeometry() place the widget
 * at the form's scale. A font change or a new parent goes through applyLayout(), which settles the
 * font first, then the geometry.
 */
#include "TControl.h"

#include "TColors.h"
#include "TFont.h"
#include "TForm.h"

#include <QPalette>
#include <QWidget>

namespace ui {

TControl::TControl(QWidget* self)
    : self_(self)
    , font_(new TFont(self))
{
    // assigningParentFont_ marks changes made by applyFont() itself. Without it, copying the
    // parent's font would count as the control getting its own, and would start applyLayout()
    // again from within.
    QObject::connect(font_, &TFont::changed, self_, [this] {
        if (assigningParentFont_)
            return;
        parentFont_ = false;
        applyLayout();
    });
}

TControl::~TControl()
{
    // The font is a child of the widget, which outlives this part of the
    // object; it must not call back into a TControl that is gone.
    delete font_;
}

// TControl is no QObject, so this casts sideways through the object's actual class; null gives
// null.
TControl* TControl::of(QObject* object) { return dynamic_cast<TControl*>(object); }

void TControl::setBounds(const QRect& bounds)
{
    bounds_ = bounds;
    applyGeometry();
}

void TControl::setBoundsLeft(int left)
{
    // moveLeft() keeps the width, where QRect::setLeft() would change it.
    bounds_.moveLeft(left);
    applyGeometry();
}

void TControl::setBoundsTop(int top)
{
    bounds_.moveTop(top);
    applyGeometry();
}

void TControl::setBoundsWidth(int width)
{
    bounds_.setWidth(width);
    applyGeometry();
}

void TControl::setBoundsHeight(int height)
{
    bounds_.setHeight(height);
    applyGeometry();
}

void TControl::setParentFont(bool on)
{
    parentFont_ = on;
    applyLayout();
}

void TControl::setControlVisible(bool on)
{
    visible_ = on;
    // A widget without a parent would become a window of its own.
    if (!on || self_->parentWidget())
        self_->setVisible(on);
}

// Reads the widget's own setting, since isEnabled() is also false when only a parent is disabled.
bool TControl::controlEnabled() const { return !self_->testAttribute(Qt::WA_ForceDisabled); }

void TControl::setControlEnabled(bool on) { self_->setEnabled(on); }

void TControl::setControlTabOrder(int order)
{
    tabOrder_ = order;
    if (auto* form = qobject_cast<TForm*>(self_->window()))
        form->updateTabOrder();
}

void TControl::setTabStop(bool on)
{
    // A second "off" must not get through: it would save the already reduced policy and lose the
    // original.
    if (on == tabStop_)
        return;
    tabStop_ = on;
    if (!on) {
        // Taken now, not at construction: a control may set its policy in its
        // own constructor, after this part was built.
        focusPolicyWithTab_ = self_->focusPolicy();
        // StrongFocus (Tab and click) becomes ClickFocus, and plain TabFocus becomes NoFocus.
        if (focusPolicyWithTab_ & Qt::TabFocus)
            self_->setFocusPolicy((focusPolicyWithTab_ & Qt::ClickFocus) ? Qt::ClickFocus : Qt::NoFocus);
    } else if (focusPolicyWithTab_ & Qt::TabFocus) {
        self_->setFocusPolicy(Qt::FocusPolicy(focusPolicyWithTab_));
    }
}

bool TControl::takesTabFocus() const
{
    // Uses visible_ and not isVisible(), which is false for every control until the form is shown.
    return tabStop_ && (self_->focusPolicy() & Qt::TabFocus) && visible_ && controlEnabled();
}

TScale TControl::scale() const
{
    if (const auto* form = qobject_cast<const TForm*>(self_->window()))
        return form->scale();
    return TScale::forScreen(self_->screen(), TForm::defaultPixelsPerInch);
}

const TFont* TControl::parentTFont() const
{
    // The nearest control or form wins; plain widgets in between are skipped.
    for (QWidget* p = self_->parentWidget(); p; p = p->parentWidget()) {
        if (const TControl* c = of(p))
            return c->controlFont();
        if (const auto* form = qobject_cast<const TForm*>(p))
            return form->formFont();
    }
    return nullptr;
}

void TControl::applyLayout()
{
    // This order matters: autoSize() in applyGeometry() may measure text, so the widget must
    // already have its new font.
    applyFont();
    layoutChanged();
    applyGeometry();
}

void TControl::applyFont()
{
    if (parentFont_) {
        if (const TFont* pf = parentTFont()) {
            assigningParentFont_ = true;
            font_->assign(*pf);
            assigningParentFont_ = false;
        }
    }
    self_->setFont(font_->toQFont(scale()));

    const QColor color = TColors::toQColor(font_->color());
    if (color.isValid()) {
        QPalette p = self_->palette();
        p.setColor(QPalette::WindowText, color);
        p.setColor(QPalette::ButtonText, color);
        p.setColor(QPalette::Text, color);
        self_->setPalette(p);
    }
}

void TControl::applyGeometry()
{
    const TScale s = scale();
    QRect r(s.scaled(bounds_.x()), s.scaled(bounds_.y()), s.scaled(bounds_.width()), s.scaled(bounds_.height()));
    // The control's own size replaces the scaled one and is written back in layout pixels, so
    // Width and Height report it. At a scale of 1.5, an own width of 90 is stored as 60.
    if (const std::optional<QSize> own = autoSize()) {
        r.setSize(*own);
        bounds_.setSize(QSize(s.unscaled(own->width()), s.unscaled(own->height())));
    }
    self_->setGeometry(r);
}

} // namespace ui
