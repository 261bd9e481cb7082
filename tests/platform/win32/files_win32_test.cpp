// The Windows body of the files interface: what is no file on a disk refused at once, reads
// bounded by the file, and the one write routine's replace by rename.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "support/test_support.h"
#include "platform/win32/system.h"

namespace vardello {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ErrorOf;
using test::ScratchDir;

// Each test works in a ScratchDir of its own, reading through TReadFile and writing through
// WriteFileReplacing, alone or under a FileSyncBatch. Failures are compared as text: ErrorOf runs
// a lambda and returns the message of the expected exception, or "no error" when nothing was
// thrown. Names closes the write tests with the folder's sorted listing, since directory iteration
// promises no order; a temporary file left behind would show there as an extra name.
std::vector<std::string> Names(const ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ReadFileWin32, WhatIsNoFileOnADiskCannotBeOpened) {
    ScratchDir dir;
    // A pipe with no one writing would block a read for ever; devices have no end.
    HANDLE pipe = ::CreateNamedPipeA("\\\\.\\pipe\\vardello-test-pipe", PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    // The pipe has to exist, or its path would be refused merely as a missing name.
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    for (const std::string& path : {dir / "missing.ico", dir.Path().string(), std::string("NUL"), std::string("CON"),
                                   std::string("\\\\.\\pipe\\vardello-test-pipe")})
        EXPECT_EQ(ErrorOf<EFOpenError>([&] { TReadFile file(path); }), "Cannot open file " + path);
    ::CloseHandle(pipe);
}

TEST(ReadFileWin32, ReadsAreBoundedByTheFile) {
    ScratchDir dir;
    test::WriteBytes(dir / "ten", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    TReadFile file(dir / "ten");
    EXPECT_EQ(file.Size(), 10u);
    EXPECT_TRUE(file.StartsWith(std::vector<std::uint8_t>{0, 1}));
    // A prefix longer than the file, 11 bytes against 10, gives false and no error.
    EXPECT_FALSE(file.StartsWith(std::vector<std::uint8_t>(11, 0)));
    // Offset 8 of 10 leaves two bytes, so a request for 100 returns two; from the end onwards the
    // result is empty.
    EXPECT_EQ(file.ReadAt(8, 100), (Bytes{8, 9}));
    EXPECT_EQ(file.ReadAt(10, 1), Bytes{});
    // 2^40 needs more than 32 bits: an offset cut to 32 bits would become 0 and return the first
    // four bytes.
    EXPECT_EQ(file.ReadAt(1ull << 40, 4), Bytes{});
    std::uint8_t out[4] = {};
    EXPECT_EQ(file.ReadInto(7, out, sizeof out), 3u);
    EXPECT_EQ(file.ReadAll().size(), 10u);
}

TEST(ReadFileWin32, AFileCutShortWhileOpenReadsShort) {
    ScratchDir dir;
    test::WriteBytes(dir / "shrinks", Bytes(100, 7));
    TReadFile file(dir / "shrinks");
    // This throws unless the open TReadFile shares the file for writing.
    fs::resize_file(dir / "shrinks", 40);
    EXPECT_EQ(file.ReadAt(0, 100).size(), 40u);
    // ReadAt may return fewer bytes than asked, but ReadAll has to deliver the whole file, so a
    // short read is an error there.
    EXPECT_EQ(ErrorOf<EReadError>([&] { file.ReadAll(); }), "Stream read error");
}

TEST(WriteReplacingWin32, NewAndReplacedFilesAreWholeAndNothingIsLeftBeside) {
    ScratchDir dir;
    WriteFileReplacing(dir / "a.bmp", Bytes{1, 2, 3});
    EXPECT_EQ(test::ReadBytes(dir / "a.bmp"), (Bytes{1, 2, 3}));
    {
        // A file open elsewhere may refuse to be replaced (the system's choice); either way the
        // reader keeps the older bytes and the name holds one whole file.
        TReadFile reading(dir / "a.bmp");
        const std::string outcome = ErrorOf<EFCreateError>([&] { WriteFileReplacing(dir / "a.bmp", Bytes{4, 5}); });
        EXPECT_EQ(reading.ReadAll(), (Bytes{1, 2, 3}));
        EXPECT_EQ(test::ReadBytes(dir / "a.bmp"), (outcome == "no error" ? Bytes{4, 5} : Bytes{1, 2, 3})) << outcome;
    }
    // The reader is closed by now, so this replacement has to succeed whichever way the one above
    // went.
    WriteFileReplacing(dir / "a.bmp", Bytes{4, 5});
    EXPECT_EQ(test::ReadBytes(dir / "a.bmp"), (Bytes{4, 5}));
    {
        // The batch ends with this block, so the checks below see the folder after its destructor
        // has run. It covers one new name and one replaced.
        FileSyncBatch batch;
        WriteFileReplacing(dir / "b.bmp", Bytes{6});
        WriteFileReplacing(dir / "a.bmp", Bytes{7});
    }
    EXPECT_EQ(test::ReadBytes(dir / "a.bmp"), Bytes{7});
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"a.bmp", "b.bmp"}));
}

TEST(WriteReplacingWin32, WhatCannotBeReplacedStaysAsItIs) {
    ScratchDir dir;
    fs::create_directory(dir / "folder.bmp");
    test::WriteBytes(dir / "readonly.bmp", {9});
    ASSERT_TRUE(::SetFileAttributesA((dir / "readonly.bmp").c_str(), FILE_ATTRIBUTE_READONLY));
    // In turn: a folder holding the name, a read-only file, a missing parent folder, a path with
    // no file name, and an empty path.
    for (const std::string& path : {dir / "folder.bmp", dir / "readonly.bmp", dir / "missing\\x.bmp", dir.Path().string() + "\\",
                                   std::string()})
        EXPECT_EQ(ErrorOf<EFCreateError>([&] { WriteFileReplacing(path, Bytes{1}); }), "Cannot create file " + path);
    EXPECT_EQ(test::ReadBytes(dir / "readonly.bmp"), Bytes{9});
    ::SetFileAttributesA((dir / "readonly.bmp").c_str(), FILE_ATTRIBUTE_NORMAL);
    // The refused writes left no temporary file either.
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"folder.bmp", "readonly.bmp"}));
}

}  // namespace
}  // namespace vardello
