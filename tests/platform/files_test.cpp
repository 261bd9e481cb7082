#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace vardello {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using test::ErrorOf;

TEST(ReadWholeFile, ReadsEveryByteOrSaysWhyNot) {
    test::ScratchDir dir;
    Bytes data(100000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7);
    test::WriteBytes(dir / "a", data);
    EXPECT_EQ(ReadWholeFile(dir / "a"), data);
    test::WriteBytes(dir / "empty", {});
    EXPECT_TRUE(ReadWholeFile(dir / "empty").empty());
    EXPECT_EQ(ErrorOf<EFOpenError>([&] { ReadWholeFile(dir / "missing"); }), "Cannot open file " + (dir / "missing"));
    EXPECT_EQ(ErrorOf<EFOpenError>([&] { ReadWholeFile(dir.Path().string()); }),
              "Cannot open file " + dir.Path().string());
}

TEST(WriteFileReplacing, ReplacesWholeAndLeavesNoTemporaryFile) {
    test::ScratchDir dir;
    test::WriteBytes(dir / "out.bmp", Bytes(5000, 1));
    WriteFileReplacing(dir / "out.bmp", Bytes{1, 2, 3});
    EXPECT_EQ(test::ReadBytes(dir / "out.bmp"), (Bytes{1, 2, 3}));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.bmp"});
    // A plain new file: readable by others as the umask allows, like any file the user makes.
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out.bmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
}

TEST(WriteFileReplacing, PlacesThatCannotTakeAFile) {
    test::ScratchDir dir;
    fs::create_directory(dir / "folder");
    for (const std::string path : {dir / "folder", dir / "missing/out.bmp", std::string()}) {
        EXPECT_EQ(ErrorOf<EFCreateError>([&] { WriteFileReplacing(path, Bytes{1}); }), "Cannot create file " + path);
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"folder"});
}

TEST(WriteFileReplacing, ReadOnlyFolderKeepsTheOlderFile) {
    test::ScratchDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    const std::string path = dir / "ro/out.bmp";
    std::string outcome = test::AsUnprivileged([&] {
        fs::create_directory(dir / "ro");
        test::WriteBytes(path, Bytes{7});
        fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        return ErrorOf<EFCreateError>([&] { WriteFileReplacing(path, Bytes{1, 2}); }) + "|" +
               std::to_string(test::ReadBytes(path).at(0));
    });
    EXPECT_EQ(outcome, "Cannot create file " + path + "|7");
}

TEST(WriteFileReplacing, SymlinkIsReplacedNotFollowed) {
    test::ScratchDir dir;
    test::WriteBytes(dir / "elsewhere", Bytes{9, 9});
    fs::create_symlink(dir / "elsewhere", dir / "link.bmp");
    WriteFileReplacing(dir / "link.bmp", Bytes{1});
    EXPECT_FALSE(fs::is_symlink(dir / "link.bmp"));
    EXPECT_EQ(test::ReadBytes(dir / "link.bmp"), Bytes{1});
    EXPECT_EQ(test::ReadBytes(dir / "elsewhere"), (Bytes{9, 9}));
}

TEST(WriteFileReplacing, ReplacedFileKeepsItsPermissionsAndAReadOnlyOneStays) {
    test::ScratchDir dir;
    test::WriteBytes(dir / "private.bmp", Bytes{1});
    fs::permissions(dir / "private.bmp", fs::perms::owner_read | fs::perms::owner_write);
    WriteFileReplacing(dir / "private.bmp", Bytes{2});
    EXPECT_EQ(fs::status(dir / "private.bmp").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Opening a read-only file for writing is refused; replacing it must be too.
    fs::permissions(dir.Path(), fs::perms::all);
    std::string outcome = test::AsUnprivileged([&] {
        const std::string path = dir / "readonly.bmp";
        test::WriteBytes(path, Bytes{7});
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        std::string message = ErrorOf<EFCreateError>([&] { WriteFileReplacing(path, Bytes{1, 2}); });
        return message + "|" + std::to_string(test::ReadBytes(path).at(0));
    });
    EXPECT_EQ(outcome, "Cannot create file " + (dir / "readonly.bmp") + "|7");
}

TEST(WriteAll, ShortWriteOnAFullDeviceIsAStreamWriteError) {
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(ErrorOf<EWriteError>([&] { WriteAll(fd, Bytes(4150, 0)); }), "Stream write error");
    ::close(fd);
}

}  // namespace
}  // namespace vardello
