#pragma once
// Bringing an icon image to a size: the one routine behind every change of size, for the window's
// previews and bitmap, the converter's BMP and PNG, the written .ico and thumbnails.

#include "imaging/icon.h"

namespace vardello {

// Each axis on its own: copied when equal, the nearest pixel repeated when growing. Shrinking by
// TShrink::Average takes each target pixel as the mean of the source area it covers, a pixel
// covered in part by its share, the colours weighted by alpha (or by the mask, transparent as
// alpha 0) so that a transparent pixel lends no colour; the result has alpha, and its mask is
// set where that alpha is below half. TShrink::And combines the pixel values whose centres fall
// in a target pixel by bitwise AND, the mask too, so that an opaque pixel wins.
TIconImage BringToSize(TIconImage image, int width, int height, TShrink shrink);

// The rule an image is shrunk by: the one asked for, but a PNG's alpha is always averaged, since
// an AND of alpha values means nothing.
constexpr TShrink ShrinkOf(TShrink asked, bool png) { return png ? TShrink::Average : asked; }

// The image no larger than side x side, its shape kept: a larger one shrunk by averaging, a
// smaller one left as it is.
TIconImage ShrinkToFit(TIconImage image, int side);

}  // namespace vardello
