// Where the converter's time goes: decoding at each kind of image, drawing and BMP encoding at each
// depth, the executable reader, and one whole conversion in the process.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "imaging/bitmap.h"
#include "imaging/bitmap_of_icon.h"
#include "imaging/icon.h"
#include "imaging/icon_decode.h"
#include "formats/exe_icons.h"
#include "platform/files.h"

namespace vardello {
namespace {

std::string Corpus(const char* name) { return std::string(VARDELLO_CORPUS) + "/" + name; }

// Icons whose chosen image at 32 bits per pixel is of the named kind (see the corpus MANIFEST).
const char* const kIcons[] = {
    "ico/cgit-favicon.ico",               // 32x32 4-bit
    "ico/nsis-llama-blue.ico",            // 32x32 8-bit
    "ico/imagers-bmp-32bpp-alpha.ico",    // 32x32 32-bit with alpha
    "ico/nsis-nsis3-install.ico",         // PNG 256x256, shrunk to 32x32
};
const char* const kIconKind[] = {"4bit", "8bit", "32bit_alpha", "png256"};
const int kDepths[] = {1, 4, 8, 16, 24, 32};

void BM_DecodeIconFile(benchmark::State& state) {
    const Bytes file = ReadWholeFile(Corpus(kIcons[state.range(0)]));
    const TDisplay display;
    for (auto _ : state) benchmark::DoNotOptimize(DecodeIconFile(file, display));
    state.SetLabel(kIconKind[state.range(0)]);
}
BENCHMARK(BM_DecodeIconFile)->DenseRange(0, 3);

// Bringing a decoded image to 32 x 32 by each rule: whole factors with a mask and with alpha, a
// fraction with alpha. The image is copied into each call, as the decoding moves its own in.
const char* const kShrunk[] = {
    "ico/mozilla-ico-size-256x256-24bpp.ico",  // 256x256 24-bit with a mask: factor 8
    "ico/lazarus-jsonclient.ico",              // its 256x256 PNG, alpha: factor 8
    "ico/eric-eric_2.ico",                     // 225x225 32-bit alpha: a fraction
    "ico/eric-eric7.ico",                      // 48x48 32-bit alpha: 1.5
};
const char* const kShrunkKind[] = {"mask256", "alpha256", "alpha225", "alpha48"};

void BM_BringToSize(benchmark::State& state) {
    const Bytes file = ReadWholeFile(Corpus(kShrunk[state.range(0)]));
    const std::vector<TIconFileEntry> entries = ReadIconDirectory(TMemoryIconSource(file));
    const TIconImage image = DecodeIconFileImage(TMemoryIconSource(file), entries.front());
    const TShrink shrink = state.range(1) ? TShrink::And : TShrink::Average;
    for (auto _ : state) benchmark::DoNotOptimize(BringToSize(image, 32, 32, shrink));
    state.SetLabel(std::string(kShrunkKind[state.range(0)]) + (state.range(1) ? " and" : " average"));
}
BENCHMARK(BM_BringToSize)->ArgsProduct({{0, 1, 2, 3}, {0, 1}});

TDisplay AtDepth(int depth) {
    TDisplay display;
    display.BitsPerPixel = depth;
    return display;
}

// The 32-bit alpha icon is blended; the 4-bit one is drawn through its mask.
void DrawAtDepth(benchmark::State& state, const char* icon) {
    const TDisplay display = AtDepth(int(state.range(0)));
    const TIcon decoded = LoadIconBytes(ReadWholeFile(Corpus(icon)), display);
    decoded.Decode();
    TBitmap bitmap(display);
    bitmap.SetWidth(display.IconWidth);
    bitmap.SetHeight(display.IconHeight);
    for (auto _ : state) {
        DrawIconAt(bitmap.Canvas(), 0, 0, decoded);
        benchmark::ClobberMemory();
    }
}
void BM_DrawIconAt_Alpha(benchmark::State& state) { DrawAtDepth(state, kIcons[2]); }
void BM_DrawIconAt_Mask(benchmark::State& state) { DrawAtDepth(state, kIcons[0]); }
BENCHMARK(BM_DrawIconAt_Alpha)->ArgName("depth")->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(24)->Arg(32);
BENCHMARK(BM_DrawIconAt_Mask)->ArgName("depth")->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(24)->Arg(32);

void BM_EncodeBmp(benchmark::State& state) {
    const TDisplay display = AtDepth(int(state.range(0)));
    const TBitmap bitmap = BitmapOfIcon(LoadIconBytes(ReadWholeFile(Corpus(kIcons[2])), display));
    for (auto _ : state) benchmark::DoNotOptimize(EncodeBmp(bitmap));
}
BENCHMARK(BM_EncodeBmp)->ArgName("depth")->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(24)->Arg(32);

// From the path: the file is mapped and only the resource bytes are touched.
void BM_ReadFirstIconGroup_Path(benchmark::State& state) {
    const std::string path = Corpus("exe/wine32-winemine.exe");
    for (auto _ : state) benchmark::DoNotOptimize(ReadFirstIconGroup(path));
}
BENCHMARK(BM_ReadFirstIconGroup_Path);

void BM_ReadFirstIconGroup_Memory(benchmark::State& state) {
    const Bytes file = ReadWholeFile(Corpus("exe/wine32-winemine.exe"));
    for (auto _ : state) benchmark::DoNotOptimize(ReadFirstIconGroup(std::span<const std::uint8_t>(file)));
}
BENCHMARK(BM_ReadFirstIconGroup_Memory);

void BM_ExtractFirstIcon(benchmark::State& state) {
    const std::string path = Corpus("exe/wine32-winemine.exe");
    const TDisplay display;
    for (auto _ : state) benchmark::DoNotOptimize(ExtractFirstIcon(path, display));
}
BENCHMARK(BM_ExtractFirstIcon);

// What the converter does for one icon file, file reading and writing included: set against the
// floor's read and write, the rest is the converter's own work.
void BM_ConvertOneIconFile(benchmark::State& state) {
    const std::string source = Corpus(kIcons[state.range(0)]);
    char folder[] = "/tmp/vardello-micro.XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string target = std::string(folder) + "/x.bmp";
    const TDisplay display;
    for (auto _ : state) {
        BitmapOfIcon(LoadIconFile(source, display)).SaveToFile(target);
    }
    std::remove(target.c_str());
    ::rmdir(folder);
    state.SetLabel(kIconKind[state.range(0)]);
}
BENCHMARK(BM_ConvertOneIconFile)->DenseRange(0, 3);

}  // namespace
}  // namespace vardello

BENCHMARK_MAIN();
