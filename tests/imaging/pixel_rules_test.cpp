// Pixel rules where an off-by-one shows: the alpha blend's rounding, the alpha at which the
// written 4-bit icon's mask turns transparent, and which source pixels make each pixel when an
// image is brought to another size.

#include <gtest/gtest.h>

#include <set>

#include "imaging/bitmap_of_icon.h"
#include "imaging/icon.h"
#include "imaging/icon_decode.h"

namespace vardello {
namespace {

// DrawIconAt blends to the nearest integer: (colour x alpha + surface x (255 - alpha)) / 255.
TEST(AlphaBlend, RoundsToTheNearestValueOverEverySurface) {
    struct Case {
        unsigned alpha;
        Rgb colour, under, expected;
    };
    const std::vector<Case> cases = {
        {0, MakeRgb(0, 100, 200), MakeRgb(255, 255, 255), MakeRgb(255, 255, 255)},
        {0, MakeRgb(255, 37, 1), MakeRgb(255, 255, 255), MakeRgb(255, 255, 255)},
        {0, MakeRgb(254, 1, 37), MakeRgb(255, 255, 255), MakeRgb(255, 255, 255)},
        {1, MakeRgb(0, 100, 200), MakeRgb(255, 255, 255), MakeRgb(254, 254, 255)},
        {1, MakeRgb(255, 37, 1), MakeRgb(255, 255, 255), MakeRgb(255, 254, 254)},
        {1, MakeRgb(254, 1, 37), MakeRgb(255, 255, 255), MakeRgb(255, 254, 254)},
        {127, MakeRgb(0, 100, 200), MakeRgb(255, 255, 255), MakeRgb(128, 178, 228)},
        {127, MakeRgb(255, 37, 1), MakeRgb(255, 255, 255), MakeRgb(255, 146, 128)},
        {127, MakeRgb(254, 1, 37), MakeRgb(255, 255, 255), MakeRgb(255, 128, 146)},
        {128, MakeRgb(0, 100, 200), MakeRgb(255, 255, 255), MakeRgb(127, 177, 227)},
        {128, MakeRgb(255, 37, 1), MakeRgb(255, 255, 255), MakeRgb(255, 146, 128)},
        {128, MakeRgb(254, 1, 37), MakeRgb(255, 255, 255), MakeRgb(254, 128, 146)},
        {254, MakeRgb(0, 100, 200), MakeRgb(255, 255, 255), MakeRgb(1, 101, 200)},
        {254, MakeRgb(255, 37, 1), MakeRgb(255, 255, 255), MakeRgb(255, 38, 2)},
        {254, MakeRgb(254, 1, 37), MakeRgb(255, 255, 255), MakeRgb(254, 2, 38)},
        {255, MakeRgb(0, 100, 200), MakeRgb(255, 255, 255), MakeRgb(0, 100, 200)},
        {255, MakeRgb(255, 37, 1), MakeRgb(255, 255, 255), MakeRgb(255, 37, 1)},
        {255, MakeRgb(254, 1, 37), MakeRgb(255, 255, 255), MakeRgb(254, 1, 37)},
        {0, MakeRgb(0, 100, 200), MakeRgb(0, 0, 0), MakeRgb(0, 0, 0)},
        {0, MakeRgb(255, 37, 1), MakeRgb(0, 0, 0), MakeRgb(0, 0, 0)},
        {0, MakeRgb(254, 1, 37), MakeRgb(0, 0, 0), MakeRgb(0, 0, 0)},
        {1, MakeRgb(0, 100, 200), MakeRgb(0, 0, 0), MakeRgb(0, 0, 1)},
        {1, MakeRgb(255, 37, 1), MakeRgb(0, 0, 0), MakeRgb(1, 0, 0)},
        {1, MakeRgb(254, 1, 37), MakeRgb(0, 0, 0), MakeRgb(1, 0, 0)},
        {127, MakeRgb(0, 100, 200), MakeRgb(0, 0, 0), MakeRgb(0, 50, 100)},
        {127, MakeRgb(255, 37, 1), MakeRgb(0, 0, 0), MakeRgb(127, 18, 0)},
        {127, MakeRgb(254, 1, 37), MakeRgb(0, 0, 0), MakeRgb(127, 0, 18)},
        {128, MakeRgb(0, 100, 200), MakeRgb(0, 0, 0), MakeRgb(0, 50, 100)},
        {128, MakeRgb(255, 37, 1), MakeRgb(0, 0, 0), MakeRgb(128, 19, 1)},
        {128, MakeRgb(254, 1, 37), MakeRgb(0, 0, 0), MakeRgb(127, 1, 19)},
        {254, MakeRgb(0, 100, 200), MakeRgb(0, 0, 0), MakeRgb(0, 100, 199)},
        {254, MakeRgb(255, 37, 1), MakeRgb(0, 0, 0), MakeRgb(254, 37, 1)},
        {254, MakeRgb(254, 1, 37), MakeRgb(0, 0, 0), MakeRgb(253, 1, 37)},
        {255, MakeRgb(0, 100, 200), MakeRgb(0, 0, 0), MakeRgb(0, 100, 200)},
        {255, MakeRgb(255, 37, 1), MakeRgb(0, 0, 0), MakeRgb(255, 37, 1)},
        {255, MakeRgb(254, 1, 37), MakeRgb(0, 0, 0), MakeRgb(254, 1, 37)},
        {0, MakeRgb(0, 100, 200), MakeRgb(77, 77, 77), MakeRgb(77, 77, 77)},
        {0, MakeRgb(255, 37, 1), MakeRgb(77, 77, 77), MakeRgb(77, 77, 77)},
        {0, MakeRgb(254, 1, 37), MakeRgb(77, 77, 77), MakeRgb(77, 77, 77)},
        {1, MakeRgb(0, 100, 200), MakeRgb(77, 77, 77), MakeRgb(77, 77, 77)},
        {1, MakeRgb(255, 37, 1), MakeRgb(77, 77, 77), MakeRgb(78, 77, 77)},
        {1, MakeRgb(254, 1, 37), MakeRgb(77, 77, 77), MakeRgb(78, 77, 77)},
        {127, MakeRgb(0, 100, 200), MakeRgb(77, 77, 77), MakeRgb(39, 88, 138)},
        {127, MakeRgb(255, 37, 1), MakeRgb(77, 77, 77), MakeRgb(166, 57, 39)},
        {127, MakeRgb(254, 1, 37), MakeRgb(77, 77, 77), MakeRgb(165, 39, 57)},
        {128, MakeRgb(0, 100, 200), MakeRgb(77, 77, 77), MakeRgb(38, 89, 139)},
        {128, MakeRgb(255, 37, 1), MakeRgb(77, 77, 77), MakeRgb(166, 57, 39)},
        {128, MakeRgb(254, 1, 37), MakeRgb(77, 77, 77), MakeRgb(166, 39, 57)},
        {254, MakeRgb(0, 100, 200), MakeRgb(77, 77, 77), MakeRgb(0, 100, 200)},
        {254, MakeRgb(255, 37, 1), MakeRgb(77, 77, 77), MakeRgb(254, 37, 1)},
        {254, MakeRgb(254, 1, 37), MakeRgb(77, 77, 77), MakeRgb(253, 1, 37)},
        {255, MakeRgb(0, 100, 200), MakeRgb(77, 77, 77), MakeRgb(0, 100, 200)},
        {255, MakeRgb(255, 37, 1), MakeRgb(77, 77, 77), MakeRgb(255, 37, 1)},
        {255, MakeRgb(254, 1, 37), MakeRgb(77, 77, 77), MakeRgb(254, 1, 37)},
    };
    for (const auto& c : cases) {
        TIconImage image(1, 1);
        image.HasAlpha = true;
        image.At(0, 0) = (c.alpha << 24) | c.colour;
        const TIcon icon = TIcon::FromImage(image, TDisplay{1, 1, 32});
        EXPECT_EQ(BitmapOfIcon(icon, 1, 1, 32, c.under).PixelRgb(0, 0), c.expected)
            << "alpha " << c.alpha << " colour " << std::hex << c.colour << " over " << c.under;
    }
}

// An alpha image written as the 4-bit icon file: below alpha 128 a pixel is transparent in the
// AND mask and black in the colour image, so that it leaves the surface as it is.
TEST(WrittenIconMask, AlphaBelow128IsTransparent) {
    const unsigned alphas[] = {0, 1, 126, 127, 128, 129, 254, 255};
    TIconImage image(8, 8);
    image.HasAlpha = true;
    for (int x = 0; x < 8; ++x)
        for (int y = 0; y < 8; ++y) image.At(x, y) = (alphas[x] << 24) | MakeRgb(255, 0, 0);
    const TDisplay display{8, 8, 32};
    TIcon written = LoadIconBytes(IconFileBytes(TIcon::FromImage(image, display)), display);
    written.Decode();
    for (int x = 0; x < 8; ++x) {
        const bool transparent = alphas[x] < 128;
        EXPECT_EQ(written.Image().MaskAt(x, 0), transparent ? 1 : 0) << "alpha " << alphas[x];
        EXPECT_EQ(written.Image().At(x, 0) & 0xFFFFFF, transparent ? 0u : MakeRgb(255, 0, 0)) << "alpha " << alphas[x];
        EXPECT_EQ(BitmapOfIcon(written).PixelRgb(x, 0), transparent ? MakeRgb(255, 255, 255) : MakeRgb(255, 0, 0))
            << "alpha " << alphas[x];
    }
}

// Each source pixel s has every bit but bit s set, so the AND that shrinking takes over a target
// pixel's sources names them: a target pixel of ~(bits of {1, 2}) was made of sources 1 and 2.
TEST(BringToSize, EachTargetPixelTakesTheSourcesWhoseCentresFallInIt) {
    struct Case {
        int source, target;
        std::vector<std::set<int>> takes;  // per target pixel, its source pixels
    };
    const std::vector<Case> cases = {
        {3, 2, {{0}, {1, 2}}},
        {4, 3, {{0}, {1, 2}, {3}}},
        {5, 3, {{0, 1}, {2}, {3, 4}}},
        {6, 4, {{0}, {1, 2}, {3}, {4, 5}}},
        {7, 2, {{0, 1, 2}, {3, 4, 5, 6}}},
        {5, 1, {{0, 1, 2, 3, 4}}},
        // Growing: the source pixel under each target pixel's centre.
        {2, 3, {{0}, {1}, {1}}},
        {3, 5, {{0}, {0}, {1}, {2}, {2}}},
        {2, 5, {{0}, {0}, {1}, {1}, {1}}},
    };
    auto named = [](const std::set<int>& sources) {
        std::uint32_t bits = 0;
        for (int s : sources) bits |= 1u << s;
        return ~bits;
    };
    for (const auto& c : cases) {
        for (bool across : {true, false}) {
            // Along one axis, the other left at 1 pixel.
            TIconImage image(across ? c.source : 1, across ? 1 : c.source);
            for (int s = 0; s < c.source; ++s) (across ? image.At(s, 0) : image.At(0, s)) = ~(1u << s);
            const TIconImage sized = BringToSize(image, across ? c.target : 1, across ? 1 : c.target, false);
            for (int t = 0; t < c.target; ++t)
                EXPECT_EQ(across ? sized.At(t, 0) : sized.At(0, t), named(c.takes[t]))
                    << c.source << " to " << c.target << (across ? " across" : " down") << ", pixel " << t;
        }
    }
}

// Averaging, as for PNG images, takes the same sources: their mean.
TEST(BringToSize, AveragingTakesTheMeanOfTheSameSources) {
    TIconImage image(7, 1);
    const unsigned greys[] = {0, 30, 60, 90, 120, 150, 180};
    for (int s = 0; s < 7; ++s) image.At(s, 0) = 0xFF000000u | MakeRgb(greys[s], greys[s], greys[s]);
    const TIconImage sized = BringToSize(image, 2, 1, true);
    EXPECT_EQ(sized.At(0, 0), 0xFF000000u | MakeRgb(30, 30, 30));    // 0, 30, 60
    EXPECT_EQ(sized.At(1, 0), 0xFF000000u | MakeRgb(135, 135, 135)); // 90 to 180
}

}  // namespace
}  // namespace vardello
