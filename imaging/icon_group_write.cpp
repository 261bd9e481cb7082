/*
 * Lays out an icon file in one buffer in two passes over the images: the first writes the
 * directory entries, filled from what each image's bytes say, and the second appends those bytes.
 * Both passes must keep the same order, because the offsets are a running sum of the image sizes.
 */
#include "imaging/icon_group_write.h"

#include "formats/bytes.h"
#include "formats/records.h"
#include "imaging/icon_decode.h"
#include "platform/errors.h"

namespace vardello {

namespace {

// An ICONDIRENTRY keeps a side of 256 as 0.
std::uint8_t SideByte(int side) { return side >= 256 ? 0 : static_cast<std::uint8_t>(side); }

}  // namespace

Bytes WholeGroupIconFile(const std::vector<ExeIconImage>& images) {
    if (images.empty()) throw EInvalidGraphic(msg::IconInvalid);
    std::size_t total = ICONDIR::kSize + ICONDIRENTRY::kSize * images.size();
    for (const ExeIconImage& image : images) total += image.Data.size();
    ByteWriter w(total);
    w.Put(ICONDIR{0, kIconType, static_cast<std::uint16_t>(images.size())});
    // Image data starts right behind the directory: with a 6-byte header and 16-byte entries, two
    // images start at 38.
    auto offset = static_cast<std::uint32_t>(ICONDIR::kSize + ICONDIRENTRY::kSize * images.size());
    for (const ExeIconImage& image : images) {
        const std::optional<TIconImageInfo> info = ProbeIconImage(image.Data);
        ICONDIRENTRY entry{};
        entry.bWidth = info ? SideByte(info->Width) : image.Width;
        entry.bHeight = info ? SideByte(info->Height) : image.Height;
        // 4 bits give 16 colours; 8 bits would give 256, too many for the byte, and store 0.
        entry.bColorCount = info && !info->Png && info->BitCount < 8 ? static_cast<std::uint8_t>(1u << info->BitCount) : std::uint8_t{0};
        entry.wPlanes = 1;
        entry.wBitCount = info ? static_cast<std::uint16_t>(info->BitCount) : image.BitCount;
        entry.dwBytesInRes = static_cast<std::uint32_t>(image.Data.size());
        entry.dwImageOffset = offset;
        w.Put(entry);
        offset += entry.dwBytesInRes;
    }
    for (const ExeIconImage& image : images) w.Raw(image.Data);
    return w.Take();
}

}  // namespace vardello
