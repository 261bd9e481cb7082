// Every real icon file and executable of the corpus goes through reading, choosing, decoding,
// drawing at every depth, the BMP writer and the .ico writer; the outcomes known from the
// corpus manifest are checked, and every file that fails must fail as listed here.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "imaging/bitmap.h"
#include "imaging/bitmap_of_icon.h"
#include "imaging/icon.h"
#include "imaging/icon_decode.h"
#include "platform/errors.h"
#include "support/test_support.h"

namespace vardello {
namespace {

namespace fs = std::filesystem;

// path -> note, from MANIFEST.tsv
std::map<std::string, std::string> ManifestNotes() {
    // A manifest that cannot be opened gives an empty map, not an error; the two manifest tests
    // then fail on their counts of checked files.
    std::ifstream in(test::CorpusPath("MANIFEST.tsv"));
    std::map<std::string, std::string> notes;
    std::string line;
    // The first line holds the column titles and is thrown away, so that it does not become an
    // entry.
    std::getline(in, line);
    while (std::getline(in, line)) {
        auto first = line.find('\t');
        auto last = line.rfind('\t');
        // The path is the text before the first tab and the note the text after the last one, so
        // columns added between them change nothing. A line without a tab becomes its own path and
        // note, because npos + 1 is 0.
        notes[line.substr(0, first)] = line.substr(last + 1);
    }
    return notes;
}

// Icon files whose reading or decoding must fail, with the message (at the standard display).
const std::map<std::string, std::string> kIconFailures = {
    {"imagers-Bad_smile-incorrect-image-length.ico", "Icon image data is cut short"},
    {"imagers-crash-981fee302fe0fc543ee48292cc3d6ace7e97e633.ico", "Out of memory"},
    {"imagers-oom-0d0085eb7f66ea55d9119206235cd29e089b9140.ico", "Icon PNG image cannot be read"},
    {"imagers-oom-ff076e7064c13ec1f8e2c5bbbfb7a77a08db2361.ico", "Icon image data lies outside the file"},
    {"lazarus-cur_1.cur", "Icon image is not valid"},
    {"lazarus-cur_15.cur", "Icon image is not valid"},
    {"pillow-deerstalker.cur", "Icon image is not valid"},
    {"pillow-mask_1.cur", "Icon image is not valid"},
    {"pillow-no_cursors.cur", "Icon image is not valid"},
    {"nagios4-favicon.ico", "Icon image is not valid"},
    {"win1-App.ico", "Icon image is not valid"},
    {"mozilla-invalid-bpp.ico", "Icon image has an unsupported number of bits per pixel"},
    {"mozilla-invalid-compression-RLE4.ico", "Icon image is compressed in a way that cannot be read"},
    {"mozilla-invalid-compression-RLE8.ico", "Icon image is compressed in a way that cannot be read"},
    {"mozilla-invalid-compression.ico", "Icon image is compressed in a way that cannot be read"},
    {"pillow-decompression_bomb.ico", "Icon image has an unusable size"},
};

// Executables whose first icon group gives an icon (the rest give the empty icon).
const std::set<std::string> kExecutablesWithIcons = {
    "corkami-resource_icon.exe", "distlib-t32.exe",      "distlib-w64-arm.exe",
    "nsis-stub-lzma-amd64-unicode.exe", "nsis-stub-zlib-x86-ansi.exe", "r2-anim8.exe",
    "wine32-comdlg32.dll",       "wine32-regedit.exe",   "wine32-winemine.exe",
    "wine64-hh.exe",             "wine64-joy.cpl",       "win32-loader.exe",
};

// Gives "ok", a short fixed text for a wrong result, or the message of the exception. Loading
// checks only the header, so most of the listed failures come from the drawing inside
// BitmapOfIcon.
std::string Outcome(const std::string& path, int depth) {
    try {
        TDisplay display{32, 32, depth};
        TIcon icon = LoadIconFile(path, display);
        Bytes bmp = EncodeBmp(BitmapOfIcon(icon));
        // A BMP file starts with 14 bytes of file header and 40 of info header, so fewer than 54
        // bytes cannot be a bitmap.
        if (bmp.size() < 54 || bmp[0] != 'B') return "bad bitmap";
        // Compared after the drawing on purpose: an icon that came from a file must still write
        // its original bytes once it has been decoded.
        if (IconFileBytes(icon) != test::ReadBytes(path)) return "icon bytes changed";
        return "ok";
    } catch (const Exception& e) {
        return e.Message();
    }
}

// A listed file must fail with the same message at all six depths, and an unlisted one must
// succeed at all of them. A new corpus file that fails therefore needs its entry in kIconFailures.
TEST(CorpusIcons, EveryFileConvertsOrFailsAsListedAtEveryDepth) {
    for (const auto& path : test::CorpusFiles("ico")) {
        const std::string name = fs::path(path).filename().string();
        auto failure = kIconFailures.find(name);
        const std::string expected = failure == kIconFailures.end() ? "ok" : failure->second;
        for (int depth : {32, 24, 16, 8, 4, 1}) EXPECT_EQ(Outcome(path, depth), expected) << name << " at " << depth;
    }
}

// The picture of one directory entry alone, brought to the display's size as the decoding does.
std::optional<TIconImage> EntryPicture(const Bytes& file, std::size_t index, const TDisplay& display) {
    // The directory follows a header of 6 bytes, 16 bytes an entry. Entry 2 starts at 38, with its
    // data size at 46 and its data offset at 50, both little-endian.
    const std::size_t at = 6 + 16 * index;
    // The top byte is cast before the shift, since a byte of 0x80 or more shifted by 24 does not
    // fit the int it would be promoted to.
    const std::uint32_t size = file[at + 8] | file[at + 9] << 8 | file[at + 10] << 16 | std::uint32_t(file[at + 11]) << 24;
    const std::uint32_t offset = file[at + 12] | file[at + 13] << 8 | file[at + 14] << 16 | std::uint32_t(file[at + 15]) << 24;
    // Added in 64 bits: an offset of 0xFFFFFFF0 and a size of 0x20 would wrap round to 0x10 in 32
    // bits and pass for data inside the file.
    if (std::uint64_t(offset) + size > file.size()) return std::nullopt;
    const std::span<const std::uint8_t> data(file.data() + offset, size);
    try {
        const bool png = ProbeIconImage(data).value_or(TIconImageInfo{}).Png;
        // The shrink rule depends on whether the entry is a PNG, so the probe must come first;
        // otherwise the pixels could differ from those of the whole file's decoding.
        return BringToSize(DecodeIconImage(data), display.IconWidth, display.IconHeight, ShrinkOf(TShrink::Average, png));
    } catch (const Exception&) {
        return std::nullopt;
    }
}

// Checks the colour-count rule twice: the index from ChooseIconImage against the manifest, then
// the decoded colours against that entry decoded alone.
TEST(CorpusIcons, ChoiceOfImageMatchesTheManifest) {
    // One number serves 24 and 16 bits here, which keeps this pattern from matching the notes of
    // the size rule, where each depth has its own number.
    const std::regex picks(R"(picks #(\d+) at 32bpp, #(\d+) at 24/16bpp, #(\d+) at 8bpp, #(\d+) at 4bpp)");
    int checked = 0;
    for (const auto& [relative, note] : ManifestNotes()) {
        std::smatch m;
        if (!std::regex_search(note, m, picks)) continue;
        Bytes file = test::ReadBytes(test::CorpusPath(relative));
        const std::size_t count = file[4] | (file[5] << 8);
        std::vector<std::uint16_t> values;
        // Stops at the first entry whose colour bytes lie past the end, so a directory cut short
        // gives fewer values than its count states. A value is the colour count plus 256 times the
        // reserved byte: 16 and 1 give 272.
        for (std::size_t i = 0; i < count && 6 + 16 * i + 3 < file.size(); ++i)
            values.push_back(std::uint16_t(file[6 + 16 * i + 2] + 256 * file[6 + 16 * i + 3]));
        // Pairs each depth with a group of the pattern; 24 and 16 share group 2.
        const std::vector<std::pair<int, int>> depths = {{32, 1}, {24, 2}, {16, 2}, {8, 3}, {4, 4}};
        for (auto [depth, group] : depths) {
            // Checked before the files known to fail are skipped, as the choice needs only the
            // directory and not the image data.
            EXPECT_EQ(ChooseIconImage(values, ScreenColorCount(depth)), std::stoul(m[group])) << relative << " at " << depth;
            // The same rule is what --pick colours decodes by.
            if (kIconFailures.count(fs::path(relative).filename().string())) continue;
            const TDisplay display{32, 32, depth};
            const std::optional<TIconImage> expected = EntryPicture(file, std::stoul(m[group]), display);
            // An entry that cannot be decoded alone has nothing to be compared with; the index
            // chosen for it has been checked above.
            if (!expected) continue;
            const TIconImage decoded = DecodeIconFile(file, display, TImageChoice::ByColourCount);
            EXPECT_TRUE(decoded.Colour == expected->Colour) << relative << " at " << depth;
        }
        ++checked;
    }
    // Guards against a test that passes by checking nothing, as when the wording of the notes no
    // longer fits the pattern.
    EXPECT_GT(checked, 90);
}

// The size rule is the one DecodeIconFile follows when no choice is passed. The chosen index is
// not visible from outside, so the picture is compared with that of the entry the manifest names,
// mask included.
TEST(CorpusIcons, SizeRuleTakesTheEntryTheManifestNames) {
    const std::regex picks(R"(size rule picks #(\d+) at 32bpp, #(\d+) at 24bpp, #(\d+) at 16bpp, #(\d+) at 8bpp, #(\d+) at 4bpp)");
    int multiImage = 0;
    for (const auto& [relative, note] : ManifestNotes()) {
        std::smatch m;
        if (!std::regex_search(note, m, picks) || kIconFailures.count(fs::path(relative).filename().string())) continue;
        const Bytes file = test::ReadBytes(test::CorpusPath(relative));
        // Counts files with more than one image, since a single image leaves the rule nothing to
        // choose.
        if ((file[4] | file[5] << 8) > 1) ++multiImage;
        const int depths[] = {32, 24, 16, 8, 4};
        // Depth k belongs to group k + 1 of the pattern, because m[0] is the whole match. The
        // order of the depths must stay that of the note.
        for (int k = 0; k < 5; ++k) {
            const TDisplay display{32, 32, depths[k]};
            const std::optional<TIconImage> expected = EntryPicture(file, std::stoul(m[k + 1]), display);
            // A PNG whose stated length is short of its stream decodes only as the whole file reads on.
            if (!expected) continue;
            const TIconImage decoded = DecodeIconFile(file, display);
            EXPECT_TRUE(decoded.Colour == expected->Colour && decoded.Mask == expected->Mask) << relative << " at " << depths[k];
        }
    }
    // An exact count: a file with several images and a size rule note that is added to the corpus,
    // or taken out, changes it.
    EXPECT_EQ(multiImage, 24);
}

// The converter reads an icon file piece by piece; the window reads it whole. Both must see the
// same picture and the same errors.
TEST(CorpusIcons, ReadingPieceByPieceDecodesAsReadingWhole) {
    // Reduces a load to one string, so that pictures and errors compare alike. Colours and then
    // mask bytes go into one running digest that depends on their order; a digest is all digits
    // and cannot be taken for a message.
    auto outcome = [](const std::function<TIcon()>& load) -> std::string {
        try {
            TIcon icon = load();
            // Loading alone leaves the image data unread, so without this call broken data would
            // raise no error on the whole-file side.
            icon.Decode();
            const TIconImage& image = icon.Image();
            std::uint64_t digest = 1469598103934665603ull;
            for (std::uint32_t c : image.Colour) digest = (digest ^ c) * 1099511628211ull;
            for (std::uint8_t m : image.Mask) digest = (digest ^ m) * 1099511628211ull;
            return std::to_string(digest);
        } catch (const Exception& e) {
            return e.Message();
        }
    };
    for (const auto& path : test::CorpusFiles("ico"))
        for (TImageChoice choice : {TImageChoice::BySize, TImageChoice::ByColourCount}) {
            const TDisplay display{32, 32, 32};
            const std::string whole = outcome([&] { return LoadIconFile(path, display, choice); });
            // The file object is destroyed when this lambda returns, before outcome calls Decode,
            // so the icon must hold all it needs by then.
            const std::string pieces = outcome([&] {
                TReadFile file(path);
                return DecodeIconOfOpenFile(file, display, choice);
            });
            EXPECT_EQ(pieces, whole) << path;
        }
}

// One pixel of each kind of transparency is drawn. A new bitmap is white, so white means that the
// icon left the surface alone.
TEST(CorpusIcons, TransparencyComesOutWhite) {
    struct Case {
        const char* file;
        int x, y;
        Rgb expected;
    };
    const Rgb white = MakeRgb(255, 255, 255);
    // The coordinates are those of pixels known to be transparent in these very files; a replaced
    // file needs its pixel chosen anew.
    const std::vector<Case> cases = {
        {"ico/mozilla-ico-transparent-1bpp.ico", 16, 16, white},    // a 24-bit image, mask all 1
        {"ico/notebook-favicon.ico", 0, 0, white},                  // alpha 0 over an all-zero mask
        {"ico/nsis-llama-blue.ico", 0, 0, white},                   // 8-bit with a mask
        {"ico/mozilla-transparent-png.ico", 0, 0, white},            // PNG with alpha
    };
    for (const auto& c : cases) {
        TDisplay display{};
        TBitmap bitmap = BitmapOfIcon(LoadIconFile(test::CorpusPath(c.file), display));
        EXPECT_EQ(bitmap.PixelRgb(c.x, c.y), c.expected) << c.file;
    }
}

// An executable without a usable icon is no error: it gives an empty icon, which can be drawn but
// not saved.
TEST(CorpusExecutables, FirstIconIsTakenOrTheIconIsEmpty) {
    test::ScratchDir dir;
    for (const auto& path : test::CorpusFiles("exe")) {
        const std::string name = fs::path(path).filename().string();
        for (int depth : {32, 8, 4}) {
            TDisplay display{32, 32, depth};
            TIcon icon = ExtractFirstIcon(path, display);
            const bool hasIcon = kExecutablesWithIcons.count(name) > 0;
            ASSERT_EQ(icon.State(), hasIcon ? TIconState::Drawable : TIconState::Empty) << name;
            BitmapOfIcon(icon);  // draws without an error; its pixels are checked in corpus_bitmaps_test
            if (hasIcon) {
                // The written form has one size at each depth: 22 bytes of directory, 40 of
                // header, 64 of colour table, 512 of colour rows and 128 of mask make 766.
                EXPECT_EQ(IconFileBytes(icon).size(), 766u) << name;
            } else {
                // Drawing an empty icon passes, but there is no picture to write, so saving it
                // must raise an error.
                EXPECT_THROW(IconFileBytes(icon), EInvalidGraphic) << name;
            }
        }
    }
}

TEST(CorpusExecutables, WrittenIconReadsBackAsTheSamePicture) {
    // The 16-colour icon of a 16-colour executable icon loses nothing.
    TDisplay display{};
    TIcon icon = ExtractFirstIcon(test::CorpusPath("exe/nsis-stub-zlib-x86-ansi.exe"), display);
    // Takes the written bytes back through the ordinary file path, so the writer and the reader
    // are checked against each other.
    TIcon again = LoadIconBytes(IconFileBytes(icon), display);
    // An extracted icon is already drawable, while one loaded from bytes stays undecoded; its
    // Image is looked at only after this.
    again.Decode();
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            ASSERT_EQ(again.Image().MaskAt(x, y), icon.Image().MaskAt(x, y));
            // Colour counts only where the pixel is opaque, and without its top byte, which is no
            // part of the colour.
            if (!icon.Image().MaskAt(x, y))
                ASSERT_EQ(again.Image().At(x, y) & 0xFFFFFF, icon.Image().At(x, y) & 0xFFFFFF) << x << "," << y;
        }
}

}  // namespace
}  // namespace vardello
