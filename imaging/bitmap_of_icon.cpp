#include "imaging/bitmap_of_icon.h"

namespace vardello {

TBitmap BitmapOfIcon(const TIcon& icon, int width, int height, int depth, std::optional<Rgb> background) {
    TBitmap bitmap(TDisplay{icon.Width(), icon.Height(), depth});
    bitmap.SetWidth(width);
    bitmap.SetHeight(height);
    if (background) bitmap.Fill(PixelFromRgb(depth, *background));
    DrawIconAt(bitmap.Canvas(), 0, 0, icon);
    return bitmap;
}

TBitmap BitmapOfIcon(const TIcon& icon) {
    return BitmapOfIcon(icon, icon.Width(), icon.Height(), icon.Display().BitsPerPixel);
}

Bytes BmpOfIcon(const TIcon& icon) {
    const int width = icon.Width(), height = icon.Height(), depth = icon.Display().BitsPerPixel;
    // Sizes that make no image, or no image that can be had, take the whole bitmap's road and its
    // outcome; so do small ones, whose bitmap costs less than drawing row by row.
    constexpr std::uint64_t kRowByRowFrom = 64 * 64;
    const std::uint64_t pixels = std::uint64_t(width) * std::uint64_t(height);
    if (width <= 0 || height <= 0 || pixels > kMaxBitmapPixels || pixels < kRowByRowFrom) return EncodeBmp(BitmapOfIcon(icon));
    // A bitmap one row high, white as a new one is, with the icon drawn on it as far up as puts
    // row y of the picture there: DrawIconAt's own pixels, row by row.
    TBitmap line(TDisplay{icon.Width(), icon.Height(), depth});
    line.SetWidth(width);
    line.SetHeight(1);
    const std::uint32_t white = WhitePixel(depth);
    bool first = true;
    return EncodeBmpRows(width, height, depth, [&](int y) {
        if (!first) line.Fill(white);
        first = false;
        DrawIconAt(line.Canvas(), 0, -y, icon);
        return line.Row(0);
    });
}

}  // namespace vardello
