/*
 * Converts lengths between design and screen resolution by one rounded integer division, with the
 * two resolutions swapped for the way back.
 */
#include "TScale.h"

#include <QScreen>
#include <QtMath>

namespace ui {

namespace {
// Adding half of den before dividing does the rounding: 2 at 120/96 is (240 + 48) / 96 = 3, and -2
// gives -3.
int mulDiv(int v, int num, int den)
{
    if (den == 0)
        return v;
    const long long p = (long long)v * num;
    const long long half = den / 2;
    return int(p >= 0 ? (p + half) / den : -((-p + half) / den));
}
} // namespace

// Zero or negative values fall back to defaults, so neither resolution can become a zero divisor.
TScale::TScale(int screenDpi, int designDpi, double devicePixelRatio)
    : screenDpi_(screenDpi > 0 ? screenDpi : 96)
    , designDpi_(designDpi > 0 ? designDpi : 96)
    , devicePixelRatio_(devicePixelRatio > 0 ? devicePixelRatio : 1.0)
{
}

TScale TScale::forScreen(const QScreen* screen, int designDpi)
{
    if (!screen)
        return TScale(designDpi, designDpi);
    return TScale(qRound(screen->logicalDotsPerInch()), designDpi, screen->devicePixelRatio());
}

int TScale::scaled(int v) const { return mulDiv(v, screenDpi_, designDpi_); }

int TScale::unscaled(int v) const { return mulDiv(v, designDpi_, screenDpi_); }

bool TScale::isPixelExact() const { return isIdentity() && qFuzzyCompare(devicePixelRatio_, 1.0); }

} // namespace ui
