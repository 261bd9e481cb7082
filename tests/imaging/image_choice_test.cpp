// The size rule that both roads take an image by, and the colour-count rule kept for --pick.

#include <gtest/gtest.h>

#include "imaging/icon.h"
#include "imaging/icon_decode.h"
#include "imaging/image_choice.h"
#include "support/ico_builder.h"

namespace vardello {
namespace {

using test::Bytes;
using test::DibBytes;
using test::IcoEntry;
using test::IcoFile;
using test::SolidImage;

// Each case turns on one step of the rule: the distance in size, then the distance in bit depth,
// then the lower index. Depth is a distance and not a preference for more: at 16 bits, 8 and 24
// are both 8 away, so the first listed wins. A bit count of 0 is taken as it stands here, 32 away
// from 32, and loses to 8, which is 24 away.
TEST(SizeRule, NearestSizeThenNearestDepthThenFirstInOrder) {
    struct Case {
        const char* name;
        std::vector<TDirectoryEntry> entries;  // width, height, bit count
        TDisplay display;
        // Index into entries, so two equal entries can still be told apart.
        std::size_t expected;
    };
    const TDisplay at32{32, 32, 32};
    const std::vector<Case> cases = {
        {"exact size wins over depth", {{16, 16, 32}, {32, 32, 4}, {48, 48, 32}}, at32, 1},
        {"equally far: the first, smaller one", {{16, 16, 32}, {48, 48, 32}}, at32, 0},
        {"equally far: the first, larger one", {{48, 48, 32}, {16, 16, 32}}, at32, 0},
        {"32 bits over 24 at 32", {{32, 32, 24}, {32, 32, 32}}, at32, 1},
        {"24 bits over 32 at 24", {{32, 32, 32}, {32, 32, 24}}, {32, 32, 24}, 1},
        {"8 and 24 tie at 16: the first", {{32, 32, 8}, {32, 32, 24}}, {32, 32, 16}, 0},
        {"24 and 8 tie at 16: the first", {{32, 32, 24}, {32, 32, 8}}, {32, 32, 16}, 0},
        {"4 bits at 4", {{32, 32, 8}, {32, 32, 4}}, {32, 32, 4}, 1},
        {"the deepest at 32", {{32, 32, 4}, {32, 32, 8}, {32, 32, 1}}, at32, 1},
        {"equal entries: the first", {{32, 32, 32}, {32, 32, 32}}, at32, 0},
        {"256 at 256", {{32, 32, 32}, {256, 256, 32}, {128, 128, 32}}, {256, 256, 32}, 1},
        {"width and height each count", {{32, 64, 32}, {40, 40, 32}}, at32, 1},
        {"a bit count of 0 is far from 32", {{32, 32, 0}, {32, 32, 8}}, at32, 1},
        {"size before depth at 4", {{16, 16, 4}, {32, 32, 32}}, {32, 32, 4}, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseImage(c.entries, c.display, TImageChoice::BySize), c.expected) << c.name;
        // The single choice and the head of the fallback order must agree, or a caller using one
        // would start from a different image than a caller using the other. front() needs a
        // non-empty order, which holds as no case has an empty list.
        EXPECT_EQ(SizePreferenceOrder(c.entries, c.display).front(), c.expected) << c.name;
    }
}

TEST(SizeRule, FollowsTheWholeOrderForFallbacks) {
    const std::vector<TDirectoryEntry> entries = {{16, 16, 8}, {48, 48, 32}, {32, 32, 8}, {16, 16, 32}, {32, 32, 32}};
    // Entries 4 and 2 have the exact size, the 32-bit one first. The other three are all 16 away
    // on each side: 1 and 3 match the depth and keep their listed order, and 0 with its 8 bits
    // comes last.
    EXPECT_EQ(SizePreferenceOrder(entries, TDisplay{32, 32, 32}), (std::vector<std::size_t>{4, 2, 1, 3, 0}));
}

// A thumbnail is shrunk but never enlarged: the smallest image that needs no enlarging, else the
// largest; then the depth, then the order; the rest follow for fallbacks.
TEST(ThumbnailRule, SmallestAtLeastTheSideElseTheLargest) {
    struct Case {
        const char* name;
        std::vector<TDirectoryEntry> entries;  // width, height, bit count
        int side;
        // The whole order and not just the winner, so the places of the fallbacks are fixed too.
        // With side 40, the sizes 48, 64 and 256 come in rising order and only then 16, which
        // would need enlarging.
        std::vector<std::size_t> expected;
    };
    const std::vector<Case> cases = {
        {"smaller images only: the largest", {{16, 16, 32}, {48, 48, 32}, {32, 32, 32}}, 128, {1, 2, 0}},
        {"larger ones: the smallest of them, before any smaller",
         {{16, 16, 32}, {256, 256, 32}, {48, 48, 32}, {64, 64, 32}}, 40, {2, 3, 1, 0}},
        {"the exact size", {{256, 256, 32}, {128, 128, 32}, {48, 48, 32}}, 128, {1, 0, 2}},
        {"128 takes 256 over a nearer 48", {{48, 48, 32}, {256, 256, 32}, {32, 32, 32}}, 128, {1, 0, 2}},
        {"equal sizes of two depths: the deeper", {{48, 48, 8}, {48, 48, 32}, {16, 16, 32}}, 32, {1, 0, 2}},
        {"equal sizes and depths: directory order", {{48, 48, 32}, {48, 48, 32}}, 32, {0, 1}},
        {"equal smaller sizes of two depths", {{16, 16, 4}, {16, 16, 32}}, 64, {1, 0}},
        {"both sides must reach it", {{256, 16, 32}, {64, 64, 32}}, 32, {1, 0}},
        {"not square, wide enough", {{40, 60, 32}, {256, 256, 32}}, 32, {0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(ThumbnailPreferenceOrder(c.entries, c.side, 32), c.expected) << c.name;
}

TEST(ColourCountRule, StaysTheOldChoiceOverTheColourValues) {
    const std::vector<TDirectoryEntry> entries = {{16, 16, 4, 16}, {32, 32, 32, 0}, {32, 32, 4, 16}, {48, 48, 32, 0}};
    // Entries 1 and 2 are both 32x32, and the display's depth alone moves this rule between them:
    // entry 2 at 32 bits, entry 1 at 24. The last check repeats the first display under BySize and
    // gets entry 1, so the two rules are not interchangeable.
    EXPECT_EQ(ChooseImage(entries, TDisplay{32, 32, 32}, TImageChoice::ByColourCount), 2u);
    EXPECT_EQ(ChooseImage(entries, TDisplay{32, 32, 24}, TImageChoice::ByColourCount), 1u);
    EXPECT_EQ(ChooseImage(entries, TDisplay{32, 32, 32}, TImageChoice::BySize), 1u);
}

// Each candidate image is filled with one of these colours, so a single pixel tells which image
// was taken. Their top byte is 0, as they are compared with pixels whose top byte is masked off.
constexpr Rgb kRed = MakeRgb(255, 0, 0);
constexpr Rgb kBlue = MakeRgb(0, 0, 255);
constexpr Rgb kGreen = MakeRgb(0, 255, 0);

// Which of the solid colours the decoding of an icon file came out as.
Rgb DecodedColour(const Bytes& file, const TDisplay& display) {
    return DecodeIconFile(file, display).At(0, 0) & 0xFFFFFF;
}

TEST(SizeRule, IconFilesGoByTheDirectoryAndFillAZeroBitCountFromTheImage) {
    // The directory says 32x32 of the 16x16 image and 16x16 of the 32x32 one: it is believed.
    Bytes lying = IcoFile({IcoEntry{0, 0, DibBytes(SolidImage(16, 24, kRed)), 16, 16, 24},
                           IcoEntry{0, 0, DibBytes(SolidImage(32, 24, kBlue)), 32, 32, 24},
                           IcoEntry{0, 0, DibBytes(SolidImage(32, 24, kGreen)), 16, 16, 24}});
    EXPECT_EQ(DecodedColour(lying, TDisplay{}), kBlue);
    // The directory and the images disagree on both entries here, so the result shows which was
    // read: by the images' own sizes blue would be the exact fit, by the directory it is red.
    Bytes swapped = IcoFile({IcoEntry{0, 0, DibBytes(SolidImage(16, 24, kRed)), 32, 32, 24},
                             IcoEntry{0, 0, DibBytes(SolidImage(32, 24, kBlue)), 16, 16, 24}});
    EXPECT_EQ(DecodedColour(swapped, TDisplay{}), kRed);

    // wBitCount 0 (old files): the image header's biBitCount decides; a stated one is believed.
    Bytes zeroBits = IcoFile({IcoEntry{16, 0, DibBytes(SolidImage(32, 4, 1, false, {0, kRed})), 32, 32, 0},
                              IcoEntry{0, 0, DibBytes(SolidImage(32, 32, kBlue)), 32, 32, 0}});
    // If the zeros were compared as they stand, the two entries would tie and red, the first,
    // would win at both depths. Blue at 32 bits shows that the image's own depth was filled in.
    EXPECT_EQ(DecodedColour(zeroBits, TDisplay{32, 32, 32}), kBlue);
    EXPECT_EQ(DecodedColour(zeroBits, TDisplay{32, 32, 4}), kRed);
    Bytes statedBits = IcoFile({IcoEntry{16, 0, DibBytes(SolidImage(32, 4, 1, false, {0, kRed})), 32, 32, 32},
                                IcoEntry{0, 0, DibBytes(SolidImage(32, 32, kBlue)), 32, 32, 4}});
    // The 4-bit red image is listed as 32 bits and the 32-bit blue one as 4, so going by the image
    // headers would give blue.
    EXPECT_EQ(DecodedColour(statedBits, TDisplay{32, 32, 32}), kRed);

    // A stored 0 is 256 wide and high.
    Bytes large = IcoFile({IcoEntry{0, 0, DibBytes(SolidImage(32, 24, kRed)), 32, 32, 24},
                           IcoEntry{0, 0, DibBytes(SolidImage(64, 24, kBlue)), 0, 0, 24}});
    // Read as a plain 0, the second entry would be 256 away from the wanted side and the first
    // only 224, so red would win. Read as 256 it fits exactly, although its image is 64x64.
    EXPECT_EQ(DecodedColour(large, TDisplay{256, 256, 32}), kBlue);
    EXPECT_EQ(DecodedColour(large, TDisplay{32, 32, 32}), kRed);
}

// The same images as an icon file's directory and as an executable's group.
struct GroupImage {
    // What the directory claims, held apart from data so that a case can make the two disagree.
    std::uint8_t width, height;
    std::uint16_t bitCount;
    Bytes data;
};

// The order of the images is kept, here and in AsGroup, because ties go to the first entry:
// another order on one road would change its choice.
Bytes AsIconFile(const std::vector<GroupImage>& images) {
    std::vector<IcoEntry> entries;
    for (const auto& i : images) entries.push_back(IcoEntry{0, 0, i.data, i.width, i.height, i.bitCount});
    return IcoFile(entries);
}

std::vector<ExeIconImage> AsGroup(const std::vector<GroupImage>& images) {
    std::vector<ExeIconImage> group;
    // Each image gets its own id, since entries that repeat an id with the same data count as one
    // try when an image fails.
    std::uint16_t id = 1;
    for (const auto& i : images) {
        ExeIconImage e;
        e.Id = id++;
        e.Width = i.width;
        e.Height = i.height;
        e.BitCount = i.bitCount;
        e.Data = i.data;
        group.push_back(e);
    }
    return group;
}

TEST(SizeRule, BothRoadsTakeTheSameImage) {
    const Bytes red16 = DibBytes(SolidImage(16, 32, 0xFF000000u | kRed));
    const Bytes blue48 = DibBytes(SolidImage(48, 32, 0xFF000000u | kBlue));
    const Bytes green32at24 = DibBytes(SolidImage(32, 24, kGreen));
    // Every pixel holds the index 1, which the colour table {0, kBlue} turns into blue.
    const Bytes blue32at8 = DibBytes(SolidImage(32, 8, 1, false, {0, kBlue}));
    const Bytes red32 = DibBytes(SolidImage(32, 32, 0xFF000000u | kRed));
    struct Case {
        const char* name;
        std::vector<GroupImage> images;
        TDisplay display;
        Rgb expected;
    };
    // In the first case 16 and 48 are equally far from 32, so the first wins. In the last, 48 is
    // 208 away from 256 and 32 is 224 away, so blue wins although its listed depth is the worse
    // match.
    const std::vector<Case> cases = {
        {"16 and 48 at 32", {{16, 16, 32, red16}, {48, 48, 32, blue48}}, TDisplay{}, kRed},
        {"24 and 32 bits at 32", {{32, 32, 24, green32at24}, {32, 32, 32, red32}}, TDisplay{}, kRed},
        {"24 and 32 bits at 24", {{32, 32, 32, red32}, {32, 32, 24, green32at24}}, TDisplay{32, 32, 24}, kGreen},
        {"8 and 24 bits at 16", {{32, 32, 8, blue32at8}, {32, 32, 24, green32at24}}, TDisplay{32, 32, 16}, kBlue},
        {"directory over image", {{32, 32, 32, red16}, {16, 16, 32, blue48}}, TDisplay{}, kRed},
        {"size first at 256", {{32, 32, 32, red32}, {48, 48, 8, blue48}}, TDisplay{256, 256, 32}, kBlue},
    };
    for (const auto& c : cases) {
        TIcon fromFile = LoadIconBytes(AsIconFile(c.images), c.display);
        // The icon from a file is decoded by this call before its pixels are read, while the one
        // from a group is expected to come back Drawable already.
        fromFile.Decode();
        TIcon fromGroup = IconOfGroup(AsGroup(c.images), c.display);
        // An assertion and not an expectation, so that the test stops before reading a pixel of an
        // icon that has none.
        ASSERT_EQ(fromGroup.State(), TIconState::Drawable) << c.name;
        EXPECT_EQ(fromFile.Image().At(0, 0) & 0xFFFFFF, c.expected) << c.name;
        EXPECT_EQ(fromGroup.Image().At(0, 0) & 0xFFFFFF, c.expected) << c.name;
    }
}

TEST(GroupIcon, BrokenImagesGiveWayInOrderEachTriedOnce) {
    // Seven bytes are fewer than any bitmap header takes, so decoding this image fails.
    const Bytes broken = {40, 0, 0, 0, 1, 2, 3};
    const Bytes red32 = DibBytes(SolidImage(32, 24, kRed));
    const Bytes blue16 = DibBytes(SolidImage(16, 24, kBlue));
    auto entry = [](std::uint16_t id, std::uint8_t size, const Bytes& data) {
        ExeIconImage e;
        e.Id = id;
        e.Width = e.Height = size;
        // The same depth for all, which leaves size and listed order to decide which image is
        // tried first.
        e.BitCount = 24;
        e.Data = data;
        return e;
    };
    // Gives the colour as text so that an icon without an image can be compared in the same way;
    // the pixel is read only once the icon is known not to be empty.
    auto colourOf = [](const std::vector<ExeIconImage>& group) -> std::string {
        TIcon icon = IconOfGroup(group, TDisplay{});
        if (icon.Empty()) return "empty";
        return std::to_string(icon.Image().At(0, 0) & 0xFFFFFF);
    };
    const std::string red = std::to_string(kRed), blue = std::to_string(kBlue);

    EXPECT_EQ(colourOf({entry(1, 32, broken), entry(2, 16, blue16)}), blue);
    // Both 32x32 entries come before the 16x16 one, so after the broken one fails the red one is
    // next, even though a good blue image is listed first.
    EXPECT_EQ(colourOf({entry(1, 16, blue16), entry(2, 32, broken), entry(3, 32, red32)}), red);

    // One broken image named many times costs one try, so the good one after it is still reached.
    std::vector<ExeIconImage> repeated(20000, entry(7, 32, broken));
    repeated.push_back(entry(8, 16, blue16));
    EXPECT_EQ(colourOf(repeated), blue);

    // After a few distinct failures the group is given up.
    std::vector<ExeIconImage> manyBroken;
    // The bytes are the same in all fifty and only the ids differ, so each counts as a failure of
    // its own, unlike the repeated id above.
    for (std::uint16_t id = 1; id <= 50; ++id) manyBroken.push_back(entry(id, 32, broken));
    manyBroken.push_back(entry(99, 16, blue16));
    // The good image is farther in size and so stands behind all fifty; blue here would mean that
    // the tries had no limit short of that.
    EXPECT_EQ(colourOf(manyBroken), "empty");
    EXPECT_EQ(colourOf({}), "empty");
}

}  // namespace
}  // namespace vardello
