#include "imaging/icon.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "imaging/bitmap.h"
#include "imaging/icon_decode.h"
#include "platform/errors.h"
#include "platform/exe_icons.h"

namespace vardello {

struct TIcon::Content {
    TIconState state = TIconState::Empty;
    bool fromFile = false;
    Bytes fileBytes;
    TIconImage image;
};

TIcon::TIcon(const TDisplay& display) : content_(std::make_shared<Content>()), display_(display) {}

TIconState TIcon::State() const { return content_->state; }
const TIconImage& TIcon::Image() const { return content_->image; }
const Bytes& TIcon::FileBytes() const { return content_->fileBytes; }
bool TIcon::IsFromFile() const { return content_->fromFile; }

void TIcon::Decode() const {
    if (content_->state != TIconState::Undecoded) return;
    content_->image = DecodeIconFile(content_->fileBytes, display_);
    content_->state = TIconState::Drawable;
}

TIcon TIcon::FromFileBytes(Bytes bytes, const TDisplay& display) {
    TIcon icon(display);
    icon.content_->state = TIconState::Undecoded;
    icon.content_->fromFile = true;
    icon.content_->fileBytes = std::move(bytes);
    return icon;
}

TIcon TIcon::FromImage(TIconImage image, const TDisplay& display) {
    TIcon icon(display);
    icon.content_->state = TIconState::Drawable;
    icon.content_->image = std::move(image);
    return icon;
}

TIcon LoadIconBytes(Bytes bytes, const TDisplay& display) {
    if (bytes.size() < 6) throw EReadError(msg::StreamRead);
    const unsigned type = bytes[2] | (bytes[3] << 8);
    if (type != 0 && type != 1) throw EInvalidGraphic(msg::IconInvalid);
    return TIcon::FromFileBytes(std::move(bytes), display);
}

TIcon LoadIconFile(const std::string& path, const TDisplay& display) {
    return LoadIconBytes(ReadWholeFile(path), display);
}

namespace {

// Truecolour displays of 24 and 32 bits take the same images.
int ComparableDepth(int bits) { return bits == 24 ? 32 : bits; }

// Closest in size to the icon size first (a larger one before an equally far smaller one, since
// shrinking loses less than growing), then the deepest colour the display can show, then the
// shallowest of those it cannot.
std::vector<std::size_t> PreferenceOrder(const std::vector<TIconImageInfo>& infos, const TDisplay& display) {
    std::vector<std::size_t> order(infos.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const int depth = ComparableDepth(display.BitsPerPixel);
    auto key = [&](std::size_t i) {
        const auto& info = infos[i];
        long distance = std::labs(long(info.Width) - display.IconWidth) + std::labs(long(info.Height) - display.IconHeight);
        bool smaller = info.Width < display.IconWidth || info.Height < display.IconHeight;
        int bits = ComparableDepth(info.BitCount);
        int colourRank = bits <= depth ? -bits : 1000 + bits;
        return std::make_tuple(distance, smaller, colourRank, i);
    };
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
    return order;
}

}  // namespace

namespace {

TIcon BestDecodableImage(const std::vector<ExeIconImage>& images, const TDisplay& display) {
    std::vector<TIconImageInfo> infos;
    std::vector<const ExeIconImage*> usable;
    for (const auto& image : images)
        if (auto info = ProbeIconImage(image.Data)) {
            infos.push_back(*info);
            usable.push_back(&image);
        }
    // A chosen image that does not decode gives way to the next best one.
    for (std::size_t i : PreferenceOrder(infos, display)) {
        try {
            TIconImage decoded = DecodeIconImage(usable[i]->Data);
            return TIcon::FromImage(BringToSize(decoded, display.IconWidth, display.IconHeight, infos[i].Png), display);
        } catch (const Exception&) {
        }
    }
    return TIcon(display);
}

}  // namespace

TIcon ExtractFirstIcon(const std::string& path, const TDisplay& display) {
    try {
        return BestDecodableImage(ReadFirstIconGroup(path), display);
    } catch (const std::exception&) {
        return TIcon(display);
    }
}

TIcon ExtractFirstIcon(std::span<const std::uint8_t> file, const TDisplay& display) {
    try {
        return BestDecodableImage(ReadFirstIconGroup(file), display);
    } catch (const std::exception&) {
        return TIcon(display);
    }
}

std::uint16_t ScreenColorCount(int bitsPerPixel) {
    const std::uint16_t n = static_cast<std::uint16_t>(bitsPerPixel);
    if (n == 24) return 0;
    return static_cast<std::uint16_t>(std::uint32_t(1) << (n % 32));
}

std::size_t ChooseIconImage(std::span<const std::uint16_t> colourValues, std::uint16_t screenColorCount) {
    std::size_t candidate = std::numeric_limits<std::size_t>::max();
    std::uint16_t base = 0;
    for (std::size_t i = 0; i < colourValues.size(); ++i) {
        const std::uint16_t c = colourValues[i];
        if (c == screenColorCount) return i;
        if (candidate == std::numeric_limits<std::size_t>::max()) {
            if (c <= screenColorCount) {
                candidate = i;
                base = c;
            }
        } else if (c > base) {
            candidate = i;
        }
    }
    return candidate == std::numeric_limits<std::size_t>::max() ? 0 : candidate;
}

void DrawIconAt(TCanvas& canvas, int x, int y, const TIcon& icon) {
    if (icon.Empty()) return;
    icon.Decode();
    TBitmap& surface = canvas.Bitmap();
    if (!surface.HasImage()) return;
    const TIconImage& image = icon.Image();
    const int depth = surface.Depth();
    const std::uint32_t white = WhitePixel(depth);
    const int x0 = std::max(0, -x), y0 = std::max(0, -y);
    const int x1 = std::min(image.Width, surface.Width() - x), y1 = std::min(image.Height, surface.Height() - y);
    for (int py = y0; py < y1; ++py) {
        for (int px = x0; px < x1; ++px) {
            const std::uint32_t c = image.At(px, py);
            const int sx = x + px, sy = y + py;
            if (image.HasAlpha) {
                const unsigned a = c >> 24;
                if (a == 0) continue;
                Rgb colour = c & 0xFFFFFF;
                if (a < 255) {
                    const Rgb under = surface.PixelRgb(sx, sy);
                    auto mix = [a](unsigned top, unsigned bottom) { return (top * a + bottom * (255 - a) + 127) / 255; };
                    colour = MakeRgb(mix(RedOf(colour), RedOf(under)), mix(GreenOf(colour), GreenOf(under)),
                                     mix(BlueOf(colour), BlueOf(under)));
                }
                surface.SetPixel(sx, sy, PixelFromRgb(depth, colour));
            } else {
                const std::uint32_t mask = image.MaskAt(px, py) ? white : 0;
                surface.SetPixel(sx, sy, (surface.Pixel(sx, sy) & mask) ^ PixelFromRgb(depth, c & 0xFFFFFF));
            }
        }
    }
}

}  // namespace vardello
