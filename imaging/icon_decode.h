#pragma once
// Decoding of icon images: the BMP-style images with their masks and PNG-compressed ones, the
// choice of an icon file's image, and bringing an image to the system icon size.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "imaging/icon.h"
#include "imaging/shrink.h"

namespace vardello {

// Messages of data that the decoding cannot follow.
namespace msg {
inline constexpr const char* IconNoImages = "Icon file holds no images";
inline constexpr const char* IconDirectoryCutShort = "Icon directory runs past the end of the file";
inline constexpr const char* IconDataOutsideFile = "Icon image data lies outside the file";
inline constexpr const char* IconImageCutShort = "Icon image data is cut short";
inline constexpr const char* IconHeaderSize = "Icon image has an unknown header size";
inline constexpr const char* IconImageSize = "Icon image has an unusable size";
inline constexpr const char* IconCompressed = "Icon image is compressed in a way that cannot be read";
inline constexpr const char* IconColourTable = "Icon image has an unusable colour table";
inline constexpr const char* IconBitCount = "Icon image has an unsupported number of bits per pixel";
inline constexpr const char* IconPngBroken = "Icon PNG image cannot be read";
}  // namespace msg

// What an image's own bytes say it is.
struct TIconImageInfo {
    int Width = 0;
    int Height = 0;
    int BitCount = 0;  // 32 for PNG
    bool Png = false;
};
std::optional<TIconImageInfo> ProbeIconImage(std::span<const std::uint8_t> data);

// One image at its own size. EInvalidGraphic with a message for data it cannot follow.
TIconImage DecodeIconImage(std::span<const std::uint8_t> data);

// An icon file's bytes as the decoding reads them, piece by piece, so that a file on disk is read
// no further than its directory and the chosen image. Read gives the bytes from offset, fewer
// where the file ends, as a view into the file in memory or into `buffer`.
class TIconFileSource {
public:
    virtual ~TIconFileSource() = default;
    virtual std::uint64_t Size() const = 0;
    virtual std::span<const std::uint8_t> Read(std::uint64_t offset, std::uint64_t length, Bytes& buffer) const = 0;
};

// A whole icon file in memory.
class TMemoryIconSource final : public TIconFileSource {
public:
    explicit TMemoryIconSource(std::span<const std::uint8_t> file) : file_(file) {}
    std::uint64_t Size() const override;
    std::span<const std::uint8_t> Read(std::uint64_t offset, std::uint64_t length, Bytes& buffer) const override;

private:
    std::span<const std::uint8_t> file_;
};

// An icon file open on disk, read piece by piece.
class TReadFileIconSource final : public TIconFileSource {
public:
    explicit TReadFileIconSource(TReadFile& file) : file_(file) {}
    std::uint64_t Size() const override;
    std::span<const std::uint8_t> Read(std::uint64_t offset, std::uint64_t length, Bytes& buffer) const override;

private:
    TReadFile& file_;
};

// A directory entry with where its image lies.
struct TIconFileEntry {
    TDirectoryEntry Entry;
    std::uint32_t BytesInRes = 0;
    std::uint32_t Offset = 0;
};

// The directory of an icon file whose idType is 1; EInvalidGraphic for any other type, for no
// entries and for a directory cut short.
std::vector<TIconFileEntry> ReadIconDirectory(const TIconFileSource& file);

// One entry's image at its own size; `png` tells whether it was PNG-compressed.
TIconImage DecodeIconFileImage(const TIconFileSource& file, const TIconFileEntry& entry, bool* png = nullptr);

// The whole decoding of an icon file at the display's icon size and colour depth.
TIconImage DecodeIconFile(const TIconFileSource& file, const TDisplay& display, TImageChoice choice,
                          TShrink shrink = TShrink::Average);
TIconImage DecodeIconFile(std::span<const std::uint8_t> file, const TDisplay& display,
                          TImageChoice choice = TImageChoice::BySize, TShrink shrink = TShrink::Average);

// The system's standard application icon at the given size.
TIconImage StandardApplicationIcon(int width, int height, TShrink shrink = TShrink::Average);

}  // namespace vardello
