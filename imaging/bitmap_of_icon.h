#pragma once
// The one way from an icon to its bitmap, for both programs, the previews and the tests.

#include <optional>

#include "imaging/bitmap.h"
#include "imaging/icon.h"

namespace vardello {

// The icon drawn at (0, 0) on a new bitmap of width x height pixels at `depth`, white as made or
// every pixel `background` before the icon goes on: a preview draws at its device pixels over the
// window's face colour. An undecoded icon is decoded first and its failure raised; an empty icon
// leaves the bitmap as it was made.
TBitmap BitmapOfIcon(const TIcon& icon, int width, int height, int depth, std::optional<Rgb> background = std::nullopt);

// A conversion's bitmap: white, of the icon's width and height in its display's pixel format.
TBitmap BitmapOfIcon(const TIcon& icon);
// Its BMP file, byte for byte EncodeBmp(BitmapOfIcon(icon)), drawn a row at a time straight into
// the file's bytes: no whole bitmap is made, filled white and copied. The same errors.
Bytes BmpOfIcon(const TIcon& icon);

}  // namespace vardello
