// PNG entries: the same pixels as libpng's simplified reader gave on every real entry and on
// every kind of PNG (hostile entries: png_hostile_test.cpp).

#include <gtest/gtest.h>

#include <png.h>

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
#include "support/png_builder.h"
#include "support/test_support.h"

namespace vardello {
namespace {

using test::Bytes;
using test::PngWriter;
namespace fs = std::filesystem;

// The decoder this one replaced: the chunk-length check, then libpng's simplified reader.
std::optional<TIconImage> SimplifiedReader(std::span<const std::uint8_t> data) {
    // Starts past the 8-byte signature. A chunk is a 4-byte length, a 4-byte type, the data and a
    // 4-byte CRC, hence the step of 12 + length. The sums are 64-bit, so a length near 0xFFFFFFFF
    // cannot wrap round and pass the check.
    std::uint64_t at = 8;
    while (at + 8 <= data.size()) {
        const std::uint64_t length = LoadBe32(data.data() + at);
        if (at + 12 + length > data.size()) return std::nullopt;
        // Stops at IEND because a retry passes everything up to the end of the file, and what
        // follows the image there is not made of chunks.
        if (std::memcmp(data.data() + at + 4, "IEND", 4) == 0) break;
        at += 12 + length;
    }
    // Zeroed, with the version set, before the first call: libpng requires both of a png_image.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data.data(), data.size())) return std::nullopt;
    // Checked on the header alone, before the pixel buffer is allocated. From here on libpng holds
    // state for the image, so leaving early has to free it.
    if (png.width > 2048 || png.height > 2048) {
        png_image_free(&png);
        return std::nullopt;
    }
    // Bytes in the order B, G, R, A read as 0xAARRGGBB in a little-endian word, the form At() is
    // compared with below. It must be set between the begin and finish calls.
    png.format = PNG_FORMAT_BGRA;
    TIconImage image(int(png.width), int(png.height));
    if (!png_image_finish_read(&png, nullptr, image.Colour.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return image;
}

std::optional<TIconImage> Ours(std::span<const std::uint8_t> data) {
    // Only EInvalidGraphic counts as a refusal; another exception escapes and fails the test.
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
    // The retry makes sense only if bytes follow the entry. With offset 22, size 100 and a file of
    // 130 bytes, the first try sees bytes 22 to 121 and the second 22 to 129. Callers must have
    // checked that offset + size lies within the file.
    if (!image && offset + size < file.size()) image = decode(file.subspan(offset));
    return image;
}

void ExpectSamePixels(const std::optional<TIconImage>& ours, const std::optional<TIconImage>& before, const std::string& what) {
    // ASSERT leaves only this helper, so the caller's loops go on. Past it both sides have an
    // image or neither has, which is why testing ours alone is enough.
    ASSERT_EQ(ours.has_value(), before.has_value()) << what << (ours ? ": now decodes" : ": no longer decodes");
    if (!ours) return;
    EXPECT_EQ(ours->Width, before->Width) << what;
    EXPECT_EQ(ours->Height, before->Height) << what;
    std::size_t differing = 0;
    // Counts instead of expecting pixel by pixel, so a bad image gives one failure. Both bounds
    // are needed, as a size mismatch above does not stop the function.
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
        // The icon header holds a 16-bit type at byte 2, which is 1 for icons, and the entry count
        // at byte 4. Other files in the corpus are passed over.
        if (bytes.size() < 6 || bytes[2] != 1 || bytes[3] != 0) continue;
        const std::size_t count = test::LittleU16(bytes, 4);
        // The directory is a 6-byte header and 16 bytes per entry. The second condition ends the
        // loop at a truncated directory: entry 1 needs 38 bytes.
        for (std::size_t i = 0; i < count && 6 + 16 * (i + 1) <= bytes.size(); ++i) {
            const std::size_t size = Le32(bytes, 6 + 16 * i + 8), offset = Le32(bytes, 6 + 16 * i + 12);
            // The offset is tested first so that the subtraction cannot wrap. Together the tests
            // meet what WithRetry's subspan and the memcmp below require.
            if (offset >= bytes.size() || size > bytes.size() - offset || size < 8) continue;
            if (std::memcmp(bytes.data() + offset, "\x89PNG", 4) != 0) continue;
            ++entries;
            const std::string what = file.path().filename().string() + " entry " + std::to_string(i);
            ExpectSamePixels(WithRetry(Ours, bytes, offset, size), WithRetry(SimplifiedReader, bytes, offset, size), what);
        }
    }
    // Without this, a missing or emptied corpus would let the test pass having compared nothing.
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
    // At width 1, passes 2, 4 and 6 are empty, since they start at columns 4, 2 and 1. Width 33 at
    // depth 1 leaves a single bit in a row's last byte.
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 5}, {5, 1}, {3, 3}, {7, 9}, {9, 7}, {16, 16}, {33, 2}};
    // gAMA stores gamma times 100000, so this is 1.0.
    Bytes gamma10;
    test::BigEndian(gamma10, 100000);
    for (const Kind& kind : kinds)
        for (int depth : kind.depths)
            for (auto [w, h] : sizes)
                for (bool interlaced : {false, true})
                    for (int variant = 0; variant < 4; ++variant) {
                        // Bit 0 of variant asks for tRNS, bit 1 for gAMA. Types 4 and 6 carry
                        // their own alpha and PNG forbids tRNS there, so for them variants 1 and 3
                        // repeat 0 and 2.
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
    // 1x1 fills only the first interlace pass, 2x9 leaves passes 2 and 4 empty, and the two larger
    // sizes have pixels in all seven.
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
    // One row: filter byte 0, then the palette indices 0 and 1.
    png.Chunk("IDAT", test::Deflate({0, 0, 1})).End();
    const TIconImage image = DecodePngImage(png.Data());
    EXPECT_EQ(image.At(0, 0), 0x800A141Eu);  // index 0: its tRNS alpha
    EXPECT_EQ(image.At(1, 0), 0xFF28323Cu);  // index 1: past tRNS, opaque
}

}  // namespace
}  // namespace vardello
