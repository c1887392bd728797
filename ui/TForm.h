#pragma once

#include "TColors.h"
#include "TFont.h"
#include "TScale.h"

#include <QWidget>

namespace ui {


// A window whose controls a form description places. Left and Top are the
// screen position of the window's frame. Width and Height are the frame's
// outer size as the layout had it, with 4-pixel sizing borders and a 19-pixel
// caption; here the window system draws its own frame, so the widget itself
// is the client area: Width - 8 by Height - 27 layout pixels. ClientWidth and
// ClientHeight set that area directly.
//
// PixelsPerInch is the resolution the layout was made at; the form scales
// itself and its controls to the screen (see TScale). Forms are top-level
// windows: an owner passed to the constructor does not become their parent.
class TForm : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Left READ left WRITE setLeft)
    Q_PROPERTY(int Top READ top WRITE setTop)
    Q_PROPERTY(int Width READ outerWidth WRITE setOuterWidth)
    Q_PROPERTY(int Height READ outerHeight WRITE setOuterHeight)
    Q_PROPERTY(int ClientWidth READ clientWidth WRITE setClientWidth)
    Q_PROPERTY(int ClientHeight READ clientHeight WRITE setClientHeight)
    Q_PROPERTY(QString Caption READ windowTitle WRITE setWindowTitle)
    Q_PROPERTY(ui::TColors::TColor Color READ color WRITE setColor)
    Q_PROPERTY(ui::TFont* Font READ formFont)
    Q_PROPERTY(int PixelsPerInch READ pixelsPerInch WRITE setPixelsPerInch)
    Q_PROPERTY(int TextHeight READ textHeight WRITE setTextHeight)
    // Written by older form designers; the creation order it chose has no meaning here.
    Q_PROPERTY(bool OldCreateOrder READ oldCreateOrder WRITE setOldCreateOrder)

public:
    static constexpr int defaultPixelsPerInch = 96;
    static constexpr int borderWidth = 4;
    static constexpr int captionHeight = 19;

    Q_INVOKABLE explicit TForm(QObject* owner = nullptr);
    ~TForm() override;

    int left() const { return left_; }
    void setLeft(int left);
    int top() const { return top_; }
    void setTop(int top);
    int outerWidth() const { return clientWidth_ + 2 * borderWidth; }
    void setOuterWidth(int width) { setClientWidth(width - 2 * borderWidth); }
    int outerHeight() const { return clientHeight_ + captionHeight + 2 * borderWidth; }
    void setOuterHeight(int height) { setClientHeight(height - captionHeight - 2 * borderWidth); }
    int clientWidth() const { return clientWidth_; }
    void setClientWidth(int width);
    int clientHeight() const { return clientHeight_; }
    void setClientHeight(int height);

    TColors::TColor color() const { return color_; }
    void setColor(TColors::TColor color);
    TFont* formFont() const { return font_; }

    int pixelsPerInch() const { return pixelsPerInch_; }
    void setPixelsPerInch(int dpi);
    int textHeight() const { return textHeight_; }
    void setTextHeight(int height) { textHeight_ = height; }
    bool oldCreateOrder() const { return oldCreateOrder_; }
    void setOldCreateOrder(bool on) { oldCreateOrder_ = on; }

    // From layout pixels to this form's screen.
    TScale scale() const;

    // Scales the form and places every control again, with the form's font
    // passed to those that follow it.
    void applyLayout();
    // Orders Qt's focus chain by the controls' TabOrder (creation order among
    // equals, unnumbered ones last). Tab passes by the controls it cannot
    // reach now (labels, TabStop off, hidden, disabled).
    void updateTabOrder();

    // Called by the form reader once every component exists and is linked.
    Q_INVOKABLE void loaded();

    // The changes that closing the window now would lose: each data set's
    // pending changes and its row being edited with a changed field (what a
    // control still holds is handed over first; nothing is written).
    size_t unsavedChanges() const;

signals:
    // The window was closed (not kept open by the user's answer or by a
    // closeEvent override).
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void applyOwnLayout();
    // Closing loses the unsaved changes: asks whether to close anyway (the
    // default answer, and Escape, is to go back). True when the window may close.
    bool confirmLoss() const;

    TFont* font_;
    int left_ = 0;
    int top_ = 0;
    int clientWidth_ = 0;
    int clientHeight_ = 0;
    TColors::TColor color_ = TColors::clBtnFace;
    int pixelsPerInch_ = defaultPixelsPerInch;
    int textHeight_ = 13;
    bool oldCreateOrder_ = false;
};

} // namespace ui
