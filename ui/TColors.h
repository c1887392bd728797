#pragma once

#include <QColor>
#include <QObject>

namespace ui {

// The colours a form description names. A colour is a 32-bit value: an RGB
// value with red in the low byte ($00BBGGRR), or, with the high byte $FF, the
// index of one of the window system's colours (clBtnFace is $FF00000F).
// Values without a name are written as plain integers.
class TColors {
    Q_GADGET

public:
    enum TColor : int {
        clBlack = 0x000000,
        clMaroon = 0x000080,
        clGreen = 0x008000,
        clOlive = 0x008080,
        clNavy = 0x800000,
        clPurple = 0x800080,
        clTeal = 0x808000,
        clGray = 0x808080,
        clSilver = 0xC0C0C0,
        clRed = 0x0000FF,
        clLime = 0x00FF00,
        clYellow = 0x00FFFF,
        clBlue = 0xFF0000,
        clFuchsia = 0xFF00FF,
        clAqua = 0xFFFF00,
        clLtGray = 0xC0C0C0,
        clDkGray = 0x808080,
        clWhite = 0xFFFFFF,
        clMoneyGreen = 0xC0DCC0,
        clSkyBlue = 0xF0CAA6,
        clCream = 0xF0FBFF,
        clMedGray = 0xA4A0A0,

        clScrollBar = int(0xFF000000u),
        clBackground = int(0xFF000001u),
        clActiveCaption = int(0xFF000002u),
        clInactiveCaption = int(0xFF000003u),
        clMenu = int(0xFF000004u),
        clWindow = int(0xFF000005u),
        clWindowFrame = int(0xFF000006u),
        clMenuText = int(0xFF000007u),
        clWindowText = int(0xFF000008u),
        clCaptionText = int(0xFF000009u),
        clActiveBorder = int(0xFF00000Au),
        clInactiveBorder = int(0xFF00000Bu),
        clAppWorkSpace = int(0xFF00000Cu),
        clHighlight = int(0xFF00000Du),
        clHighlightText = int(0xFF00000Eu),
        clBtnFace = int(0xFF00000Fu),
        clBtnShadow = int(0xFF000010u),
        clGrayText = int(0xFF000011u),
        clBtnText = int(0xFF000012u),
        clInactiveCaptionText = int(0xFF000013u),
        clBtnHighlight = int(0xFF000014u),
        cl3DDkShadow = int(0xFF000015u),
        cl3DLight = int(0xFF000016u),
        clInfoText = int(0xFF000017u),
        clInfoBk = int(0xFF000018u),

        clNone = 0x1FFFFFFF,
        clDefault = 0x20000000,
    };
    Q_ENUM(TColor)

    // The RGB colour to paint with. The window system's colours take the
    // values of a default Windows desktop, the one the layout was made on;
    // clNone and clDefault give an invalid QColor (paint nothing, use the
    // control's own default).
    static QColor toQColor(TColor color);
};

} // namespace ui
