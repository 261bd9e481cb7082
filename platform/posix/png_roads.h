#pragma once
// The two roads of DecodePngPixels on POSIX, apart so that the tests can hold them to the same
// pixels: the fast road for the common kind of entry, and libpng for every stream.

#include <span>

#include "platform/png_codec.h"

namespace vardello {

// 8-bit RGB or RGBA, not interlaced, with no chunk before the image data that libpng would
// refuse or that changes the pixels (tRNS, PLTE, a gamma other than sRGB's), and image data
// that inflates with libdeflate to exactly the image's rows: decoded here and true. False for
// any other stream, which then takes libpng's road; the pixels are then unspecified.
bool DecodePngFast(const PngHeader& header, std::span<const PngChunk> chunks, std::uint8_t* bgra);

// Every stream through libpng, as DecodePngPixels describes.
bool DecodePngWithLibpng(const PngHeader& header, std::span<const PngChunk> chunks, std::uint8_t* bgra);

}  // namespace vardello
