#pragma once
// Colours and the pixel values of a display's format: the palettes of 1-, 4- and 8-bit displays,
// the nearest palette entry to a colour, 5-5-5 at 16 bits.

#include <array>
#include <cstdint>
#include <span>

namespace vardello {

// 0x00RRGGBB, the colour of one pixel independent of any display.
using Rgb = std::uint32_t;

constexpr Rgb MakeRgb(unsigned r, unsigned g, unsigned b) { return (r << 16) | (g << 8) | b; }
constexpr unsigned RedOf(Rgb c) { return (c >> 16) & 0xFF; }
constexpr unsigned GreenOf(Rgb c) { return (c >> 8) & 0xFF; }
constexpr unsigned BlueOf(Rgb c) { return c & 0xFF; }

// The palette of a display of 1, 4 or 8 bits: 2 entries (black, white), the 16 VGA colours in their
// standard order (white at 15) or 256 entries with the 20 static system colours at both ends (white
// at 255) around a 6x6x6 colour cube and a grey ramp. Empty above 8 bits. White is the index with
// every bit set, so that drawing with masks keeps a white surface white.
std::span<const Rgb> PaletteOf(int bits);

// A colour as a pixel value of the given depth, and back: the palette index nearest to the colour
// at 1, 4 and 8 bits, 5-5-5 at 16, 0xRRGGBB at 24 and 32.
std::uint32_t PixelFromRgb(int bits, Rgb colour);
Rgb RgbFromPixel(int bits, std::uint32_t pixel);

// The pixel value with every bit set: white on every display.
std::uint32_t WhitePixel(int bits);

// Nearest palette entry by squared distance, weighted towards green as the eye is.
std::size_t NearestIndex(std::span<const Rgb> palette, Rgb colour);

}  // namespace vardello
