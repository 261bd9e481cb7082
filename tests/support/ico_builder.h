#pragma once
// Builds small icon files byte by byte, so that a test shows exactly the bytes it is about.

#include <cstdint>
#include <vector>

#include "support/test_support.h"

namespace vardello::test {

// One BMP-style image: width x height pixels at `bits`, the colour table (0x00RRGGBB), and pixel
// values top-down (palette indices at 1, 4, 8 bits, 0xAARRGGBB above); mask 1 = transparent.
struct DibImage {
    int width = 0;
    int height = 0;
    int bits = 32;
    std::vector<std::uint32_t> palette;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> mask;
    std::uint32_t headerSize = 40;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;  // biClrUsed; the table then holds that many entries
    bool withoutMask = false;
};

inline Bytes DibBytes(const DibImage& image) {
    ByteWriter w;
    w.U32(image.headerSize).I32(image.width).I32(image.height * 2).U16(1).U16(image.bits).U32(image.compression);
    w.U32(0).U32(0).U32(0).U32(image.coloursUsed).U32(0);
    if (image.headerSize > 40) w.Fill(image.headerSize - 40);
    const std::size_t entries = image.bits > 8 ? 0 : image.coloursUsed ? image.coloursUsed : (std::size_t(1) << image.bits);
    for (std::size_t i = 0; i < entries; ++i) {
        std::uint32_t c = i < image.palette.size() ? image.palette[i] : 0;
        w.U8(c).U8(c >> 8).U8(c >> 16).U8(0);
    }
    const std::size_t stride = ((std::size_t(image.width) * image.bits + 31) / 32) * 4;
    const std::size_t maskStride = ((std::size_t(image.width) + 31) / 32) * 4;
    for (int y = image.height - 1; y >= 0; --y) {
        Bytes row(stride, 0);
        for (int x = 0; x < image.width; ++x) {
            std::uint32_t v = image.pixels[std::size_t(y) * image.width + x];
            switch (image.bits) {
                case 1: row[x / 8] |= std::uint8_t((v & 1) << (7 - x % 8)); break;
                case 4: row[x / 2] |= std::uint8_t((v & 15) << (x % 2 ? 0 : 4)); break;
                case 8: row[x] = std::uint8_t(v); break;
                case 16: StoreLe(row.data() + 2 * x, std::uint16_t(v)); break;
                case 24: row[3 * x] = std::uint8_t(v); row[3 * x + 1] = std::uint8_t(v >> 8); row[3 * x + 2] = std::uint8_t(v >> 16); break;
                default: StoreLe(row.data() + 4 * x, v);
            }
        }
        w.Raw(row);
    }
    for (int y = image.height - 1; y >= 0 && !image.withoutMask; --y) {
        Bytes row(maskStride, 0);
        for (int x = 0; x < image.width; ++x)
            if (!image.mask.empty() && image.mask[std::size_t(y) * image.width + x]) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
        w.Raw(row);
    }
    return w.Data();
}

// A directory entry: its colour value, its image bytes and what it says of the image's size and
// bit count. Offsets are filled in by IcoFile.
struct IcoEntry {
    std::uint8_t colorCount = 0;
    std::uint8_t reserved = 0;
    Bytes data;
    std::uint8_t width = 32;
    std::uint8_t height = 32;
    std::uint16_t bitCount = 0;
};

inline Bytes IcoFile(const std::vector<IcoEntry>& entries, std::uint16_t type = 1, std::uint16_t reservedWord = 0) {
    ByteWriter w;
    w.U16(reservedWord).U16(type).U16(static_cast<std::uint32_t>(entries.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
    for (const auto& e : entries) {
        w.U8(e.width).U8(e.height).U8(e.colorCount).U8(e.reserved).U16(1).U16(e.bitCount);
        w.U32(static_cast<std::uint32_t>(e.data.size())).U32(offset);
        offset += static_cast<std::uint32_t>(e.data.size());
    }
    for (const auto& e : entries) w.Raw(e.data);
    return w.Data();
}

// A square image of one colour at `bits`, opaque or transparent all over.
inline DibImage SolidImage(int size, int bits, std::uint32_t value, bool transparent = false,
                           std::vector<std::uint32_t> palette = {}) {
    DibImage image;
    image.width = image.height = size;
    image.bits = bits;
    image.palette = std::move(palette);
    image.pixels.assign(std::size_t(size) * size, value);
    image.mask.assign(std::size_t(size) * size, transparent ? 1 : 0);
    return image;
}

}  // namespace vardello::test
