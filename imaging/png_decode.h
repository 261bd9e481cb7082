#pragma once
// Decoding of PNG-compressed icon images, with the platform's decoder (platform/png_codec.h) held
// to what an icon can need: the chunks that carry pixels, images of at most kMaxImageSide, and no
// inflating past the image's last row.

#include <cstdint>
#include <span>

#include "imaging/icon.h"

namespace vardello {

// The largest side of any icon image we accept, PNG or not.
inline constexpr int kMaxImageSide = 2048;

// Whether the image data is a PNG stream rather than a BMP-style image.
bool IsPng(std::span<const std::uint8_t> data);

// One PNG image at its own size as 8-bit BGRA with alpha. EInvalidGraphic with
// msg::IconImageSize for a side above kMaxImageSide, msg::IconPngBroken for anything else it
// cannot follow.
TIconImage DecodePngImage(std::span<const std::uint8_t> data);

}  // namespace vardello
