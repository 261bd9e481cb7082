#pragma once
// The display as the imaging core sees it: the system icon size and the screen's pixel format.
// It is a value handed down by the caller (the window reads it from the screen, the converter from
// its options, tests make their own), never a global.

namespace vardello {

struct TDisplay {
    int IconWidth = 32;    // SM_CXICON
    int IconHeight = 32;   // SM_CYICON
    int BitsPerPixel = 32; // planes x bits per pixel: 1, 4, 8, 16, 24 or 32

    bool operator==(const TDisplay&) const = default;
};

// The depths a bitmap can have.
constexpr bool IsSupportedDepth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

}  // namespace vardello
