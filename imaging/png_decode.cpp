#include "imaging/png_decode.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "formats/bytes.h"
#include "imaging/icon_decode.h"
#include "platform/errors.h"
#include "platform/png_codec.h"

namespace vardello {

namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Chunk framing: length and type before the data, CRC after it.
constexpr std::size_t kChunkFrame = 12;
// libpng's own default limit of a side, which such streams have always been refused by.
constexpr std::uint32_t kPngSideLimit = 1000000;

bool IsType(const std::uint8_t* chunk, const char* type) { return std::memcmp(chunk + 4, type, 4) == 0; }

// The chunks up to IEND (or the end of the data). Refuses, before anything is inflated, a
// stream whose chunks run past the data or whose pixel-carrying chunks are damaged: libpng
// would find a bad CRC only after inflating all the image data before it, and the caller may
// read the image a second time.
std::vector<PngChunk> CheckedChunks(std::span<const std::uint8_t> data) {
    std::vector<PngChunk> chunks;
    std::uint64_t at = kSignature.size();
    while (at + 8 <= data.size()) {
        const std::uint64_t size = kChunkFrame + LoadBe32(data.data() + at);
        if (at + size > data.size()) throw EInvalidGraphic(msg::IconPngBroken);
        const PngChunk chunk{data.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size))};
        if (chunk.Is("IHDR") || chunk.Is("PLTE") || chunk.Is("IDAT")) {
            const uLong crc = crc32_z(crc32_z(0, nullptr, 0), chunk.Whole.data() + 4, chunk.Whole.size() - 8);
            if (crc != LoadBe32(chunk.Whole.data() + chunk.Whole.size() - 4)) throw EInvalidGraphic(msg::IconPngBroken);
        }
        chunks.push_back(chunk);
        if (chunk.Is("IEND")) break;
        at += size;
    }
    return chunks;
}

}  // namespace

bool IsPng(std::span<const std::uint8_t> data) {
    return data.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), data.begin());
}

TIconImage DecodePngImage(std::span<const std::uint8_t> data) {
    if (data.size() < kSignature.size() + kChunkFrame + 13 || !std::equal(kSignature.begin(), kSignature.end(), data.begin()))
        throw EInvalidGraphic(msg::IconPngBroken);
    const std::uint8_t* header = data.data() + kSignature.size();
    if (LoadBe32(header) != 13 || !IsType(header, "IHDR")) throw EInvalidGraphic(msg::IconPngBroken);
    const std::uint32_t width = LoadBe32(header + 8), height = LoadBe32(header + 12);
    // Sides that libpng itself refuses by default give its refusal, as they always have.
    if (width == 0 || height == 0 || width > kPngSideLimit || height > kPngSideLimit)
        throw EInvalidGraphic(msg::IconPngBroken);
    if (width > std::uint32_t(kMaxImageSide) || height > std::uint32_t(kMaxImageSide)) throw EInvalidGraphic(msg::IconImageSize);
    const std::vector<PngChunk> chunks = CheckedChunks(data);
    const PngHeader fields{width, height, header[16], header[17], header[20]};

    TIconImage image(static_cast<int>(width), static_cast<int>(height));
    image.HasAlpha = true;
    if (!DecodePngPixels(fields, chunks, reinterpret_cast<std::uint8_t*>(image.Colour.data())))
        throw EInvalidGraphic(msg::IconPngBroken);
    return image;
}

}  // namespace vardello
