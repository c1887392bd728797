#pragma once

class QScreen;

namespace ui {

// How the layout's pixels map to the screen's. A form description gives
// coordinates and font heights in pixels at the resolution it was made at
// (its PixelsPerInch, 96); on a screen of another logical resolution every
// coordinate and size is multiplied by screenDpi / designDpi, rounded.
//
// Qt may scale on its own as well (a device pixel ratio other than 1): then
// coordinates stay as they are, but a layout pixel is no longer one device
// pixel, so a bitmap font would no longer have its designed metrics.
class TScale {
public:
    TScale() = default;
    TScale(int screenDpi, int designDpi, double devicePixelRatio = 1.0);
    static TScale forScreen(const QScreen* screen, int designDpi);

    int screenDpi() const { return screenDpi_; }
    int designDpi() const { return designDpi_; }
    double devicePixelRatio() const { return devicePixelRatio_; }
    double factor() const { return double(screenDpi_) / designDpi_; }

    // v * screenDpi / designDpi, rounded half away from zero.
    int scaled(int v) const;
    // The inverse, for a size measured on the screen (a label's text).
    int unscaled(int v) const;
    bool isIdentity() const { return screenDpi_ == designDpi_; }
    // One layout pixel is exactly one device pixel.
    bool isPixelExact() const;

    friend bool operator==(const TScale&, const TScale&) = default;

private:
    int screenDpi_ = 96;
    int designDpi_ = 96;
    double devicePixelRatio_ = 1.0;
};

} // namespace ui
