// Where the system ignores the manifest's UTF-8 code page (Windows before 10 1903), names are
// strings of the system's code page. This program has no manifest and runs under code page 932
// (Japanese), where the second byte of many characters is a backslash's: ソ is 83 5C, 表 is 95 5C.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/cli_run.h"
#include "convert/convert_command.h"
#include "platform/file_names.h"
#include "platform/win32/system.h"
#include "support/test_support.h"

namespace vardello {
namespace {

const std::string kSo = "\x83\x5c";     // ソ
const std::string kFuTo = "\x83\x74\x83\x67";  // フト
const std::string kHyo = "\x95\x5c";    // 表

TEST(CodePage932, TheTestRunsUnderADoubleByteCodePage) { ASSERT_EQ(::GetACP(), 932u); }

TEST(CodePage932, ASecondByteIsNeverADelimiter) {
    ASSERT_EQ(::GetACP(), 932u);
    const std::string soft = kSo + kFuTo;
    struct Case {
        std::string path, folder, name, base;
    };
    const std::vector<Case> cases = {
        {"C:\\Icons\\" + soft + ".ico", "C:\\Icons\\", soft + ".ico", soft + "."},
        {kHyo + ".ico", "", kHyo + ".ico", kHyo + "."},
        {"C:\\" + kHyo + "\\" + kSo + ".ico", "C:\\" + kHyo + "\\", kSo + ".ico", kSo + "."},
        {"D:" + kHyo + kHyo, "D:", kHyo + kHyo, kHyo + kHyo},  // two characters: kept whole
        {kHyo + kHyo + kHyo + kHyo, "", kHyo + kHyo + kHyo + kHyo, kHyo},
        {"a\\" + kHyo, "a\\", kHyo, kHyo},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
        EXPECT_EQ(NamePart(c.path), c.name) << c.path;
        EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    }
    EXPECT_EQ(CommandLinePath(kSo + "/" + kHyo), kSo + "\\" + kHyo);
}

TEST(CodePage932, TheConverterNamesItsOutputsAfterTheWholeName) {
    ASSERT_EQ(::GetACP(), 932u);
    test::ScratchDir dir;
    const Bytes icon = test::ReadBytes(test::CorpusPath("ico/nsis-llama-blue.ico"));
    std::filesystem::create_directories(PathOf(dir / kHyo));
    std::filesystem::create_directories(PathOf(dir / "out"));
    const std::string soft = kSo + kFuTo;
    test::WriteBytes(dir / (soft + ".ico"), icon);
    test::WriteBytes(dir / (kHyo + "/" + kHyo + ".ico"), icon);
    for (int run = 1; run <= 2; ++run) {
        test::CliRun beside = test::Convert({dir / (soft + ".ico"), dir / (kHyo + "/" + kHyo + ".ico")});
        EXPECT_EQ(beside.status, 0) << beside.err;
        test::CliRun walked = test::Convert({"-r", "-o", dir / "out", dir / kHyo});
        EXPECT_EQ(walked.status, 0) << walked.err;
    }
    EXPECT_EQ(test::ReadBytes(dir / (soft + ".bmp")).size(), 4150u);
    EXPECT_EQ(test::ReadBytes(dir / (kHyo + "/" + kHyo + ".bmp")).size(), 4150u);
    EXPECT_EQ(test::ReadBytes(dir / ("out/" + kHyo + ".bmp")).size(), 4150u);
}

}  // namespace
}  // namespace vardello
