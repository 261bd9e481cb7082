#pragma once
// The decoding of a PNG stream's pixels: libpng on POSIX, the Windows Imaging Component on
// Windows. The caller has checked the stream's header, its sides and the CRCs of the chunks
// that carry pixels, and holds the rows.

#include <cstdint>
#include <span>

namespace vardello {

// Decodes the stream, whose header says width x height, into `bgra`: width * height pixels,
// top row first, 8-bit blue, green, red and straight alpha. False when the stream cannot be
// followed to the image's last row. Nothing past that row is decoded.
bool DecodePngPixels(std::span<const std::uint8_t> data, std::uint32_t width, std::uint32_t height, std::uint8_t* bgra);

}  // namespace vardello
