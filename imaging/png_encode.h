#pragma once
// PNG files of icon images: 8-bit RGBA, not interlaced, transparency kept.

#include "imaging/icon.h"

namespace vardello {

// The image's PNG file. Alpha is the image's own, or without it 0 where the mask is transparent
// and 255 elsewhere; nothing is filled in white. EOutOfMemory when the encoder gives up.
Bytes EncodePng(const TIconImage& image);

}  // namespace vardello
