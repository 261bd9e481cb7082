// Pixel rules where an off-by-one shows: the alpha blend's rounding, the alpha at which the
// written 4-bit icon's mask turns transparent, and which source pixels make each pixel when an
// image is brought to another size.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
            const TIconImage sized = BringToSize(image, across ? c.target : 1, across ? 1 : c.target, TShrink::And);
            for (int t = 0; t < c.target; ++t)
                EXPECT_EQ(across ? sized.At(t, 0) : sized.At(0, t), named(c.takes[t]))
                    << c.source << " to " << c.target << (across ? " across" : " down") << ", pixel " << t;
        }
    }
}

// Averaging: each target pixel the mean of the source area it covers, a source pixel covered in
// part counted by its share, colours weighted by alpha (or by the mask when there is no alpha),
// alpha the mean of alpha, the mask set below half; a growing axis repeats the nearest pixel.
TEST(BringToSize, AveragingTakesTheMeanOfTheAreaEachPixelCovers) {
    auto grey = [](unsigned v, unsigned alpha = 255) { return (alpha << 24) | MakeRgb(v, v, v); };
    constexpr std::uint32_t kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u;
    struct Case {
        const char* name;
        int width, height;                 // of the source
        std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, rows top-down
        std::vector<std::uint8_t> mask;     // a source without alpha: 1 transparent; empty: it has alpha
        int toWidth, toHeight;
        std::vector<std::uint32_t> expected;
        std::vector<std::uint8_t> expectedMask;
    };
    const std::vector<Case> cases = {
        {"factor 2", 4, 1, {grey(0), grey(30), grey(60), grey(90)}, {}, 2, 1, {grey(15), grey(75)}, {0, 0}},
        {"factor 3 down", 1, 6, {grey(0), grey(30), grey(60), grey(90), grey(120), grey(150)}, {}, 1, 2,
         {grey(30), grey(120)}, {0, 0}},
        // 3 -> 2: the middle pixel is half in each target, so weighs half as much as its neighbours.
        {"3 to 2", 3, 1, {grey(0), grey(90), grey(180)}, {}, 2, 1, {grey(30), grey(150)}, {0, 0}},
        // 7 -> 2: 3.5 pixels each, the middle one halved: (0 + 30 + 60 + 45) / 3.5 = 38.6.
        {"7 to 2", 7, 1, {grey(0), grey(30), grey(60), grey(90), grey(120), grey(150), grey(180)}, {}, 2, 1,
         {grey(39), grey(141)}, {0, 0}},
        // 3 x 3 -> 2 x 2: the corner weighs 4, the edges 2, the centre 1, out of 9.
        {"3 x 3 to 2 x 2", 3, 3, {grey(90), grey(0), grey(0), grey(0), grey(0), grey(0), grey(0), grey(0), grey(0)}, {}, 2, 2,
         {grey(40), grey(0), grey(0), grey(0)}, {0, 0, 0, 0}},
        {"not square, both axes", 4, 2, {grey(0), grey(40), grey(80), grey(120), grey(40), grey(80), grey(120), grey(160)}, {},
         2, 1, {grey(40), grey(120)}, {0, 0}},
        // Narrowed and made taller at once: each row the mean across, repeated downwards.
        {"shrunk across, grown down", 2, 1, {grey(0), grey(100)}, {}, 1, 3, {grey(50), grey(50), grey(50)}, {0, 0, 0}},
        // A transparent pixel lends no colour, by its alpha or by its mask.
        {"transparent by alpha", 2, 1, {kRed, 0x0000FF00u}, {}, 1, 1, {0x80FF0000u}, {0}},
        {"transparent by the mask", 2, 1, {kRed, kGreen}, {0, 1}, 1, 1, {0x80FF0000u}, {0}},
        {"all transparent", 2, 2, {kRed, kGreen, kRed, kGreen}, {1, 1, 1, 1}, 1, 1, {0}, {1}},
        // Alpha at its edges: a faint black pixel darkens a white one by its share of the alpha.
        {"alpha weighs the colour", 2, 1, {grey(255, 255), grey(0, 51)}, {}, 1, 1, {grey(213, 153)}, {0}},
        {"alpha 1 and 0", 2, 1, {grey(200, 1), grey(0, 0)}, {}, 1, 1, {grey(200, 1)}, {1}},
        // The mask turns opaque at half: alpha 127 is transparent, 128 is not.
        {"alpha 127", 2, 1, {grey(10, 254), grey(10, 0)}, {}, 1, 1, {grey(10, 127)}, {1}},
        {"alpha 128", 2, 1, {grey(10, 255), grey(10, 1)}, {}, 1, 1, {grey(10, 128)}, {0}},
        {"one in four opaque", 4, 1, {kRed, kGreen, kGreen, kGreen}, {0, 1, 1, 1}, 1, 1, {0x40FF0000u}, {1}},
        {"three in four opaque", 2, 2, {kRed, kRed, kGreen, kGreen}, {0, 1, 0, 0}, 1, 1, {0xBF55AA00u}, {0}},
    };
    for (const Case& c : cases) {
        TIconImage image(c.width, c.height);
        image.Colour = c.pixels;
        image.HasAlpha = c.mask.empty();
        if (!c.mask.empty()) image.Mask = c.mask;
        const TIconImage sized = BringToSize(image, c.toWidth, c.toHeight, TShrink::Average);
        ASSERT_EQ(sized.Width, c.toWidth) << c.name;
        ASSERT_EQ(sized.Height, c.toHeight) << c.name;
        EXPECT_TRUE(sized.HasAlpha) << c.name;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(sized.Colour[i], c.expected[i]) << c.name << ", pixel " << i << std::hex << ": " << sized.Colour[i];
            EXPECT_EQ(sized.Mask[i], c.expectedMask[i]) << c.name << ", pixel " << i;
        }
    }
}

// Growing and equal sizes keep the image as it is, under either rule: no alpha is made up.
TEST(BringToSize, GrowingRepeatsPixelsUnderEitherRule) {
    TIconImage image(2, 1);
    image.Colour = {0xFF102030u, 0x00405060u};
    image.Mask = {0, 1};
    for (TShrink shrink : {TShrink::Average, TShrink::And}) {
        const TIconImage grown = BringToSize(image, 4, 2, shrink);
        EXPECT_FALSE(grown.HasAlpha);
        EXPECT_EQ(grown.Colour, (std::vector<std::uint32_t>{0xFF102030u, 0xFF102030u, 0x00405060u, 0x00405060u, 0xFF102030u,
                                                             0xFF102030u, 0x00405060u, 0x00405060u}));
        EXPECT_EQ(grown.Mask, (std::vector<std::uint8_t>{0, 0, 1, 1, 0, 0, 1, 1}));
        const TIconImage same = BringToSize(image, 2, 1, shrink);
        EXPECT_EQ(same.Colour, image.Colour);
        EXPECT_EQ(same.Mask, image.Mask);
    }
}

// Every road of the averaging (whole factors known in advance and not, runs all opaque, all
// transparent and mixed, shares, sums of 32 and of 64 bits) against the plain definition: each
// target pixel the alpha-weighted mean over its exact area, in floating point.
TEST(BringToSize, AveragingMatchesTheDefinitionOnEveryRoad) {
    std::uint32_t seed = 12345;
    auto random = [&] { return seed = seed * 1103515245u + 12345u; };
    // Blocks of 8 x 8 pixels, each opaque, transparent or of random alpha, so that whole runs of
    // each kind meet the factors 2, 4 and 8; with a mask instead of alpha when `masked`.
    auto blocky = [&](int width, int height, bool masked) {
        TIconImage image(width, height);
        image.HasAlpha = !masked;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const unsigned kind = ((x / 8) * 7 + (y / 8) * 3) % 3;
                const std::uint32_t colour = random() & 0xFFFFFF;
                const std::uint32_t alpha = kind == 0 ? 255 : kind == 1 ? 0 : random() >> 24;
                image.At(x, y) = (masked ? random() & 0xFF000000u : alpha << 24) | colour;
                image.MaskAt(x, y) = kind == 1 || (kind == 2 && (random() & 1));
            }
        return image;
    };
    struct Case {
        const char* name;
        TIconImage image;
        std::vector<std::pair<int, int>> sizes;
    };
    const std::vector<std::pair<int, int>> sizes = {{48, 24}, {24, 12}, {12, 6}, {32, 16}, {40, 20}, {95, 47}, {7, 5}, {1, 1}};
    std::vector<Case> cases;
    cases.push_back({"alpha", blocky(96, 48, false), sizes});
    cases.push_back({"mask", blocky(96, 48, true), sizes});
    // Runs of 300 pixels, more than the lanes of a run hold; then a sum past 32 bits.
    cases.push_back({"long runs", blocky(600, 4, false), {{2, 1}, {3, 2}}});
    cases.push_back({"long runs, mask", blocky(600, 4, true), {{2, 1}, {3, 2}}});
    cases.push_back({"64-bit sums", blocky(2048, 64, false), {{1, 1}, {3, 1}}});
    for (const Case& c : cases) {
        const TIconImage& image = c.image;
        for (auto [w, h] : c.sizes) {
            const TIconImage sized = BringToSize(image, w, h, TShrink::Average);
            int wrong = 0;
            for (int ty = 0; ty < h; ++ty)
                for (int tx = 0; tx < w; ++tx) {
                    // Source x covers [x * w, (x + 1) * w) and target tx [tx * width, (tx + 1) * width).
                    auto overlap = [](int s, int source, int t, int target) {
                        const long from = std::max<long>(long(s) * target, long(t) * source);
                        const long to = std::min<long>(long(s + 1) * target, long(t + 1) * source);
                        return double(std::max(0L, to - from));
                    };
                    double a = 0, r = 0, g = 0, b = 0;
                    for (int y = ty * image.Height / h; y < std::min(image.Height, (ty + 1) * image.Height / h + 1); ++y)
                        for (int x = tx * image.Width / w; x < std::min(image.Width, (tx + 1) * image.Width / w + 1); ++x) {
                            const std::uint32_t p = image.At(x, y);
                            const double alpha = image.HasAlpha ? p >> 24 : image.MaskAt(x, y) ? 0 : 255;
                            const double weight = overlap(x, image.Width, tx, w) * overlap(y, image.Height, ty, h) * alpha;
                            a += weight;
                            r += weight * RedOf(p);
                            g += weight * GreenOf(p);
                            b += weight * BlueOf(p);
                        }
                    const std::uint32_t got = sized.At(tx, ty);
                    const double alpha = a / (double(image.Width) * image.Height);
                    bool right = std::abs((got >> 24) - alpha) <= 0.5 && sized.MaskAt(tx, ty) == ((got >> 24) < 128);
                    if (a > 0)
                        right = right && std::abs(RedOf(got) - r / a) <= 0.5 && std::abs(GreenOf(got) - g / a) <= 0.5 &&
                                std::abs(BlueOf(got) - b / a) <= 0.5;
                    else
                        right = right && got == 0;
                    if (!right && ++wrong <= 3)
                        ADD_FAILURE() << c.name << " to " << w << "x" << h << " at " << tx << "," << ty << std::hex
                                      << ": " << got;
                }
        }
    }
}

}  // namespace
}  // namespace vardello
