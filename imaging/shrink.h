#pragma once
// Shrinking an icon image by averaging, for thumbnails.

#include "imaging/icon.h"

namespace vardello {

// The image with its transparency as alpha: its own, or from the mask (0 where transparent).
TIconImage WithAlphaFromMask(const TIconImage& image);

// The image no larger than side x side, its shape kept: a larger one shrunk by a box filter
// (each pixel the mean of the source area it covers, weighted by alpha so that the colour of
// transparent pixels does not bleed in), a smaller one left as it is. The result has alpha.
TIconImage ShrinkToFit(const TIconImage& image, int side);

}  // namespace vardello
