/*
 * Ranks the images of an icon directory and picks one. Both orderings sort indices by a tuple key
 * and leave the entries in place, so a result refers back to the caller's directory. ChooseImage
 * either takes the head of the size ordering or passes the colour values to a single scan against
 * the screen's colour count.
 */
#include "imaging/image_choice.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <tuple>

namespace vardello {

std::vector<std::size_t> SizePreferenceOrder(std::span<const TDirectoryEntry> entries, const TDisplay& display) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto key = [&](std::size_t i) {
        const TDirectoryEntry& e = entries[i];
        // For a 32 x 32 icon size, images of 48 x 48 and 16 x 16 are both at distance 32, so the
        // bit count decides between them.
        const long distance = std::labs(long(e.Width) - display.IconWidth) + std::labs(long(e.Height) - display.IconHeight);
        return std::make_tuple(distance, std::labs(long(e.BitCount) - display.BitsPerPixel));
    };
    // Stable, so that of equals the first in directory order wins.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    return order;
}

std::vector<std::size_t> ThumbnailPreferenceOrder(std::span<const TDirectoryEntry> entries, int side, int bitsPerPixel) {
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto key = [&](std::size_t i) {
        const TDirectoryEntry& e = entries[i];
        const bool large = e.Width >= side && e.Height >= side;
        const long area = long(e.Width) * e.Height;
        // False sorts before true, which puts the large ones in front, and the negated area turns
        // the order round for the rest. For a side of 64, square images of 256, 48, 128 and 32
        // come out as 128, 256, 48, 32.
        return std::make_tuple(!large, large ? area : -area, std::labs(long(e.BitCount) - bitsPerPixel));
    };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    return order;
}

std::uint16_t ScreenColorCount(int bitsPerPixel) {
    // Kept to 16 bits as the platform's own type is: at 32 bits 1 << 32 wraps to 1 << 0, so a
    // 32-bit screen counts 1 colour.
    const std::uint16_t n = static_cast<std::uint16_t>(bitsPerPixel);
    if (n == 24) return 0;
    // 8 bits per pixel give 256; at 16 the count of 65536 narrows to 0.
    return static_cast<std::uint16_t>(std::uint32_t(1) << (n % 32));
}

std::size_t ChooseIconImage(std::span<const std::uint16_t> colourValues, std::uint16_t screenColorCount) {
    constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
    std::size_t candidate = none;
    std::uint16_t base = 0;
    // An exact match ends the scan at once. Until there is a candidate, values above the screen's
    // count are passed over, and if none qualifies the first entry is taken. For a count of 256,
    // the values 2, 16, 8 give index 2, because 8 still exceeds the base of 2.
    for (std::size_t i = 0; i < colourValues.size(); ++i) {
        const std::uint16_t c = colourValues[i];
        if (c == screenColorCount) return i;
        if (candidate == none) {
            if (c <= screenColorCount) {
                candidate = i;
                base = c;
            }
        } else if (c > base) {
            // The base stays the first candidate's, so later entries above the screen's count
            // still replace the candidate: the last of them wins.
            candidate = i;
        }
    }
    return candidate == none ? 0 : candidate;
}

std::size_t ChooseImage(std::span<const TDirectoryEntry> entries, const TDisplay& display, TImageChoice choice) {
    // Taking the front needs at least one entry, as an empty directory gives an empty order.
    if (choice == TImageChoice::BySize) return SizePreferenceOrder(entries, display).front();
    std::vector<std::uint16_t> values(entries.size());
    std::transform(entries.begin(), entries.end(), values.begin(), [](const TDirectoryEntry& e) { return e.ColourValue; });
    return ChooseIconImage(values, ScreenColorCount(display.BitsPerPixel));
}

}  // namespace vardello
