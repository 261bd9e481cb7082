// Hostile PNG entries, converted or refused with their message in bounded time and memory,
// whichever decoder the platform has.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "imaging/icon_decode.h"
#include "imaging/png_decode.h"
#include "platform/errors.h"
#include "support/ico_builder.h"
#include "support/png_builder.h"
#include "support/test_support.h"

namespace vardello {
namespace {

using test::Bytes;
using test::PngWriter;
namespace fs = std::filesystem;

// Hostile files and their clean counterparts are decoded for this same display, so that their
// pixels can be compared.
const TDisplay kDisplay{32, 32, 32};

// A clean image the hostile variants are made from; a converted variant must give its pixels.
Bytes BaseRows(int side) { return test::RawImage(side, side, 8, 4, false, test::Pattern); }

// Builds an 8-bit RGBA image. beforeData adds chunks between IHDR and IDAT, afterData between IDAT
// and IEND, and either may be empty. badCrc spoils the main IDAT only.
Bytes Png(int side, const std::function<void(PngWriter&)>& beforeData, const Bytes& idat, bool badCrc = false,
          const std::function<void(PngWriter&)>& afterData = {}) {
    PngWriter png;
    png.Header(side, side, 8, 6);
    if (beforeData) beforeData(png);
    png.Chunk("IDAT", idat, badCrc);
    if (afterData) afterData(png);
    return png.End().Data();
}

// Text and profile chunks whose contents inflate to a megabyte each.
Bytes InflatingToMb() {
    // Deflated on the first call and kept, since several cases and seeds use the same stream.
    static const Bytes once = test::Deflate(Bytes(1 << 20, 'x'));
    return once;
}

Bytes ZtxtChunks(int count, int side) {
    return Png(side, [&](PngWriter& p) {
        // zTXt data is a keyword, a zero byte and compression method 0, then the zlib stream.
        Bytes d = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
        const Bytes z = InflatingToMb();
        d.insert(d.end(), z.begin(), z.end());
        for (int i = 0; i < count; ++i) p.Chunk("zTXt", d);
    }, test::Deflate(BaseRows(side)));
}

Bytes ItxtChunks(int count, int side) {
    return Png(side, nullptr, test::Deflate(BaseRows(side)), false, [&](PngWriter& p) {
        // iTXt data: the keyword and its zero, compression flag 1, method 0, the language "en" and
        // its zero, then an empty translated keyword ended by the last zero. The flag is what
        // makes a reader treat the text as compressed.
        Bytes d = {'T', 'i', 't', 'l', 'e', 0, 1, 0, 'e', 'n', 0, 0};
        const Bytes z = InflatingToMb();
        d.insert(d.end(), z.begin(), z.end());
        for (int i = 0; i < count; ++i) p.Chunk("iTXt", d);
    });
}

Bytes IccpProfile(int side) {
    return Png(side, [](PngWriter& p) {
        // Profile name, its zero byte and compression method 0. The chunk goes in before the image
        // data, where PNG requires iCCP to be.
        Bytes d = {'i', 'c', 'c', 0, 0};
        Bytes profile(64 << 20, 0);
        const Bytes z = test::Deflate(profile);
        d.insert(d.end(), z.begin(), z.end());
        p.Chunk("iCCP", d);
    }, test::Deflate(BaseRows(side)));
}

// The zeros share one IDAT with the rows, so a decoder meets them in the same stream as the
// picture. With extraMb at 0 the cases use it as an ordinary image, or as one whose only fault is
// the CRC.
Bytes IdatBomb(std::size_t extraMb, int side, bool badCrc = false) {
    return Png(side, nullptr, test::DeflateWithZerosAfter(BaseRows(side), extraMb), badCrc);
}

// After the complete image, more IDAT chunks, each of inflating zeros.
Bytes TrailingIdats(int count, int side) {
    // A stream of its own, with no rows in it. PNG joins consecutive IDAT chunks, so these copies
    // follow the data that already completed the image.
    const Bytes z = test::DeflateWithZerosAfter({}, 1);
    return Png(side, nullptr, test::Deflate(BaseRows(side)), false, [&](PngWriter& p) {
        for (int i = 0; i < count; ++i) p.Chunk("IDAT", z);
    });
}

Bytes Header(std::uint32_t width, std::uint32_t height) {
    PngWriter png;
    // Far too little data for the larger sizes: 2049 x 16 needs 16 * (1 + 2049 * 4) = 131152
    // bytes. The size message is therefore expected only if dimensions are judged before the data
    // is found short.
    png.Header(width, height, 8, 6).Chunk("IDAT", test::Deflate(Bytes(64, 0)));
    return png.End().Data();
}

Bytes ChunkPastFile(const std::string& type, std::uint32_t claimed) {
    PngWriter png;
    // No End() here: the cut chunk is the last thing in the file.
    png.Header(8, 8, 8, 6).CutChunk(type, claimed);
    return png.Data();
}

Bytes RowsMissing(int side) {
    Bytes rows = BaseRows(side);
    // For side 16 this keeps 520 of 1040 bytes, exactly 8 rows. They are deflated after the cut,
    // so the stream itself is well formed and only rows are lacking.
    rows.resize(rows.size() / 2);
    return Png(side, nullptr, test::Deflate(rows));
}

// An icon file of one PNG entry; `shortBy` bytes are left out of the directory's length, as
// some writers do, so the reader takes the image again up to the end of the file.
Bytes IcoOf(const Bytes& png, std::uint32_t shortBy = 0) {
    Bytes file = test::IcoFile({test::IcoEntry{0, 0, png}});
    const std::uint32_t size = static_cast<std::uint32_t>(png.size()) - shortBy;
    // The first directory entry starts at byte 6 and its length field 8 bytes into it,
    // little-endian, hence 14 to 17. shortBy must not exceed the PNG's size or the subtraction
    // wraps.
    for (int k = 0; k < 4; ++k) file[14 + k] = std::uint8_t(size >> (8 * k));
    return file;
}

struct HostileCase {
    std::string name;
    // A function, so that each file is built only when its case runs.
    std::function<Bytes()> make;  // the icon file
    std::string error;             // empty: converted, to the clean image's pixels
    int side = 16;                 // of the clean image
    // Turns on the time limit for this case; the memory limit holds for all.
    bool timeIsTheFault = false;
};

std::vector<HostileCase> HostileCases() {
    // The IHDR cases sit on both sides of a distinction: 2049 is a legal PNG width just over the
    // 2048 limit and gets the size message, while 0 and 2^31 lie outside PNG's own range of 1 to
    // 2^31 - 1 and count as broken.
    return {
        {"700 zTXt chunks of 1 MB inflated", [] { return IcoOf(ZtxtChunks(700, 16)); }, "", 16, true},
        {"300 compressed iTXt chunks of 1 MB after the image", [] { return IcoOf(ItxtChunks(300, 16)); }, "", 16, true},
        {"iCCP profile inflating to 64 MB", [] { return IcoOf(IccpProfile(16)); }, "", 16, true},
        {"4 GB of zeros inflating past the last row", [] { return IcoOf(IdatBomb(4000, 16)); }, "", 16, true},
        {"bomb past the last row, bad CRC, directory length short",
         [] { return IcoOf(IdatBomb(4000, 16, true), 1000); }, msg::IconPngBroken, 16, true},
        {"bad CRC in the last IDAT", [] { return IcoOf(IdatBomb(0, 16, true)); }, msg::IconPngBroken},
        {"1000 IDAT chunks after the last row", [] { return IcoOf(TrailingIdats(1000, 16)); }, "", 16, true},
        {"directory length short of the stream", [] { return IcoOf(IdatBomb(0, 16), 20); }, ""},
        {"2048 x 2048 at 32 x 32", [] { return IcoOf(IdatBomb(0, 2048)); }, "", 2048, true},
        {"IHDR 2049 x 16", [] { return IcoOf(Header(2049, 16)); }, msg::IconImageSize},
        {"IHDR 100000 x 100000", [] { return IcoOf(Header(100000, 100000)); }, msg::IconImageSize},
        {"IHDR 0 x 16", [] { return IcoOf(Header(0, 16)); }, msg::IconPngBroken},
        {"IHDR 2^31 x 1", [] { return IcoOf(Header(0x80000000u, 1)); }, msg::IconPngBroken},
        {"tEXt claims 620 MB past the file", [] { return IcoOf(ChunkPastFile("tEXt", 620u << 20)); }, msg::IconPngBroken},
        {"IDAT claims 4 GB past the file", [] { return IcoOf(ChunkPastFile("IDAT", 0xFFFFFFF0u)); }, msg::IconPngBroken},
        {"image data for half the rows", [] { return IcoOf(RowsMissing(16)); }, msg::IconPngBroken},
    };
}

TEST(HostilePng, ConvertedOrRefusedWithItsMessage) {
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.name);
        // Built before the memory reading and the clock start, so the cost of generating and
        // compressing is not charged to the decoder.
        const Bytes file = c.make();
        const long peakBefore = test::PeakMemoryKb();
        const auto start = std::chrono::steady_clock::now();
        // Stays empty when decoding succeeds, matching the convention of HostileCase::error, so
        // one comparison covers both outcomes.
        std::string error;
        TIconImage image;
        try {
            image = DecodeIconFile(file, kDisplay);
        } catch (const EInvalidGraphic& e) {
            error = e.Message();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(error, c.error);
        if (error.empty() && c.error.empty()) {
            // The clean image has the same side and goes through DecodeIconFile too, so whatever
            // is done to fit the display, as with the 2048 x 2048 case, is done to both.
            const Bytes clean = IcoOf(Png(c.side, nullptr, test::Deflate(BaseRows(c.side))));
            EXPECT_EQ(image.Colour, DecodeIconFile(clean, kDisplay).Colour) << "not the clean image's pixels";
        }
        // Before, these took from seconds to minutes and up to gigabytes.
        if (c.timeIsTheFault) {
            EXPECT_LT(seconds, 1.5);
        }
        // 256 MB in kB. A 2048 x 2048 image at 4 bytes a pixel takes 16 MB, which leaves ample
        // room for honest work but not for keeping what the bombs inflate to.
        EXPECT_LT(test::PeakMemoryKb() - peakBefore, 256 * 1024) << "peak memory grew in kB";
    }
}

// Small versions of the hostile entries start the fuzzer. VARDELLO_WRITE_SEEDS=1 writes them;
// otherwise the stored seeds must be what the generators make.
TEST(HostilePng, FuzzSeedsAreTheGeneratorsOutput) {
    // The first five use the generators above with lower counts, such as 100 zTXt chunks instead
    // of 700. The last three are ordinary images: interlaced, palette with tRNS, and 16-bit.
    const std::vector<std::pair<std::string, std::function<Bytes()>>> seeds = {
        {"png-ztxt-chunks.ico", [] { return IcoOf(ZtxtChunks(100, 16)); }},
        {"png-itxt-chunks.ico", [] { return IcoOf(ItxtChunks(50, 16)); }},
        {"png-idat-bomb.ico", [] { return IcoOf(IdatBomb(200, 16)); }},
        {"png-idat-bomb-bad-crc-short-length.ico", [] { return IcoOf(IdatBomb(200, 16, true), 1000); }},
        {"png-trailing-idats.ico", [] { return IcoOf(TrailingIdats(100, 16)); }},
        {"png-interlaced.ico", [] { return IcoOf(test::PatternPng(13, 7, 8, 6, true, false)); }},
        {"png-palette-trns.ico", [] { return IcoOf(test::PatternPng(16, 16, 4, 3, false, true)); }},
        {"png-16-bit.ico", [] { return IcoOf(test::PatternPng(16, 16, 16, 6, false, false)); }},
    };
    // Two levels above VARDELLO_FIXTURES. The path must not end in a slash, as parent_path would
    // then remove only the slash.
    const fs::path folder = fs::path(VARDELLO_FIXTURES).parent_path().parent_path() / "fuzz/seeds/icon_file";
    // Only the variable's presence counts: setting it to 0 writes the seeds as well.
    const bool write = std::getenv("VARDELLO_WRITE_SEEDS") != nullptr;
    if (write) fs::create_directories(folder);
    for (const auto& [name, make] : seeds) {
        const Bytes bytes = make();
        EXPECT_LT(bytes.size(), 327680u) << name << " is longer than the fuzzer's inputs";
        if (write) test::WriteBytes((folder / name).string(), bytes);
        // Compared byte for byte, so a change in a generator or in the compressed output fails
        // here until the seeds are written again. When writing, this reads back what was just
        // stored.
        EXPECT_EQ(test::ReadBytes((folder / name).string()), bytes) << name;
    }
}

}  // namespace
}  // namespace vardello
