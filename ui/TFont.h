#pragma once

#include "TColors.h"

#include <QFont>
#include <QObject>
#include <QString>

namespace ui {

class TScale;

// A font as a form description gives it: a face name and a height in layout
// pixels. A negative Height is the character height (the em, without
// internal leading), a positive one the cell height; Size is the same in
// points at the layout's 96 pixels per inch. The TFont only describes; a
// control turns it into a QFont for its screen with toQFont().
class TFont : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ name WRITE setName)
    Q_PROPERTY(int Height READ height WRITE setHeight)
    Q_PROPERTY(int Size READ size WRITE setSize)
    Q_PROPERTY(ui::TColors::TColor Color READ color WRITE setColor)
    Q_PROPERTY(ui::TFont::TFontStyles Style READ style WRITE setStyle)
    Q_PROPERTY(ui::TFont::TFontCharset Charset READ charset WRITE setCharset)

public:
    enum TFontStyle { fsBold = 0x1, fsItalic = 0x2, fsUnderline = 0x4, fsStrikeOut = 0x8 };
    Q_DECLARE_FLAGS(TFontStyles, TFontStyle)
    Q_FLAG(TFontStyles)

    // Accepted so that descriptions load; text is Unicode, so it selects nothing.
    enum TFontCharset {
        ANSI_CHARSET = 0,
        DEFAULT_CHARSET = 1,
        SYMBOL_CHARSET = 2,
        MAC_CHARSET = 77,
        SHIFTJIS_CHARSET = 128,
        HANGEUL_CHARSET = 129,
        JOHAB_CHARSET = 130,
        GB2312_CHARSET = 134,
        CHINESEBIG5_CHARSET = 136,
        GREEK_CHARSET = 161,
        TURKISH_CHARSET = 162,
        VIETNAMESE_CHARSET = 163,
        HEBREW_CHARSET = 177,
        ARABIC_CHARSET = 178,
        BALTIC_CHARSET = 186,
        RUSSIAN_CHARSET = 204,
        THAI_CHARSET = 222,
        EASTEUROPE_CHARSET = 238,
        OEM_CHARSET = 255,
    };
    Q_ENUM(TFontCharset)

    // The face the layouts of this program were made with.
    static QString defaultName();

    // Starts as the window's default font: MS Sans Serif, height -11, clWindowText.
    explicit TFont(QObject* parent = nullptr);

    QString name() const { return name_; }
    void setName(const QString& name);
    int height() const { return height_; }
    void setHeight(int height);
    int size() const;
    void setSize(int points);
    TColors::TColor color() const { return color_; }
    void setColor(TColors::TColor color);
    TFontStyles style() const { return style_; }
    void setStyle(TFontStyles style);
    TFontCharset charset() const { return charset_; }
    void setCharset(TFontCharset charset);

    // Copies every setting of other; emits changed() once if anything differs.
    void assign(const TFont& other);
    bool sameAs(const TFont& other) const;

    // The font to draw with on a screen of this scale. MS Sans Serif at its
    // 13-pixel cell (Height -11 or 13, Size 8) on a pixel-exact screen is the
    // bitmap face of the wine fonts, whose metrics are those the layout was
    // made with; everything else is a scalable sans face of the scaled size.
    QFont toQFont(const TScale& scale) const;

    // The family of the bitmap MS Sans Serif once it is loaded, empty when the
    // file is missing. Needs a QGuiApplication.
    static QString bitmapFamily();

signals:
    void changed();

private:
    void update(bool differs);

    QString name_;
    int height_ = -11;
    TColors::TColor color_ = TColors::clWindowText;
    TFontStyles style_;
    TFontCharset charset_ = DEFAULT_CHARSET;
};

} // namespace ui

Q_DECLARE_OPERATORS_FOR_FLAGS(ui::TFont::TFontStyles)
