/*
 * Builds small icon files byte by byte and takes them through loading, decoding, choosing,
 * scaling, drawing and saving, against pixels, bytes and messages worked out by hand. A DibImage
 * describes one image, DibBytes turns it into its stored form and IcoFile puts a directory before
 * it. LoadIconBytes checks only the header of the result; Decode or the first drawing does the
 * rest, so errors in image data appear there. Tests of decoding alone call DecodeIconFile or
 * DecodeIconImage and look at the picture directly. Drawing tests start from a new bitmap, which
 * is white, so a white pixel means an untouched surface.
 */
#include <gtest/gtest.h>

#include "imaging/bitmap.h"
#include "imaging/bitmap_of_icon.h"
#include "imaging/icon.h"
#include "imaging/icon_decode.h"
#include "platform/errors.h"
#include "support/ico_builder.h"

namespace vardello {
namespace {

using test::Bytes;
using test::DibBytes;
using test::DibImage;
using test::IcoEntry;
using test::IcoFile;
using test::SolidImage;

constexpr Rgb kRed = MakeRgb(255, 0, 0);
constexpr Rgb kWhite = MakeRgb(255, 255, 255);
// The default display has icons of 32 x 32, and the sizes and offsets in the tests below count on
// that.
const TDisplay kStandard{};

using test::ErrorOf;

// The colour of each pixel of a 32-bit bitmap after drawing the icon on a white one.
TBitmap DrawnOnWhite(const TIcon& icon, int depth = 32) { return BitmapOfIcon(icon, icon.Width(), icon.Height(), depth); }

// The header is 6 bytes: reserved word, type, count. Fewer bytes are a read error, while a full
// header of a wrong type is an invalid graphic.
TEST(LoadIconFile, RefusesWhatIsNoIconHeader) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* message;
    };
    // The type word is at bytes 2 and 3. The cursor has 2 there; the bitmap file has 0x36 and 3,
    // which read as 0x0336, or 822.
    const std::vector<Case> cases = {
        {"empty", {}, "Stream read error"},
        {"five bytes", {0, 0, 1, 0, 1}, "Stream read error"},
        {"cursor", {0, 0, 2, 0, 1, 0}, "Icon image is not valid"},
        {"bitmap file", {'B', 'M', 0x36, 3, 0, 0}, "Icon image is not valid"},
    };
    for (const auto& c : cases) {
        // Picks the exception type by length, because the two kinds of failure must differ in type
        // and not only in message.
        const std::string message = c.bytes.size() < 6 ? ErrorOf<EReadError>([&] { LoadIconBytes(c.bytes, kStandard); })
                                                       : ErrorOf<EInvalidGraphic>([&] { LoadIconBytes(c.bytes, kStandard); });
        EXPECT_EQ(message, c.message) << c.name;
    }
}

// A folder must fail just as a missing file does, with the full path in the message.
TEST(LoadIconFile, MissingFileAndFolderCannotBeOpened) {
    test::ScratchDir dir;
    for (const std::string path : {dir / "missing.ico", dir.Path().string()})
        EXPECT_EQ(ErrorOf<EFOpenError>([&] { LoadIconFile(path, kStandard); }), "Cannot open file " + path);
}

TEST(LoadIconFile, ChecksOnlyTheHeaderAndKeepsTheBytes) {
    // idReserved is not looked at; broken image data passes until the first drawing.
    Bytes bytes = {0xAB, 0xCD, 1, 0, 1, 0, 1, 2, 3};
    // The type is 1 and the count 1, but only three bytes of the 16-byte entry follow. Loading
    // must not mind.
    TIcon icon = LoadIconBytes(bytes, kStandard);
    EXPECT_EQ(icon.State(), TIconState::Undecoded);
    EXPECT_EQ(icon.FileBytes(), bytes);
    // With nothing decoded yet, the size can only come from the display.
    EXPECT_EQ(icon.Width(), 32);
    EXPECT_EQ(icon.Height(), 32);
}

TEST(Decoding, FailureLeavesIconAndItsCopyUndecodedAndIsRaisedAgain) {
    // Ten zero bytes cannot hold the 40 of a bitmap header, so the entry is found but its image
    // cannot be decoded.
    TIcon icon = LoadIconBytes(IcoFile({IcoEntry{0, 0, Bytes(10, 0)}}), kStandard);
    TIcon copy = icon;
    TBitmap bitmap(kStandard);
    bitmap.SetWidth(32);
    bitmap.SetHeight(32);
    // The second round shows that a failure is not remembered as success: drawing tries again and
    // raises the error again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(DrawIconAt(bitmap.Canvas(), 0, 0, copy), EInvalidGraphic);
        // The copy was drawn but the original is asked: both share one state, which a failed
        // attempt must leave as it was.
        EXPECT_EQ(icon.State(), TIconState::Undecoded);
    }
    // Decoding comes before any pixel is written, so a failed drawing leaves the surface white.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(bitmap.PixelRgb(x, y), kWhite);
}

// Decoding through the copy makes the original drawable as well, so the work is done once for all
// copies.
TEST(Decoding, CopySharesTheDecodedState) {
    TIcon icon = LoadIconBytes(IcoFile({IcoEntry{0, 0, DibBytes(SolidImage(32, 24, kRed))}}), kStandard);
    TIcon copy = icon;
    copy.Decode();
    EXPECT_EQ(icon.State(), TIconState::Drawable);
}

TEST(Decoding, DataTheStepsCannotFollowFailsWithAMessage) {
    DibImage good = SolidImage(32, 24, kRed);
    // Applies one change to a fresh copy of the good image, so each case breaks a single thing and
    // the others cannot cause its message.
    auto withHeader = [&](auto change) {
        DibImage image = good;
        change(image);
        return IcoFile({IcoEntry{0, 0, DibBytes(image)}});
    };
    Bytes noEntries = {0, 0, 1, 0, 0, 0};
    // The count states two entries, which need 32 bytes, but only four follow the header.
    Bytes directoryCut = {0, 0, 1, 0, 2, 0, 0, 0, 0, 0};
    Bytes beyondEnd = IcoFile({IcoEntry{0, 0, DibBytes(good)}});
    // Byte 18 is the low byte of the offset of the first entry, so 22 becomes 240. The image has
    // 40 + 3072 + 128 = 3240 bytes, and 240 + 3240 runs past the 3262 of the file.
    beyondEnd[18] = 0xF0;  // dwImageOffset far past the end
    Bytes shortRes = IcoFile({IcoEntry{0, 0, DibBytes(good)}});
    // The stated size drops from 3240 to 0x0110, or 272: the header fits, but only 232 bytes are
    // left for colour rows and mask.
    shortRes[14] = 0x10;  // dwBytesInRes shorter than colour and mask need
    shortRes[15] = 0x01;
    Bytes hugeRes = IcoFile({IcoEntry{0, 0, DibBytes(good)}});
    // The size becomes 4294967295. Such a claim must be reported as lack of memory, not as data
    // lying outside the file.
    hugeRes[14] = hugeRes[15] = hugeRes[16] = hugeRes[17] = 0xFF;
    Bytes negativeHeight = withHeader([](DibImage&) {});
    // The height field is 8 bytes into the bitmap header, which itself starts at 22. As a signed
    // number the new value is -256.
    negativeHeight[22 + 8] = 0x00;  // biHeight -> 0xFFFFFF00
    negativeHeight[22 + 9] = negativeHeight[22 + 10] = negativeHeight[22 + 11] = 0xFF;

    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // The last case states 17 colours for 4 bits, one more than the 16 an index can reach.
    const std::vector<Case> cases = {
        {"idCount 0", noEntries, msg::IconNoImages},
        {"directory cut short", directoryCut, msg::IconDirectoryCutShort},
        {"image beyond the end", beyondEnd, msg::IconDataOutsideFile},
        {"dwBytesInRes too small", shortRes, msg::IconImageCutShort},
        {"huge dwBytesInRes", hugeRes, vardello::msg::OutOfMemory},
        {"non-positive height", negativeHeight, msg::IconImageSize},
        {"RLE compression", withHeader([](DibImage& i) { i.compression = 1; }), msg::IconCompressed},
        {"48 bits", withHeader([](DibImage& i) { i.bits = 48; }), msg::IconBitCount},
        {"biSize 12", withHeader([](DibImage& i) { i.headerSize = 12; }), msg::IconHeaderSize},
        {"biSize 64", withHeader([](DibImage& i) { i.headerSize = 64; }), msg::IconHeaderSize},
        {"24 bits without a mask", withHeader([](DibImage& i) { i.withoutMask = true; }), msg::IconImageCutShort},
        {"32 bits, no alpha, no mask",
         withHeader([](DibImage& i) { i.bits = 32; i.withoutMask = true; }), msg::IconImageCutShort},
        {"biClrUsed above 2^bits", withHeader([](DibImage& i) { i.bits = 4; i.pixels.assign(32 * 32, 1); i.coloursUsed = 17; }),
         msg::IconColourTable},
    };
    for (const auto& c : cases) {
        // Starting from a text that no case expects makes a decoding that succeeds fail the
        // comparison.
        std::string message = "no error";
        try {
            DecodeIconFile(c.bytes, kStandard);
        } catch (const Exception& e) {
            message = e.Message();
        }
        EXPECT_EQ(message, c.message) << c.name;
    }
    // The loop above compares messages only; here the exception type itself is checked, for
    // callers that tell it apart from a bad image.
    EXPECT_THROW(DecodeIconFile(hugeRes, kStandard), EOutOfMemory);
}

// The colour table starts where the stated header size ends: at 40 for the shortest header and at
// 124 for the longest.
TEST(Decoding, LongerBitmapHeadersPutTheColourTableAfterThem) {
    for (std::uint32_t headerSize : {40u, 52u, 56u, 108u, 124u}) {
        // All pixels have index 1, which is red. A table read from offset 40 under a longer header
        // would give header bytes as the colour instead.
        DibImage image = SolidImage(32, 8, 1, false, {0, kRed});
        image.headerSize = headerSize;
        TIconImage decoded = DecodeIconFile(IcoFile({IcoEntry{0, 0, DibBytes(image)}}), kStandard);
        EXPECT_EQ(decoded.At(5, 5) & 0xFFFFFF, kRed) << headerSize;
    }
}

// Each image is one solid value, so any pixel serves as the sample. The comparison drops the top
// byte, which is no part of the colour.
TEST(Decoding, EveryBitCountGivesItsColours) {
    const Rgb teal = MakeRgb(0, 128, 128);
    struct Case {
        int bits;
        std::uint32_t value;
        std::vector<std::uint32_t> palette;
        Rgb expected;
    };
    // The 16-bit value holds five bits a channel: red 0, green 16, blue 16. Scaled from 31 to 255,
    // 16 is 131.6 and comes out as 132.
    const std::vector<Case> cases = {
        {1, 1, {0, teal}, teal},
        {4, 9, {0, 0, 0, 0, 0, 0, 0, 0, 0, teal}, teal},
        {8, 200, std::vector<std::uint32_t>(256, teal), teal},
        {16, (0u << 10) | (16u << 5) | 16u, {}, MakeRgb(0, 132, 132)},
        {24, teal, {}, teal},
        {32, teal, {}, teal},  // alpha all 0: the fourth byte carries nothing
    };
    for (const auto& c : cases) {
        TIconImage decoded = DecodeIconImage(DibBytes(SolidImage(4, c.bits, c.value, false, c.palette)));
        EXPECT_EQ(decoded.At(3, 2) & 0xFFFFFF, c.expected) << c.bits;
        // This holds for 32 bits too: a fourth byte that is 0 in all pixels means an image without
        // alpha, not an invisible one.
        EXPECT_FALSE(decoded.HasAlpha) << c.bits;
    }
}

TEST(Decoding, ShortColourTablesAndMissingMasksThatTheImageCanDoWithout) {
    const Rgb teal = MakeRgb(0, 128, 128);
    struct Case {
        const char* name;
        DibImage image;
        Rgb opaqueColour;
        std::uint8_t cornerMask;  // of pixel (0, 0), made transparent where the case allows
    };
    // The number of colours used sets where the pixels start: 2 colours take 8 bytes after the 40
    // of the header, so the rows begin at 48 and not after a full table of 1024 bytes. A 0 stands
    // for the full table.
    auto shortTable = [&](int bits, std::uint32_t used) {
        DibImage image = SolidImage(8, bits, 1, false, {0, teal});
        image.coloursUsed = used;
        // Only the top-left pixel is transparent, so a mask read from the wrong place shows up at
        // (0, 0) or (3, 2).
        image.mask[0] = 1;
        return image;
    };
    // With cutShort the mask is kept in the image, so that the caller can cut into it; otherwise
    // it is left out altogether.
    auto alphaWithoutMask = [&](bool cutShort) {
        DibImage image = SolidImage(8, 32, 0xFF000000u | teal);
        image.pixels[0] = 0;  // alpha 0: transparent
        image.withoutMask = !cutShort;
        return image;
    };
    const std::vector<Case> cases = {
        {"8 bits, biClrUsed 2", shortTable(8, 2), teal, 1},
        {"8 bits, biClrUsed 16", shortTable(8, 16), teal, 1},
        {"4 bits, biClrUsed 0 is the whole table", shortTable(4, 0), teal, 1},
        {"1 bit, biClrUsed 2", shortTable(1, 2), teal, 1},
        {"32 bits with alpha, no mask", alphaWithoutMask(false), teal, 1},
    };
    for (const auto& c : cases) {
        TIconImage decoded = DecodeIconImage(DibBytes(c.image));
        EXPECT_EQ(decoded.At(3, 2) & 0xFFFFFF, c.opaqueColour) << c.name;
        EXPECT_EQ(decoded.MaskAt(3, 2), 0) << c.name;
        // In the case with alpha there is no mask to read, so the 1 expected here must come from
        // the pixel's alpha of 0.
        EXPECT_EQ(decoded.MaskAt(0, 0), c.cornerMask) << c.name;
    }

    // A mask cut short in the middle: the alpha is taken for all of it.
    Bytes cut = DibBytes(alphaWithoutMask(true));
    // A mask row of 8 pixels is padded to 4 bytes, so the mask has 32, and 8 fewer lose two rows.
    // Rows are stored from the bottom up: the lost ones are the top two, with pixel (0, 0).
    cut.resize(cut.size() - 8);
    TIconImage decoded = DecodeIconImage(cut);
    EXPECT_EQ(decoded.MaskAt(0, 0), 1);
    EXPECT_EQ(decoded.MaskAt(7, 7), 0);
    EXPECT_TRUE(decoded.HasAlpha);
    // The display asks for 8 x 8, the size of the image, so no scaling comes between the stored
    // pixels and the drawn ones.
    TBitmap onWhite = DrawnOnWhite(LoadIconBytes(IcoFile({IcoEntry{0, 0, cut}}), TDisplay{8, 8, 32}));
    EXPECT_EQ(onWhite.PixelRgb(0, 0), kWhite);
    EXPECT_EQ(onWhite.PixelRgb(5, 5), teal);
}

TEST(Decoding, RowsAreBottomUpAndTheMaskMostSignificantBitFirst) {
    // Nine pixels are the least that need a second mask byte, and a colour row of 27 bytes needs
    // padding to 28.
    DibImage image = SolidImage(9, 24, 0);
    image.pixels[0] = kRed;  // top-left
    image.mask[8] = 1;       // top-right, ninth bit: the second mask byte
    TIconImage decoded = DecodeIconImage(DibBytes(image));
    EXPECT_EQ(decoded.At(0, 0) & 0xFFFFFF, kRed);
    // The same column in the bottom row must be black; a picture decoded upside down would have
    // the red here.
    EXPECT_EQ(decoded.At(0, 8) & 0xFFFFFF, 0u);
    // The ninth pixel is the highest bit of the second mask byte. Reading from the lowest bit
    // would miss it.
    EXPECT_EQ(decoded.MaskAt(8, 0), 1);
    EXPECT_EQ(decoded.MaskAt(8, 8), 0);
}

// Type 0 needs neither directory nor image data: the count of 65535 and the three bytes after it
// are ignored.
TEST(Decoding, IdTypeZeroIsTheStandardApplicationIconWhateverFollows) {
    TIcon icon = LoadIconBytes({0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3}, kStandard);
    // The drawing decodes the icon, so it has to come before the check of the state.
    TBitmap bitmap = DrawnOnWhite(icon);
    EXPECT_EQ(icon.State(), TIconState::Drawable);
    EXPECT_EQ(bitmap.PixelRgb(0, 0), kWhite);       // transparent corner
    EXPECT_EQ(bitmap.PixelRgb(15, 20), kWhite);     // window body
    EXPECT_NE(bitmap.PixelRgb(15, 5), kWhite);      // title bar
}

TEST(ScreenColorCount, FollowsTheDepth) {
    // Up to 15 bits the count is 2 to the power of the depth. For 16 and 24 bits that power does
    // not fit the 16-bit result and the count is 0; for 32 bits it is 1.
    const std::vector<std::pair<int, std::uint16_t>> cases = {{1, 2},   {4, 16}, {8, 256}, {15, 32768},
                                                              {16, 0},  {24, 0}, {32, 1}};
    for (auto [bits, count] : cases) EXPECT_EQ(ScreenColorCount(bits), count) << bits;
}

// An exact match wins. Otherwise the first value not above the screen's count is the candidate,
// and a later value greater than the candidate's replaces it. With no candidate the first entry is
// taken, as for {16, 16} at 32 bits.
TEST(ChooseIconImage, TakesExactMatchOrFirstCandidateOrLaterGreaterOne) {
    struct Case {
        std::vector<std::uint16_t> values;
        std::size_t at32, at24, at8, at4;
    };
    // Later values are measured against the first candidate, not the latest pick. For {0, 16, 2}
    // at 256 colours the candidate is 0; 16 is greater and replaces it, then 2 is also greater
    // than 0 and is taken, hence index 2.
    const std::vector<Case> cases = {
        {{16, 0, 16, 0}, 2, 1, 0, 0},
        {{0, 16, 2}, 2, 0, 2, 1},
        {{16, 16}, 0, 0, 0, 0},
        {{2, 16, 0}, 2, 2, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChooseIconImage(c.values, ScreenColorCount(32)), c.at32);
        EXPECT_EQ(ChooseIconImage(c.values, ScreenColorCount(24)), c.at24);
        // The 16-bit depth shares the column of 24 bits, because both have a colour count of 0.
        EXPECT_EQ(ChooseIconImage(c.values, ScreenColorCount(16)), c.at24);
        EXPECT_EQ(ChooseIconImage(c.values, ScreenColorCount(8)), c.at8);
        EXPECT_EQ(ChooseIconImage(c.values, ScreenColorCount(4)), c.at4);
    }
}

TEST(ChooseIconImage, ReservedByteAddsToTheColourValue) {
    // 16 + 256 = 272 is above 16 colours: the 16-colour entry matches exactly on a 4-bit screen.
    Bytes file = IcoFile({IcoEntry{16, 1, DibBytes(SolidImage(32, 24, kRed))},
                          IcoEntry{16, 0, DibBytes(SolidImage(32, 24, kWhite))}});
    // The colour-count rule is the one that reads this value. If the reserved byte were left out,
    // the first entry would match 16 as well and the result would be red.
    TIconImage decoded = DecodeIconFile(file, TDisplay{32, 32, 4}, TImageChoice::ByColourCount);
    EXPECT_EQ(decoded.At(0, 0) & 0xFFFFFF, kWhite);
}

TEST(BringToSize, GrowsByRepeatingAndShrinksByAnd) {
    // 16x16 chessboard of single pixels -> each pixel a 2x2 block.
    DibImage small = SolidImage(16, 24, 0);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // Colour follows a chessboard and the mask follows columns, so a mix-up between the
            // two, or between x and y, shows.
            small.pixels[y * 16 + x] = (x + y) % 2 ? kRed : MakeRgb(0, 0, 255);
            small.mask[y * 16 + x] = x % 2;
        }
    TIconImage grown = DecodeIconFile(IcoFile({IcoEntry{0, 0, DibBytes(small)}}), kStandard);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // Each source pixel fills four: (5, 3) in the result comes from (2, 1).
            ASSERT_EQ(grown.At(x, y) & 0xFFFFFF, small.pixels[(y / 2) * 16 + x / 2]) << x << "," << y;
            ASSERT_EQ(grown.MaskAt(x, y), small.mask[(y / 2) * 16 + x / 2]);
        }

    // 64x64: each 2x2 block ANDed; in the mask an opaque pixel wins.
    DibImage large = SolidImage(64, 24, 0);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The two columns of a block give 0xF0 & 0x3C = 0x30, 0x0F & 0xFF = 0x0F and 0xFF &
            // 0x0F = 0x0F, the colour expected below.
            large.pixels[y * 64 + x] = x % 2 ? MakeRgb(0xF0, 0x0F, 0xFF) : MakeRgb(0x3C, 0xFF, 0x0F);
            // One pixel in four is opaque, and 0 ANDed with three 1s is 0, so the whole block
            // becomes opaque.
            large.mask[y * 64 + x] = (x % 2 == 0 && y % 2 == 0) ? 0 : 1;
        }
    TIconImage shrunk = DecodeIconFile(IcoFile({IcoEntry{0, 0, DibBytes(large)}}), kStandard, TImageChoice::BySize, TShrink::And);
    // Pixel (7, 9) covers columns 14 and 15 of rows 18 and 19.
    EXPECT_EQ(shrunk.At(7, 9) & 0xFFFFFF, MakeRgb(0x30, 0x0F, 0x0F));
    EXPECT_EQ(shrunk.MaskAt(7, 9), 0);
}

TEST(BringToSize, SizesNoWholeMultipleOfEachOther) {
    // Growing 22 -> 32 repeats the nearest pixel; shrinking 48 -> 32 ANDs one or two per pixel.
    TIconImage line(22, 1);
    // Each pixel carries its own index in the low byte, so the result tells which source pixel was
    // taken.
    for (int x = 0; x < 22; ++x) line.At(x, 0) = 0xFF000000u | unsigned(x);
    TIconImage grown = BringToSize(line, 32, 1, TShrink::Average);
    // The middle of result pixel x is mapped back to the source. For x = 1 that is 66 / 64, pixel
    // 1; for x = 2 it is 110 / 64, pixel 1 again; for x = 31 it is 1386 / 64, pixel 21, the last.
    for (int x = 0; x < 32; ++x) EXPECT_EQ(grown.At(x, 0) & 0xFF, unsigned((2 * x + 1) * 22 / 64)) << x;

    TIconImage wide(48, 1);
    // Only the last column is black, so a result pixel turns black only if it takes in column 47.
    for (int x = 0; x < 48; ++x) wide.At(x, 0) = x == 47 ? 0xFF000000u : 0xFFFFFFFFu;
    TIconImage shrunk = BringToSize(wide, 32, 1, TShrink::And);
    EXPECT_EQ(shrunk.At(31, 0), 0xFF000000u);
    EXPECT_EQ(shrunk.At(30, 0), 0xFFFFFFFFu);
}

TEST(BringToSize, AveragingWeighsByAlpha) {
    TIconImage image(2, 1);
    // Set by hand, as the image is built directly and no decoding has looked at its alpha bytes.
    image.HasAlpha = true;
    image.At(0, 0) = 0xFFFF0000u;  // opaque red
    image.At(1, 0) = 0x0000FF00u;  // transparent green must not tint the result
    TIconImage shrunk = BringToSize(image, 1, 1, TShrink::Average);
    // Alpha is the plain mean of 255 and 0, rounded up to 0x80. Red is weighed by alpha, 255 * 255
    // / 255, and stays full; an unweighed mean would give half red and half green.
    EXPECT_EQ(shrunk.At(0, 0), 0x80FF0000u);
}

// The surface is ANDed with the mask, then XORed with the colour. Opaque red gives 0 XOR red,
// which is red; masked red on white leaves white XOR red, which is cyan; masked black changes
// nothing.
TEST(DrawIconAt, ComposesSurfaceAndMaskThenColourAtEveryDepth) {
    // Pixel 0 transparent black, 1 opaque red, 2 transparent red (inverts the surface).
    DibImage image = SolidImage(32, 24, 0, true);
    image.pixels[1] = kRed;
    image.mask[1] = 0;
    image.pixels[2] = kRed;
    TIcon icon = LoadIconBytes(IcoFile({IcoEntry{0, 0, DibBytes(image)}}), kStandard);
    const Rgb cyan = MakeRgb(0, 255, 255);
    struct Case {
        int depth;
        Rgb opaqueRed, invertedRed;
    };
    // At one bit red becomes black, index 0: the opaque pixel is then black, and the masked one
    // XORs nothing and stays white.
    const std::vector<Case> cases = {
        {32, kRed, cyan}, {24, kRed, cyan}, {16, kRed, cyan},
        // On the 16 VGA colours the XOR of indices turns red (9) into teal (6).
        {8, kRed, cyan},  {4, kRed, MakeRgb(0, 128, 128)},  {1, MakeRgb(0, 0, 0), kWhite},
    };
    for (const auto& c : cases) {
        TBitmap bitmap = DrawnOnWhite(icon, c.depth);
        EXPECT_EQ(bitmap.PixelRgb(0, 0), kWhite) << c.depth;
        EXPECT_EQ(bitmap.PixelRgb(1, 0), c.opaqueRed) << c.depth;
        EXPECT_EQ(bitmap.PixelRgb(2, 0), c.invertedRed) << c.depth;
    }
}

TEST(DrawIconAt, AlphaBlendsOverTheSurfaceAndIgnoresAnAllZeroMask) {
    DibImage image = SolidImage(32, 32, 0x00000000);  // alpha 0: fully transparent
    image.pixels[0] = 0xFFFF0000u;                    // opaque red
    // An alpha of 128 over white leaves 255 * 127 / 255 = 127 of green and blue, while red stays
    // 255.
    image.pixels[1] = 0x80FF0000u;                    // half red
    TBitmap bitmap = DrawnOnWhite(LoadIconBytes(IcoFile({IcoEntry{0, 0, DibBytes(image)}}), kStandard));
    EXPECT_EQ(bitmap.PixelRgb(0, 0), kRed);
    EXPECT_EQ(bitmap.PixelRgb(1, 0), MakeRgb(255, 127, 127));
    // The mask is 0 here, which alone would mean opaque. Alpha decides instead, and the pixel
    // stays white.
    EXPECT_EQ(bitmap.PixelRgb(5, 5), kWhite);
}

TEST(DrawIconAt, CoversExactlyTheIconSizeAndClipsToTheSurface) {
    TIcon icon = TIcon::FromImage(BringToSize(DecodeIconImage(DibBytes(SolidImage(8, 24, kRed))), 8, 8, TShrink::And),
                                  TDisplay{8, 8, 32});
    TBitmap bitmap(TDisplay{8, 8, 32});
    bitmap.SetWidth(12);
    bitmap.SetHeight(12);
    // The icon would cover columns 6 to 13 and rows -2 to 5. Cut to the surface of 12 x 12,
    // columns 6 to 11 and rows 0 to 5 remain.
    DrawIconAt(bitmap.Canvas(), 6, -2, icon);
    EXPECT_EQ(bitmap.PixelRgb(6, 0), kRed);
    EXPECT_EQ(bitmap.PixelRgb(11, 5), kRed);
    // The first row below the icon and, in the next check, the first column left of it must be
    // untouched.
    EXPECT_EQ(bitmap.PixelRgb(11, 6), kWhite);
    EXPECT_EQ(bitmap.PixelRgb(5, 0), kWhite);
}

TEST(DrawIconAt, EmptyIconDrawsNothing) {
    TBitmap bitmap = DrawnOnWhite(TIcon(kStandard), 8);
    // Compares palette indices rather than colours; 255 is the white that a new 8-bit surface is
    // filled with.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(bitmap.Pixel(x, y), 255u);
}

TEST(SaveIconFile, ExecutableIconIsThe766ByteFourBitForm) {
    TIconImage image(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // The grey of 250 is not among the 16 colours, so the writer has to find the nearest
            // one.
            image.At(x, y) = 0xFF000000u | (x < 16 ? kRed : MakeRgb(250, 250, 250));
            image.MaskAt(x, y) = y >= 16;
        }
    Bytes bytes = IconFileBytes(TIcon::FromImage(image, kStandard));
    // Stops the test on a wrong size, since the checks below index the bytes at fixed places up to
    // 762.
    ASSERT_EQ(bytes.size(), 766u);
    // The data size is 0x02E8, or 744, and the offset 0x16, or 22; together they are the whole 766
    // bytes.
    const Bytes head = {0, 0, 1, 0, 1, 0, 0x20, 0x20, 0x10, 0, 0, 0, 0, 0, 0xE8, 2, 0, 0, 0x16, 0, 0, 0};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 22), head);
    auto u32 = [&](std::size_t at) { return test::LittleU32(bytes, at); };
    EXPECT_EQ(u32(22), 40u);
    // The stored height is 64, twice the real one, as it counts the colour rows and the mask rows
    // together.
    EXPECT_EQ(u32(30), 64u);
    EXPECT_EQ(bytes[36], 4);
    // The image size counts the colour rows alone: 32 rows of 16 bytes, two pixels a byte.
    EXPECT_EQ(u32(42), 512u);
    // The colour table starts at 22 + 40 = 62 with four bytes a colour, and the pixel rows follow
    // it at 126.
    EXPECT_EQ(u32(62 + 4 * 15), 0x00FFFFFFu);  // VGA white last
    EXPECT_EQ(u32(62 + 4 * 9), 0x00FF0000u);   // VGA red
    // Top row is the last colour row: left half red (9), right half nearest white (15).
    EXPECT_EQ(bytes[126 + 16 * 31], 0x99);
    EXPECT_EQ(bytes[126 + 16 * 31 + 15], 0xFF);
    // Mask: the bottom 16 rows (stored first) transparent.
    EXPECT_EQ(bytes[126 + 512], 0xFF);
    // The mask starts at 638, four bytes a row, and its last row is the top of the picture, which
    // is opaque.
    EXPECT_EQ(bytes[126 + 512 + 4 * 31], 0x00);
}

TEST(SaveIconFile, AlphaImageKeepsItsTransparencyInTheWrittenMask) {
    TIconImage image(32, 32);
    // With alpha set, transparency comes from the alpha bytes, and the writer has to turn it into
    // mask bits.
    image.HasAlpha = true;
    image.At(0, 0) = 0xFF0000FFu;  // opaque blue, all others alpha 0
    Bytes bytes = IconFileBytes(TIcon::FromImage(image, kStandard));
    const std::size_t topRowMask = 126 + 512 + 4 * 31;
    // Pixel 0 is the highest bit, so one opaque pixel followed by seven transparent ones gives
    // 01111111.
    EXPECT_EQ(bytes[topRowMask], 0x7F);
    EXPECT_EQ(bytes[126 + 16 * 31] >> 4, 12);  // VGA blue
}

TEST(SaveIconFile, FileIconIsWrittenUnchangedAndEmptyIconLeavesNoFile) {
    test::ScratchDir dir;
    // Type 1 is all that loading asks for. Saving writes these bytes back without decoding them,
    // so a broken icon can still be copied.
    Bytes broken = {1, 2, 1, 0, 7, 7, 7};
    TIcon icon = LoadIconBytes(broken, kStandard);
    SaveIconFile(icon, dir / "same.ico");
    EXPECT_EQ(test::ReadBytes(dir / "same.ico"), broken);

    test::WriteBytes(dir / "old.ico", {9, 9, 9});
    EXPECT_EQ(ErrorOf<EInvalidGraphic>([&] { SaveIconFile(TIcon(kStandard), dir / "old.ico"); }), "Icon image is not valid");
    // The error must come before the target is opened for writing, or the old file would already
    // be lost.
    EXPECT_EQ(test::ReadBytes(dir / "old.ico"), (Bytes{9, 9, 9}));
    EXPECT_THROW(SaveIconFile(TIcon(kStandard), dir / "new.ico"), EInvalidGraphic);
    EXPECT_FALSE(std::filesystem::exists(dir / "new.ico"));
}

}  // namespace
}  // namespace vardello
