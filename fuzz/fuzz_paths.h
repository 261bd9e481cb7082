#pragma once
// The paths the fuzz targets drive, shared with the regression test that replays every input the
// fuzzers found. Outside bytes may only ever end in a vardello::Exception; each failure of that
// kind is collected and the walk goes on. A broken promise of the code under test (a written file
// that does not read back, a size that is not the one asked for) throws std::logic_error, which
// the fuzzer reports as a crash and the test as a failure.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "formats/bytes.h"
#include "formats/exe_icons.h"
#include "formats/records.h"
#include "imaging/bitmap.h"
#include "imaging/bitmap_of_icon.h"
#include "imaging/icon.h"
#include "imaging/icon_decode.h"
#include "platform/errors.h"
#include "platform/posix/regedit4.h"

namespace vardello::fuzz {

// The distinct messages of the vardello::Exceptions met on the way; empty when all went through.
using Outcome = std::set<std::string>;

inline void Require(bool holds, const char* promise) {
    if (!holds) throw std::logic_error(promise);
}

inline constexpr int kDepths[] = {1, 4, 8, 16, 24, 32};
// The usual size and one that is neither square nor a size icon files hold, so that both axes are
// brought to size on their own.
inline constexpr std::pair<int, int> kIconSizes[] = {{32, 32}, {16, 48}};

// Draws the icon whole and clipped on a bitmap of its size, and encodes the bitmap.
inline void DrawAndEncode(const TIcon& icon, const TDisplay& display) {
    TBitmap bitmap = BitmapOfIcon(icon);
    Require(icon.Empty() || icon.State() == TIconState::Drawable, "a drawn icon is left undecoded");
    if (icon.State() == TIconState::Drawable) {
        const TIconImage& image = icon.Image();
        Require(image.Width == display.IconWidth && image.Height == display.IconHeight,
                "a decoded icon is not of the system icon size");
        Require(image.Colour.size() == std::size_t(image.Width) * image.Height, "an image's pixels do not fill it");
    }
    DrawIconAt(bitmap.Canvas(), -icon.Width() / 2, icon.Height() / 3, icon);
    DrawIconAt(bitmap.Canvas(), icon.Width() - 1, -icon.Height() + 1, icon);
    const Bytes bmp = EncodeBmp(bitmap);
    const ByteReader<std::logic_error> written(bmp, "a BMP file without its headers");
    written.Require(0, BITMAPFILEHEADER::kSize + BITMAPINFOHEADER::kSize);
    const auto header = written.Read<BITMAPFILEHEADER>(0);
    Require(header.bfType == kBitmapFileType, "a BMP file without its headers");
    Require(header.bfSize == bmp.size(), "a BMP file whose bfSize is not its length");
    Require(header.bfOffBits < bmp.size(), "a BMP file whose bits lie past its end");
}

// An icon file: loaded, decoded, drawn at each depth and size, written back and drawn as a BMP.
inline Outcome RunIconFile(std::span<const std::uint8_t> data) {
    Outcome outcome;
    for (auto [width, height] : kIconSizes) {
        for (int depth : kDepths) {
            const TDisplay display{width, height, depth};
            try {
                TIcon icon = LoadIconBytes(Bytes(data.begin(), data.end()), display);
                DrawAndEncode(icon, display);
                const Bytes written = IconFileBytes(icon);
                Require(written.size() == data.size() && std::equal(written.begin(), written.end(), data.begin()),
                        "an icon file is not written back as it was read");
            } catch (const Exception& e) {
                outcome.insert(e.Message());
            }
        }
    }
    return outcome;
}

// A group may name one large image many times; a few images show all the decoder can do.
inline constexpr std::size_t kMaxImagesDecoded = 12;

// ExtractFirstIcon over a file of these bytes, the road of both programs.
inline TIcon ExtractFirstIconFromFile(std::span<const std::uint8_t> file, const TDisplay& display) {
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/vardello-fuzz-exe-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("no temporary file");
    const bool written = ::write(fd, file.data(), file.size()) == static_cast<ssize_t>(file.size());
    ::close(fd);
    TIcon icon = written ? ExtractFirstIcon(path, display) : TIcon(display);
    ::unlink(path.c_str());
    if (!written) throw std::runtime_error("temporary file not written");
    return icon;
}

// An executable: the first icon taken as the programs take it, from the bytes and from a file,
// drawn and written; then its first icon group read, each image decoded, brought to size, written
// as the 4-bit icon file, and that file read back and drawn.
inline Outcome RunExe(std::span<const std::uint8_t> file) {
    Outcome outcome;

    {
        // One display: the sizes are brought about below, and every road call holds a group.
        const TDisplay display{32, 32, 32};
        const TIcon fromBytes = ExtractFirstIcon(file, display);
        const TIcon fromFile = ExtractFirstIconFromFile(file, display);
        Require(fromBytes.State() == fromFile.State(), "an executable's icon differs between its bytes and its file");
        Require(fromBytes.Empty() || fromBytes.State() == TIconState::Drawable, "an executable's icon is not drawable");
        DrawAndEncode(fromBytes, display);
        if (!fromBytes.Empty()) {
            Require(fromBytes.Image().Colour == fromFile.Image().Colour,
                    "an executable's icon differs between its bytes and its file");
            DrawAndEncode(LoadIconBytes(IconFileBytes(fromBytes), display), display);
        }
    }

    const ExeIconLimits small{4096, 16384, 16};
    std::uint64_t total = 0;
    std::vector<SharedBytes> distinct;
    for (const ExeIconImage& image : ReadFirstIconGroup(file, small)) {
        Require(image.Data.size() <= small.MaxImageBytes, "an image above the limit is kept");
        // An image named again shares the bytes read first and costs nothing more; the directory
        // limit of 16 keeps the distinct ones few.
        if (std::none_of(distinct.begin(), distinct.end(), [&](const SharedBytes& d) { return d.SameAs(image.Data); })) {
            distinct.push_back(image.Data);
            total += image.Data.size();
        }
    }
    Require(total <= small.MaxGroupBytes, "a group above the limit is kept");
    // Asked only of an executable that gave no icon, but any bytes must be answered without harm.
    static_cast<void>(IconResourcesCutShort(file));

    // The road above read the group with the default limits; the first images are all this needs.
    const std::vector<ExeIconImage> images = ReadFirstIconGroup(file, ExeIconLimits{16u << 20, 16u << 20, 65535});
    for (std::size_t i = 0; i < images.size() && i < kMaxImagesDecoded; ++i) {
        const ExeIconImage& entry = images[i];
        const auto info = ProbeIconImage(entry.Data);
        try {
            const TIconImage decoded = DecodeIconImage(entry.Data);
            Require(decoded.Width > 0 && decoded.Height > 0, "an image of no size decodes");
            Require(decoded.Colour.size() == std::size_t(decoded.Width) * decoded.Height,
                    "a decoded image's pixels do not fill it");
            if (info)
                Require(info->Width == decoded.Width && info->Height == decoded.Height,
                        "an image decodes to another size than it says");
            for (auto [width, height] : kIconSizes)
                for (TShrink shrink : {TShrink::Average, TShrink::And}) {
                    const TIconImage sized = BringToSize(decoded, width, height, ShrinkOf(shrink, info && info->Png));
                    Require(sized.Width == width && sized.Height == height, "an image is not brought to the size asked");
                    Require(sized.Colour.size() == std::size_t(width) * height, "a sized image's pixels do not fill it");
                    for (int depth : {4, 32}) {
                        const TDisplay display{width, height, depth};
                        const TIcon icon = TIcon::FromImage(sized, display);
                        DrawAndEncode(icon, display);
                        const Bytes written = IconFileBytes(icon);
                        try {
                            DrawAndEncode(LoadIconBytes(written, display), display);
                        } catch (const Exception& e) {
                            throw std::logic_error("a written icon file does not read back: " + e.Message());
                        }
                    }
                }
        } catch (const Exception& e) {
            outcome.insert(e.Message());
        }
    }
    return outcome;
}

inline bool SameValue(const HiveValue* a, const HiveValue* b) {
    if (!a || !b) return a == b;
    return a->Type == b->Type && a->Data == b->Data;
}

// A hive: parsed, formatted back unchanged, then stores made into it (a replaced value, new values
// of every written form, a new key) formatted and parsed again, every value read back the same.
inline Outcome RunHive(std::span<const std::uint8_t> data) {
    Outcome outcome;
    const std::string text(data.begin(), data.end());
    Hive hive;
    try {
        hive = ParseHive(text);
    } catch (const Exception& e) {
        outcome.insert(e.Message());
        return outcome;
    }
    Require(FormatHive(hive) == text, "an unchanged hive is not formatted back to its bytes");

    // Values made from the input itself, so that every byte value reaches the writer.
    const std::size_t n = std::min<std::size_t>(data.size(), 200);
    std::vector<std::uint8_t> binary(data.begin(), data.begin() + n);
    std::vector<std::uint8_t> sz(data.begin(), data.begin() + std::min<std::size_t>(n, 40));
    sz.push_back(0);
    std::vector<std::uint8_t> dword(4);
    for (std::size_t i = 0; i < n; ++i) dword[i % 4] ^= data[i];

    std::vector<std::pair<std::string, HiveValue>> stores;
    if (!hive.Keys.empty()) {
        const HiveKey& key = hive.Keys.front();
        for (const HiveLine& line : key.Lines)
            if (line.Value) {
                stores.push_back({key.Path, {line.Value->Name, REG_DWORD, dword}});
                break;
            }
        stores.push_back({hive.Keys.back().Path, {"Fuzz \"quoted\" \\name", REG_SZ, sz}});
        stores.push_back({hive.Keys.back().Path, {"", REG_BINARY, binary}});
    }
    stores.push_back({"HKEY_CURRENT_USER\\Software\\Vardello\\Fuzz", {"Top", REG_DWORD, dword}});
    stores.push_back({"HKEY_CURRENT_USER\\Software\\Vardello\\Fuzz", {"Odd", 0x2a, binary}});
    for (const auto& [path, value] : stores) {
        hive.SetValue(path, value);
        Require(SameValue(hive.FindValue(path, value.Name), &value), "a stored value is not the one set");
    }

    const std::string written = FormatHive(hive);
    Hive reread;
    try {
        reread = ParseHive(written);
    } catch (const Exception& e) {
        throw std::logic_error("a stored hive does not parse: " + e.Message());
    }
    for (const HiveKey& key : hive.Keys) {
        Require(reread.HasKey(key.Path), "a key is lost by a store");
        for (const HiveLine& line : key.Lines)
            if (line.Value)
                Require(SameValue(hive.FindValue(key.Path, line.Value->Name), reread.FindValue(key.Path, line.Value->Name)),
                        "a value reads back otherwise after a store");
    }
    Require(FormatHive(reread) == written, "a stored hive is not formatted back to its bytes");
    return outcome;
}

}  // namespace vardello::fuzz
