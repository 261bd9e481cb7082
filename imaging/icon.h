#pragma once
// TIcon: an image of the system icon size with a 1-bit transparency mask, from an icon file or
// from an executable's first icon; drawn with its mask at a point, and written as an icon file.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "formats/exe_icons.h"
#include "imaging/colour.h"
#include "imaging/image_choice.h"
#include "platform/display.h"
#include "platform/files.h"

namespace vardello {

class TCanvas;

// A decoded picture. Colour is 0xAARRGGBB a pixel, rows top-down; Mask is 1 where the surface
// shows through. With HasAlpha the alpha byte is the pixel's opacity and the mask is not used for
// drawing; without it the alpha byte means nothing.
struct TIconImage {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Colour;
    std::vector<std::uint8_t> Mask;
    bool HasAlpha = false;

    TIconImage() = default;
    TIconImage(int width, int height);
    std::uint32_t& At(int x, int y) { return Colour[std::size_t(y) * Width + x]; }
    std::uint32_t At(int x, int y) const { return Colour[std::size_t(y) * Width + x]; }
    std::uint8_t& MaskAt(int x, int y) { return Mask[std::size_t(y) * Width + x]; }
    std::uint8_t MaskAt(int x, int y) const { return Mask[std::size_t(y) * Width + x]; }
};

enum class TIconState { Empty, Undecoded, Drawable };

class TIcon {
public:
    // A new icon is empty. The display gives its size (SystemIconSize) and, at decoding, the
    // size and colour depth by which an image of an icon file is chosen.
    explicit TIcon(const TDisplay& display = {});

    TIconState State() const;
    bool Empty() const { return State() == TIconState::Empty; }
    int Width() const { return display_.IconWidth; }
    int Height() const { return display_.IconHeight; }
    const TDisplay& Display() const { return display_; }

    // Decodes an undecoded icon in place: copies share the outcome. Throws the decoding's error and
    // leaves the icon undecoded. Does nothing for an empty or drawable icon.
    void Decode() const;
    // The picture at SystemIconSize; only for a drawable icon.
    const TIconImage& Image() const;
    // The bytes read from an icon file (empty for other icons).
    const Bytes& FileBytes() const;
    bool IsFromFile() const;

    // Makers, used by LoadIconFile and ExtractFirstIcon.
    static TIcon FromFileBytes(Bytes bytes, const TDisplay& display, TImageChoice choice = TImageChoice::BySize,
                               TShrink shrink = TShrink::Average);
    static TIcon FromImage(TIconImage image, const TDisplay& display);

private:
    struct Content;
    std::shared_ptr<Content> content_;
    TDisplay display_;
};

// Reads an icon file: the header is checked, the rest kept undecoded.
// EFOpenError, EStreamError, EReadError ("Stream read error" below 6 bytes), EInvalidGraphic
// ("Icon image is not valid" when idType is neither 0 nor 1).
// `choice` is the rule by which its decoding takes one image of the directory, `shrink` the one by
// which a larger image is brought down.
TIcon LoadIconFile(const std::string& path, const TDisplay& display, TImageChoice choice = TImageChoice::BySize,
                   TShrink shrink = TShrink::Average);
// The same checks over bytes already in memory.
TIcon LoadIconBytes(Bytes bytes, const TDisplay& display, TImageChoice choice = TImageChoice::BySize,
                    TShrink shrink = TShrink::Average);

// The icon of an open icon file, decoded at once from its header, its directory and the chosen
// image alone, so that a large file costs no more than a small one. The errors of LoadIconFile
// and of the decoding. The icon holds no file bytes to write back.
TIcon DecodeIconOfOpenFile(TReadFile& file, const TDisplay& display, TImageChoice choice = TImageChoice::BySize,
                           TShrink shrink = TShrink::Average);

// Whether the file starts with "MZ", as every executable the loader runs does, whatever its name
// (SETUP.EXE, a .dll, a .cpl); false when it cannot be opened or is shorter.
bool StartsAsExecutable(const std::string& path);

// The executable's first icon, brought to SystemIconSize: of its first icon group the image the
// size rule prefers, or the next in that order when one does not decode; an empty icon when it
// has none or is no executable. Raises nothing.
TIcon ExtractFirstIcon(const std::string& path, const TDisplay& display, TShrink shrink = TShrink::Average);
// The same over the bytes of a whole executable in memory.
TIcon ExtractFirstIcon(std::span<const std::uint8_t> file, const TDisplay& display, TShrink shrink = TShrink::Average);
// The icon of an icon group's images, as ExtractFirstIcon takes it.
TIcon IconOfGroup(const std::vector<ExeIconImage>& images, const TDisplay& display, TShrink shrink = TShrink::Average);

// Draws the icon with its top-left corner at (x, y) over SystemIconSize pixels, clipped to the
// surface: (surface AND mask) XOR colour, or blended by alpha. An empty icon draws nothing; an
// undecoded one is decoded first and its failure raised.
void DrawIconAt(TCanvas& canvas, int x, int y, const TIcon& icon);

// The icon's written form: the bytes read for an icon from a file, the 4-bit form for an
// executable's icon; EInvalidGraphic "Icon image is not valid" for an empty icon.
Bytes IconFileBytes(const TIcon& icon);
// Writes IconFileBytes to the path, replacing a file of that name only when whole.
void SaveIconFile(const TIcon& icon, const std::string& path);

}  // namespace vardello
