#include "TColors.h"

#include <array>

namespace ui {

QColor TColors::toQColor(TColor color)
{
    // Indexed by the window system's colour number (the low byte of clXxx).
    static constexpr std::array<QRgb, 25> systemColors = {
        qRgb(200, 200, 200), // clScrollBar
        qRgb(0, 0, 0),       // clBackground
        qRgb(153, 180, 209), // clActiveCaption
        qRgb(191, 205, 219), // clInactiveCaption
        qRgb(240, 240, 240), // clMenu
        qRgb(255, 255, 255), // clWindow
        qRgb(100, 100, 100), // clWindowFrame
        qRgb(0, 0, 0),       // clMenuText
        qRgb(0, 0, 0),       // clWindowText
        qRgb(0, 0, 0),       // clCaptionText
        qRgb(180, 180, 180), // clActiveBorder
        qRgb(244, 247, 252), // clInactiveBorder
        qRgb(171, 171, 171), // clAppWorkSpace
        qRgb(0, 120, 215),   // clHighlight
        qRgb(255, 255, 255), // clHighlightText
        qRgb(240, 240, 240), // clBtnFace
        qRgb(160, 160, 160), // clBtnShadow
        qRgb(109, 109, 109), // clGrayText
        qRgb(0, 0, 0),       // clBtnText
        qRgb(0, 0, 0),       // clInactiveCaptionText
        qRgb(255, 255, 255), // clBtnHighlight
        qRgb(105, 105, 105), // cl3DDkShadow
        qRgb(227, 227, 227), // cl3DLight
        qRgb(0, 0, 0),       // clInfoText
        qRgb(255, 255, 225), // clInfoBk
    };

    if (color == clNone || color == clDefault)
        return {};
    const auto v = quint32(color);
    if ((v & 0xFF000000u) == 0xFF000000u) {
        const quint32 index = v & 0xFFu;
        return index < systemColors.size() ? QColor::fromRgb(systemColors[index]) : QColor(Qt::black);
    }
    // Palette-relative values ($01BBGGRR, $02BBGGRR) mean the nearest colour: the RGB part.
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

} // namespace ui
