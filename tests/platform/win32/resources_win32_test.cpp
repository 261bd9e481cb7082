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

// The tests open the built programs from disk, so both must be built first, and each test loops
// over the same table of path and internal name. The icon is compared with the source .ico after
// decoding, the version texts with fixed strings, and the manifest by searching its text. The
// internal name is also what tells the window program from the converter where their manifests
// must differ.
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
        // A fixed display instead of the machine's metrics, so that both readers choose an image
        // for the same size on every machine.
        const TDisplay display{32, 32, 32};
        TIcon fromProgram = ExtractFirstIcon(program, display);
        TIcon fromFile = LoadIconFile(kIcon, display);
        ASSERT_FALSE(fromProgram.Empty());
        // Decoded first, so that colour and mask are compared as images and not as stored bytes.
        fromProgram.Decode();
        fromFile.Decode();
        EXPECT_EQ(fromProgram.Image().Colour, fromFile.Image().Colour);
        EXPECT_EQ(fromProgram.Image().Mask, fromFile.Image().Mask);
        // And the shell finds it, as Explorer would.
        HICON shell = ::ExtractIconA(::GetModuleHandleA(nullptr), program.c_str(), 0);
        EXPECT_NE(shell, nullptr);
        // ExtractIconA returns null when the file has no icon, and 1 when it is no executable, DLL
        // or icon file.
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
        // The pointers VerQueryValueA gives below point into this block, so it has to outlive
        // them.
        std::string block(size, '\0');
        ASSERT_TRUE(::GetFileVersionInfoA(program.c_str(), 0, size, block.data()));
        // Copies the text out of the block; a missing entry becomes "(none)", which shows in the
        // failure message.
        auto text = [&](const std::string& name) {
            char* value = nullptr;
            UINT length = 0;
            // The middle part must match the language and code page the record was built with, or
            // no text is found.
            const std::string path = "\\StringFileInfo\\040904E4\\" + name;
            if (!::VerQueryValueA(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return std::string("(none)");
            return std::string(value);
        };
        EXPECT_EQ(text("FileDescription"), "Utility for converting Icons into Bmp files!");
        EXPECT_EQ(text("ProductVersion"), "1.02");
        EXPECT_EQ(text("FileVersion"), "1.0.0.0");
        EXPECT_EQ(text("ProductName"), "Vardello");
        EXPECT_EQ(text("InternalName"), internalName);
        // The same text as the internal name, so without ".exe".
        EXPECT_EQ(text("OriginalFilename"), internalName);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(::VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    }
}

// The manifest the system reads before either program starts: UTF-8 names, long paths, no
// elevation; the window program also DPI aware, with Common Controls 6.
TEST(ProgramResources, ManifestDeclaresTheCodePageAndForTheWindowTheDpiAwareness) {
    for (const auto& [program, internalName] : kPrograms) {
        SCOPED_TRACE(program);
        // Mapped as data only: none of the program's code runs.
        const HMODULE module = ::LoadLibraryExA(std::string(program).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr);
        const HRSRC found = ::FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
        ASSERT_NE(found, nullptr);
        const char* bytes = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
        // The length comes from SizeofResource because the resource has no ending NUL, and the
        // copy is made before FreeLibrary unmaps the bytes.
        const std::string manifest(bytes, ::SizeofResource(module, found));
        ::FreeLibrary(module);
        // The search starts at the element's value, so attributes in its opening tag do not
        // matter.
        EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos);
        EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos);
        EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos);
        EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos);  // Windows 10 and 11
        const bool window = std::string(internalName) == "Vardello";
        // Checked both ways: the window program must have the entry and the converter must not.
        EXPECT_EQ(manifest.find(">system</dpiAwareness>") != std::string::npos, window);
        EXPECT_EQ(manifest.find("Microsoft.Windows.Common-Controls") != std::string::npos, window);
    }
}

}  // namespace
}  // namespace vardello
