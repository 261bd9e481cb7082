#include <gtest/gtest.h>

#include "imaging/bitmap.h"
#include "imaging/icon.h"
#include "platform/errors.h"
#include "support/test_support.h"

namespace vardello {
namespace {

using test::Bytes;

std::uint32_t U32(const Bytes& b, std::size_t at) { return test::LittleU32(b, at); }
std::uint32_t U16(const Bytes& b, std::size_t at) { return test::LittleU16(b, at); }

TBitmap WhiteBitmap(int width, int height, int depth) {
    TBitmap bitmap(TDisplay{32, 32, depth});
    bitmap.SetWidth(width);
    bitmap.SetHeight(height);
    return bitmap;
}

TEST(EncodeBmp, HeadersAndSizesAtEveryDepth) {
    struct Case {
        int depth;
        std::size_t fileSize;
        std::uint32_t offBits, clrUsed;
        std::vector<std::uint8_t> firstPixelBytes;  // of the white image
    };
    const std::vector<Case> cases = {
        {1, 190, 62, 2, {0xFF, 0xFF, 0xFF, 0xFF}},
        {4, 630, 118, 16, {0xFF, 0xFF}},
        {8, 2102, 1078, 256, {0xFF}},
        {16, 2102, 54, 0, {0xFF, 0x7F}},
        {24, 3126, 54, 0, {0xFF, 0xFF, 0xFF}},
        {32, 4150, 54, 0, {0xFF, 0xFF, 0xFF, 0x00}},
    };
    for (const auto& c : cases) {
        Bytes b = EncodeBmp(WhiteBitmap(32, 32, c.depth));
        ASSERT_EQ(b.size(), c.fileSize) << c.depth;
        EXPECT_EQ(b[0], 'B');
        EXPECT_EQ(b[1], 'M');
        EXPECT_EQ(U32(b, 2), c.fileSize);
        EXPECT_EQ(U32(b, 6), 0u);
        EXPECT_EQ(U32(b, 10), c.offBits);
        EXPECT_EQ(U32(b, 14), 40u);
        EXPECT_EQ(U32(b, 18), 32u);
        EXPECT_EQ(U32(b, 22), 32u);
        EXPECT_EQ(U16(b, 26), 1u);
        EXPECT_EQ(U16(b, 28), unsigned(c.depth));
        EXPECT_EQ(U32(b, 30), 0u);
        EXPECT_EQ(U32(b, 34), c.fileSize - c.offBits);
        EXPECT_EQ(U32(b, 38), 0u);
        EXPECT_EQ(U32(b, 42), 0u);
        EXPECT_EQ(U32(b, 46), c.clrUsed);
        EXPECT_EQ(U32(b, 50), 0u);
        EXPECT_EQ(Bytes(b.begin() + c.offBits, b.begin() + c.offBits + c.firstPixelBytes.size()), c.firstPixelBytes)
            << c.depth;
    }
}

TEST(EncodeBmp, ColourTables) {
    Bytes mono = EncodeBmp(WhiteBitmap(32, 32, 1));
    EXPECT_EQ(Bytes(mono.begin() + 54, mono.begin() + 62), (Bytes{0, 0, 0, 0, 255, 255, 255, 0}));
    Bytes vga = EncodeBmp(WhiteBitmap(32, 32, 4));
    EXPECT_EQ(U32(vga, 54), 0u);
    EXPECT_EQ(U32(vga, 54 + 4 * 9), 0x00FF0000u);
    EXPECT_EQ(U32(vga, 54 + 4 * 15), 0x00FFFFFFu);
    Bytes system = EncodeBmp(WhiteBitmap(32, 32, 8));
    EXPECT_EQ(U32(system, 54), 0u);
    EXPECT_EQ(U32(system, 54 + 4 * 255), 0x00FFFFFFu);
}

TEST(EncodeBmp, RowsAreFilledOutAndStoredBottomUp) {
    TBitmap bitmap = WhiteBitmap(30, 2, 24);
    bitmap.SetPixel(0, 0, MakeRgb(1, 2, 3));  // top-left
    Bytes b = EncodeBmp(bitmap);
    ASSERT_EQ(b.size(), 54u + 2 * 92);
    EXPECT_EQ(U32(b, 34), 184u);
    // The top row is the second stored row: blue, green, red.
    EXPECT_EQ(b[54 + 92], 3);
    EXPECT_EQ(b[54 + 92 + 1], 2);
    EXPECT_EQ(b[54 + 92 + 2], 1);
    EXPECT_EQ(b[54], 0xFF);
}

TEST(EncodeBmp, PixelsPackedAsTheDepthDefines) {
    // The leftmost pixel in the high bits at 1 and 4 bits; 5-5-5 at 16.
    TBitmap mono = WhiteBitmap(8, 1, 1);
    mono.SetPixel(0, 0, 0);
    EXPECT_EQ(EncodeBmp(mono)[62], 0x7F);
    TBitmap vga = WhiteBitmap(2, 1, 4);
    vga.SetPixel(0, 0, 9);
    EXPECT_EQ(EncodeBmp(vga)[118], 0x9F);
    TBitmap high = WhiteBitmap(1, 1, 16);
    high.SetPixel(0, 0, PixelFromRgb(16, MakeRgb(255, 0, 8)));
    Bytes b = EncodeBmp(high);
    EXPECT_EQ(U16(b, 54), (31u << 10) | 1u);
}

TEST(TBitmap, ImageExistsOnlyWhenBothSidesAreSet) {
    TBitmap bitmap(TDisplay{});
    bitmap.SetWidth(32);
    EXPECT_FALSE(bitmap.HasImage());
    EXPECT_TRUE(EncodeBmp(bitmap).empty());
    bitmap.SetHeight(16);
    ASSERT_TRUE(bitmap.HasImage());
    EXPECT_EQ(bitmap.PixelRgb(31, 15), MakeRgb(255, 255, 255));
    EXPECT_THROW(bitmap.SetHeight(-1), EOutOfResources);
}

TEST(TBitmap, SaveReplacesAnOlderFileWholeAndAnEmptyBitmapGivesAnEmptyFile) {
    test::ScratchDir dir;
    const std::string path = dir / "out.bmp";
    test::WriteBytes(path, Bytes(10000, 0xAA));
    WhiteBitmap(32, 32, 32).SaveToFile(path);
    EXPECT_EQ(test::ReadBytes(path), EncodeBmp(WhiteBitmap(32, 32, 32)));
    TBitmap(TDisplay{}).SaveToFile(path);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(TBitmap, EmptyIconLeavesItWhite) {
    TBitmap bitmap = WhiteBitmap(32, 32, 24);
    bitmap.Canvas().Draw(0, 0, TIcon(TDisplay{}));
    Bytes b = EncodeBmp(bitmap);
    EXPECT_TRUE(std::all_of(b.begin() + 54, b.end(), [](std::uint8_t v) { return v == 0xFF; }));
}

}  // namespace
}  // namespace vardello
