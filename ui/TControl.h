#pragma once

#include "TFont.h"
#include "TScale.h"

#include <QRect>
#include <QSize>
#include <optional>

class QObject;
class QWidget;

namespace ui {

// What every control of a form has in common, whatever Qt widget it is: its
// bounds in the layout's coordinates, its font, and its place in the tab
// order. A control class derives from its Qt widget first and from TControl
// second, and puts T_CONTROL_PROPERTIES (and, when it can take the focus,
// T_WINCONTROL_PROPERTIES) after Q_OBJECT:
//
//     class TButton : public QPushButton, public TControl {
//         Q_OBJECT
//         T_CONTROL_PROPERTIES
//         T_WINCONTROL_PROPERTIES
//         ...
//     public:
//         Q_INVOKABLE explicit TButton(QObject* owner = nullptr);
//
// Its constructor passes the widget to TControl and calls applyLayout() as
// its last statement (the autoSize() override is not callable before).
//
// Bounds are in layout pixels, relative to the parent's client area; the
// control places its widget at them multiplied by the form's scale. With
// ParentFont (the default) the control's Font follows the nearest enclosing
// control's or form's font; setting any of its own Font's properties turns
// ParentFont off, as a form description that gives a control its own font
// expects.
class TControl {
public:
    explicit TControl(QWidget* self);
    virtual ~TControl();
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    // The control behind a widget or component, or nullptr.
    static TControl* of(QObject* object);

    QWidget* widget() const { return self_; }

    QRect bounds() const { return bounds_; }
    void setBounds(const QRect& bounds);
    int boundsLeft() const { return bounds_.x(); }
    void setBoundsLeft(int left);
    int boundsTop() const { return bounds_.y(); }
    void setBoundsTop(int top);
    int boundsWidth() const { return bounds_.width(); }
    void setBoundsWidth(int width);
    int boundsHeight() const { return bounds_.height(); }
    void setBoundsHeight(int height);

    TFont* controlFont() const { return font_; }
    bool parentFont() const { return parentFont_; }
    void setParentFont(bool on);

    // The control's own Visible and Enabled, not whether it shows now: a
    // control on a form that is not shown yet is still Visible.
    bool controlVisible() const { return visible_; }
    void setControlVisible(bool on);
    bool controlEnabled() const;
    void setControlEnabled(bool on);

    // Position in the form's tab order; -1 until set (then creation order
    // after the numbered ones). The form applies it, see TForm::updateTabOrder().
    int controlTabOrder() const { return tabOrder_; }
    void setControlTabOrder(int order);
    // Off: Tab passes the control by, a click still focuses it.
    bool tabStop() const { return tabStop_; }
    void setTabStop(bool on);
    // Whether Tab can reach the control at all.
    bool takesTabFocus() const;

    // The scale of the form the control is on (the screen's when it is on none).
    TScale scale() const;
    // Takes the parent's font and the scale anew and places the widget.
    void applyLayout();

protected:
    // The size, in screen pixels, that the control takes by itself (a label
    // sized to its text); none when its Width and Height rule.
    virtual std::optional<QSize> autoSize() const { return std::nullopt; }
    // Called after the control's QFont or scale changed, before it is placed.
    virtual void layoutChanged() {}
    // The text or the font that autoSize() measures changed.
    void updateAutoSize() { applyGeometry(); }

private:
    const TFont* parentTFont() const;
    void applyFont();
    void applyGeometry();

    QWidget* self_;
    TFont* font_;
    QRect bounds_;
    bool parentFont_ = true;
    bool assigningParentFont_ = false;
    bool visible_ = true;
    bool tabStop_ = true;
    int tabOrder_ = -1;
    int focusPolicyWithTab_ = 0;
};

} // namespace ui

// The properties every control shows to a form description.
#define T_CONTROL_PROPERTIES \
    Q_PROPERTY(int Left READ boundsLeft WRITE setBoundsLeft) \
    Q_PROPERTY(int Top READ boundsTop WRITE setBoundsTop) \
    Q_PROPERTY(int Width READ boundsWidth WRITE setBoundsWidth) \
    Q_PROPERTY(int Height READ boundsHeight WRITE setBoundsHeight) \
    Q_PROPERTY(ui::TFont* Font READ controlFont) \
    Q_PROPERTY(bool ParentFont READ parentFont WRITE setParentFont) \
    Q_PROPERTY(bool Visible READ controlVisible WRITE setControlVisible) \
    Q_PROPERTY(bool Enabled READ controlEnabled WRITE setControlEnabled)

// The properties of a control that can take the focus.
#define T_WINCONTROL_PROPERTIES \
    Q_PROPERTY(int TabOrder READ controlTabOrder WRITE setControlTabOrder) \
    Q_PROPERTY(bool TabStop READ tabStop WRITE setTabStop)
