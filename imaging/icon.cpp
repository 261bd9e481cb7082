/*
 * Makes icons from icon files, decoded pictures or executables, and draws them onto a bitmap.
 * Bytes of an icon file are held undecoded until Decode, which DrawIconAt calls itself, turns them
 * into a picture; an open file or an executable is decoded at once. LoadIconBytes checks only the
 * header, so errors deeper in the file appear at decoding, not at loading. Copies of an icon share
 * one Content, so decoding through one copy serves the others.
 */
#include "imaging/icon.h"

#include <algorithm>
#include <cstdlib>

#include "formats/bytes.h"
#include "formats/exe_icons.h"
#include "formats/records.h"
#include "imaging/bitmap.h"
#include "imaging/colour.h"
#include "imaging/icon_decode.h"
#include "imaging/png_decode.h"
#include "platform/errors.h"

namespace vardello {

// Shared by the copies of an icon. The state only moves from Undecoded to Drawable; choice and
// shrink matter only until then, while fileBytes stays after decoding so that the file's own bytes
// can still be had.
struct TIcon::Content {
    TIconState state = TIconState::Empty;
    bool fromFile = false;
    TImageChoice choice = TImageChoice::BySize;
    TShrink shrink = TShrink::Average;
    Bytes fileBytes;
    TIconImage image;
};

TIcon::TIcon(const TDisplay& display) : content_(std::make_shared<Content>()), display_(display) {}

TIconState TIcon::State() const { return content_->state; }
const TIconImage& TIcon::Image() const { return content_->image; }
const Bytes& TIcon::FileBytes() const { return content_->fileBytes; }
bool TIcon::IsFromFile() const { return content_->fromFile; }

// Const because only the shared content changes. The state is set after the picture is stored, so
// a throw leaves the icon Undecoded and the next call tries again. Nothing here locks: copies must
// not be decoded on two threads at once.
void TIcon::Decode() const {
    if (content_->state != TIconState::Undecoded) return;
    content_->image = DecodeIconFile(content_->fileBytes, display_, content_->choice, content_->shrink);
    content_->state = TIconState::Drawable;
}

// Looks at none of the bytes; the header checks are LoadIconBytes's.
TIcon TIcon::FromFileBytes(Bytes bytes, const TDisplay& display, TImageChoice choice, TShrink shrink) {
    TIcon icon(display);
    icon.content_->state = TIconState::Undecoded;
    icon.content_->fromFile = true;
    icon.content_->choice = choice;
    icon.content_->shrink = shrink;
    icon.content_->fileBytes = std::move(bytes);
    return icon;
}

TIcon TIcon::FromImage(TIconImage image, const TDisplay& display) {
    TIcon icon(display);
    icon.content_->state = TIconState::Drawable;
    icon.content_->image = std::move(image);
    return icon;
}

TIcon LoadIconBytes(Bytes bytes, const TDisplay& display, TImageChoice choice, TShrink shrink) {
    // Must come before idType is read from the bytes. Six bytes are the whole ICONDIR: a file of
    // just a header with type 1 and count 0 loads here and fails in Decode.
    if (bytes.size() < 6) throw EReadError(msg::StreamRead);
    const auto type = LoadLe<std::uint16_t>(bytes.data() + FieldOffset(&ICONDIR::idType));
    // Type 0 is accepted on purpose: its decoding gives the stock application icon.
    if (type != 0 && type != kIconType) throw EInvalidGraphic(msg::IconInvalid);
    return TIcon::FromFileBytes(std::move(bytes), display, choice, shrink);
}

TIcon LoadIconFile(const std::string& path, const TDisplay& display, TImageChoice choice, TShrink shrink) {
    return LoadIconBytes(ReadWholeFile(path), display, choice, shrink);
}

TIcon DecodeIconOfOpenFile(TReadFile& file, const TDisplay& display, TImageChoice choice, TShrink shrink) {
    const Bytes header = file.ReadAt(0, 6);
    // Called only for what it throws; the icon it returns is dropped.
    LoadIconBytes(header, display, choice);  // the header's own errors, as reading it whole gives
    // Made from a picture, so IsFromFile is false for this icon.
    return TIcon::FromImage(DecodeIconFile(TReadFileIconSource(file), display, choice, shrink), display);
}

namespace {

// A group can name one broken image many times, or many broken ones: each is decoded at most once,
// and after this many failures the group is taken to hold no icon.
constexpr int kMaxDecodeFailures = 4;

}  // namespace

// Works down the images in order of preference and returns the first that decodes, brought to the
// display's icon size. With none left it returns an empty icon.
TIcon IconOfGroup(const std::vector<ExeIconImage>& images, const TDisplay& display, TShrink shrink) {
    std::vector<TDirectoryEntry> entries;
    entries.reserve(images.size());
    // Width and height are stored in one byte each, where 0 stands for 256; the order needs the
    // real size.
    for (const ExeIconImage& image : images)
        entries.push_back({image.Width ? image.Width : 256, image.Height ? image.Height : 256, image.BitCount, image.ColorCount});
    std::vector<std::uint16_t> tried;
    int failures = 0;
    // A chosen image that does not decode gives way to the next in the same order.
    for (std::size_t i : SizePreferenceOrder(entries, display)) {
        const ExeIconImage& image = images[i];
        // Compared by Id, not by position: with Ids 1, 1, 2 and a broken image 1, the second entry
        // is skipped and image 2 is next.
        if (std::find(tried.begin(), tried.end(), image.Id) != tried.end()) continue;
        tried.push_back(image.Id);
        try {
            TIconImage decoded = DecodeIconImage(image.Data);
            return TIcon::FromImage(
                BringToSize(std::move(decoded), display.IconWidth, display.IconHeight, ShrinkOf(shrink, IsPng(image.Data))), display);
        } catch (const Exception&) {
            // Leaves the loop, not just the handler, and so ends in the empty icon below. A
            // std::bad_alloc is not caught here and goes up to ExtractFirstIcon.
            if (++failures == kMaxDecodeFailures) break;
        }
    }
    return TIcon(display);
}

bool StartsAsExecutable(const std::string& path) {
    static constexpr std::uint8_t kExecutableMagic[] = {'M', 'Z'};
    try {
        return TReadFile(path).StartsWith(kExecutableMagic);
    } catch (const EFOpenError&) {
        return false;
    }
}

TIcon ExtractFirstIcon(const std::string& path, const TDisplay& display, TShrink shrink) {
    try {
        return IconOfGroup(ReadFirstIconGroup(path), display, shrink);
    } catch (const std::bad_alloc&) {
        return TIcon(display);
    }
}

TIcon ExtractFirstIcon(std::span<const std::uint8_t> file, const TDisplay& display, TShrink shrink) {
    try {
        return IconOfGroup(ReadFirstIconGroup(file), display, shrink);
    } catch (const std::bad_alloc&) {
        return TIcon(display);
    }
}

void DrawIconAt(TCanvas& canvas, int x, int y, const TIcon& icon) {
    if (icon.Empty()) return;
    // Comes before the surface is looked at, so a broken icon raises its error even on a bitmap
    // without an image.
    icon.Decode();
    TBitmap& surface = canvas.Bitmap();
    if (!surface.HasImage()) return;
    const TIconImage& image = icon.Image();
    const int depth = surface.Depth();
    const std::uint32_t white = WhitePixel(depth);
    // The bounds are in the icon's coordinates. BmpOfIcon's one-row bitmap with y = -7 gives y0 =
    // 7 and y1 = min(32, 1 + 7) = 8 for a 32-pixel icon, so just its row 7 is drawn, on surface
    // row 0.
    const int x0 = std::max(0, -x), y0 = std::max(0, -y);
    const int x1 = std::min(image.Width, surface.Width() - x), y1 = std::min(image.Height, surface.Height() - y);
    if (depth == 24 || depth == 32) {
        // A pixel is its 0xRRGGBB colour here: whole rows, with no conversion either way.
        for (int py = y0; py < y1; ++py) {
            const std::uint32_t* from = &image.Colour[std::size_t(py) * image.Width];
            std::uint32_t* to = surface.Row(y + py) + x;
            if (image.HasAlpha) {
                for (int px = x0; px < x1; ++px) {
                    const std::uint32_t c = from[px];
                    const unsigned a = c >> 24;
                    if (a == 0) continue;
                    if (a == 255) {
                        to[px] = c & 0xFFFFFF;
                        continue;
                    }
                    const Rgb under = to[px] & 0xFFFFFF;
                    // Adding 127 rounds to the nearest value: 200 over 100 at a = 128 is (25600 +
                    // 12700 + 127) / 255 = 150. The result cannot pass 255, so no channel spills
                    // into its neighbour in MakeRgb.
                    auto mix = [a](unsigned top, unsigned bottom) { return (top * a + bottom * (255 - a) + 127) / 255; };
                    to[px] = MakeRgb(mix(RedOf(c), RedOf(under)), mix(GreenOf(c), GreenOf(under)), mix(BlueOf(c), BlueOf(under)));
                }
            } else {
                const std::uint8_t* mask = &image.Mask[std::size_t(py) * image.Width];
                // Mask 0 clears the surface pixel and puts the colour there. Mask 1 keeps it and
                // XORs the colour in: black changes nothing, white inverts, as 0x123456 becomes
                // 0xEDCBA9.
                for (int px = x0; px < x1; ++px) to[px] = (to[px] & (mask[px] ? white : 0)) ^ (from[px] & 0xFFFFFF);
            }
        }
        return;
    }
    for (int py = y0; py < y1; ++py) {
        for (int px = x0; px < x1; ++px) {
            const std::uint32_t c = image.At(px, py);
            const int sx = x + px, sy = y + py;
            if (image.HasAlpha) {
                const unsigned a = c >> 24;
                if (a == 0) continue;
                Rgb colour = c & 0xFFFFFF;
                if (a < 255) {
                    // Palette indexes cannot be mixed, so the surface pixel goes back to RGB, is
                    // blended, and is matched to a pixel value again.
                    const Rgb under = surface.PixelRgb(sx, sy);
                    auto mix = [a](unsigned top, unsigned bottom) { return (top * a + bottom * (255 - a) + 127) / 255; };
                    colour = MakeRgb(mix(RedOf(colour), RedOf(under)), mix(GreenOf(colour), GreenOf(under)),
                                     mix(BlueOf(colour), BlueOf(under)));
                }
                surface.SetPixel(sx, sy, PixelFromRgb(depth, colour));
            } else {
                const std::uint32_t mask = image.MaskAt(px, py) ? white : 0;
                // The XOR works on pixel values, not colours: at 4 bits, white under mask 1 turns
                // index 1, dark red, into 14, cyan.
                surface.SetPixel(sx, sy, (surface.Pixel(sx, sy) & mask) ^ PixelFromRgb(depth, c & 0xFFFFFF));
            }
        }
    }
}

}  // namespace vardello
