#pragma once
// PNG pixels in and out: libdeflate for the common entry and libpng for the rest on POSIX, the
// Windows Imaging Component on Windows; written through libdeflate on POSIX, zlib on Windows.
// For decoding, the caller has split the stream into its chunks, checked them against the data
// and the CRCs of those that carry pixels, and checked the header's sides; it holds the rows.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vardello {

// One chunk as it stands in the stream: length, type, data and CRC.
struct PngChunk {
    std::span<const std::uint8_t> Whole;
    bool Is(const char* type) const { return std::memcmp(Whole.data() + 4, type, 4) == 0; }
    std::span<const std::uint8_t> Data() const { return Whole.subspan(8, Whole.size() - 12); }
};

// The header's fields, as the caller read them.
struct PngHeader {
    std::uint32_t Width = 0, Height = 0;
    std::uint8_t BitDepth = 0, ColourType = 0, Interlace = 0;
};

// Decodes the stream whose chunks, up to IEND or the end of the data, are `chunks` (the first
// being IHDR) into `bgra`: width * height pixels, top row first, 8-bit blue, green, red and
// straight alpha. False when the stream cannot be followed to the image's last row. Nothing
// past that row is decoded.
bool DecodePngPixels(const PngHeader& header, std::span<const PngChunk> chunks, std::uint8_t* bgra);

// A PNG file of width x height 8-bit RGBA pixels (top row first, straight alpha), not
// interlaced. EOutOfMemory "Out of memory" when the encoder gives up.
std::vector<std::uint8_t> EncodePngPixels(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

}  // namespace vardello
