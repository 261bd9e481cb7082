#pragma once
// Decoding of PNG-compressed icon images, with libpng held to what an icon can need: the chunks
// that carry pixels, images of at most kMaxPngSide, and no inflating past the image's last row.

#include <cstdint>
#include <span>

#include "imaging/icon.h"

namespace vardello {

// The largest side of any icon image we accept.
inline constexpr int kMaxPngSide = 2048;

// One PNG image at its own size as 8-bit BGRA with alpha. EInvalidGraphic with
// msg::IconImageSize for a side above kMaxPngSide, msg::IconPngBroken for anything else it
// cannot follow.
TIconImage DecodePngImage(std::span<const std::uint8_t> data);

}  // namespace vardello
