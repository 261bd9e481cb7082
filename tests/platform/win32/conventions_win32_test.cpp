// The converter as a Windows user runs it: / between folders, /? for help, NUL as a target, paths
// past 260 characters, the system's words for a refused write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli/cli_run.h"
#include "platform/file_names.h"
#include "platform/win32/system.h"
#include "support/test_support.h"

namespace vardello {
namespace {

namespace fs = std::filesystem;
using test::Convert;

const std::string kIcon = "ico/nsis-llama-blue.ico";

TEST(WindowsConventions, ForwardSlashesSeparateFoldersAndSlashQuestionMarkShowsTheHelp) {
    test::ScratchDir dir;
    fs::create_directories(dir.Path() / "sub");
    fs::create_directories(dir.Path() / "out");
    fs::create_directories(dir.Path() / "o2");
    test::WriteBytes(dir / "sub/c.ico", test::ReadBytes(test::CorpusPath(kIcon)));
    const std::string forward = dir.Path().string() + "/sub/c.ico";  // as typed: C:\...\x/sub/c.ico
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{forward, "-o", dir.Path().string() + "/out"}, {"-o", dir.Path().string() + "/o2/", forward}}) {
        test::CliRun run = Convert(args);
        EXPECT_EQ(run.status, 0) << run.err;
    }
    EXPECT_EQ(test::ReadBytes(dir / "out/c.bmp").size(), 4150u);
    EXPECT_EQ(test::ReadBytes(dir / "o2/c.bmp").size(), 4150u);
    EXPECT_FALSE(fs::exists(dir.Path() / "out" / "sub"));

    test::CliRun help = Convert({"/?"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: vardello-convert", 0), 0u) << help.out;
}

TEST(WindowsConventions, TheNullDeviceTakesTheOutput) {
    for (const std::string device : {"NUL", "nul"}) {
        test::CliRun run = Convert({"-o", device, test::CorpusPath(kIcon)});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
    }
    test::CliRun twice = Convert({"--format", "png", "-o", "NUL", test::CorpusPath(kIcon)});
    EXPECT_EQ(twice.status, 0) << twice.err;
}

// Past 260 characters a name works where the system allows it (the manifest declares it long-path
// aware; Windows also wants LongPathsEnabled, and Wine's A functions stop at 260), and where it
// does not, the converter says so: a walk never passes a file by with exit status 0.
TEST(WindowsConventions, PathsPastTwoHundredSixtyCharactersConvertOrAreReported) {
    test::ScratchDir dir;
    std::string folder = dir.Path().string();
    while (folder.size() < 300) folder += "\\a-folder-name-of-some-length";
    fs::create_directories(PathOf(folder));
    const std::string source = folder + "\\icon.ico";
    ASSERT_GT(source.size(), 300u);
    {
        // Made by the wide functions, which have no such limit.
        std::ofstream out(PathOf(source), std::ios::binary);
        const test::Bytes icon = test::ReadBytes(test::CorpusPath(kIcon));
        out.write(reinterpret_cast<const char*>(icon.data()), std::streamsize(icon.size()));
    }
    const bool made = fs::exists(PathOf(folder + "\\icon.bmp"));
    ASSERT_FALSE(made);
    for (int run = 1; run <= 2; ++run) {
        test::CliRun beside = Convert({source});
        const bool converted = fs::exists(PathOf(folder + "\\icon.bmp"));
        EXPECT_EQ(beside.status, converted ? 0 : 1) << beside.err;
        if (!converted) EXPECT_NE(beside.err.find(source), std::string::npos) << beside.err;
        test::CliRun walked = Convert({"-r", dir.Path().string()});
        if (walked.status == 0) {
            EXPECT_TRUE(fs::exists(PathOf(folder + "\\icon.bmp"))) << "a walk passed icon.ico by with exit status 0";
        } else {
            EXPECT_EQ(walked.status, 1);
            EXPECT_NE(walked.err.find("Cannot open"), std::string::npos) << walked.err;
        }
    }
}

TEST(WindowsConventions, ARefusedWriteGivesTheSystemsReason) {
    test::ScratchDir dir;
    const std::string target = dir / "kept.bmp";
    test::WriteBytes(target, {1, 2, 3});
    ASSERT_TRUE(::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_READONLY));
    char text[256] = {};
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_ACCESS_DENIED, 0,
                               text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.' || text[n - 1] == ' ')) --n;
    test::CliRun run = Convert({"-o", target, test::CorpusPath(kIcon)});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vardello-convert: " + test::CorpusPath(kIcon) + ": Cannot create file " + target + ": " +
                           std::string(text, n) + ".\n");
    ::SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(test::ReadBytes(target), (test::Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace vardello
