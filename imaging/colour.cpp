#include "imaging/colour.h"

#include <limits>

namespace vardello {

namespace {

constexpr std::array<Rgb, 2> kMono = {MakeRgb(0, 0, 0), MakeRgb(255, 255, 255)};

constexpr std::array<Rgb, 16> kVga = {
    MakeRgb(0, 0, 0),       MakeRgb(128, 0, 0),   MakeRgb(0, 128, 0),   MakeRgb(128, 128, 0),
    MakeRgb(0, 0, 128),     MakeRgb(128, 0, 128), MakeRgb(0, 128, 128), MakeRgb(192, 192, 192),
    MakeRgb(128, 128, 128), MakeRgb(255, 0, 0),   MakeRgb(0, 255, 0),   MakeRgb(255, 255, 0),
    MakeRgb(0, 0, 255),     MakeRgb(255, 0, 255), MakeRgb(0, 255, 255), MakeRgb(255, 255, 255),
};

// The 20 static colours of an 8-bit system palette: ten at the start, ten at the end.
constexpr std::array<Rgb, 10> kStaticLow = {
    MakeRgb(0, 0, 0),     MakeRgb(128, 0, 0),     MakeRgb(0, 128, 0),     MakeRgb(128, 128, 0),
    MakeRgb(0, 0, 128),   MakeRgb(128, 0, 128),   MakeRgb(0, 128, 128),   MakeRgb(192, 192, 192),
    MakeRgb(192, 220, 192), MakeRgb(166, 202, 240),
};
constexpr std::array<Rgb, 10> kStaticHigh = {
    MakeRgb(255, 251, 240), MakeRgb(160, 160, 164), MakeRgb(128, 128, 128), MakeRgb(255, 0, 0),
    MakeRgb(0, 255, 0),     MakeRgb(255, 255, 0),   MakeRgb(0, 0, 255),     MakeRgb(255, 0, 255),
    MakeRgb(0, 255, 255),   MakeRgb(255, 255, 255),
};

// Middle 236 entries: a 6x6x6 cube and then a grey ramp, placed so that entry 255 - i is the
// inverse of entry i (the cube's inverse is the cube mirrored; the ramp is symmetric).
std::array<Rgb, 256> MakeSystemPalette() {
    std::array<Rgb, 256> p{};
    for (int i = 0; i < 10; ++i) p[i] = kStaticLow[i];
    for (int i = 0; i < 10; ++i) p[246 + i] = kStaticHigh[i];
    // 108 cube colours from the low half, their inverses mirrored into the high half.
    int lo = 10;
    for (int r = 0; r < 6 && lo < 118; ++r)
        for (int g = 0; g < 6 && lo < 118; ++g)
            for (int b = 0; b < 6 && lo < 118; ++b) {
                Rgb c = MakeRgb(r * 51, g * 51, b * 51);
                p[lo] = c;
                p[255 - lo] = c ^ 0xFFFFFF;
                ++lo;
            }
    // 118..137 the remaining gap: a grey ramp and its mirror.
    for (int i = 0; lo + i < 128; ++i) {
        unsigned v = 8 + i * 12;
        p[lo + i] = MakeRgb(v, v, v);
        p[255 - (lo + i)] = MakeRgb(255 - v, 255 - v, 255 - v);
    }
    return p;
}

const std::array<Rgb, 256> kSystem = MakeSystemPalette();

unsigned Expand5(unsigned v) { return (v << 3) | (v >> 2); }

}  // namespace

std::span<const Rgb> PaletteOf(int bits) {
    switch (bits) {
        case 1: return kMono;
        case 4: return kVga;
        case 8: return kSystem;
        default: return {};
    }
}

std::size_t NearestIndex(std::span<const Rgb> palette, Rgb colour) {
    std::size_t best = 0;
    long bestDistance = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        long dr = long(RedOf(palette[i])) - long(RedOf(colour));
        long dg = long(GreenOf(palette[i])) - long(GreenOf(colour));
        long db = long(BlueOf(palette[i])) - long(BlueOf(colour));
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

std::uint32_t PixelFromRgb(int bits, Rgb colour) {
    switch (bits) {
        case 1: {
            // Monochrome: by brightness, so that light colours stay light.
            unsigned y = (RedOf(colour) * 299 + GreenOf(colour) * 587 + BlueOf(colour) * 114) / 1000;
            return y >= 128 ? 1 : 0;
        }
        case 4:
        case 8: {
            // An icon has few colours but many pixels; the palette search is remembered per colour.
            struct Entry {
                Rgb colour = 0xFFFFFFFF;
                std::uint32_t index = 0;
            };
            colour &= 0xFFFFFF;
            static thread_local std::array<Entry, 1024> cache4, cache8;
            auto& cache = bits == 4 ? cache4 : cache8;
            Entry& slot = cache[((colour * 0x9E3779B1u) >> 22) & 1023];
            if (slot.colour != colour) slot = {colour, static_cast<std::uint32_t>(NearestIndex(PaletteOf(bits), colour))};
            return slot.index;
        }
        case 16: return ((RedOf(colour) >> 3) << 10) | ((GreenOf(colour) >> 3) << 5) | (BlueOf(colour) >> 3);
        default: return colour & 0xFFFFFF;
    }
}

Rgb RgbFromPixel(int bits, std::uint32_t pixel) {
    switch (bits) {
        case 1:
        case 4:
        case 8: {
            auto palette = PaletteOf(bits);
            return pixel < palette.size() ? palette[pixel] : 0;
        }
        case 16: return MakeRgb(Expand5((pixel >> 10) & 31), Expand5((pixel >> 5) & 31), Expand5(pixel & 31));
        default: return pixel & 0xFFFFFF;
    }
}

std::uint32_t WhitePixel(int bits) {
    switch (bits) {
        case 1: return 1;
        case 4: return 15;
        case 8: return 255;
        case 16: return 0x7FFF;
        default: return 0xFFFFFF;
    }
}

}  // namespace vardello
