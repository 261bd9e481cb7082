#include "imaging/bitmap.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "formats/bytes.h"
#include "formats/records.h"
#include "imaging/icon.h"
#include "platform/errors.h"

namespace vardello {

void TCanvas::Draw(int x, int y, const TIcon& icon) { DrawIconAt(*this, x, y, icon); }

TBitmap::TBitmap(const TDisplay& display) : display_(display) {}

TBitmap::TBitmap(const TBitmap& other)
    : display_(other.display_), width_(other.width_), height_(other.height_), pixels_(other.pixels_) {}

TBitmap& TBitmap::operator=(const TBitmap& other) {
    display_ = other.display_;
    width_ = other.width_;
    height_ = other.height_;
    pixels_ = other.pixels_;
    return *this;
}

void TBitmap::SetWidth(int width) {
    if (width == width_) return;
    width_ = width;
    MakeImage();
}

void TBitmap::SetHeight(int height) {
    if (height == height_) return;
    height_ = height;
    MakeImage();
}

namespace {

// Every pixel `value`: the first one set, then the filled part copied after itself, doubling, so
// that the copies go a vector register at a time where a plain loop stores a pixel at a time.
void FillPixels(std::uint32_t* pixels, std::size_t count, std::uint32_t value) {
    if (count == 0) return;
    pixels[0] = value;
    for (std::size_t done = 1; done < count; done *= 2)
        std::memcpy(pixels + done, pixels, std::min(done, count - done) * sizeof *pixels);
}

}  // namespace

void TBitmap::MakeImage() {
    pixels_.clear();
    if (width_ == 0 || height_ == 0) return;
    if (width_ < 0 || height_ < 0 || std::uint64_t(width_) * std::uint64_t(height_) > kMaxBitmapPixels)
        throw EOutOfResources(msg::OutOfResources);
    pixels_.assign(std::size_t(width_) * height_, WhitePixel(Depth()));
}

void TBitmap::Fill(std::uint32_t value) { FillPixels(pixels_.data(), pixels_.size(), value); }

void TBitmap::SaveToFile(const std::string& path) const { WriteFileReplacing(path, EncodeBmp(*this)); }

namespace {

// One row of pixel values as the file stores them, into `row` (zeroed, padding included).
void EncodeRow(std::uint32_t depth, const std::uint32_t* from, std::uint8_t* row, std::uint32_t w) {
    switch (depth) {
        case 1:
            for (std::uint32_t x = 0; x < w; ++x) row[x / 8] |= static_cast<std::uint8_t>((from[x] & 1) << (7 - (x & 7)));
            break;
        case 4:
            for (std::uint32_t x = 0; x < w; ++x) row[x / 2] |= static_cast<std::uint8_t>((from[x] & 15) << ((x & 1) ? 0 : 4));
            break;
        case 8:
            for (std::uint32_t x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>(from[x]);
            break;
        case 16:
            for (std::uint32_t x = 0; x < w; ++x) StoreLe(row + 2 * x, static_cast<std::uint16_t>(from[x] & 0x7FFF));
            break;
        case 24:
            for (std::uint32_t x = 0; x < w; ++x) {
                row[3 * x] = static_cast<std::uint8_t>(BlueOf(from[x]));
                row[3 * x + 1] = static_cast<std::uint8_t>(GreenOf(from[x]));
                row[3 * x + 2] = static_cast<std::uint8_t>(RedOf(from[x]));
            }
            break;
        default:
            // 0x00RRGGBB as a little-endian number is the B, G, R, 0 the format wants.
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t v = from[x] & 0xFFFFFF;
                if constexpr (std::endian::native == std::endian::little)
                    std::memcpy(row + 4 * x, &v, 4);
                else
                    StoreLe(row + 4 * x, v);
            }
            break;
    }
}

}  // namespace

Bytes EncodeBmpRows(int width, int height, int depth, const std::function<const std::uint32_t*(int y)>& rowOf) {
    const std::uint32_t w = width, h = height, d = depth;
    const std::uint32_t stride = ((w * d + 31) / 32) * 4;
    const std::uint32_t s = stride * h;
    const std::uint32_t entries = d <= 8 ? (1u << d) : 0;
    const std::uint32_t headers = BITMAPINFOHEADER::kSize + RGBQUAD::kSize * entries;
    const std::uint32_t offBits = BITMAPFILEHEADER::kSize + headers;

    ByteWriter out(offBits + s);
    out.Put(BITMAPFILEHEADER{
        .bfType = kBitmapFileType, .bfSize = offBits + s, .bfReserved1 = 0, .bfReserved2 = 0, .bfOffBits = offBits});
    out.Put(BITMAPINFOHEADER{.biSize = BITMAPINFOHEADER::kSize,
                             .biWidth = std::int32_t(w),
                             .biHeight = std::int32_t(h),
                             .biPlanes = 1,
                             .biBitCount = std::uint16_t(d),
                             .biCompression = 0,
                             .biSizeImage = s,
                             .biXPelsPerMeter = 0,
                             .biYPelsPerMeter = 0,
                             .biClrUsed = entries,
                             .biClrImportant = 0});
    const auto palette = PaletteOf(static_cast<int>(d));
    std::uint8_t* const table = out.Extend(RGBQUAD::kSize * entries);
    for (std::uint32_t i = 0; i < entries; ++i)
        StoreRecord(table + RGBQUAD::kSize * i, RGBQUAD{std::uint8_t(BlueOf(palette[i])), std::uint8_t(GreenOf(palette[i])),
                                                        std::uint8_t(RedOf(palette[i])), 0});

    // Bottom-up: the last row first, in the file's own order, so that each byte is written once
    // and only a row at a time is zeroed for the bits that are or'ed in and the padding.
    for (std::uint32_t y = h; y-- > 0;) EncodeRow(d, rowOf(int(y)), out.Extend(stride), w);
    return out.Take();
}

Bytes EncodeBmp(const TBitmap& bitmap) {
    if (!bitmap.HasImage()) return {};
    return EncodeBmpRows(bitmap.Width(), bitmap.Height(), bitmap.Depth(), [&](int y) { return bitmap.Row(y); });
}

}  // namespace vardello
