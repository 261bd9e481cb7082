// Writing the .bmp and the .ico under real faults: a full disk, places that cannot take the
// file, and symlinks. An older file of the name is never lost and no temporary file stays.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sched.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "imaging/bitmap.h"
#include "imaging/bitmap_of_icon.h"
#include "imaging/icon.h"
#include "platform/errors.h"
#include "support/nonregular_files.h"
#include "support/test_support.h"

namespace vardello {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadBytes;
using test::ScratchDir;
using test::WriteBytes;

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "" when the action worked, else the kind and message of what it raised.
std::string Outcome(const std::function<void()>& action) {
    try {
        action();
    } catch (const EWriteError& e) {
        return "EWriteError " + e.Message();
    } catch (const EFCreateError& e) {
        return "EFCreateError " + e.Message();
    } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
    }
    return "";
}

// The two writers, each with a picture whose file is more than one 4 KiB page long.
struct Saver {
    const char* name;
    std::function<void(const std::string&)> save;
    Bytes bytes;  // what a whole write leaves
};

std::vector<Saver> Savers() {
    static const TDisplay display;  // 32 x 32 at 32 bits: a 4150-byte .bmp
    static const TIcon icon = LoadIconFile(test::CorpusPath("ico/nsis-arrow-install.ico"), display);  // 4710 bytes
    static const TBitmap bitmap = BitmapOfIcon(icon);
    return {
        {"bmp", [](const std::string& path) { bitmap.SaveToFile(path); }, EncodeBmp(bitmap)},
        {"ico", [](const std::string& path) { SaveIconFile(icon, path); }, IconFileBytes(icon)},
    };
}

const Bytes kOlder = [] {
    Bytes b(3000);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return b;
}();

// A small tmpfs at `where`, in a mount namespace of this process's own when one can be had, so
// nothing else sees it; unmounted at the end.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& where) : where_(where) {
        fs::create_directory(where);
        if (::unshare(CLONE_NEWNS) == 0) ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
        if (::mount("tmpfs", where.c_str(), "tmpfs", 0, "size=64k") == 0) {
            mounted_ = true;
        } else {
            why_ = std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }
    const std::string& Why() const { return why_; }

private:
    std::string where_;
    bool mounted_ = false;
    std::string why_;
};

// Fills the disk, then frees `pages` pages, so a file longer than that runs out of room in the
// middle of its bytes.
void FillLeaving(const std::string& filler, int pages) {
    int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    Bytes block(4096, 0xee);
    off_t size = 0;
    for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) size += n;
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_EQ(::ftruncate(fd, size - pages * 4096), 0);
    ::close(fd);
}

TEST(SaveFaults, DiskFullKeepsTheOlderFileAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    SmallDisk disk(dir / "disk");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs (" << disk.Why() << "); the short write is "
                                      << "covered through WriteAll on /dev/full";
    const fs::path root = dir.Path() / "disk";
    for (const Saver& saver : Savers()) {
        for (bool older : {true, false}) {
            SCOPED_TRACE(std::string(saver.name) + (older ? " over an older file" : " as a new file"));
            for (const auto& e : fs::directory_iterator(root)) fs::remove(e.path());
            const std::string target = (root / (std::string("out.") + saver.name)).string();
            if (older) WriteBytes(target, kOlder);
            FillLeaving((root / "filler").string(), 1);
            struct statvfs room {};
            ASSERT_EQ(::statvfs(root.c_str(), &room), 0);
            ASSERT_LT(room.f_bavail * room.f_bsize, saver.bytes.size()) << "the disk is not full enough";
            ASSERT_GT(room.f_bavail, 0u) << "no room at all: the write would not be cut short";

            EXPECT_EQ(Outcome([&] { saver.save(target); }), "EWriteError Stream write error");
            if (older) {
                EXPECT_EQ(ReadBytes(target), kOlder);
                EXPECT_EQ(Names(root), (std::vector<std::string>{"filler", fs::path(target).filename()}));
            } else {
                EXPECT_EQ(Names(root), std::vector<std::string>{"filler"});
            }
            // With room again the same write goes through whole.
            fs::remove(root / "filler");
            EXPECT_EQ(Outcome([&] { saver.save(target); }), "");
            EXPECT_EQ(ReadBytes(target), saver.bytes);
        }
    }
}

using test::AsUnprivileged;

TEST(SaveFaults, ReadOnlyFolderKeepsTheOlderFile) {
    for (const Saver& saver : Savers()) {
        SCOPED_TRACE(saver.name);
        ScratchDir dir;
        ::chmod(dir.Path().c_str(), 0755);
        fs::create_directory(dir / "ro");
        fs::create_directory(dir / "rw");
        const std::string target = dir / (std::string("ro/out.") + saver.name);
        WriteBytes(target, kOlder);
        ::chmod((dir / "ro").c_str(), 0555);
        ::chmod((dir / "rw").c_str(), 0777);
        // The same user writes where the folder lets it, so only the folder's rights stop the first.
        std::string answer = AsUnprivileged([&] {
            return Outcome([&] { saver.save(target); }) + ";" +
                   Outcome([&] { saver.save(dir / (std::string("rw/out.") + saver.name)); });
        });
        EXPECT_EQ(answer, "EFCreateError Cannot create file " + target + ";");
        EXPECT_EQ(ReadBytes(target), kOlder);
        EXPECT_EQ(Names(dir / "ro"), std::vector<std::string>{fs::path(target).filename()});
    }
}

TEST(SaveFaults, PlacesThatCannotTakeTheFile) {
    for (const Saver& saver : Savers()) {
        SCOPED_TRACE(saver.name);
        ScratchDir dir;
        const std::string ext = std::string(".") + saver.name;
        fs::create_directory(dir / ("folder" + ext));
        WriteBytes(dir / ("folder" + ext + "/inside"), kOlder);
        WriteBytes(dir / "file", kOlder);
        const std::string cases[] = {
            dir / ("missing/out" + ext),  // the folder is not there
            dir / ("folder" + ext),       // a folder has the name
            dir / ("folder" + ext + "/"),
            dir / ("file/out" + ext),  // a file stands where the folder would be
        };
        for (const std::string& path : cases) {
            EXPECT_EQ(Outcome([&] { saver.save(path); }), "EFCreateError Cannot create file " + path) << path;
        }
        EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"file", "folder" + ext}));
        EXPECT_EQ(Names(dir / ("folder" + ext)), std::vector<std::string>{"inside"});
        EXPECT_EQ(ReadBytes(dir / "file"), kOlder);
    }
}

// A symlink of the target name stays: the file it names is replaced in its folder, as cp writes
// through it. A link to a folder or to nothing is refused, and nothing is made where it points.
TEST(SaveFaults, SymlinkStaysAndTheFileItNamesIsReplaced) {
    for (const Saver& saver : Savers()) {
        SCOPED_TRACE(saver.name);
        ScratchDir dir;
        fs::create_directory(dir / "elsewhere");
        const struct {
            const char* label;
            std::string pointsAt;
            bool written;
        } links[] = {
            {"to a file in another folder", dir / "elsewhere/older", true},
            {"relative, to a file", "elsewhere/older", true},
            {"to a folder", dir / "elsewhere", false},
            {"to nothing", dir / "elsewhere/not-there", false},
        };
        for (const auto& link : links) {
            WriteBytes(dir / "elsewhere/older", kOlder);
            const std::string path = dir / (std::string("link.") + saver.name);
            fs::create_symlink(link.pointsAt, path);
            EXPECT_EQ(Outcome([&] { saver.save(path); }), link.written ? "" : "EFCreateError Cannot create file " + path)
                << link.label;
            EXPECT_TRUE(fs::is_symlink(path)) << link.label;
            EXPECT_EQ(ReadBytes(dir / "elsewhere/older"), link.written ? saver.bytes : kOlder) << link.label;
            EXPECT_EQ(Names(dir / "elsewhere"), std::vector<std::string>{"older"}) << link.label;
            fs::remove(path);
        }
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"elsewhere"});
    }
}

// A device or a FIFO chosen as the target is written into and stays what it is; a socket is
// refused. Never a plain file in its place.
TEST(SaveFaults, DeviceOrFifoIsWrittenIntoAndASocketRefused) {
    for (const Saver& saver : Savers()) {
        SCOPED_TRACE(saver.name);
        ScratchDir dir;
        const std::string null = test::DeviceLike(dir / "null", "/dev/null");
        EXPECT_EQ(Outcome([&] { saver.save(null); }), "");
        EXPECT_TRUE(test::IsCharacterDevice(null));
        const std::string full = test::DeviceLike(dir / "full", "/dev/full");
        EXPECT_EQ(Outcome([&] { saver.save(full); }), "EWriteError Stream write error");
        EXPECT_TRUE(test::IsCharacterDevice(full));
        {
            test::FifoReader fifo(dir / "fifo");
            EXPECT_EQ(Outcome([&] { saver.save(fifo.Path()); }), "");
            EXPECT_EQ(fifo.Take(), std::string(saver.bytes.begin(), saver.bytes.end()));
            EXPECT_EQ(fs::status(fifo.Path()).type(), fs::file_type::fifo);
        }
        const std::string socket = dir / "socket";
        test::ListeningSocket listening(socket);
        EXPECT_EQ(Outcome([&] { saver.save(socket); }), "EFCreateError Cannot create file " + socket);
        EXPECT_TRUE(test::IsSocket(socket));
    }
}

// A name as long as a folder entry may be (255 bytes) is a name like any other. Off while the
// temporary file's name, 18 bytes longer than the target's, cannot be made for names of 238
// bytes and more: those fail with "Cannot create file".
TEST(SaveFaults, LongestNameIsWritten) {
    for (const Saver& saver : Savers()) {
        SCOPED_TRACE(saver.name);
        ScratchDir dir;
        for (std::size_t length : {200, 237, 238, 255}) {
            const std::string name = std::string(length - 4, 'n') + "." + saver.name;
            EXPECT_EQ(Outcome([&] { saver.save(dir / name); }), "") << length;
        }
    }
}

}  // namespace
}  // namespace vardello
