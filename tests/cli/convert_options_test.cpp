// The converter's options over the real files of the corpus and inputs made here: PNG output and
// thumbnails checked pixel by pixel, listings, groups, whole groups, pipes, folders, collisions.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/convert_cli.h"
#include "cli_run.h"
#include "imaging/icon.h"
#include "imaging/icon_decode.h"
#include "platform/errors.h"
#include "formats/exe_icons.h"
#include "support/ico_builder.h"
#include "support/nonregular_files.h"
#include "support/pe_builder.h"
#include "cli/terminal_text.h"
#include "support/test_support.h"

namespace vardello {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using nlohmann::json;

using test::CliRun;
using test::Captured;
using test::Convert;

// Turns a corpus-relative name such as "ico/imagers-smile.ico" into a std::string path, so that
// the tests can both pass it as an argument and join it into the messages they expect.
std::string Corpus(const std::string& name) { return test::CorpusPath(name); }

// A PNG read back by libpng as 8-bit RGBA, with what its header says.
struct Png {
    // Zero is a real value for two of these fields: colour type 0 is greyscale and interlace 0 is
    // none. They start at -1 so that a picture that failed to load cannot pass for either; a width
    // of 0 marks the failure itself.
    int width = 0, height = 0, bitDepth = 0, colourType = -1, interlace = -1;
    // Four bytes a pixel in the order R, G, B, A, rows from the top with no padding between them.
    // At relies on that packing.
    std::vector<std::uint8_t> rgba;
    // Repacks the bytes as 0xAARRGGBB, the layout the expected values and the icon's own pixels
    // use: bytes FF 00 00 80 come back as 0x80FF0000. There is no bounds check, so x and y must
    // lie inside the picture, and a Png that failed to load has no bytes to index.
    std::uint32_t At(int x, int y) const {
        const std::uint8_t* p = rgba.data() + (std::size_t(y) * width + x) * 4;
        return std::uint32_t(p[3]) << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
};

// Reads the header by hand and the pixels through libpng. The simplified read converts whatever it
// finds to 8-bit RGBA, so the depth, colour type and interlacing of the file itself would be lost
// if they were taken from its result. A failure at any step gives a default Png, width 0 and no
// pixels.
Png ReadPng(const Bytes& data) {
    Png png;
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 of length, 4 of type, 13 of
    // data and 4 of checksum. With fewer, the fixed offsets up to 28 below could read past the
    // end.
    if (data.size() < 33) return png;
    // IHDR, the first chunk, by its fields.
    png.width = data[16] << 24 | data[17] << 16 | data[18] << 8 | data[19];
    // Numbers in a PNG are big-endian. The width starts at 16, after the signature, the chunk
    // length and the chunk type, and the height follows at 20, then one byte each for depth,
    // colour type, compression, filter and interlace.
    png.height = data[20] << 24 | data[21] << 16 | data[22] << 8 | data[23];
    png.bitDepth = data[24];
    png.colourType = data[25];
    png.interlace = data[28];
    // The simplified API wants the structure zeroed and its version set before the first call;
    // otherwise it refuses to begin.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // A fresh Png is returned, not the half-filled one, so that header fields already copied from
    // a broken file do not reach the checks.
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return Png{};
    image.format = PNG_FORMAT_RGBA;
    png.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for the smallest one, width times 4, which is the spacing At computes
    // with.
    if (!png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr)) return Png{};
    return png;
}

// What the picture must look like in a PNG: alpha from the image or its mask, colour where seen.
std::string PixelsDiffer(const TIconImage& image, const Png& png) {
    // Comparing the sizes first also keeps the loops below inside both pictures.
    if (png.width != image.Width || png.height != image.Height)
        return "size " + std::to_string(png.width) + "x" + std::to_string(png.height);
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            const std::uint32_t c = image.At(x, y), got = png.At(x, y);
            // An image with alpha carries it in the top byte of its pixel. Without it the mask
            // decides: a set mask pixel is fully transparent, 0, and a clear one opaque, 255.
            const std::uint32_t alpha = image.HasAlpha ? c >> 24 : image.MaskAt(x, y) ? 0 : 255;
            // Colour counts just where something can be seen. Under an alpha of 0 the PNG may hold
            // any colour and still be right.
            if (got >> 24 != alpha || (alpha && (got & 0xFFFFFF) != (c & 0xFFFFFF))) {
                char text[96];
                // The expected value is put together from the derived alpha and the colour, as the
                // top byte of a masked image's pixel says nothing: an opaque 0x000000FF is
                // reported as expected ff0000ff.
                std::snprintf(text, sizeof text, "pixel %d,%d: %08x, expected %08x", x, y, got, alpha << 24 | (c & 0xFFFFFF));
                return text;
            }
        }
    // Empty means equal. Callers compare the result with "", so a failure prints the first pixel
    // that differs.
    return {};
}

std::vector<std::string> CorpusSources() {
    std::vector<std::string> sources = test::CorpusFiles("ico");
    for (const auto& exe : test::CorpusFiles("exe")) sources.push_back(exe);
    return sources;
}

// Runs the converter on each source at two sizes and decodes the same source through the library
// with the same display size. Where the library gives no icon, the converter must fail and leave
// no file; where it gives one, the PNG must match it pixel by pixel.
TEST(ConvertOptions, PngOfEveryCorpusFileIsTheDecodedIconWithItsTransparency) {
    test::ScratchDir dir;
    int converted = 0;
    for (const std::string& source : CorpusSources()) {
        for (int size : {32, 48}) {
            TDisplay display;
            // The library has to choose its image for the same size as --icon-size asks for, or
            // the two sides could take different entries of one file.
            display.IconWidth = display.IconHeight = size;
            const std::string out = dir / "out.png";
            // The output name is shared by the whole loop. Removing it first makes the later check
            // that no file exists speak of this run and not of the one before.
            fs::remove(out);
            CliRun run = Convert({"--format=png", "--icon-size", std::to_string(size), "-o", out, source});
            TIcon icon(display);
            std::string expectedError;
            try {
                // A source starting with "MZ" goes to the executable reader and anything else to
                // the icon file reader. The length is tested first because a source may be shorter
                // than two bytes.
                const Bytes head = test::ReadBytes(source);
                icon = head.size() >= 2 && head[0] == 'M' && head[1] == 'Z' ? ExtractFirstIcon(source, display)
                                                                             : LoadIconFile(source, display);
                // Decoding stays inside the try block, as an icon may load from its directory and
                // still prove invalid once its pixels are read. Both kinds of failure count alike.
                icon.Decode();
            } catch (const Exception& e) {
                expectedError = e.what();
            }
            // The window draws an idType 0 file as the standard icon; the converter has no picture of it.
            const Bytes head = test::ReadBytes(source);
            // Bytes 2 and 3 are the type field of an icon file's header. In an "MZ" file the same
            // bytes mean something else, so a program that happens to have zeros there is not
            // taken for this case.
            const bool standard = head.size() >= 4 && head[2] == 0 && head[3] == 0 && !(head[0] == 'M' && head[1] == 'Z');
            // An executable without an icon may raise no error and give an empty icon, so both
            // conditions are needed beside the idType 0 case.
            if (!expectedError.empty() || icon.Empty() || standard) {
                EXPECT_EQ(run.status, 1) << source;
                EXPECT_FALSE(fs::exists(out)) << source;
                continue;
            }
            ASSERT_EQ(run.status, 0) << source << ": " << run.err;
            const Png png = ReadPng(test::ReadBytes(out));
            EXPECT_EQ(png.bitDepth, 8) << source;
            EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_RGBA) << source;
            EXPECT_EQ(png.interlace, PNG_INTERLACE_NONE) << source;
            EXPECT_EQ(PixelsDiffer(icon.Image(), png), "") << source << " at " << size;
            ++converted;
        }
    }
    // Guards against a hollow success: with the corpus absent or each source ending in the failure
    // branch, the loop would check no pixels. The count is per source and size, so one source adds
    // up to 2.
    EXPECT_GT(converted, 100);
}

TEST(ConvertOptions, PngKeepsPartialAlphaAndMaskTransparencyWithoutWhite) {
    test::ScratchDir dir;
    // 32-bit with alpha: a half-transparent red; 4-bit with mask: a transparent corner.
    test::DibImage alpha = test::SolidImage(32, 32, 0x80FF0000);
    // Each pixel is palette index 1, the blue 0x0000FF, which is the colour expected back from an
    // opaque pixel.
    test::DibImage masked = test::SolidImage(32, 4, 1, false, {0x000000, 0x0000FF});
    // Marks pixel (0, 0) transparent. Its neighbour (1, 0) stays opaque, which tells a mask
    // applied per pixel from one applied to the whole picture.
    masked.mask[0] = 1;
    test::WriteBytes(dir / "alpha.ico", test::IcoFile({{0, 0, test::DibBytes(alpha), 32, 32, 32}}));
    test::WriteBytes(dir / "masked.ico", test::IcoFile({{16, 0, test::DibBytes(masked), 32, 32, 4}}));
    // With two sources -o names a folder, and each output takes its source's name with the
    // extension of the format.
    ASSERT_EQ(Convert({"--format", "png", "-o", dir.Path().string(), dir / "alpha.ico", dir / "masked.ico"}).status, 0);
    const Png a = ReadPng(test::ReadBytes(dir / "alpha.png"));
    const Png m = ReadPng(test::ReadBytes(dir / "masked.png"));
    ASSERT_EQ(a.width, 32);
    // The red must come back untouched beside its alpha. Blended onto white it would be about
    // FF7F7F, and multiplied by its alpha about 800000.
    EXPECT_EQ(a.At(5, 5), 0x80FF0000u);
    ASSERT_EQ(m.width, 32);
    EXPECT_EQ(m.At(0, 0) >> 24, 0u);
    EXPECT_EQ(m.At(1, 0), 0xFF0000FFu);
}

TEST(ConvertOptions, ThumbnailTakesTheSmallestImageAtLeastTheSizeAndNeverEnlarges) {
    test::ScratchDir dir;
    // side is the value given to --thumbnail; width and height are the size the PNG must have,
    // which is smaller than side in one or both directions when the source is not square or has no
    // image that large.
    struct Case {
        std::string source;
        int side;
        int width, height;
    };
    // winemine holds 256 (PNG), 48, 32 and 16: every side up to 256 is made from one at least as
    // large. jsonclient holds 256 to 16; munin one 41 x 60 image, r2-anim8 one of 32.
    const std::vector<Case> cases = {
        {"exe/wine32-winemine.exe", 256, 256, 256}, {"exe/wine32-winemine.exe", 200, 200, 200},
        {"exe/wine32-winemine.exe", 128, 128, 128}, {"exe/wine32-winemine.exe", 40, 40, 40},
        {"exe/wine32-winemine.exe", 16, 16, 16},    {"exe/wine32-winemine.exe", 24, 24, 24},
        {"exe/wine32-winemine.exe", 512, 256, 256}, {"ico/munin-favicon.ico", 32, 22, 32},
        {"ico/mozilla-ico-size-16x16-1bpp.ico", 64, 16, 16},
        {"ico/lazarus-jsonclient.ico", 256, 256, 256}, {"ico/lazarus-jsonclient.ico", 100, 100, 100},
        {"exe/r2-anim8.exe", 128, 32, 32},          {"exe/corkami-resource_icon.exe", 48, 48, 48},
    };
    // The longer side is fitted and the other follows in proportion: 41 x 60 at side 32 gives a
    // height of 32 and a width of 41 * 32 / 60 = 21.9, rounded to 22. Where the largest image is
    // below the side it keeps its own size, so winemine at 512 stays 256 and the 16 x 16 icon at
    // 64 stays 16.
    for (const Case& c : cases) {
        const std::string out = dir / "thumb.png";
        CliRun run = Convert({"--thumbnail", std::to_string(c.side), "-o", out, Corpus(c.source)});
        ASSERT_EQ(run.status, 0) << c.source << " " << c.side << ": " << run.err;
        const Png png = ReadPng(test::ReadBytes(out));
        EXPECT_EQ(png.width, c.width) << c.source << " " << c.side;
        EXPECT_EQ(png.height, c.height) << c.source << " " << c.side;
        EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_RGBA);
    }
}

TEST(ConvertOptions, ThumbnailShrinksByAveragingWeightedByAlpha) {
    test::ScratchDir dir;
    // 4x4 at 32 bits: each 2x2 block one case of the box filter.
    test::DibImage image;
    image.width = image.height = 4;
    image.bits = 32;
    // Pixels are 0xAARRGGBB, row by row from the top. The transparent pixels of the lower left
    // block are white on purpose, so that any share they had in the mean would show as a lighter
    // grey.
    image.pixels = {0xFFFF0000, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00,  //
                    0xFFFF0000, 0xFF0000FF, 0xFF00FF00, 0xFF00FF00,  //
                    0xFF808080, 0x00FFFFFF, 0x00000000, 0x00000000,  //
                    0x00FFFFFF, 0x00FFFFFF, 0x00000000, 0x00000000};
    // One mask value per pixel, 4 x 4 = 16, each clear: transparency here comes from the alpha
    // bytes alone.
    image.mask.assign(16, 0);
    test::WriteBytes(dir / "four.ico", test::IcoFile({{0, 0, test::DibBytes(image), 4, 4, 32}}));
    ASSERT_EQ(Convert({"--thumbnail", "2", "-o", dir / "two.png", dir / "four.ico"}).status, 0);
    const Png png = ReadPng(test::ReadBytes(dir / "two.png"));
    ASSERT_EQ(png.width, 2);
    // Each of red and blue is 255 / 2 = 127.5, rounded up to 0x80.
    EXPECT_EQ(png.At(0, 0), 0xFF800080u);  // red and blue, half each
    EXPECT_EQ(png.At(1, 0), 0xFF00FF00u);  // all green
    // Alpha is 255 / 4 = 63.75, rounded to 0x40. The colour is weighted by alpha, so the three
    // clear white pixels weigh nothing and 0x80 stays; a plain mean would give (128 + 3 * 255) / 4
    // = 223.
    EXPECT_EQ(png.At(0, 1), 0x40808080u);  // one grey pixel of four: its colour, a quarter of the alpha
    EXPECT_EQ(png.At(1, 1) >> 24, 0u);     // all transparent

    // Without alpha the mask makes it: transparent pixels do not darken the opaque ones.
    test::DibImage masked = test::SolidImage(4, 24, 0x00FFFF);
    // In a picture 4 wide, indexes 1, 4 and 5 are (1, 0), (0, 1) and (1, 1): with (0, 0) they form
    // the top left block. They are masked and painted black, so a mean that counted them would
    // darken the cyan.
    for (int i : {1, 4, 5}) masked.mask[i] = 1, masked.pixels[i] = 0;
    test::WriteBytes(dir / "masked.ico", test::IcoFile({{0, 0, test::DibBytes(masked), 4, 4, 24}}));
    ASSERT_EQ(Convert({"--thumbnail", "2", "-o", dir / "masked.png", dir / "masked.ico"}).status, 0);
    const Png m = ReadPng(test::ReadBytes(dir / "masked.png"));
    // One opaque pixel of four gives an alpha of 0x40 with the full cyan; the block at (1, 1)
    // holds no masked pixel and stays opaque.
    EXPECT_EQ(m.At(0, 0), 0x4000FFFFu);
    EXPECT_EQ(m.At(1, 1), 0xFF00FFFFu);
}

// One rule shrinks every output: an icon file's BMP and PNG, an executable's BMP and its
// 16-colour .ico. Columns of black and white, 64 -> 32: their mean is the grey of the 16-colour
// palette, their AND black. Run twice, onto the first run's outputs.
TEST(ConvertOptions, ShrinkRuleServesEveryOutput) {
    test::ScratchDir dir;
    test::DibImage stripes = test::SolidImage(64, 24, 0);
    // The width is even, so the parity of the index is the parity of the column, and this gives
    // vertical stripes. Shrunk by half, each output pixel covers one black and one white column.
    // An odd width would turn it into a chequerboard.
    for (std::size_t i = 0; i < stripes.pixels.size(); ++i) stripes.pixels[i] = i % 2 ? 0xFFFFFFu : 0u;
    const Bytes dib = test::DibBytes(stripes);
    test::WriteBytes(dir / "stripes.ico", test::IcoFile({{0, 0, dib, 64, 64, 24}}));
    test::PeIconFile pe;
    pe.group = {{64, 64, 24, 1}};
    pe.icons = {{1, dib}};
    test::WriteBytes(dir / "stripes.exe", test::PeFile(pe));
    // Pixel data starts at 54, after a 14-byte file header and a 40-byte info header, and is
    // stored blue, green, red. This reads the first stored pixel, which is enough as the shrunk
    // picture has one colour throughout. It does not suit a BMP with a palette.
    auto bmpPixel = [](const Bytes& bmp) { return MakeRgb(bmp.at(56), bmp.at(55), bmp.at(54)); };
    struct Case {
        std::vector<std::string> shrink;
        Rgb expected;
    };
    // The mean of 0 and 255 is 127.5, rounded to 128; the AND of the two is 0.
    const Rgb grey = MakeRgb(128, 128, 128), black = MakeRgb(0, 0, 0);
    // No option at all and an explicit average must agree, which pins down the default. The last
    // case also uses the form with an equals sign, so both ways of giving the value are exercised.
    for (const Case& c : {Case{{}, grey}, Case{{"--shrink", "average"}, grey}, Case{{"--shrink=and"}, black}}) {
        const std::string name = c.shrink.empty() ? "default" : c.shrink.back();
        for (int time = 0; time < 2; ++time) {
            // Takes the arguments by value and puts the shrink option in front of them, so each of
            // the three calls below runs under the same rule.
            auto run = [&](std::vector<std::string> args) {
                args.insert(args.begin(), c.shrink.begin(), c.shrink.end());
                const CliRun result = Convert(args);
                EXPECT_EQ(result.status, 0) << name << ": " << result.err;
            };
            run({"-o", dir / (name + ".bmp"), dir / "stripes.ico"});
            run({"--format", "png", "-o", dir / (name + ".png"), dir / "stripes.ico"});
            // The executable gives two files here: the bitmap named by -o and an .ico of the same
            // stem beside it, which is loaded again below.
            run({"--ico", "-o", dir / (name + "-exe.bmp"), dir / "stripes.exe"});
            EXPECT_EQ(bmpPixel(test::ReadBytes(dir / (name + ".bmp"))), c.expected) << name;
            EXPECT_EQ(ReadPng(test::ReadBytes(dir / (name + ".png"))).At(0, 0), 0xFF000000u | c.expected) << name;
            EXPECT_EQ(bmpPixel(test::ReadBytes(dir / (name + "-exe.bmp"))), c.expected) << name;
            TIcon written = LoadIconFile(dir / (name + "-exe.ico"), TDisplay{});
            written.Decode();
            // The top byte is cut off because the comparison is about colour, and expected carries
            // no alpha.
            EXPECT_EQ(written.Image().At(0, 0) & 0xFFFFFF, c.expected) << name;
        }
    }
}

TEST(ConvertOptions, ThumbnailIsWrittenIntoTheFileTheClientHolds) {
    test::ScratchDir dir;
    const std::string out = dir / "held.png";
    // The client made the file and reads it back through its own descriptor.
    const int fd = ::open(out.c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Longer than the thumbnail will be. Were the file written over without being cut to its new
    // length, the tail of these bytes would remain and the size would still be 100000.
    const std::string stale(100000, 'x');
    ASSERT_EQ(::write(fd, stale.data(), stale.size()), ssize_t(stale.size()));
    struct stat before {};
    ::fstat(fd, &before);
    CliRun run = Convert({"--thumbnail", "128", "-o", out, Corpus("exe/wine64-hh.exe")});
    ASSERT_EQ(run.status, 0) << run.err;
    struct stat after {};
    ::fstat(fd, &after);
    Bytes held(std::size_t(after.st_size));
    // The write above left the descriptor's position at the end of the stale text, so the read
    // names offset 0 itself. The size comes from fstat on the same descriptor.
    ASSERT_EQ(::pread(fd, held.data(), held.size(), 0), ssize_t(held.size()));
    ::close(fd);
    EXPECT_EQ(after.st_ino, before.st_ino);
    // This also tells writing in place from replacing: had a new file been renamed over the name,
    // the descriptor would still show the old one with its 100000 bytes.
    EXPECT_LT(held.size(), stale.size());
    EXPECT_EQ(ReadPng(held).width, 128);
    // Nothing else is left in the folder: no temporary file was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(ConvertOptions, FormatAndThumbnailUsageErrors) {
    // Combinations that exclude each other, values out of range or unknown, options without their
    // value, and "-" where it cannot serve. Option values are matched by case, so --shrink=AND is
    // refused while --shrink=and is a valid call.
    const std::vector<std::vector<std::string>> cases = {
        {"--format", "png", "--depth", "24", "a.ico"}, {"--thumbnail", "64", "--depth", "8", "a.ico"},
        {"--format", "gif", "a.ico"},                  {"--format"},
        {"--thumbnail", "0", "a.ico"},                 {"--thumbnail", "1025", "a.ico"},
        {"--thumbnail=big", "a.ico"},                  {"--ico=all", "a.exe"},
        {"--all", "--group", "1", "a.exe"},            {"--group=", "a.exe"},
        {"-o", "-", "a.ico", "b.ico"},                 {"-o", "-", "--ico", "a.exe"},
        {"-o", "-", "--all", "a.exe"},                 {"-o", "-", "-r", "folder"},
        {"--list=yes", "a.ico"},                       {"-", "-", "-o", "x.bmp"},
        {"-"},                                         {"--ico", "--thumbnail", "32", "a.exe"},
        {"--shrink", "box", "a.ico"},                  {"--shrink"},
        {"--shrink=AND", "a.ico"},
    };
    for (const auto& args : cases) {
        CliRun run = Convert(args);
        // Status 2 is kept for the command line; a source that fails gives 1. The named files do
        // not have to exist, as the arguments are refused before a source is opened.
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        EXPECT_TRUE(run.err.ends_with("\nTry 'vardello-convert --help'.\n")) << run.err;
        // Two line ends mean one line of reason and the hint after it, with no usage text poured
        // out.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
    }
}

// The MANIFEST's own words on each executable: how many icon groups and the first group's id or name.
struct ManifestExe {
    std::string path;
    // Stays 0 when the line names no icon groups, and first then stays empty.
    int groups = 0;
    std::string first;  // "#103" or "CDROM"
};

std::vector<ManifestExe> ManifestExecutables() {
    std::ifstream manifest(Corpus("MANIFEST.tsv"));
    std::vector<ManifestExe> result;
    // The first pattern takes the number before "RT_GROUP_ICON", the second either a numeric id
    // with its # or a name in double quotes.
    const std::regex groups(R"((\d+) RT_GROUP_ICON)"), first(R"(first group (#\d+|"[^"]+"))");
    // A manifest that cannot be opened gives no lines and therefore an empty list. It raises no
    // error here, so the caller has to check the count.
    for (std::string line; std::getline(manifest, line);) {
        if (!line.starts_with("exe/")) continue;
        ManifestExe e;
        // The path is the first tab-separated column, still relative to the corpus folder.
        e.path = line.substr(0, line.find('\t'));
        std::smatch m;
        if (std::regex_search(line, m, groups)) e.groups = std::stoi(m[1]);
        if (std::regex_search(line, m, first)) {
            e.first = m[1];
            // Drops the two quotes, so "CDROM" in quotes becomes plain CDROM. An id keeps its #,
            // which keeps a group numbered 103 apart from one named 103.
            if (e.first[0] == '"') e.first = e.first.substr(1, e.first.size() - 2);
        }
        result.push_back(e);
    }
    return result;
}

// Checks the JSON listing against two independent witnesses: the manifest for the number of groups
// and the first group's id or name, and ReadFirstIconGroup for the images inside that group.
TEST(ConvertOptions, ListOfEveryExecutableMatchesItsManifest) {
    const std::vector<ManifestExe> exes = ManifestExecutables();
    ASSERT_GT(exes.size(), 20u);
    for (const ManifestExe& e : exes) {
        CliRun run = Convert({"--list", "--json", Corpus(e.path)});
        ASSERT_EQ(run.status, 0) << e.path << run.err;
        const json doc = json::parse(run.out);
        const json& source = doc["sources"][0];
        EXPECT_EQ(source["source"], Corpus(e.path));
        // A "ZM" DOS program is no executable by its first bytes: it is read as an icon file.
        const Bytes head = test::ReadBytes(Corpus(e.path));
        if (head[0] != 'M' || head[1] != 'Z') {
            EXPECT_EQ(source["kind"], "icon") << e.path;
            continue;
        }
        EXPECT_EQ(source["kind"], "executable");
        ASSERT_EQ(source["groups"].size(), std::size_t(e.groups)) << e.path;
        if (e.groups == 0) continue;
        const json& first = source["groups"][0];
        EXPECT_EQ(first["taken"], true);
        EXPECT_EQ(first["index"], 0);
        // A group has either a name or a number; the name is null for a numbered one. Both are
        // brought to the manifest's form, such as #103 or CDROM.
        const std::string said = first["name"].is_null() ? "#" + std::to_string(first["id"].get<int>())
                                                         : first["name"].get<std::string>();
        EXPECT_EQ(said, e.first) << e.path;
        // The images listed are the ones the first group's reader gives, in its order.
        const std::vector<ExeIconImage> images = ReadFirstIconGroup(Corpus(e.path));
        ASSERT_EQ(first["images"].size(), images.size()) << e.path;
        int taken = 0;
        for (std::size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(first["images"][i]["bytes"], images[i].Data.size());
            // The flag is added as 0 or 1, so the total shows that exactly one image of the group
            // is marked as the one to convert.
            taken += first["images"][i]["taken"].get<bool>();
        }
        EXPECT_EQ(taken, 1) << e.path;
    }
}

TEST(ConvertOptions, ListOfIconFilesNamesEveryEntryAndTheOneTaken) {
    struct Case {
        std::string source;
        std::vector<std::string> options;
        std::string text;
    };
    // NAME stands for the corpus path, filled in below. The first three cases list one file and
    // differ in the line marked taken: by default the 8-bit 32 x 32 image, with --depth 4 or
    // --pick colours the 4-bit one. The sizes are the stored data's: a 4-bit 32 x 32 bitmap is 40
    // bytes of header, 64 of palette, 512 of pixels and 128 of mask, 744 in all.
    const std::vector<Case> cases = {
        {"ico/nsis-arrow-install.ico", {}, "NAME: icon file, 4 images\n"
                                           "  0: 16x16, 4-bit bmp, 296 bytes\n"
                                           "  1: 16x16, 8-bit bmp, 1384 bytes\n"
                                           "  2: 32x32, 4-bit bmp, 744 bytes\n"
                                           "  3: 32x32, 8-bit bmp, 2216 bytes (taken)\n"},
        {"ico/nsis-arrow-install.ico", {"--depth", "4"}, "NAME: icon file, 4 images\n"
                                                         "  0: 16x16, 4-bit bmp, 296 bytes\n"
                                                         "  1: 16x16, 8-bit bmp, 1384 bytes\n"
                                                         "  2: 32x32, 4-bit bmp, 744 bytes (taken)\n"
                                                         "  3: 32x32, 8-bit bmp, 2216 bytes\n"},
        {"ico/nsis-arrow-install.ico", {"--pick", "colours"}, "NAME: icon file, 4 images\n"
                                                              "  0: 16x16, 4-bit bmp, 296 bytes\n"
                                                              "  1: 16x16, 8-bit bmp, 1384 bytes\n"
                                                              "  2: 32x32, 4-bit bmp, 744 bytes (taken)\n"
                                                              "  3: 32x32, 8-bit bmp, 2216 bytes\n"},
        // The PNG entry's directory says 8 bits; the image itself says 32.
        {"ico/nsis-nsis3-install.ico", {"--thumbnail", "256"}, "NAME: icon file, 6 images\n"
                                                               "  0: 32x32, 4-bit bmp, 744 bytes\n"
                                                               "  1: 16x16, 4-bit bmp, 296 bytes\n"
                                                               "  2: 256x256, 32-bit png, 3203 bytes (taken)\n"
                                                               "  3: 48x48, 8-bit bmp, 3752 bytes\n"
                                                               "  4: 32x32, 8-bit bmp, 2216 bytes\n"
                                                               "  5: 16x16, 8-bit bmp, 1384 bytes\n"},
        {"exe/r2-anim8.exe", {}, "NAME: executable, 1 icon group\n"
                                 "  group 0 ICONX, language 0, 1 image (taken)\n"
                                 "    0: 32x32, 4-bit bmp, 1024 bytes (taken)\n"},
        {"exe/nsis-ui-modern.exe", {}, "NAME: executable, 0 icon groups\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"--list", Corpus(c.source)});
        CliRun run = Convert(args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::string expected = c.text;
        // Replaces the four letters of NAME, which open each text.
        expected.replace(0, 4, Corpus(c.source));
        EXPECT_EQ(run.out, expected) << c.source;
    }
}

// The JSON document names its version, and a source whose name is no UTF-8 by its bytes beside
// the display form (percent-encoded, as in a URL), so that a reader can open that very file.
TEST(ConvertOptions, JsonHasItsVersionAndEveryNameWhole) {
    test::ScratchDir dir;
    // The lone byte E9 is é in Latin-1 and cannot stand before a space in UTF-8. The percent sign
    // and the space in the same name check that the encoded form escapes its own escape character
    // too.
    const std::string latin1 = dir / "caf\xe9 100%.ico", utf8 = dir / "ünï.ico";
    fs::copy_file(Corpus("ico/nsis-llama-blue.ico"), latin1);
    fs::copy_file(Corpus("ico/nsis-llama-blue.ico"), utf8);
    CliRun run = Convert({"--json", latin1, utf8});
    ASSERT_EQ(run.status, 0) << run.err;
    const json document = json::parse(run.out);
    EXPECT_EQ(document["version"], 1);
    ASSERT_EQ(document["sources"].size(), 2u);
    const json& first = document["sources"][0];
    EXPECT_EQ(first["source"], dir / "caf\xef\xbf\xbd 100%.ico");
    // E9 becomes %E9, the space %20 and the percent sign %25, so decoding gives back the exact
    // bytes. The comparison expects the folder's own path to come through unchanged.
    EXPECT_EQ(first["source_bytes"], dir / "caf%E9%20100%25.ico");
    EXPECT_EQ(first["kind"], "icon");
    EXPECT_EQ(document["sources"][1]["source"], utf8);
    // The extra field appears just where the display form has lost something; for a valid UTF-8
    // name the source field already is the name.
    EXPECT_FALSE(document["sources"][1].contains("source_bytes"));
}

TEST(ConvertOptions, ListWritesNothingAndReportsFailuresInItsDocument) {
    test::ScratchDir dir;
    fs::copy_file(Corpus("ico/imagers-smile.ico"), dir / "smile.ico");
    // --json without --list is enough to ask for a listing. The failing sources stand second and
    // last, around which the good one must still be listed.
    CliRun run = Convert({"--json", dir / "smile.ico", dir / "missing.ico", Corpus("ico/nagios4-favicon.ico")});
    EXPECT_EQ(run.status, 1);
    const json doc = json::parse(run.out);
    ASSERT_EQ(doc["sources"].size(), 3u);
    EXPECT_EQ(doc["sources"][0]["images"].size(), 2u);
    // A failed source keeps its place in the array and carries an error instead of images, so
    // entry i of the document belongs to argument i.
    EXPECT_EQ(doc["sources"][1]["error"], "Cannot open file " + (dir / "missing.ico") + ": No such file or directory.");
    EXPECT_EQ(doc["sources"][2]["error"], "Icon image is not valid.");
    // The one entry is the copied icon: a listing must leave no picture beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);
}

TEST(ConvertOptions, GroupByIndexIdOrNameAndAllGroups) {
    test::ScratchDir dir;
    const std::string regedit = Corpus("exe/wine32-regedit.exe");
    const std::string comdlg = Corpus("exe/wine32-comdlg32.dll");
    struct Case {
        std::string source, group;
        int index;  // -1: no such group
    };
    // A bare number is a position counted from 0, a # introduces a resource id, and other text is
    // a name matched without regard to case. regedit has six groups, so 5 is the last and 6 is
    // refused.
    const std::vector<Case> cases = {
        {regedit, "0", 0},  {regedit, "1", 1},        {regedit, "#132", 1}, {regedit, "5", 5},
        {regedit, "6", -1}, {regedit, "#101", -1},    {regedit, "FOLDER", -1},
        {comdlg, "2", 2},   {comdlg, "FOLDER", 2},    {comdlg, "folder2", 3}, {comdlg, "#1", -1},
    };
    // The --all run comes first, as its files named by stem and index are what each single --group
    // run is compared with below.
    ASSERT_EQ(Convert({"--all", "--format", "png", "-o", dir.Path().string(), regedit, comdlg}).status, 0);
    for (const Case& c : cases) {
        const std::string out = dir / "one.png";
        CliRun run = Convert({"--format", "png", "--group", c.group, "-o", out, c.source});
        if (c.index < 0) {
            EXPECT_EQ(run.status, 1) << c.group;
            EXPECT_EQ(run.err, "vardello-convert: " + c.source + ": holds no icon group " + c.group + ".\n");
            continue;
        }
        ASSERT_EQ(run.status, 0) << run.err;
        // For example regedit with --group "#132" expects index 1 and so must equal
        // wine32-regedit-1.png byte for byte.
        const std::string all = dir / (fs::path(c.source).stem().string() + "-" + std::to_string(c.index) + ".png");
        EXPECT_EQ(test::ReadBytes(out), test::ReadBytes(all)) << c.group;
    }
    // --all writes one output per group and nothing else.
    int outputs = 0;
    for (const auto& entry : fs::directory_iterator(dir.Path())) outputs += entry.path().filename() != "one.png";
    // Six groups of regedit and ten of comdlg32. one.png is left out of the count because the loop
    // above made it.
    EXPECT_EQ(outputs, 6 + 10);
    // The groups differ, so each output is its own group's.
    EXPECT_NE(test::ReadBytes(dir / "wine32-regedit-0.png"), test::ReadBytes(dir / "wine32-regedit-1.png"));
}

// Compares the written .ico with the executable's first group in three ways: the directory it
// holds, the raw bytes of each image, and the picture the converter makes from it.
TEST(ConvertOptions, WholeGroupIcoKeepsEveryImageByteForByte) {
    test::ScratchDir dir;
    for (const std::string name : {"exe/wine32-regedit.exe", "exe/wine64-joy.cpl", "exe/corkami-resource_icon.exe",
                                   "exe/r2-anim8.exe", "exe/distlib-w64-arm.exe"}) {
        const std::string source = Corpus(name);
        // -o names the bitmap; the icon is written next to it under the same stem, as x.ico.
        CliRun run = Convert({"--ico=whole", "-o", dir / "x.bmp", source});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bytes ico = test::ReadBytes(dir / "x.ico");
        const std::vector<ExeIconImage> images = ReadFirstIconGroup(source);
        const std::vector<TIconFileEntry> directory = ReadIconDirectory(TMemoryIconSource(ico));
        ASSERT_EQ(directory.size(), images.size()) << name;
        // Image data starts after the 6-byte header and 16 bytes per entry, and each image follows
        // the last without a gap. Two images of 744 and 296 bytes would lie at 38 and 782 and end
        // the file at 1078.
        std::uint64_t end = 6 + 16 * directory.size();
        for (std::size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(directory[i].Offset, end) << name << " " << i;
            ASSERT_EQ(directory[i].BytesInRes, images[i].Data.size());
            EXPECT_TRUE(std::equal(images[i].Data.begin(), images[i].Data.end(), ico.begin() + directory[i].Offset));
            // The directory entries are checked against what the image data says of itself, not
            // against the executable's own group directory.
            const TIconImageInfo info = *ProbeIconImage(images[i].Data);
            EXPECT_EQ(directory[i].Entry.Width, info.Width);
            EXPECT_EQ(directory[i].Entry.BitCount, info.BitCount);
            end += images[i].Data.size();
        }
        EXPECT_EQ(end, ico.size());
        // The icon file gives the same picture as the executable.
        EXPECT_EQ(test::ReadBytes(dir / "x.bmp"), [&] {
            // Converts the icon just written, then hands back its bitmap for comparison with the
            // one made straight from the executable.
            Convert({"-o", dir / "again.bmp", dir / "x.ico"});
            return test::ReadBytes(dir / "again.bmp");
        }()) << name;
    }
    // Plain --ico keeps the 16-colour single image.
    ASSERT_EQ(Convert({"--ico", "-o", dir / "y.bmp", Corpus("exe/wine32-regedit.exe")}).status, 0);
    // 6 bytes of header, 16 for one entry and 744 for a 4-bit 32 x 32 image make 766, so a second
    // image or a deeper one would change the size.
    EXPECT_EQ(fs::file_size(dir / "y.ico"), 766u);
}

TEST(ConvertOptions, StandardInputAndStandardOutput) {
    test::ScratchDir dir;
    for (const std::string name : {"ico/nsis-modern-install-full.ico", "exe/wine32-winemine.exe", "exe/distlib-t32.exe"}) {
        const std::string source = Corpus(name);
        for (const std::vector<std::string>& format : std::vector<std::vector<std::string>>{{}, {"--format", "png"}, {"--thumbnail", "64"}}) {
            std::vector<std::string> fromFile = format, piped = format;
            fromFile.insert(fromFile.end(), {"-o", dir / "file.out", source});
            // The first "-" belongs to -o and means standard output; the second is the source and
            // means standard input.
            piped.insert(piped.end(), {"-o", "-", "-"});
            ASSERT_EQ(Convert(fromFile).status, 0);
            CliRun run = Convert(piped, test::ReadBytes(source));
            ASSERT_EQ(run.status, 0) << run.err;
            const Bytes expected = test::ReadBytes(dir / "file.out");
            // The captured text is compared whole, so a stray message or a translated byte on
            // standard output would show.
            EXPECT_EQ(run.out, std::string(expected.begin(), expected.end())) << name;
        }
    }
    // Standard input into a folder is named after it; messages call it "-".
    ASSERT_EQ(Convert({"-o", dir.Path().string(), "-"}, test::ReadBytes(Corpus("ico/imagers-smile.ico"))).status, 0);
    EXPECT_TRUE(fs::exists(dir / "stdin.bmp"));
    CliRun bad = Convert({"-o", dir / "bad.bmp", "-"}, test::ReadBytes(Corpus("ico/nagios4-favicon.ico")));
    EXPECT_EQ(bad.err, "vardello-convert: -: Icon image is not valid.\n");
    // A stream that is no icon is refused from its first bytes, while its writer still holds it.
    int pipe[2];
    // The write end stays open until after the answer. A converter that read to the end of its
    // input before judging it would wait here for ever, and the time limit turns that into a
    // failure.
    ASSERT_EQ(::pipe(pipe), 0);
    // The length is given because the text holds zero bytes: 4 of tag, 4 of size and 4 of type
    // make 12.
    ASSERT_EQ(::write(pipe[1], "RIFF\x10\0\0\0AVI ", 12), 12);
    std::FILE* in = fdopen(pipe[0], "rb");
    const std::string answer = test::WithinTime([&] {
        Captured out, err;
        const int status = RunConvertCli({"-o", dir / "riff.bmp", "-"}, out.Stream(), err.Stream(), in);
        return std::to_string(status) + " " + err.Text();
    }, std::chrono::seconds(10));
    ::close(pipe[1]);
    std::fclose(in);
    EXPECT_EQ(answer, "1 vardello-convert: -: Icon image is not valid.\n");
}

// Lays out a tree of icons, executables, other files and broken ones, walks it into a separate
// folder and then in place, and last takes away access to a file and to a folder to see that the
// rest goes on.
TEST(ConvertOptions, RecursiveWalkMirrorsTheTreeAndSkipsOtherFiles) {
    test::ScratchDir dir;
    const fs::path in = dir / "in";
    fs::create_directories(in / "b/c");
    fs::copy_file(Corpus("ico/imagers-smile.ico"), in / "x.ico");
    fs::copy_file(Corpus("exe/wine32-winemine.exe"), in / "b/mine.exe");
    fs::copy_file(Corpus("exe/r2-anim8.exe"), in / "b/c/anim8.bin");        // an executable by "MZ"
    fs::copy_file(Corpus("ico/nsis-stub-uninst.ico"), in / "b/c/uninst");   // an icon by its header
    // This and the next few entries are what a walk must pass by without a word, although some are
    // named .ico: a text, an empty file, a cursor and a link to nothing.
    test::WriteText((in / "notes.txt").string(), "not an icon");
    test::WriteBytes((in / "b/empty.ico").string(), {});
    test::WriteBytes((in / "b/cursor.cur").string(), test::ReadBytes(Corpus("ico/lazarus-cur_1.cur")));
    fs::create_symlink("nowhere", in / "dangling.ico");
    // Executables without an icon are passed by as other files are (named, they fail), and leave
    // their output's name to the icon after them (a library's type library beside it, say).
    fs::copy_file(Corpus("exe/nsis-ui-modern.exe"), in / "b/noicon.exe");
    // noicon.exe and this file would both be written as noicon.png. The executable yields no
    // picture, so it must not reserve the name.
    fs::copy_file(Corpus("ico/imagers-smile.ico"), in / "b/noicon.ico");
    fs::copy_file(Corpus("exe/corkami-tiny.exe"), in / "tiny.exe");
    fs::create_directories(dir / "out");
    CliRun run = Convert({"-r", "--format", "png", "-o", dir / "out", in.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out"))
        if (entry.is_regular_file()) written.push_back(fs::relative(entry.path(), dir / "out").string());
    // The order in which a directory is read is unspecified, so the names are sorted before they
    // are compared.
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"b/c/anim8.png", "b/c/uninst.png", "b/mine.png", "b/noicon.png", "x.png"}));
    // Without -o, beside each file.
    ASSERT_EQ(Convert({"--recursive", in.string()}).status, 0);
    EXPECT_TRUE(fs::exists(in / "b/c/anim8.bmp"));
    EXPECT_TRUE(fs::exists(in / "b/mine.bmp"));

    // An unreadable file is reported, the rest converted.
    fs::permissions(in / "b/mine.exe", fs::perms::none);
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // The next run has another user's rights and must be able to replace or add files in the
    // output tree this process made.
    for (const auto& entry : fs::recursive_directory_iterator(dir / "out")) fs::permissions(entry.path(), fs::perms::all);
    fs::permissions(dir / "out", fs::perms::all);
    // A privileged user can open a file whatever its mode, so the refusal can be seen only with
    // ordinary rights. Status and message are joined into one string to bring both back.
    const std::string answer = test::AsUnprivileged([&] {
        CliRun r = Convert({"-r", "-o", dir / "out", in.string()});
        return std::to_string(r.status) + " " + r.err;
    });
    EXPECT_EQ(answer, "1 vardello-convert: " + (in / "b/mine.exe").string() + ": Cannot open file " +
                          (in / "b/mine.exe").string() + ": Permission denied.\n");
    // So is a folder that cannot be read.
    fs::permissions(in / "b/mine.exe", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The file is readable again by now, so the folder is the single cause of the message expected
    // next.
    fs::permissions(in / "b/c", fs::perms::none);
    const std::string folder = test::AsUnprivileged([&] {
        CliRun r = Convert({"-r", "-o", dir / "out", in.string()});
        return std::to_string(r.status) + " " + r.err;
    });
    // Access is given back so that the tree can be read and removed afterwards.
    fs::permissions(in / "b/c", fs::perms::owner_all);
    EXPECT_EQ(folder, "1 vardello-convert: " + (in / "b/c").string() + ": Cannot open folder " + (in / "b/c").string() +
                          ": Permission denied.\n");
}

// Links met by a walk: a link to a file is converted from its target and written where the link
// stands, mirrored; a link to a folder is not followed; and no output lands outside the target
// (the -o folder, or the walked folder itself), whatever links stand in it. Twice in a row.
std::vector<std::string> FilesBelow(const fs::path& folder) {
    std::vector<std::string> files;
    // The iterator does not descend into linked folders by default. is_regular_file looks through
    // a link to its target, so links to files are excluded by the second test, and the list holds
    // files that really stand here.
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file() && !it->is_symlink()) files.push_back(fs::relative(it->path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

// Builds a tree with links leading out of it and an output folder with links of its own, and
// checks that files outside keep both their number and their contents. It does so for a separate
// output folder, twice, and then for output beside each source.
TEST(ConvertOptions, RecursiveWalkWritesOnlyWithinItsTarget) {
    test::ScratchDir dir;
    const fs::path walk = dir / "walk", out = dir / "out", outside = dir / "outside";
    // sublink is a real folder in the walked tree, but in the output folder the same name is made
    // a link to outside further down. The output for sublink/x.ico would pass through it.
    for (const fs::path& folder : {walk / "real", walk / "sub", walk / "sublink", out, outside}) fs::create_directories(folder);
    const std::string icon = Corpus("ico/nsis-llama-blue.ico");
    fs::copy_file(icon, outside / "victim.ico");
    test::WriteText((outside / "victim.bmp").string(), "keep");
    test::WriteText((outside / "planted.bmp").string(), "keep");
    test::WriteText((outside / "y.bmp").string(), "keep");
    fs::create_symlink("../outside/victim.ico", walk / "victim.ico");
    fs::copy_file(icon, walk / "real/t.ico");
    fs::create_symlink("../real/t.ico", walk / "sub/lnk.ico");
    fs::copy_file(icon, walk / "planted.ico");
    fs::copy_file(icon, walk / "sublink/x.ico");
    fs::copy_file(icon, walk / "y.ico");
    fs::copy_file(icon, walk / "ünïcødé.ico");
    // Following this link would walk the same folder again without end.
    fs::create_symlink(".", walk / "loop");
    fs::create_symlink("../outside", walk / "dirlink");
    // Links in the target that lead out of it.
    fs::create_symlink("../outside/planted.bmp", out / "planted.bmp");
    fs::create_symlink("../outside", out / "sublink");
    const std::string W = walk.string(), O = out.string();
    auto line = [](const std::string& source, const std::string& text) { return "vardello-convert: " + source + ": " + text + ".\n"; };
    for (int round = 0; round < 2; ++round) {
        // Each round must give the same two refusals; the second finds the outputs of the first
        // already in place and replaces them.
        CliRun run = Convert({"-r", "-o", O, W});
        EXPECT_EQ(run.status, 1) << round;
        EXPECT_EQ(run.err, line(W + "/planted.ico", "Cannot create file " + O + "/planted.bmp: a link leads out of " + O) +
                               line(W + "/sublink/x.ico", "Cannot create file " + O + "/sublink/x.bmp: a link leads out of " + O))
            << round;
        // victim.bmp shows that the linked icon's output is placed by the link's position, not by
        // its target's. The names are in byte order, which puts the one starting with ü last.
        EXPECT_EQ(FilesBelow(out), (std::vector<std::string>{"real/t.bmp", "sub/lnk.bmp", "victim.bmp", "y.bmp",
                                                              "ünïcødé.bmp"}))
            << round;
        EXPECT_EQ(FilesBelow(outside), (std::vector<std::string>{"planted.bmp", "victim.bmp", "victim.ico", "y.bmp"})) << round;
    }
    // Beside each file: the tree's own link does not lead the output out of it either.
    fs::create_symlink("../outside/y.bmp", walk / "y.bmp");
    CliRun beside = Convert({"-r", W});
    EXPECT_EQ(beside.status, 1);
    EXPECT_EQ(beside.err, line(W + "/y.ico", "Cannot create file " + W + "/y.bmp: a link leads out of " + W));
    // The source victim.ico is a link, yet its bitmap is a file of its own in the walked folder.
    EXPECT_TRUE(fs::exists(walk / "sub/lnk.bmp") && !fs::is_symlink(walk / "victim.bmp") && fs::is_regular_file(walk / "victim.bmp"));
    // The names were compared above; this compares the contents, as writing through a link would
    // leave the names as they were.
    for (const char* name : {"victim.bmp", "planted.bmp", "y.bmp"}) EXPECT_TRUE(test::ReadText((outside / name).string()) == "keep") << name;
}

TEST(ConvertOptions, OutputFolderThatCannotBeMadeEndsTheCallWithItsReason) {
    test::ScratchDir dir;
    // The unprivileged user has to pass through the scratch folder to reach the one below that
    // refuses it.
    fs::permissions(dir.Path(), fs::perms::all);
    fs::create_directory(dir / "ro");
    fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const std::string answer = test::AsUnprivileged([&] {
        // The trailing slash makes the argument a folder although nothing of that name exists yet.
        // The message names it without the slash, and no source, because the call ends before one
        // is converted.
        CliRun run = Convert({"-o", dir / "ro/new/", Corpus("ico/nsis-llama-blue.ico")});
        return std::to_string(run.status) + " " + run.err;
    });
    EXPECT_EQ(answer, "1 vardello-convert: cannot create folder " + (dir / "ro/new") + ": Permission denied.\n");
    EXPECT_TRUE(fs::is_empty(dir / "ro"));
}

// Each call tries to write one name twice or to write over one of its sources. The first claim to
// a name stands, the later one is reported, and the messages use the paths as they were typed.
TEST(ConvertOptions, OutputsOfOneCallNeverLandOnEachOther) {
    test::ScratchDir dir;
    fs::create_directories(dir / "d1");
    fs::create_directories(dir / "d2");
    fs::create_directories(dir / "out");
    fs::copy_file(Corpus("ico/imagers-smile.ico"), dir / "a.ico");
    fs::copy_file(Corpus("exe/wine32-winemine.exe"), dir / "a.exe");
    fs::copy_file(Corpus("ico/imagers-smile.ico"), dir / "d1/x.ico");
    fs::copy_file(Corpus("ico/nsis-llama-blue.ico"), dir / "d2/x.ico");
    fs::copy_file(Corpus("ico/nsis-llama-blue.ico"), dir / "icon.bmp");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string A = dir / "a.ico", E = dir / "a.exe";
    auto line = [](const std::string& text) { return "vardello-convert: " + text + ".\n"; };
    // In the first case a.ico and a.exe both lead to a.bmp. In the second the executable's
    // companion a.ico is itself a source; the executable fails, but a.bmp stays claimed by it, so
    // a.ico fails as well.
    const std::vector<Case> cases = {
        {{A, E}, line(E + ": " + (dir / "a.bmp") + " is already the output of " + A)},
        // The executable's .ico would replace a source of this call; its bitmap's name stays its.
        {{"--ico", E, A},
         line(E + ": " + (dir / "a.ico") + " is the source " + A) + line(A + ": " + (dir / "a.bmp") + " is already the output of " + E)},
        {{"-o", dir / "out", dir / "d1/x.ico", dir / "d2/x.ico"},
         line((dir / "d2/x.ico") + ": " + (dir / "out/x.bmp") + " is already the output of " + (dir / "d1/x.ico"))},
        // Two spellings of one folder meet.
        {{dir / "d1/x.ico", dir / "d2/../d1/x.ico"},
         line((dir / "d2/../d1/x.ico") + ": " + (dir / "d2/../d1/x.bmp") + " is already the output of " + (dir / "d1/x.ico"))},
        {{dir / "icon.bmp"}, line((dir / "icon.bmp") + ": " + (dir / "icon.bmp") + " is the source itself")},
    };
    for (const Case& c : cases) {
        // Outputs of the case before are cleared, so what a case reports comes from its own
        // arguments alone.
        for (const auto& entry : fs::directory_iterator(dir / "out")) fs::remove(entry.path());
        fs::remove(dir / "a.bmp");
        CliRun run = Convert(c.args);
        EXPECT_EQ(run.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.err, c.err);
    }
    // icon.bmp holds icon data under a bitmap's name, so its output would have been itself. Its
    // bytes must still be those of the original.
    EXPECT_EQ(test::ReadBytes(dir / "icon.bmp"), test::ReadBytes(Corpus("ico/nsis-llama-blue.ico")));
    // A file that was there before the call is replaced, as cp does.
    test::WriteText(dir / "a.bmp", "old");
    EXPECT_EQ(Convert({A}).status, 0);
    // The three bytes "old" are gone. 4150 is 54 bytes of headers and 32 * 32 pixels of 4 bytes.
    EXPECT_EQ(fs::file_size(dir / "a.bmp"), 4150u);
}

// -o onto what is no plain file: a device or a FIFO is written into and stays (-o /dev/null to
// try a source), a link stays and the file it names is replaced, a socket or a link to nothing is
// refused; twice in a row, as the second run meets what the first left.
TEST(ConvertOptions, OutputOntoADeviceFifoSocketOrLinkNeverReplacesIt) {
    test::ScratchDir dir;
    const std::string icon = Corpus("ico/nsis-llama-blue.ico");
    // The bitmap an ordinary output file receives. The link's target, the FIFO and the pipe are
    // all compared with it.
    const Bytes bitmap = [&] {
        EXPECT_EQ(Convert({"-o", dir / "expected.bmp", icon}).status, 0);
        return test::ReadBytes(dir / "expected.bmp");
    }();
    fs::create_directory(dir / "elsewhere");
    test::WriteText(dir / "elsewhere/old.bmp", "old");
    fs::create_symlink(dir / "elsewhere/old.bmp", dir / "link.bmp");
    fs::create_symlink(dir / "elsewhere/not-there.bmp", dir / "dangling.bmp");
    const std::string null = test::DeviceLike(dir / "null", "/dev/null");
    const std::string full = test::DeviceLike(dir / "full", "/dev/full");
    const std::string socket = dir / "socket";
    test::ListeningSocket listening(socket);
    struct Case {
        std::string output, err;
    };
    auto line = [&](const std::string& text) { return "vardello-convert: " + icon + ": " + text + ".\n"; };
    // An empty message means the call must succeed. The full device accepts being opened and fails
    // on writing, so its error comes from the stream; the dangling link and the socket are refused
    // when the output is opened.
    const std::vector<Case> cases = {
        {null, ""},
        {full, line("Stream write error: No space left on device")},
        {dir / "link.bmp", ""},
        {dir / "dangling.bmp", line("Cannot create file " + (dir / "dangling.bmp") + ": not writing through a dangling symbolic link")},
        {socket, line("Cannot create file " + socket + ": is a socket")},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            CliRun run = Convert({"-o", c.output, icon});
            EXPECT_EQ(run.status, c.err.empty() ? 0 : 1) << c.output;
            EXPECT_EQ(run.err, c.err) << c.output;
        }
        EXPECT_TRUE(test::IsCharacterDevice(null) && test::IsCharacterDevice(full));
        EXPECT_TRUE(test::IsSocket(socket));
        EXPECT_TRUE(fs::is_symlink(dir / "link.bmp") && fs::is_symlink(dir / "dangling.bmp"));
        // The link survived and its target was rewritten, so the write went through the link.
        // Replacing the name would have left "old" here.
        EXPECT_EQ(test::ReadBytes(dir / "elsewhere/old.bmp"), bitmap);
        EXPECT_FALSE(fs::exists(dir / "elsewhere/not-there.bmp"));
        // A FIFO gives its bytes to a reader once, so each round makes its own under a new name.
        test::FifoReader fifo(dir / ("fifo" + std::to_string(round)));
        EXPECT_EQ(Convert({"-o", fifo.Path(), icon}).status, 0);
        EXPECT_TRUE(fifo.Take() == std::string(bitmap.begin(), bitmap.end()));
    }
    // The real program into a pipe through a link such as /dev/stdout: one of the scratch folder's
    // own, so that a fault replaces nothing of the machine's.
    fs::create_symlink("/proc/self/fd/1", dir / "stdout");
    const std::string program = std::string(VARDELLO_BINARY_DIR) + "/vardello-convert";
    // The link resolves in whichever process opens it, so inside the program it means the
    // program's own standard output, here the pipe. The command goes through a shell unquoted;
    // paths with blanks would be split.
    std::FILE* pipe = ::popen((program + " -o " + (dir / "stdout") + " " + icon).c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string piped;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) piped.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0);
    EXPECT_TRUE(piped == std::string(bitmap.begin(), bitmap.end())) << piped.size() << " bytes";
    EXPECT_TRUE(fs::is_symlink(dir / "stdout"));
}

// Messages that say what is wrong with the source, not what is not: the window's text first,
// then the reason.
TEST(ConvertOptions, MessagesSayWhatIsWrongWithTheSource) {
    test::ScratchDir dir;
    test::WriteBytes(dir / "empty.ico", {});
    test::WriteBytes(dir / "three.ico", {0, 0, 1});
    // A text of zeros read as an icon file: an entry of 12336 bits per pixel whose 808 MB of data
    // would lie far past the end of the file.
    test::WriteText(dir / "zeros.ico", std::string("\0\0\1\0\1\0", 6) + std::string(120, '0'));
    // An executable cut short before its resources, as a download that stopped.
    Bytes program = test::ReadBytes(Corpus("exe/wine32-winemine.exe"));
    // The headers survive this cut but the icon resources do not, which must be told apart from a
    // program that has none.
    program.resize(40000);
    test::WriteBytes(dir / "cut.exe", program);
    struct Case {
        std::string source, err;
        Bytes input;
    };
    // The input field matters for the last case, where the source is "-" and an empty stream is
    // fed in. In the case of the zeros, each "0" is byte 0x30: two of them read as 0x3030 = 12336,
    // four as 0x30303030 = 808464432.
    const std::vector<Case> cases = {
        {dir / "cut.exe", "holds no icon: the file is cut short, its icon resources lie past its end", {}},
        {dir / "empty.ico", "Stream read error: the file is empty", {}},
        {dir / "three.ico", "Stream read error: shorter than an icon file's header of 6 bytes", {}},
        {dir / "zeros.ico", "Icon image is not valid: an image's data lies outside the file", {}},
        {"-", "Stream read error: the input is empty", {}},
    };
    for (const Case& c : cases) {
        // Each source is tried on the plain path and on the thumbnail path, and both have to give
        // the same words.
        for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{{}, {"--thumbnail", "64"}}) {
            std::vector<std::string> args = extra;
            args.insert(args.end(), {"-o", dir / "out.png", c.source});
            CliRun run = Convert(args, c.input);
            EXPECT_EQ(run.status, 1) << c.source;
            EXPECT_EQ(run.err, "vardello-convert: " + c.source + ": " + c.err + ".\n") << ::testing::PrintToString(args);
        }
    }
    // A walk passes by an executable without an icon, not one cut short.
    fs::create_directory(dir / "walk");
    // Moves the file, so the source path in cases[0] no longer exists; from here on just its
    // message is used.
    fs::rename(dir / "cut.exe", dir / "walk/cut.exe");
    fs::copy_file(Corpus("exe/nsis-ui-modern.exe"), dir / "walk/noicon.exe");
    CliRun walk = Convert({"-r", (dir / "walk")});
    EXPECT_EQ(walk.err, "vardello-convert: " + (dir / "walk/cut.exe") + ": " + cases[0].err + ".\n");
}

TEST(ConvertOptions, HugeFileThatIsNoIconIsRefusedFromItsFirstBytes) {
    test::ScratchDir dir;
    // 1 GiB, sparse: a RIFF file and a file of zeros past its 6-byte header.
    for (const std::string& head : {std::string("RIFF\x10\x00\x00\x00", 8), std::string("\0\0\x07\0\0\0", 6)}) {
        const std::string path = dir / "huge.avi";
        {
            // The inner scope closes the stream, and so writes out its bytes, before the file is
            // resized. Opening it also cuts the file left by the first round to nothing.
            std::ofstream f(path, std::ios::binary);
            f.write(head.data(), std::streamsize(head.size()));
        }
        // Extends the file with a hole that reads as zeros, so it takes almost no space on disk.
        fs::resize_file(path, 1ull << 30);
        // Under a cap far below 1 GiB, reading it whole would fail otherwise.
        const std::string answer = test::InChildProcess([&] {
            // 512 MiB of address space, half the file's size. It is set in a child process because
            // the limit would otherwise stay on the test program.
            struct rlimit cap {512ull << 20, 512ull << 20};
            // AddressSanitizer reserves far more address space than this for its own use and could
            // not run under the cap.
            if (!test::kAddressSanitizer) ::setrlimit(RLIMIT_AS, &cap);
            CliRun run = Convert({"-o", dir / "huge.bmp", path});
            return std::to_string(run.status) + " " + run.err;
        }, false);
        EXPECT_EQ(answer, "1 vardello-convert: " + path + ": Icon image is not valid.\n");
    }
}

TEST(ConvertOptions, HelpOrListToAFullOutputFails) {
    // Opening /dev/full succeeds and writing to it fails for lack of space. As the stream is
    // buffered, the error may show up only when it is flushed, so the converter must flush before
    // it settles its status.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_TRUE(full);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"--version"}, {"--list", Corpus("exe/wine32-regedit.exe")}, {"--json", Corpus("ico/imagers-smile.ico")}}) {
        Captured err;
        EXPECT_EQ(RunConvertCli(args, full, err.Stream(), stdin), 1) << args[0];
        EXPECT_NE(err.Text().find("No space left on device"), std::string::npos) << args[0];
    }
    std::fclose(full);
    // A closed standard output, with the real program.
    const std::string program = std::string(VARDELLO_BINARY_DIR) + "/vardello-convert";
    // The shell's >&- starts the program with descriptor 1 closed. system returns a wait status,
    // from which the exit code has to be extracted.
    EXPECT_EQ(WEXITSTATUS(std::system((program + " --help >&- 2>/dev/null").c_str())), 1);
    EXPECT_EQ(WEXITSTATUS(std::system((program + " --list " + Corpus("ico/imagers-smile.ico") + " >&- 2>/dev/null").c_str())), 1);
}


// Reads what the descriptor gives until `until` appears in it or the time is up.
std::string ReadUntil(int fd, const std::string& until, std::chrono::milliseconds limit) {
    // Returns whatever has arrived, which may run past the wanted text, as reads take what is
    // there, or lack it altogether after a timeout, an error or the end of the stream. The caller
    // tells these apart by looking at the text.
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text.find(until) == std::string::npos) {
        // The limit covers the whole call: each wait gets what remains until the one deadline, so
        // a slow trickle of output cannot stretch it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // 0 is the end of a pipe. A terminal's master side gives an error instead once the other
        // side is gone, and both end the reading in the same way.
        if (n <= 0) break;
        text.append(buffer, std::size_t(n));
    }
    return text;
}

// Runs the converter in a thread with pipes for its input and errors. Its last source is held back
// by the test, so what can be read in the meantime was written while the call was still going on.
TEST(ConvertOptions, EachMessageAppearsAsSoonAsItsSourceAndThoseBeforeAreDone) {
    test::ScratchDir dir;
    int input[2], errors[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(errors), 0);
    std::FILE* in = fdopen(input[0], "rb");
    std::FILE* err = fdopen(errors[1], "w");
    const std::string missing = dir / "missing.ico";
    int status = -1;
    Captured out;
    // The last source, standard input, waits until the test feeds it.
    std::thread run([&] {
        status = RunConvertCli({"-o", dir.Path().string(), missing, Corpus("ico/imagers-smile.ico"), "-"}, out.Stream(), err, in);
        // Closes the write end, so that the reader sees the end of the stream once the converter
        // is done.
        std::fclose(err);
    });
    const std::string first = "vardello-convert: " + missing + ": Cannot open file " + missing + ": No such file or directory.\n";
    // The message must arrive while standard input still has nothing to give; one collected and
    // printed at the end would run into the time limit.
    EXPECT_EQ(ReadUntil(errors[0], "\n", std::chrono::seconds(10)), first);
    // Longer than a second: still no progress line, as stderr is no terminal.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    // The second source is finished too, though the third is still waiting.
    EXPECT_TRUE(fs::exists(dir / "imagers-smile.bmp"));
    const Bytes icon = test::ReadBytes(Corpus("ico/nagios4-favicon.ico"));
    ASSERT_EQ(::write(input[1], icon.data(), icon.size()), ssize_t(icon.size()));
    ::close(input[1]);
    // Any progress text written during the pause would have gathered in the pipe and would now
    // stand in front of the expected message.
    const std::string rest = ReadUntil(errors[0], "\n", std::chrono::seconds(10));
    // status is written by the thread and may be read only after the join, which also ensures that
    // nothing uses the input stream when it is closed.
    run.join();
    std::fclose(in);
    ::close(errors[0]);
    EXPECT_EQ(rest, "vardello-convert: -: Icon image is not valid.\n");
    EXPECT_EQ(status, 1);
}

TEST(ConvertOptions, ProgressLineOnATerminalAfterASecondErasedAtTheEnd) {
    test::ScratchDir dir;
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    int terminal = -1;
    const std::string program = std::string(VARDELLO_BINARY_DIR) + "/vardello-convert";
    const std::string smile = Corpus("ico/imagers-smile.ico");
    const std::string outDir = dir.Path().string();
    // The child gets a new terminal as its three standard streams, which makes the converter see a
    // terminal on stderr. The path strings are built before the fork, so the child has little left
    // to do but system calls.
    const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    // Standard input is then turned to the pipe, while output and errors stay on the terminal. The
    // child closes its copy of the write end, as otherwise the converter would never see the end
    // of its input. 127 marks a program that could not be started.
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::close(input[1]);
        ::execl(program.c_str(), program.c_str(), "-o", outDir.c_str(), smile.c_str(), "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(input[0]);
    // 1/2 means one of the two sources is done. The second waits on the pipe, so the call lasts
    // beyond the second after which the line appears.
    const std::string shown = ReadUntil(terminal, "1/2", std::chrono::seconds(5));
    // A carriage return goes to the start of the line and the sequence ESC [ K erases to its end,
    // so each new state replaces the last.
    EXPECT_NE(shown.find("\r\033[K1/2, "), std::string::npos) << shown;
    const Bytes icon = test::ReadBytes(smile);
    ASSERT_EQ(::write(input[1], icon.data(), icon.size()), ssize_t(icon.size()));
    ::close(input[1]);
    // The awaited word is not expected to come; this reads until the terminal closes or the time
    // is up, so that the final erasure is included.
    const std::string rest = ReadUntil(terminal, "never", std::chrono::seconds(5));
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(terminal);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The last thing written erases the line, and no message was printed.
    const std::string all = shown + rest;
    EXPECT_TRUE(all.ends_with("\r\033[K")) << all;
    EXPECT_EQ(all.find("vardello-convert:"), std::string::npos) << all;
    EXPECT_TRUE(fs::exists(dir / "stdin.bmp"));
}

TEST(ConvertOptions, SourcesThatAreNoPlainFileAreRefusedAtOnce) {
    test::ScratchDir dir;
    const std::string fifo = dir / "fifo.ico";
    // Opening a FIFO for reading waits for a writer, and none ever comes here. The kind of file
    // has to be found out without such a wait.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir / "folder.ico");
    struct Case {
        std::string source, err;
    };
    const std::string socket = dir / "socket.ico";
    test::ListeningSocket listening(socket);
    const std::vector<Case> cases = {
        {fifo, "Cannot open file " + fifo + ": not a regular file."},
        {socket, "Cannot open file " + socket + ": not a regular file."},
        {"/dev/zero", "Cannot open file /dev/zero: not a regular file."},
        {"/dev/null", "Cannot open file /dev/null: not a regular file."},
        {dir / "folder.ico", "Cannot open file " + (dir / "folder.ico") + ": Is a directory."},
    };
    for (const Case& c : cases) {
        // Both converting and listing are tried under one limit of ten seconds, since a FIFO could
        // block them and /dev/zero has no end to reach.
        const std::string answer = test::WithinTime([&] {
            CliRun run = Convert({"--thumbnail", "32", "-o", dir / "out.png", c.source});
            CliRun list = Convert({"--list", c.source});
            return std::to_string(run.status) + " " + run.err + std::to_string(list.status) + " " + list.err;
        }, std::chrono::seconds(10));
        const std::string line = "vardello-convert: " + c.source + ": " + c.err + "\n";
        EXPECT_EQ(answer, "1 " + line + "1 " + line);
    }
}

// A file name with an escape sequence and a line break, in a failure's message and in --list's
// text; --json keeps the name as it is, escaped by JSON's own rules.
TEST(ConvertOptions, NamesInMessagesAndListingsAreEscaped) {
    test::ScratchDir dir;
    // ESC ] 2 ; starts a sequence that sets a terminal's title and \007 ends it. The line break
    // after it could make one name look like two lines of output.
    const std::string name = std::string(dir / "evil\033]2;owned\007\nname.ico");
    fs::copy_file(Corpus("ico/imagers-smile.ico"), name);
    const std::string shown = ForTerminal(name);
    // The expected texts are built with ForTerminal itself, so this makes sure first that it does
    // remove the escape character.
    ASSERT_EQ(shown.find('\033'), std::string::npos);
    const CliRun list = Convert({"--list", name});
    EXPECT_EQ(list.status, 0);
    EXPECT_TRUE(list.out.starts_with(shown + ": icon file")) << list.out;
    const std::string missing = std::string(dir / "gone\r\033[2J.ico");
    const CliRun failed = Convert({"-o", dir.Path().string(), missing});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "vardello-convert: " + ForTerminal(missing) + ": Cannot open file " + ForTerminal(missing) +
                              ": No such file or directory.\n");
    const CliRun json = Convert({"--json", name});
    EXPECT_NE(json.out.find("evil\\u001b]2;owned\\u0007\\nname.ico"), std::string::npos) << json.out;
}

// A group named by the file with a title-changing sequence: --list shows it escaped, --json as
// JSON escapes it.
TEST(ConvertOptions, GroupNamesFromTheFileAreEscapedInText) {
    test::ScratchDir dir;
    test::PeIconFile pe;
    pe.group = {{32, 32, 4, 1}};
    pe.icons = {{1, test::DibBytes(test::SolidImage(32, 4, 3))}};
    pe.groupName = "\033]2;X\007";
    const std::string exe = dir / "named.exe";
    test::WriteBytes(exe, test::PeFile(pe));
    const CliRun list = Convert({"--list", exe});
    EXPECT_EQ(list.status, 0);
    // The text form writes the escape character as \e and the bell as \x07.
    EXPECT_NE(list.out.find("  group 0 \\e]2;X\\x07, language 1033, 1 image (taken)\n"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find('\033'), std::string::npos);
    const CliRun json = Convert({"--json", exe});
    EXPECT_EQ(json::parse(json.out)["sources"][0]["groups"][0]["name"], "\033]2;X\007");
    // Found by that name, as it is.
    EXPECT_EQ(Convert({"--group", "\033]2;x\007", "-o", dir / "out.bmp", exe}).status, 0);
}

// --json is written a source and a group at a time: byte for byte what a dump of the whole
// document gives, for executables, icon files, failures and no source at all.
TEST(ConvertOptions, JsonWrittenPieceByPieceIsTheWholeDocumentsDump) {
    test::ScratchDir dir;
    fs::create_directory(dir / "empty");
    // The second call asks for a group that is not there, so its source fails, and the third walks
    // an empty folder, so the document has no source.
    const std::vector<std::vector<std::string>> calls = {
        {"--json", Corpus("exe/wine32-comdlg32.dll"), Corpus("ico/imagers-smile.ico"), dir / "missing.exe",
         Corpus("exe/wine64-joy.cpl")},
        {"--json", "--group", "#999", Corpus("exe/wine32-regedit.exe")},
        {"--json", "-r", dir / "empty"},
    };
    for (const auto& args : calls) {
        SCOPED_TRACE(args[1]);
        const CliRun run = Convert(args);
        // ordered_json keeps the keys in the order they were read; the plain type would sort them
        // and the text would differ. Indentation is two blanks, with one line end after the
        // document.
        EXPECT_EQ(nlohmann::ordered_json::parse(run.out).dump(2) + "\n", run.out);
    }
}

// --all over more groups than it writes of one source: each output written as it is made, the
// first 4096 whole and alike (one image, decoded once), then the refusal; the same again onto
// those outputs.
TEST(ConvertOptions, AllStopsAfterItsBoundAndWritesAsItGoes) {
    test::ScratchDir dir;
    test::PeIconFile pe;
    pe.group = {{32, 32, 4, 1}};
    pe.icons = {{1, test::DibBytes(test::SolidImage(32, 4, 3))}};
    // Four more than the 4096 allowed, each pointing at the same small image, so it is the number
    // of files and not their size that meets the bound.
    pe.groupCopies = 4100;
    const std::string exe = dir / "many.exe";
    test::WriteBytes(exe, test::PeFile(pe));
    fs::create_directory(dir / "out");
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        const CliRun all = Convert({"--all", "-o", dir / "out", exe});
        EXPECT_EQ(all.status, 1);
        EXPECT_EQ(all.err, "vardello-convert: " + exe +
                               ": has more icon groups than --all writes of one source: 4096 files or 128 MB.\n");
        std::size_t outputs = 0;
        for (const auto& e : fs::directory_iterator(dir / "out")) {
            (void)e;
            ++outputs;
        }
        EXPECT_EQ(outputs, 4096u);
        // Indexes start at 0, so 4095 is the last one written and 4096 the first refused.
        EXPECT_EQ(test::ReadBytes(dir / "out/many-4095.bmp"), test::ReadBytes(dir / "out/many-0.bmp"));
        EXPECT_FALSE(fs::exists(dir / "out/many-4096.bmp"));
    }
    // Two groups of 65,535 entries: the second is past what is read of one file, and says so
    // rather than being left out in silence.
    pe.group.assign(65535, {32, 32, 4, 1});
    // 65535 is the most a group's 16-bit count can say. One group stays within the 65536 entries
    // allowed; the second brings the sum to 131070.
    pe.groupCopies = 2;
    const std::string wide = dir / "wide.exe";
    test::WriteBytes(wide, test::PeFile(pe));
    const CliRun all = Convert({"--all", "-o", dir / "out", wide});
    EXPECT_EQ(all.status, 1);
    EXPECT_EQ(all.err, "vardello-convert: " + wide + ": names more images than are read of one file: 65536 entries or 256 MB.\n");
    // The first group was written before the second was refused, so a failing status does not mean
    // that there is no output.
    EXPECT_TRUE(fs::exists(dir / "out/wide-0.bmp"));
    EXPECT_FALSE(fs::exists(dir / "out/wide-1.bmp"));
}

}  // namespace
}  // namespace vardello
