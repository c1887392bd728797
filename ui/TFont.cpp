#include "TFont.h"

#include "TScale.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QtMath>

namespace ui {

namespace {

// fonts-wine's metric-compatible MS Sans Serif. Its strikes are bitmaps, which
// fontconfig's no-bitmaps rule hides from the system's font list, so the
// application loads this one file itself.
const QString bitmapFontFile = QStringLiteral("/usr/share/wine/fonts/ms_sans_serif.ttf");

// The strike whose metrics the layout was made with: 13-pixel cells holding
// 11-pixel characters.
constexpr int bitmapCellHeight = 13;
constexpr int bitmapCharHeight = 11;

// Scalable faces, narrowest first, that stand in for MS Sans Serif where the
// bitmap cannot be used; fontconfig picks its sans face when none exists.
QStringList sansFamilies()
{
    return {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"),
            QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")};
}

} // namespace

QString TFont::defaultName() { return QStringLiteral("MS Sans Serif"); }

TFont::TFont(QObject* parent)
    : QObject(parent)
    , name_(defaultName())
{
}

void TFont::update(bool differs)
{
    if (differs)
        emit changed();
}

void TFont::setName(const QString& name)
{
    const bool differs = name != name_;
    name_ = name;
    update(differs);
}

void TFont::setHeight(int height)
{
    const bool differs = height != height_;
    height_ = height;
    update(differs);
}

int TFont::size() const
{
    // Points at the layout's resolution; a positive height counts as its points too.
    const int px = height_ < 0 ? -height_ : height_;
    return (px * 72 + 48) / 96 * (height_ < 0 ? 1 : -1);
}

void TFont::setSize(int points)
{
    const int px = (qAbs(points) * 96 + 36) / 72;
    setHeight(points >= 0 ? -px : px);
}

void TFont::setColor(TColors::TColor color)
{
    const bool differs = color != color_;
    color_ = color;
    update(differs);
}

void TFont::setStyle(TFontStyles style)
{
    const bool differs = style != style_;
    style_ = style;
    update(differs);
}

void TFont::setCharset(TFontCharset charset)
{
    const bool differs = charset != charset_;
    charset_ = charset;
    update(differs);
}

bool TFont::sameAs(const TFont& other) const
{
    return name_ == other.name_ && height_ == other.height_ && color_ == other.color_ && style_ == other.style_
        && charset_ == other.charset_;
}

void TFont::assign(const TFont& other)
{
    if (&other == this || sameAs(other))
        return;
    name_ = other.name_;
    height_ = other.height_;
    color_ = other.color_;
    style_ = other.style_;
    charset_ = other.charset_;
    emit changed();
}

QString TFont::bitmapFamily()
{
    static const QString family = [] {
        if (!qGuiApp)
            return QString();
        const int id = QFontDatabase::addApplicationFont(bitmapFontFile);
        return id < 0 ? QString() : QFontDatabase::applicationFontFamilies(id).value(0);
    }();
    return family;
}

QFont TFont::toQFont(const TScale& scale) const
{
    const bool bitmapSize = height_ == -bitmapCharHeight || height_ == bitmapCellHeight;
    const bool bitmapFace = name_.compare(defaultName(), Qt::CaseInsensitive) == 0;

    QFont f;
    if (bitmapFace && bitmapSize && scale.isPixelExact() && !bitmapFamily().isEmpty()) {
        f.setFamilies({bitmapFamily()});
        // The face has this one strike; asking for its own pixel size makes the
        // match exact, and the strategy keeps Qt from synthesising a scaled
        // outline or smoothing the glyphs.
        f.setPixelSize(bitmapCellHeight);
        f.setStyleStrategy(QFont::StyleStrategy(QFont::PreferBitmap | QFont::NoAntialias));
        f.setHintingPreference(QFont::PreferNoHinting);
    } else {
        QStringList families = sansFamilies();
        if (!bitmapFace)
            families.prepend(name_);
        f.setFamilies(families);
        f.setStyleHint(QFont::SansSerif);
        if (height_ < 0) {
            f.setPixelSize(qMax(1, scale.scaled(-height_)));
        } else {
            // A cell height: take the em that gives this face a cell that high.
            const int cell = qMax(1, scale.scaled(height_));
            QFont probe = f;
            probe.setPixelSize(cell);
            const int probeHeight = QFontMetrics(probe).height();
            f.setPixelSize(qMax(1, probeHeight > 0 ? qRound(double(cell) * cell / probeHeight) : cell));
        }
    }
    // Windows draws this text without kerning; the layout's widths depend on it.
    f.setKerning(false);
    f.setBold(style_.testFlag(fsBold));
    f.setItalic(style_.testFlag(fsItalic));
    f.setUnderline(style_.testFlag(fsUnderline));
    f.setStrikeOut(style_.testFlag(fsStrikeOut));
    return f;
}

} // namespace ui
