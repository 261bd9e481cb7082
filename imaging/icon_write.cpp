/*
 * Turns an icon into the bytes of an icon file and saves them. An icon that came from a file gives
 * back its own bytes; another one, unless empty, is drawn anew as a single 16-colour image with a
 * one-bit mask. The bytes are complete before the writing starts, so an icon that is refused never
 * reaches the target path.
 */
#include "imaging/icon.h"

#include "formats/bytes.h"
#include "formats/records.h"
#include "imaging/colour.h"
#include "platform/errors.h"

namespace vardello {

namespace {

// The 4-bit icon file of an executable's icon: one image of the icon size, the 16 VGA colours.
Bytes FourBitIconFile(const TIconImage& image) {
    const std::uint32_t w = image.Width, h = image.Height;
    // Rows are padded to whole 32-bit words: a width of 48 takes 24 bytes of colour and 8 of mask,
    // its 48 mask bits rounded up to 64.
    const std::uint32_t colourStride = ((w * 4 + 31) / 32) * 4, maskStride = ((w + 31) / 32) * 4;
    const std::uint32_t c = colourStride * h, m = maskStride * h;
    const std::uint32_t imageBytes = std::uint32_t{BITMAPINFOHEADER::kSize + 16 * RGBQUAD::kSize} + c + m;
    const std::uint32_t imageOffset = ICONDIR::kSize + ICONDIRENTRY::kSize;
    ByteWriter out(imageOffset + imageBytes);
    out.Put(ICONDIR{.idReserved = 0, .idType = kIconType, .idCount = 1});
    out.Put(ICONDIRENTRY{.bWidth = std::uint8_t(w),
                         .bHeight = std::uint8_t(h),
                         .bColorCount = 16,
                         .bReserved = 0,
                         .wPlanes = 0,
                         .wBitCount = 0,
                         .dwBytesInRes = imageBytes,
                         .dwImageOffset = imageOffset});
    // biHeight is doubled because it covers the colour and mask rows together, while biSizeImage
    // counts the colour rows alone.
    out.Put(BITMAPINFOHEADER{.biSize = BITMAPINFOHEADER::kSize,
                             .biWidth = std::int32_t(w),
                             .biHeight = std::int32_t(2 * h),
                             .biPlanes = 1,
                             .biBitCount = 4,
                             .biCompression = 0,
                             .biSizeImage = c,
                             .biXPelsPerMeter = 0,
                             .biYPelsPerMeter = 0,
                             .biClrUsed = 0,
                             .biClrImportant = 0});
    std::uint8_t* table = out.Extend(16 * RGBQUAD::kSize);
    for (const Rgb colour : PaletteOf(4)) {
        StoreRecord(table, RGBQUAD{std::uint8_t(BlueOf(colour)), std::uint8_t(GreenOf(colour)), std::uint8_t(RedOf(colour)), 0});
        table += RGBQUAD::kSize;
    }
    // The colour rows and then the mask rows, both bottom-up.
    std::uint8_t* const pixels = out.Extend(c + m);
    for (std::uint32_t y = 0; y < h; ++y) {
        std::uint8_t* row = pixels + colourStride * (h - 1 - y);
        std::uint8_t* maskRow = pixels + c + maskStride * (h - 1 - y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t pixel = image.At(x, y);
            // An alpha image keeps its transparency in the written mask; its mask bits say nothing.
            const bool transparent = image.HasAlpha ? (pixel >> 24) < 128 : image.MaskAt(x, y) != 0;
            // With alpha, a transparent pixel's colour gives way to index 0. Without it, the
            // colour under the mask is kept, since drawing a classic icon XORs it onto the screen.
            const std::uint32_t index =
                image.HasAlpha && transparent ? 0 : PixelFromRgb(4, pixel & 0xFFFFFF);
            // The left pixel of each pair takes the high four bits. Bits are only ORed in, here
            // and in the mask, so both areas must start zeroed.
            row[x / 2] |= static_cast<std::uint8_t>(index << ((x & 1) ? 0 : 4));
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            if (transparent) maskRow[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
    }
    return out.Take();
}

}  // namespace

// File bytes are returned first, so they are never reduced to 16 colours. Only drawing anew needs
// an image, hence the check for an empty icon just before it.
Bytes IconFileBytes(const TIcon& icon) {
    if (icon.IsFromFile()) return icon.FileBytes();
    if (icon.Empty()) throw EInvalidGraphic(msg::IconInvalid);
    return FourBitIconFile(icon.Image());
}

void SaveIconFile(const TIcon& icon, const std::string& path) { WriteFileReplacing(path, IconFileBytes(icon)); }

}  // namespace vardello
