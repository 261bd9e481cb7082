#pragma once
// The choice of one image of an icon directory or of an executable's icon group.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/display.h"

namespace vardello {

enum class TImageChoice {
    BySize,         // the platform's rule for an icon group, the default for both roads
    ByColourCount,  // ChooseIconImage over the directory's colour values
};

// How an image larger than the icon size is brought down to it.
enum class TShrink {
    Average,  // by area, weighted by alpha: the default for both roads
    And,      // the platform's stretch of bitmaps, a bitwise AND of the pixel values
};

// What a directory entry says of its image. Width and height read a stored 0 as 256.
struct TDirectoryEntry {
    int Width = 0;
    int Height = 0;
    int BitCount = 0;
    std::uint16_t ColourValue = 0;  // bColorCount + 256 x bReserved
};

// The entries best first: nearest the icon size by |w - W| + |h - H|, then the bit count nearest
// the display's depth, then directory order.
std::vector<std::size_t> SizePreferenceOrder(std::span<const TDirectoryEntry> entries, const TDisplay& display);

// The entries best first for a thumbnail of side x side, which is shrunk but never enlarged: those
// whose width and height are both at least the side, smallest first, then the others, largest
// first; of equal sizes, the bit count nearest `bitsPerPixel`, then directory order.
std::vector<std::size_t> ThumbnailPreferenceOrder(std::span<const TDirectoryEntry> entries, int side, int bitsPerPixel);

// The screen's colour count as ChooseIconImage compares it: 16 bits, 0 at 24 bits per pixel.
std::uint16_t ScreenColorCount(int bitsPerPixel);

// The colour values of the entries, in file order; the index of the entry that is taken.
std::size_t ChooseIconImage(std::span<const std::uint16_t> colourValues, std::uint16_t screenColorCount);

// The entry an icon file's decoding takes; there is at least one.
std::size_t ChooseImage(std::span<const TDirectoryEntry> entries, const TDisplay& display, TImageChoice choice);

}  // namespace vardello
