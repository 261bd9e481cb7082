// PNG entries: the same pixels as libpng's simplified reader gave on every real entry and on
// every kind of PNG, and hostile entries either converted or refused with their message, in
// bounded time and memory.

#include <gtest/gtest.h>

#include <png.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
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

// The decoder this one replaced: the chunk-length check, then libpng's simplified reader.
std::optional<TIconImage> SimplifiedReader(std::span<const std::uint8_t> data) {
    std::uint64_t at = 8;
    while (at + 8 <= data.size()) {
        const std::uint64_t length = LoadBe32(data.data() + at);
        if (at + 12 + length > data.size()) return std::nullopt;
        if (std::memcmp(data.data() + at + 4, "IEND", 4) == 0) break;
        at += 12 + length;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) return std::nullopt;
    if (png.width > 2048 || png.height > 2048) {
        png_image_free(&png);
        return std::nullopt;
    }
    png.format = PNG_FORMAT_BGRA;
    TIconImage image(int(png.width), int(png.height));
    if (!png_image_finish_read(&png, nullptr, image.Colour.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

std::optional<TIconImage> Ours(std::span<const std::uint8_t> data) {
    try {
        return DecodePngImage(data);
    } catch (const EInvalidGraphic&) {
        return std::nullopt;
    }
}

// Both read the directory's bytes first and, failing, up to the end of the file.
template <typename Decode>
std::optional<TIconImage> WithRetry(Decode decode, std::span<const std::uint8_t> file, std::size_t offset, std::size_t size) {
    auto image = decode(file.subspan(offset, size));
    if (!image && offset + size < file.size()) image = decode(file.subspan(offset));
    return image;
}

void ExpectSamePixels(const std::optional<TIconImage>& ours, const std::optional<TIconImage>& before, const std::string& what) {
    ASSERT_EQ(ours.has_value(), before.has_value()) << what << (ours ? ": now decodes" : ": no longer decodes");
    if (!ours) return;
    EXPECT_EQ(ours->Width, before->Width) << what;
    EXPECT_EQ(ours->Height, before->Height) << what;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < ours->Colour.size() && i < before->Colour.size(); ++i) differing += ours->Colour[i] != before->Colour[i];
    EXPECT_EQ(differing, 0u) << what << ": pixels differ";
    EXPECT_TRUE(ours->HasAlpha) << what;
}

std::uint32_t Le32(const Bytes& b, std::size_t at) { return test::LittleU32(b, at); }

TEST(PngPixels, EveryRealEntryAsBefore) {
    int entries = 0;
    for (const auto& file : fs::recursive_directory_iterator(test::CorpusPath("ico"))) {
        if (!file.is_regular_file()) continue;
        const Bytes bytes = test::ReadBytes(file.path().string());
        if (bytes.size() < 6 || bytes[2] != 1 || bytes[3] != 0) continue;
        const std::size_t count = test::LittleU16(bytes, 4);
        for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= bytes.size(); ++i) {
            const std::size_t size = Le32(bytes, 6 + 16 * i + 8), offset = Le32(bytes, 6 + 16 * i + 12);
            if (offset >= bytes.size() || size > bytes.size() - offset || size < 8) continue;
            if (std::memcmp(bytes.data() + offset, "\x89PNG", 4) != 0) continue;
            ++entries;
            const std::string what = file.path().filename().string() + " entry " + std::to_string(i);
            ExpectSamePixels(WithRetry(Ours, bytes, offset, size), WithRetry(SimplifiedReader, bytes, offset, size), what);
        }
    }
    EXPECT_GT(entries, 10) << "the corpus holds PNG entries";
}

// Every colour type at every depth it allows, plain and interlaced, with and without tRNS and
// gamma, at sizes that leave passes of an interlaced image empty.
TEST(PngPixels, EveryKindAsBefore) {
    struct Kind {
        int colourType;
        std::vector<int> depths;
    };
    const Kind kinds[] = {{0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 5}, {5, 1}, {3, 3}, {7, 9}, {9, 7}, {16, 16}, {33, 2}};
    Bytes gamma10;
    test::BigEndian(gamma10, 100000);
    for (const Kind& kind : kinds)
        for (int depth : kind.depths)
            for (auto [w, h] : sizes)
                for (bool interlaced : {false, true})
                    for (int variant = 0; variant < 4; ++variant) {
                        const bool trns = (variant & 1) && (kind.colourType & 4) == 0;
                        std::vector<std::pair<std::string, Bytes>> extra;
                        if (variant & 2) extra.push_back({"gAMA", gamma10});
                        const Bytes png = test::PatternPng(w, h, depth, kind.colourType, interlaced, trns, extra);
                        const std::string what = "type " + std::to_string(kind.colourType) + " depth " + std::to_string(depth) +
                                                 " " + std::to_string(w) + "x" + std::to_string(h) + (interlaced ? " interlaced" : "") +
                                                 (trns ? " tRNS" : "") + (variant & 2 ? " gAMA 1.0" : "");
                        // The simplified reader mixes up the rows of a 16-bit interlaced image; the
                        // same picture stored plain is what such an image must give.
                        const Bytes reference = depth == 16 && interlaced
                                                    ? test::PatternPng(w, h, depth, kind.colourType, false, trns, extra)
                                                    : png;
                        ExpectSamePixels(Ours(png), SimplifiedReader(reference), what);
                    }
}

TEST(PngPixels, InterlacedIsThePlainImage) {
    for (auto [w, h] : {std::pair{1, 1}, {2, 9}, {13, 5}, {64, 64}})
        for (int depth : {8, 16})
            for (int colourType : {0, 2, 4, 6}) {
                const Bytes plain = test::PatternPng(w, h, depth, colourType, false, false);
                const Bytes interlaced = test::PatternPng(w, h, depth, colourType, true, false);
                EXPECT_EQ(DecodePngImage(plain).Colour, DecodePngImage(interlaced).Colour) << w << "x" << h << " depth " << depth << " type " << colourType;
                const auto before = SimplifiedReader(plain);
                EXPECT_EQ(DecodePngImage(interlaced).Colour, before->Colour) << w << "x" << h << " depth " << depth << " type " << colourType;
            }
}

TEST(PngPixels, PaletteWithTransparency) {
    PngWriter png;
    png.Header(2, 1, 8, 3).Chunk("PLTE", {10, 20, 30, 40, 50, 60}).Chunk("tRNS", {0x80});
    png.Chunk("IDAT", test::Deflate({0, 0, 1})).End();
    const TIconImage image = DecodePngImage(png.Data());
    EXPECT_EQ(image.At(0, 0), 0x800A141Eu);  // index 0: its tRNS alpha
    EXPECT_EQ(image.At(1, 0), 0xFF28323Cu);  // index 1: past tRNS, opaque
}

// ---- Hostile entries -------------------------------------------------------------------------

const TDisplay kDisplay{32, 32, 32};

// A clean image the hostile variants are made from; a converted variant must give its pixels.
Bytes BaseRows(int side) { return test::RawImage(side, side, 8, 4, false, test::Pattern); }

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
    static const Bytes once = test::Deflate(Bytes(1 << 20, 'x'));
    return once;
}

Bytes ZtxtChunks(int count, int side) {
    return Png(side, [&](PngWriter& p) {
        Bytes d = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
        const Bytes z = InflatingToMb();
        d.insert(d.end(), z.begin(), z.end());
        for (int i = 0; i < count; ++i) p.Chunk("zTXt", d);
    }, test::Deflate(BaseRows(side)));
}

Bytes ItxtChunks(int count, int side) {
    return Png(side, nullptr, test::Deflate(BaseRows(side)), false, [&](PngWriter& p) {
        Bytes d = {'T', 'i', 't', 'l', 'e', 0, 1, 0, 'e', 'n', 0, 0};
        const Bytes z = InflatingToMb();
        d.insert(d.end(), z.begin(), z.end());
        for (int i = 0; i < count; ++i) p.Chunk("iTXt", d);
    });
}

Bytes IccpProfile(int side) {
    return Png(side, [](PngWriter& p) {
        Bytes d = {'i', 'c', 'c', 0, 0};
        Bytes profile(64 << 20, 0);
        const Bytes z = test::Deflate(profile);
        d.insert(d.end(), z.begin(), z.end());
        p.Chunk("iCCP", d);
    }, test::Deflate(BaseRows(side)));
}

Bytes IdatBomb(std::size_t extraMb, int side, bool badCrc = false) {
    return Png(side, nullptr, test::DeflateWithZerosAfter(BaseRows(side), extraMb), badCrc);
}

// After the complete image, more IDAT chunks, each of inflating zeros.
Bytes TrailingIdats(int count, int side) {
    const Bytes z = test::DeflateWithZerosAfter({}, 1);
    return Png(side, nullptr, test::Deflate(BaseRows(side)), false, [&](PngWriter& p) {
        for (int i = 0; i < count; ++i) p.Chunk("IDAT", z);
    });
}

Bytes Header(std::uint32_t width, std::uint32_t height) {
    PngWriter png;
    png.Header(width, height, 8, 6).Chunk("IDAT", test::Deflate(Bytes(64, 0)));
    return png.End().Data();
}

Bytes ChunkPastFile(const std::string& type, std::uint32_t claimed) {
    PngWriter png;
    png.Header(8, 8, 8, 6).CutChunk(type, claimed);
    return png.Data();
}

Bytes RowsMissing(int side) {
    Bytes rows = BaseRows(side);
    rows.resize(rows.size() / 2);
    return Png(side, nullptr, test::Deflate(rows));
}

// An icon file of one PNG entry; `shortBy` bytes are left out of the directory's length, as
// some writers do, so the reader takes the image again up to the end of the file.
Bytes IcoOf(const Bytes& png, std::uint32_t shortBy = 0) {
    Bytes file = test::IcoFile({test::IcoEntry{0, 0, png}});
    const std::uint32_t size = static_cast<std::uint32_t>(png.size()) - shortBy;
    for (int k = 0; k < 4; ++k) file[14 + k] = std::uint8_t(size >> (8 * k));
    return file;
}

struct HostileCase {
    std::string name;
    std::function<Bytes()> make;  // the icon file
    std::string error;             // empty: converted, to the clean image's pixels
    int side = 16;                 // of the clean image
    bool timeIsTheFault = false;
};

std::vector<HostileCase> HostileCases() {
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

long PeakKb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(HostilePng, ConvertedOrRefusedWithItsMessage) {
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.name);
        const Bytes file = c.make();
        const long peakBefore = PeakKb();
        const auto start = std::chrono::steady_clock::now();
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
            const Bytes clean = IcoOf(Png(c.side, nullptr, test::Deflate(BaseRows(c.side))));
            EXPECT_EQ(image.Colour, DecodeIconFile(clean, kDisplay).Colour) << "not the clean image's pixels";
        }
        // Before, these took from seconds to minutes and up to gigabytes.
        if (c.timeIsTheFault) {
            EXPECT_LT(seconds, 1.5);
        }
        EXPECT_LT(PeakKb() - peakBefore, 256 * 1024) << "peak memory grew in kB";
    }
}

// Small versions of the hostile entries start the fuzzer. VARDELLO_WRITE_SEEDS=1 writes them;
// otherwise the stored seeds must be what the generators make.
TEST(HostilePng, FuzzSeedsAreTheGeneratorsOutput) {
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
    const fs::path folder = fs::path(VARDELLO_FIXTURES).parent_path().parent_path() / "fuzz/seeds/icon_file";
    const bool write = std::getenv("VARDELLO_WRITE_SEEDS") != nullptr;
    if (write) fs::create_directories(folder);
    for (const auto& [name, make] : seeds) {
        const Bytes bytes = make();
        EXPECT_LT(bytes.size(), 327680u) << name << " is longer than the fuzzer's inputs";
        if (write) test::WriteBytes((folder / name).string(), bytes);
        EXPECT_EQ(test::ReadBytes((folder / name).string()), bytes) << name;
    }
}

}  // namespace
}  // namespace vardello
