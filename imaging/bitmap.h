#pragma once
// TBitmap: a device-dependent image in the display's pixel format, white when made, written as a
// Windows BMP file; TCanvas: its drawing surface.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/colour.h"
#include "platform/display.h"
#include "platform/files.h"

namespace vardello {

class TBitmap;
class TIcon;

// Beyond this many pixels no display-compatible image can be had.
inline constexpr std::uint64_t kMaxBitmapPixels = 1u << 26;

class TCanvas {
public:
    explicit TCanvas(TBitmap& bitmap) : bitmap_(bitmap) {}
    TBitmap& Bitmap() const { return bitmap_; }
    // Draws an icon with its top-left corner at (x, y); nothing for an empty icon.
    void Draw(int x, int y, const TIcon& icon);

private:
    TBitmap& bitmap_;
};

class TBitmap {
public:
    // Width and height 0, no image; the depth is the display's.
    explicit TBitmap(const TDisplay& display = {});
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Depth() const { return display_.BitsPerPixel; }
    const TDisplay& Display() const { return display_; }
    bool HasImage() const { return width_ > 0 && height_ > 0; }

    // Once both are non-zero a new white image of that size is made. EOutOfResources when the
    // size cannot be had.
    void SetWidth(int width);
    void SetHeight(int height);

    // Pixel values in the display's format: palette index at 1, 4 and 8 bits, 5-5-5 at 16,
    // 0xRRGGBB at 24 and 32.
    std::uint32_t Pixel(int x, int y) const { return pixels_[std::size_t(y) * width_ + x]; }
    void SetPixel(int x, int y, std::uint32_t value) { pixels_[std::size_t(y) * width_ + x] = value; }
    Rgb PixelRgb(int x, int y) const { return RgbFromPixel(Depth(), Pixel(x, y)); }
    // Row y's pixels, left to right.
    std::uint32_t* Row(int y) { return pixels_.data() + std::size_t(y) * width_; }
    const std::uint32_t* Row(int y) const { return pixels_.data() + std::size_t(y) * width_; }
    void Fill(std::uint32_t value);

    TCanvas& Canvas() { return canvas_; }

    // Writes the BMP file; a bitmap without an image gives an empty file.
    void SaveToFile(const std::string& path) const;

private:
    void MakeImage();

    TDisplay display_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint32_t> pixels_;
    TCanvas canvas_{*this};
};

// The BMP file of a bitmap, byte for byte; empty for a bitmap without an image.
Bytes EncodeBmp(const TBitmap& bitmap);
// The same file for a bitmap of width x height (both above 0) at `depth` that is never held
// whole: `rowOf(y)` gives the pixel values of row y, and is asked for each row once, the last
// first; its pointer is read before the next call.
Bytes EncodeBmpRows(int width, int height, int depth, const std::function<const std::uint32_t*(int y)>& rowOf);

}  // namespace vardello
