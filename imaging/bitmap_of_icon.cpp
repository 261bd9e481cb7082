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

}  // namespace vardello
