#include "imaging/bitmap.h"

#include "imaging/icon.h"
#include "imaging/le_bytes.h"
#include "platform/errors.h"

namespace vardello {

namespace {

// Beyond this no display-compatible image can be had.
constexpr std::uint64_t kMaxPixels = 1u << 26;


}  // namespace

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

void TBitmap::MakeImage() {
    pixels_.clear();
    if (width_ == 0 || height_ == 0) return;
    if (width_ < 0 || height_ < 0 || std::uint64_t(width_) * std::uint64_t(height_) > kMaxPixels)
        throw EOutOfResources(msg::OutOfResources);
    pixels_.assign(std::size_t(width_) * height_, WhitePixel(Depth()));
}

void TBitmap::Fill(std::uint32_t value) { std::fill(pixels_.begin(), pixels_.end(), value); }

void TBitmap::SaveToFile(const std::string& path) const { WriteFileReplacing(path, EncodeBmp(*this)); }

Bytes EncodeBmp(const TBitmap& bitmap) {
    if (!bitmap.HasImage()) return {};
    const std::uint32_t w = bitmap.Width(), h = bitmap.Height(), d = bitmap.Depth();
    const std::uint32_t stride = ((w * d + 31) / 32) * 4;
    const std::uint32_t s = stride * h;
    const std::uint32_t entries = d <= 8 ? (1u << d) : 0;
    const std::uint32_t headers = 40 + 4 * entries;

    Bytes out(14 + headers + s, 0);
    out[0] = 'B';
    out[1] = 'M';
    PutU32(out, 2, 14 + headers + s);
    PutU32(out, 10, 14 + headers);
    PutU32(out, 14, 40);
    PutU32(out, 18, w);
    PutU32(out, 22, h);
    PutU16(out, 26, 1);
    PutU16(out, 28, d);
    PutU32(out, 34, s);
    PutU32(out, 46, entries);

    const auto palette = PaletteOf(static_cast<int>(d));
    for (std::uint32_t i = 0; i < entries; ++i) {
        out[54 + 4 * i] = static_cast<std::uint8_t>(BlueOf(palette[i]));
        out[54 + 4 * i + 1] = static_cast<std::uint8_t>(GreenOf(palette[i]));
        out[54 + 4 * i + 2] = static_cast<std::uint8_t>(RedOf(palette[i]));
    }

    std::uint8_t* pixels = out.data() + 14 + headers;
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = pixels + std::size_t(stride) * (h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t v = bitmap.Pixel(int(x), int(y));
            switch (d) {
                case 1: row[x / 8] |= static_cast<std::uint8_t>((v & 1) << (7 - (x & 7))); break;
                case 4: row[x / 2] |= static_cast<std::uint8_t>((v & 15) << ((x & 1) ? 0 : 4)); break;
                case 8: row[x] = static_cast<std::uint8_t>(v); break;
                case 16: PutU16(out, (row - out.data()) + 2 * x, v & 0x7FFF); break;
                case 24:
                    row[3 * x] = static_cast<std::uint8_t>(BlueOf(v));
                    row[3 * x + 1] = static_cast<std::uint8_t>(GreenOf(v));
                    row[3 * x + 2] = static_cast<std::uint8_t>(RedOf(v));
                    break;
                default:
                    row[4 * x] = static_cast<std::uint8_t>(BlueOf(v));
                    row[4 * x + 1] = static_cast<std::uint8_t>(GreenOf(v));
                    row[4 * x + 2] = static_cast<std::uint8_t>(RedOf(v));
                    break;
            }
        }
    }
    return out;
}

}  // namespace vardello
