// PNG entries against the format's own definition of each pixel, with no decoder as reference,
// so that every platform's decoder (libpng, the Windows Imaging Component) is held to the same
// pixels: 8-bit and lower colour types, palettes, transparency, interlacing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/png_decode.h"
#include "support/png_builder.h"

namespace vardello {
namespace {

using test::Bytes;

struct Kind {
    int colourType, depth;
    bool trns;
};

// What the pattern's pixel (x, y) is, as 0xAARRGGBB, by the format's rules for that kind.
std::uint32_t Expected(const Kind& k, int x, int y) {
    const std::uint32_t max = (1u << k.depth) - 1;
    auto sample = [&](int c) { return test::Pattern(x, y, c) & max; };
    auto scaled = [&](std::uint32_t v) { return v * 255 / max; };
    std::uint32_t r, g, b, a = 255;
    switch (k.colourType) {
        case 0:
            r = g = b = scaled(sample(0));
            if (k.trns && sample(0) == (test::Pattern(1, 1, 0) & max)) a = 0;
            break;
        case 2:
            r = sample(0), g = sample(1), b = sample(2);
            if (k.trns && r == (test::Pattern(1, 1, 0) & max) && g == (test::Pattern(1, 1, 1) & max) &&
                b == (test::Pattern(1, 1, 2) & max))
                a = 0;
            break;
        case 3: {
            // The palette and tRNS that PatternPng writes.
            const std::uint32_t i = sample(0);
            r = (i * 7) & 0xFF, g = (255 - i) & 0xFF, b = (i * 3) & 0xFF;
            if (k.trns && i < (1u << k.depth) / 2 + 1) a = (i * 13) & 0xFF;
            break;
        }
        case 4:
            r = g = b = sample(0), a = sample(1);
            break;
        default:
            r = sample(0), g = sample(1), b = sample(2), a = sample(3);
    }
    return a << 24 | r << 16 | g << 8 | b;
}

TEST(PngPixels, EachKindGivesThePixelsTheFormatDefines) {
    const std::vector<Kind> kinds = {
        {0, 1, false}, {0, 2, false}, {0, 4, false}, {0, 8, false}, {0, 8, true},
        {2, 8, false}, {2, 8, true},
        {3, 1, false}, {3, 2, true}, {3, 4, false}, {3, 4, true}, {3, 8, true},
        {4, 8, false}, {6, 8, false},
    };
    for (const Kind& k : kinds)
        for (bool interlaced : {false, true})
            for (auto [w, h] : {std::pair{1, 1}, {5, 3}, {9, 7}, {32, 32}}) {
                SCOPED_TRACE(testing::Message() << "type " << k.colourType << " depth " << k.depth << (k.trns ? " tRNS" : "")
                                                << (interlaced ? " interlaced " : " ") << w << "x" << h);
                const TIconImage image = DecodePngImage(test::PatternPng(w, h, k.depth, k.colourType, interlaced, k.trns));
                ASSERT_EQ(image.Width, w);
                ASSERT_EQ(image.Height, h);
                int differing = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        if (image.At(x, y) != Expected(k, x, y) && differing++ == 0)
                            ADD_FAILURE() << "first at " << x << "," << y << ": " << std::hex << image.At(x, y) << " not "
                                          << Expected(k, x, y);
                EXPECT_EQ(differing, 0);
            }
}

}  // namespace
}  // namespace vardello
