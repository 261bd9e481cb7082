// The built Windows programs carry the version record and our program icon as its first icon:
// read by our own executable reader, by the system's version functions and by the shell.
#include <gtest/gtest.h>

#include <string>

#include "imaging/icon.h"
#include "platform/display.h"
#include "platform/win32/system.h"
#include <shellapi.h>

namespace vardello {
namespace {

struct Program {
    std::string path;
    std::string internalName;
};
const Program kPrograms[] = {
    {VARDELLO_WINDOWS_BINARY_DIR "\\vardello.exe", "Vardello"},
    {VARDELLO_WINDOWS_BINARY_DIR "\\vardello-convert.exe", "vardello-convert"},
};
const std::string kIcon = VARDELLO_WINDOWS_SOURCE_DIR "\\app\\icon\\vardello.ico";

TEST(ProgramResources, FirstIconIsTheProgramIcon) {
    for (const auto& [program, internalName] : kPrograms) {
        SCOPED_TRACE(program);
        const TDisplay display{32, 32, 32};
        TIcon fromProgram = ExtractFirstIcon(program, display);
        TIcon fromFile = LoadIconFile(kIcon, display);
        ASSERT_FALSE(fromProgram.Empty());
        fromProgram.Decode();
        fromFile.Decode();
        EXPECT_EQ(fromProgram.Image().Colour, fromFile.Image().Colour);
        EXPECT_EQ(fromProgram.Image().Mask, fromFile.Image().Mask);
        // And the shell finds it, as Explorer would.
        HICON shell = ::ExtractIconA(::GetModuleHandleA(nullptr), program.c_str(), 0);
        EXPECT_NE(shell, nullptr);
        EXPECT_NE(shell, reinterpret_cast<HICON>(1));
        if (shell) ::DestroyIcon(shell);
    }
}

TEST(ProgramResources, VersionRecordTexts) {
    for (const auto& [program, internalName] : kPrograms) {
        SCOPED_TRACE(program);
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeA(program.c_str(), &ignored);
        ASSERT_GT(size, 0u);
        std::string block(size, '\0');
        ASSERT_TRUE(::GetFileVersionInfoA(program.c_str(), 0, size, block.data()));
        auto text = [&](const std::string& name) {
            char* value = nullptr;
            UINT length = 0;
            const std::string path = "\\StringFileInfo\\040904E4\\" + name;
            if (!::VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return std::string("(none)");
            return std::string(value);
        };
        EXPECT_EQ(text("FileDescription"), "Utility for converting Icons into Bmp files!");
        EXPECT_EQ(text("ProductVersion"), "1.02");
        EXPECT_EQ(text("FileVersion"), "1.0.0.0");
        EXPECT_EQ(text("ProductName"), "Vardello");
        EXPECT_EQ(text("InternalName"), internalName);
        EXPECT_EQ(text("OriginalFilename"), internalName);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(::VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    }
}

}  // namespace
}  // namespace vardello
