// The convert command under load: many runs in a row over real icons and an executable, as a
// user converting a folder one file at a time would do through the window.

#include "convert/convert_command.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/errors.h"
#include "support/preview_recorder.h"
#include "support/test_support.h"

namespace vardello {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::CorpusPath;
using test::ReadBytes;
using test::ScratchDir;
using test::WriteBytes;

// Accepts whatever name it is told to next.
class AnsweringDialog : public TFileDialog {
public:
    bool Execute() override {
        if (!next) {
            ADD_FAILURE() << "\"" << Title << "\" shown with no answer";
            return false;
        }
        FileName = *next;
        next.reset();
        return true;
    }
    std::optional<std::string> next;
};


// AddressSanitizer holds freed memory back for a while, so resident memory grows by design
// there; its leak checker looks for leaks instead.
constexpr bool kFreesHeldBack = test::kAddressSanitizer;

// Resident memory in KiB, as the kernel counts it.
long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

TEST(ConvertLoad, TwoHundredRunsKeepMemorySteadyAndPreviewsCurrent) {
    ScratchDir dir;
    fs::create_directories(dir.Path() / "icons");
    fs::create_directories(dir.Path() / "bmps");
    // A few kinds of icon file (one image, many with alpha, a PNG image to shrink, not square)
    // and an executable, taken in turn.
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"ico/nsis-llama-blue.ico", "llama.ico"},
        {"ico/nsis-modern-install-full.ico", "modern.ico"},
        {"exe/nsis-stub-zlib-x86-ansi.exe", "X.exe"},
        {"ico/nsis-nsis3-install.ico", "nsis3.ico"},
        {"ico/munin-favicon.ico", "munin.ico"},
    };
    for (const auto& [corpus, name] : sources) WriteBytes(dir / name, ReadBytes(CorpusPath(corpus)));

    AnsweringDialog openDialog, iconSaveDialog, bitmapSaveDialog;
    SetUpConvertDialogs(openDialog, iconSaveDialog, bitmapSaveDialog);
    // Like the window's previews: each keeps a copy of the last picture only.
    test::RecordingIconPreview iconPreview(false);
    test::RecordingBitmapPreview bitmapPreview(false);
    TConvertCommand command(openDialog, iconSaveDialog, bitmapSaveDialog, iconPreview, bitmapPreview,
                            [] { return TDisplay{}; });

    std::map<std::string, Bytes> firstBitmap;  // each source's .bmp as its first run wrote it
    constexpr int kWarmUp = 20;
    constexpr int kRuns = 200;
    long warm = 0;
    for (int run = 0; run < kRuns; ++run) {
        const auto& name = sources[run % sources.size()].second;
        const bool exe = name.ends_with(".exe");
        const std::string stem = name.substr(0, name.size() - 3);
        const std::string icoPath = dir / ("icons/" + stem + "ico");
        const std::string bmpPath = dir / ("bmps/" + stem + "bmp");
        openDialog.next = dir / name;
        if (exe) iconSaveDialog.next = icoPath;
        bitmapSaveDialog.next = bmpPath;
        const int iconsBefore = iconPreview.shown;
        const int bitmapsBefore = bitmapPreview.shown;

        ASSERT_NO_THROW(command.BtnOKClick()) << "run " << run << ": " << name;

        // Each run shows its own pictures once, and the previews hold exactly those.
        ASSERT_EQ(iconPreview.shown, iconsBefore + 1) << "run " << run;
        ASSERT_EQ(bitmapPreview.shown, bitmapsBefore + 1) << "run " << run;
        const Bytes shownIcon =
            iconPreview.last.IsFromFile() ? iconPreview.last.FileBytes() : IconFileBytes(iconPreview.last);
        ASSERT_EQ(shownIcon, ReadBytes(exe ? icoPath : dir / name)) << "run " << run << ": icon preview is stale";
        const Bytes written = ReadBytes(bmpPath);
        ASSERT_EQ(EncodeBmp(bitmapPreview.last), written) << "run " << run << ": bitmap preview is stale";
        // The same source gives the same file however many runs came before.
        ASSERT_EQ(written, firstBitmap.try_emplace(name, written).first->second) << "run " << run << ": " << name << " came out differently";
        EXPECT_EQ(command.LastBmpDir, dir / "bmps/");

        if (run + 1 == kWarmUp) warm = ResidentKiB();
    }
    const long end = ResidentKiB();
    ASSERT_GT(warm, 0) << "no VmRSS in /proc/self/status";
    std::cout << "[ info     ] VmRSS " << warm << " KiB after " << kWarmUp << " runs, " << end << " KiB after "
              << kRuns << "\n";
    if (!kFreesHeldBack) {
        EXPECT_LT(end - warm, 2048) << "resident memory grew from " << warm << " KiB to " << end << " KiB";
    }
    EXPECT_EQ(command.LastIcoDir, dir / "icons/");
    // Only the named files: no temporary file stayed behind.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path() / "bmps")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"X.bmp", "llama.bmp", "modern.bmp", "munin.bmp", "nsis3.bmp"}));
}

}  // namespace
}  // namespace vardello
