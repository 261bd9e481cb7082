#include "imaging/icon.h"

#include "imaging/le_bytes.h"
#include "platform/errors.h"

namespace vardello {

namespace {

// The 4-bit icon file of an executable's icon: one image of the icon size, the 16 VGA colours.
Bytes FourBitIconFile(const TIconImage& image) {
    const std::uint32_t w = image.Width, h = image.Height;
    const std::uint32_t colourStride = ((w * 4 + 31) / 32) * 4, maskStride = ((w + 31) / 32) * 4;
    const std::uint32_t c = colourStride * h, m = maskStride * h;
    Bytes out(126 + c + m, 0);
    PutU16(out, 2, 1);
    PutU16(out, 4, 1);
    out[6] = static_cast<std::uint8_t>(w);
    out[7] = static_cast<std::uint8_t>(h);
    out[8] = 16;
    PutU32(out, 14, 104 + c + m);
    PutU32(out, 18, 22);
    PutU32(out, 22, 40);
    PutU32(out, 26, w);
    PutU32(out, 30, 2 * h);
    PutU16(out, 34, 1);
    PutU16(out, 36, 4);
    PutU32(out, 42, c);
    const auto palette = PaletteOf(4);
    for (std::size_t i = 0; i < 16; ++i) {
        out[62 + 4 * i] = static_cast<std::uint8_t>(BlueOf(palette[i]));
        out[62 + 4 * i + 1] = static_cast<std::uint8_t>(GreenOf(palette[i]));
        out[62 + 4 * i + 2] = static_cast<std::uint8_t>(RedOf(palette[i]));
    }
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = out.data() + 126 + colourStride * (h - 1 - y);
        std::uint8_t* maskRow = out.data() + 126 + c + maskStride * (h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t pixel = image.At(x, y);
            // An alpha image keeps its transparency in the written mask; its mask bits say nothing.
            const bool transparent = image.HasAlpha ? (pixel >> 24) < 128 : image.MaskAt(x, y) != 0;
            const std::uint32_t index =
                image.HasAlpha && transparent ? 0 : PixelFromRgb(4, pixel & 0xFFFFFF);
            row[x / 2] |= static_cast<std::uint8_t>(index << ((x & 1) ? 0 : 4));
            if (transparent) maskRow[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
    }
    return out;
}

}  // namespace

Bytes IconFileBytes(const TIcon& icon) {
    if (icon.IsFromFile()) return icon.FileBytes();
    if (icon.Empty()) throw EInvalidGraphic(msg::IconInvalid);
    return FourBitIconFile(icon.Image());
}

void SaveIconFile(const TIcon& icon, const std::string& path) { WriteFileReplacing(path, IconFileBytes(icon)); }

}  // namespace vardello
