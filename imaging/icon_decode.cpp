/*
 * Turns an icon file, or one image taken from an executable, into a TIconImage. For a file,
 * DecodeIconFile checks the type, ReadIconDirectory lists the entries, ChooseImage picks one,
 * DecodeIconFileImage fetches and decodes its bytes, and BringToSize fits the result to the
 * display. Bytes come through a TIconFileSource, so the same steps serve memory and an open file,
 * and only the parts asked for are read. An image's format is told by its PNG signature; without
 * one it is read as a DIB. Stored sizes and offsets are checked before pixels are reached through
 * raw pointers.
 */
#include "imaging/icon_decode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "formats/bytes.h"
#include "formats/records.h"
#include "imaging/colour.h"
#include "imaging/png_decode.h"
#include "platform/errors.h"

namespace vardello {

namespace {

using Data = ByteReader<EInvalidGraphic>;

// A dwBytesInRes above this is refused as the allocation it asks for would be.
constexpr std::uint64_t kMaxImageBytes = 64u << 20;

// 40 is BITMAPINFOHEADER, 108 and 124 its V4 and V5 successors. The accepted sizes begin with the
// same 40 bytes of fields, so ReadDibLayout can read each as a BITMAPINFOHEADER.
bool IsKnownHeaderSize(std::uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

std::uint32_t Opaque(std::uint32_t rgb) { return 0xFF000000u | (rgb & 0xFFFFFF); }

// What the header says about where things lie. Strides are in bytes; the 64-bit fields keep the
// offset sums in DecodeDib from wrapping.
struct DibLayout {
    std::uint32_t headerSize;
    int width;
    int height;  // of one image: half the stored height
    int bits;
    // Four-byte colours right after the header; 0 above 8 bits, where there is no table.
    std::uint64_t tableEntries;
    std::uint64_t colourStride;
    std::uint64_t maskStride;
};

// Reads the header alone and does not ask whether the pixels are there, so ProbeIconImage can use
// it on its own. DecodeDib makes that check.
DibLayout ReadDibLayout(const Data& in) {
    DibLayout d{};
    d.headerSize = in.U32(0);
    if (!IsKnownHeaderSize(d.headerSize)) throw EInvalidGraphic(msg::IconHeaderSize);
    const auto header = in.Read<BITMAPINFOHEADER>(0);
    const std::int32_t width = header.biWidth;
    const std::int32_t storedHeight = header.biHeight;
    d.bits = header.biBitCount;
    const std::uint32_t compression = header.biCompression;
    const std::uint32_t coloursUsed = header.biClrUsed;
    // The stored height counts the colour rows and the mask rows together, so 64 means 32 rows and
    // 2 is the least. Negative heights are refused here as well. The upper limits also bound the
    // later allocation.
    if (width <= 0 || storedHeight < 2 || width > kMaxImageSide || storedHeight / 2 > kMaxImageSide)
        throw EInvalidGraphic(msg::IconImageSize);
    if (compression != 0) throw EInvalidGraphic(msg::IconCompressed);
    if (d.bits != 1 && d.bits != 4 && d.bits != 8 && d.bits != 16 && d.bits != 24 && d.bits != 32)
        throw EInvalidGraphic(msg::IconBitCount);
    d.width = width;
    d.height = storedHeight / 2;
    if (d.bits <= 8) {
        // Writers shorten the table to the colours they use; 0 means all of them.
        const std::uint32_t full = 1u << d.bits;
        // Keeps tableEntries within the 256 places of DecodeDib's table.
        if (coloursUsed > full) throw EInvalidGraphic(msg::IconColourTable);
        d.tableEntries = coloursUsed ? coloursUsed : full;
    }
    // Rows are padded to whole 32-bit words: 17 pixels at 4 bits are 68 bits, (68 + 31) / 32 = 3
    // words, 12 bytes. The mask row of the same width takes 4 bytes.
    d.colourStride = ((std::uint64_t(d.width) * d.bits + 31) / 32) * 4;
    d.maskStride = ((std::uint64_t(d.width) + 31) / 32) * 4;
    return d;
}

// The parts follow one another: header, colour table, colour rows, mask rows. A 32 x 32 image at 4
// bits with a 40-byte header has its colours at 40 + 4 * 16 = 104, its mask at 104 + 16 * 32 = 616
// and its end at 744.
TIconImage DecodeDib(std::span<const std::uint8_t> data) {
    Data in(data, msg::IconImageCutShort);
    DibLayout d = ReadDibLayout(in);
    const std::uint64_t tableAt = d.headerSize;
    const std::uint64_t colourAt = tableAt + 4 * d.tableEntries;
    const std::uint64_t maskAt = colourAt + d.colourStride * d.height;
    // Some writers leave the mask out of a 32-bit image, whose alpha says all that drawing needs.
    const bool maskHeld = in.Holds(maskAt, d.maskStride * d.height);
    if (!maskHeld && d.bits != 32) throw EInvalidGraphic(msg::IconImageCutShort);
    // Needed for a 32-bit image without a mask, which passes the line above. It comes before the
    // image is made, so that data cut short fails without the allocation its header asks for.
    in.Require(colourAt, d.colourStride * d.height);

    // Zero-filled and of full size, so a pixel whose index lies past a shortened table reads as
    // black, not outside the array.
    std::array<std::uint32_t, 256> table{};
    const auto tableBytes = in.Slice(tableAt, RGBQUAD::kSize * d.tableEntries);
    for (std::uint64_t i = 0; i < d.tableEntries; ++i) {
        const auto entry = LoadRecord<RGBQUAD>(tableBytes.data() + RGBQUAD::kSize * i);
        table[i] = Opaque(MakeRgb(entry.rgbRed, entry.rgbGreen, entry.rgbBlue));
    }

    TIconImage image(d.width, d.height);
    const std::size_t w = std::size_t(d.width);
    // One loop a depth over whole rows: the depth is decided once, not at every pixel. The rows
    // are within the bytes required above.
    const auto eachRow = [&](auto decodeRow) {
        // Stored rows run from the bottom up and the image's from the top down: output row 0 comes
        // from stored row height - 1.
        for (int y = 0; y < d.height; ++y)
            decodeRow(data.data() + colourAt + d.colourStride * (d.height - 1 - y), image.Colour.data() + w * y);
    };
    // Gathered over all the rows, and only by the 32-bit case; it decides below whether alpha or
    // the mask rules.
    bool anyAlpha = false;
    switch (d.bits) {
        case 1:
            eachRow([&](const std::uint8_t* row, std::uint32_t* out) {
                // The leftmost pixel is the highest bit: x = 10 is in byte 1, shifted down by 7 -
                // 2 = 5.
                for (std::size_t x = 0; x < w; ++x) out[x] = table[(row[x >> 3] >> (7 - (x & 7))) & 1];
            });
            break;
        case 4:
            eachRow([&](const std::uint8_t* row, std::uint32_t* out) {
                // An even x is in the high half of its byte, an odd x in the low half.
                for (std::size_t x = 0; x < w; ++x) out[x] = table[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15];
            });
            break;
        case 8:
            eachRow([&](const std::uint8_t* row, std::uint32_t* out) {
                for (std::size_t x = 0; x < w; ++x) out[x] = table[row[x]];
            });
            break;
        case 16:
            eachRow([&](const std::uint8_t* row, std::uint32_t* out) {
                // Repeats the top bits at the bottom so that the full range is reached: 31 becomes
                // 248 | 7 = 255, where a shift alone would stop at 248.
                auto five = [](unsigned f) { return (f << 3) | (f >> 2); };
                for (std::size_t x = 0; x < w; ++x) {
                    const unsigned v = LoadLe<std::uint16_t>(row + 2 * x);
                    out[x] = Opaque(MakeRgb(five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31)));
                }
            });
            break;
        case 24:
            eachRow([&](const std::uint8_t* row, std::uint32_t* out) {
                // Stored as blue, green, red.
                for (std::size_t x = 0; x < w; ++x) out[x] = Opaque(MakeRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]));
            });
            break;
        case 32:
            eachRow([&](const std::uint8_t* row, std::uint32_t* out) {
                // BGRA bytes are 0xAARRGGBB as a little-endian number: on such a processor, a copy.
                if constexpr (std::endian::native == std::endian::little) {
                    std::memcpy(out, row, 4 * w);
                } else {
                    for (std::size_t x = 0; x < w; ++x) out[x] = LoadLe<std::uint32_t>(row + 4 * x);
                }
                // ORs the row together so that one test tells whether a pixel in it has a non-zero
                // alpha byte.
                std::uint32_t seen = 0;
                for (std::size_t x = 0; x < w; ++x) seen |= out[x];
                anyAlpha |= (seen >> 24) != 0;
            });
            break;
    }
    if (maskHeld)
        for (int y = 0; y < d.height; ++y) {
            // The mask is stored bottom-up like the colours, but with its own stride.
            const std::uint8_t* row = data.data() + maskAt + d.maskStride * (d.height - 1 - y);
            std::uint8_t* out = image.Mask.data() + w * y;
            // Eight pixels a byte, then the last byte's.
            std::size_t x = 0;
            for (; x + 8 <= w; x += 8)
                for (unsigned bit = 0; bit < 8; ++bit) out[x + bit] = (row[x >> 3] >> (7 - bit)) & 1;
            // For a width of 20 the loop above does 16 pixels, and these four come from the high
            // bits of byte 2.
            for (; x < w; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        }
    if (!maskHeld) {
        // Without alpha nothing says what is transparent: the mask was needed.
        if (!anyAlpha) throw EInvalidGraphic(msg::IconImageCutShort);
        // Only fully transparent pixels are masked out; one with an alpha of 1 already counts as
        // part of the picture.
        for (std::size_t i = 0; i < image.Colour.size(); ++i) image.Mask[i] = (image.Colour[i] >> 24) == 0;
    }
    if (d.bits == 32) {
        image.HasAlpha = anyAlpha;
        // Without any alpha the fourth byte carries nothing and the mask rules.
        if (!anyAlpha)
            for (auto& c : image.Colour) c = Opaque(c);
    }
    return image;
}

}  // namespace

std::uint64_t TMemoryIconSource::Size() const { return file_.size(); }

// Returns a view into the file's own memory and leaves the buffer alone. A range over the end is
// cut: offset 90, length 16 in 100 bytes gives 10. The offset is tested first because the
// subtraction would wrap for one past the end.
std::span<const std::uint8_t> TMemoryIconSource::Read(std::uint64_t offset, std::uint64_t length, Bytes&) const {
    if (offset >= file_.size()) return {};
    return file_.subspan(offset, std::min<std::uint64_t>(length, file_.size() - offset));
}

std::uint64_t TReadFileIconSource::Size() const { return file_.Size(); }

// The view points into the caller's buffer, which must outlive it; another read into the same
// buffer replaces what it shows.
std::span<const std::uint8_t> TReadFileIconSource::Read(std::uint64_t offset, std::uint64_t length, Bytes& buffer) const {
    buffer = file_.ReadAt(offset, length);
    return buffer;
}

// Starts with mask 0 everywhere, so a decoder has to mark the pixels that are transparent.
TIconImage::TIconImage(int width, int height)
    : Width(width), Height(height), Colour(std::size_t(width) * height, 0), Mask(std::size_t(width) * height, 0) {}

// Answers from the header alone, so a size given here does not mean that the pixels will decode.
// Errors of the decoding kind become nullopt.
std::optional<TIconImageInfo> ProbeIconImage(std::span<const std::uint8_t> data) {
    Data in(data, msg::IconImageCutShort);
    try {
        if (IsPng(data)) {
            // IHDR is the first chunk: width and height at 16 and 20, big-endian.
            in.Require(16, 8);
            std::uint32_t w = LoadBe32(data.data() + 16), h = LoadBe32(data.data() + 20);
            if (w == 0 || h == 0 || w > kMaxImageSide || h > kMaxImageSide) return std::nullopt;
            // A PNG is reported as 32 bits whatever its own colour type. The limits above make the
            // conversions to int fit.
            return TIconImageInfo{int(w), int(h), 32, true};
        }
        DibLayout d = ReadDibLayout(in);
        return TIconImageInfo{d.width, d.height, d.bits, false};
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// For an image that comes without a directory entry, as IconOfGroup has it. Here a failure is
// thrown, not turned into an empty result.
TIconImage DecodeIconImage(std::span<const std::uint8_t> data) {
    return IsPng(data) ? DecodePngImage(data) : DecodeDib(data);
}

TIconImage StandardApplicationIcon(int width, int height, TShrink shrink) {
    // A plain program window: black frame, blue title bar, white body, transparent around it.
    TIconImage base(32, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // The window covers columns 1 to 30 and rows 3 to 28. Its outermost pixels are the
            // frame, which leaves rows 4 to 8 for the title bar.
            bool inside = x >= 1 && x <= 30 && y >= 3 && y <= 28;
            bool frame = inside && (x == 1 || x == 30 || y == 3 || y == 28);
            bool title = inside && !frame && y <= 8;
            // The outside is black as well as masked: drawing XORs the colour into the surface
            // there, and only black leaves it unchanged.
            base.At(x, y) = !inside ? 0xFF000000u : frame ? 0xFF000000u : title ? 0xFF000080u : 0xFFFFFFFFu;
            base.MaskAt(x, y) = inside ? 0 : 1;
        }
    return BringToSize(base, width, height, shrink);
}

namespace {

// The entry as the platform takes it; only a wBitCount of 0, which old files leave, is filled in
// from the image's own header.
TDirectoryEntry ReadDirectoryEntry(const Data& directory, std::uint64_t at, const TIconFileSource& file) {
    const auto d = directory.Read<ICONDIRENTRY>(at);
    TDirectoryEntry e;
    // A byte cannot hold 256, so 0 stands for it.
    e.Width = d.bWidth ? d.bWidth : 256;
    e.Height = d.bHeight ? d.bHeight : 256;
    // The two bytes taken as one little-endian number: 16 and 0 give 16, 0 and 1 give 256.
    e.ColourValue = static_cast<std::uint16_t>(d.bColorCount + 256 * d.bReserved);
    e.BitCount = d.wBitCount;
    if (e.BitCount == 0) {
        const std::uint64_t size = d.dwBytesInRes, offset = d.dwImageOffset;
        // biBitCount ends at byte 14 + 2 = 16, so that much of the header is enough. An entry that
        // is too small or points outside the file keeps BitCount 0 without an error; it fails only
        // if it is chosen and decoded. The sum is in 64 bits and cannot wrap.
        if (size >= 16 && offset + size <= file.Size()) {
            Bytes buffer;
            const auto head = file.Read(offset, 16, buffer);
            e.BitCount = IsPng(head) ? 32
                                     : Data(head, msg::IconImageCutShort)
                                           .Read<std::uint16_t>(FieldOffset(&BITMAPINFOHEADER::biBitCount));
        }
    }
    return e;
}

}  // namespace

// Accepts only type 1; DecodeIconFile deals with type 0 before it calls this. The entries keep
// their file order, and their sizes and offsets are passed on unchecked for DecodeIconFileImage to
// test.
std::vector<TIconFileEntry> ReadIconDirectory(const TIconFileSource& file) {
    Bytes headerBuffer;
    const Data header(file.Read(0, ICONDIR::kSize, headerBuffer), msg::IconDirectoryCutShort);
    if (header.Read<std::uint16_t>(FieldOffset(&ICONDIR::idType)) != kIconType)
        throw EInvalidGraphic(vardello::msg::IconInvalid);
    const std::uint16_t count = header.Read<ICONDIR>(0).idCount;
    if (count == 0) throw EInvalidGraphic(msg::IconNoImages);

    Bytes directoryBuffer;
    const std::uint64_t directorySize = std::uint64_t{ICONDIRENTRY::kSize} * count;
    const Data directory(file.Read(ICONDIR::kSize, directorySize, directoryBuffer), msg::IconDirectoryCutShort);
    // Three images need 3 * 16 = 48 bytes after the header. A directory cut short is refused as a
    // whole, even if the entry that would be chosen is there.
    directory.Require(0, directorySize);
    std::vector<TIconFileEntry> entries(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint64_t at = std::uint64_t{ICONDIRENTRY::kSize} * i;
        const auto entry = directory.Read<ICONDIRENTRY>(at);
        entries[i] = {ReadDirectoryEntry(directory, at, file), entry.dwBytesInRes, entry.dwImageOffset};
    }
    return entries;
}

TIconImage DecodeIconFileImage(const TIconFileSource& file, const TIconFileEntry& entry, bool* png) {
    const std::uint32_t size = entry.BytesInRes;
    const std::uint32_t offset = entry.Offset;
    // Tested before the file's size, so an entry that claims 100 MB raises EOutOfMemory even in a
    // small file.
    if (size > kMaxImageBytes) throw EOutOfMemory(vardello::msg::OutOfMemory);
    if (size == 0) throw EInvalidGraphic(msg::IconImageCutShort);
    // Added in 64 bits: two large 32-bit values could otherwise wrap round to a sum inside the
    // file.
    if (std::uint64_t(offset) + size > file.Size()) throw EInvalidGraphic(msg::IconDataOutsideFile);

    Bytes imageBuffer;
    auto data = file.Read(offset, size, imageBuffer);
    // Cut short since the file's size was taken.
    if (data.size() != size) throw EInvalidGraphic(msg::IconDataOutsideFile);
    // Set before decoding, so the caller has the answer even if the decoding throws. A null
    // pointer means the caller does not need it.
    if (png) *png = IsPng(data);
    if (!IsPng(data)) return DecodeDib(data);
    try {
        return DecodePngImage(data);
    } catch (const EInvalidGraphic&) {
        // Some writers put a PNG's length short in the directory; the stream itself says where
        // it ends, so it is read again up to the end of the file.
        if (offset + std::uint64_t(size) == file.Size()) throw;
        return DecodePngImage(file.Read(offset, kMaxImageBytes, imageBuffer));
    }
}

TIconImage DecodeIconFile(const TIconFileSource& file, const TDisplay& display, TImageChoice choice, TShrink shrink) {
    Bytes headerBuffer;
    const Data header(file.Read(0, ICONDIR::kSize, headerBuffer), msg::IconDirectoryCutShort);
    // No bug: the platform's icon reader takes a type of 0 for its stock application icon and reads
    // no further, so whatever follows such a header is drawn as that icon.
    if (header.Read<std::uint16_t>(FieldOffset(&ICONDIR::idType)) == 0) return StandardApplicationIcon(display.IconWidth, display.IconHeight, shrink);
    const std::vector<TIconFileEntry> entries = ReadIconDirectory(file);
    // ChooseImage sees only the directory values; keeping both vectors in the same order lets its
    // index pick the entry with the offset.
    std::vector<TDirectoryEntry> directory(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) directory[i] = entries[i].Entry;
    bool png = false;
    // Only this one image is tried: if it fails, its error goes to the caller, whereas IconOfGroup
    // moves on to the next.
    TIconImage image = DecodeIconFileImage(file, entries[ChooseImage(directory, display, choice)], &png);
    // Whether the image was a PNG has a say in how it is shrunk, so the flag from the decoding
    // goes to ShrinkOf.
    return BringToSize(std::move(image), display.IconWidth, display.IconHeight, ShrinkOf(shrink, png));
}

// The source only views the bytes and lasts for this call; the returned image holds its own
// pixels.
TIconImage DecodeIconFile(std::span<const std::uint8_t> file, const TDisplay& display, TImageChoice choice, TShrink shrink) {
    return DecodeIconFile(TMemoryIconSource(file), display, choice, shrink);
}

}  // namespace vardello
