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

// The chunks up to IEND (or the end of the data). Refuses, before anything is inflated, a
// stream whose chunks run past the data or whose pixel-carrying chunks are damaged: libpng
// would find a bad CRC only after inflating all the image data before it, and the caller may
// read the image a second time.
std::vector<PngChunk> CheckedChunks(const ByteReader<EInvalidGraphic>& png) {
    std::vector<PngChunk> chunks;
    std::uint64_t at = kSignature.size();
    while (png.Holds(at, 8)) {
        const std::uint64_t size = kChunkFrame + std::uint64_t{png.U32Be(at)};
        const PngChunk chunk{png.Slice(at, size)};
        if (chunk.Is("IHDR") || chunk.Is("PLTE") || chunk.Is("IDAT")) {
            // The CRC covers the type and the data.
            const std::span<const std::uint8_t> covered = chunk.Whole.subspan(4, chunk.Whole.size() - 8);
            const uLong crc = crc32_z(crc32_z(0, nullptr, 0), covered.data(), covered.size());
            if (crc != png.U32Be(at + size - 4)) throw EInvalidGraphic(msg::IconPngBroken);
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
    if (!IsPng(data)) throw EInvalidGraphic(msg::IconPngBroken);
    const ByteReader<EInvalidGraphic> png(data, msg::IconPngBroken);
    // IHDR comes first: length 13, type, width, height, bit depth, colour type, compression,
    // filter, interlace.
    const std::uint64_t header = kSignature.size();
    if (png.U32Be(header) != 13 || !PngChunk{png.Slice(header, kChunkFrame + 13)}.Is("IHDR"))
        throw EInvalidGraphic(msg::IconPngBroken);
    const std::uint32_t width = png.U32Be(header + 8), height = png.U32Be(header + 12);
    // Sides that libpng itself refuses by default give its refusal, as they always have.
    if (width == 0 || height == 0 || width > kPngSideLimit || height > kPngSideLimit)
        throw EInvalidGraphic(msg::IconPngBroken);
    if (width > std::uint32_t(kMaxImageSide) || height > std::uint32_t(kMaxImageSide)) throw EInvalidGraphic(msg::IconImageSize);
    const std::vector<PngChunk> chunks = CheckedChunks(png);
    const PngHeader fields{width, height, png.U8(header + 16), png.U8(header + 17), png.U8(header + 20)};

    TIconImage image(static_cast<int>(width), static_cast<int>(height));
    image.HasAlpha = true;
    if (!DecodePngPixels(fields, chunks, reinterpret_cast<std::uint8_t*>(image.Colour.data())))
        throw EInvalidGraphic(msg::IconPngBroken);
    return image;
}

}  // namespace vardello
