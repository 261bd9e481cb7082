#include <gtest/gtest.h>

#include <csignal>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/posix_files.h"
#include "support/nonregular_files.h"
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

// Sources that are no plain file are refused at once with the open error, both by the reader of
// whole files and by the one that looks at the first bytes before. Waiting on a FIFO for a
// writer, or reading a device without end, would hang a batch and freeze the window.
TEST(ReadWholeFile, NonRegularSourcesAreRefusedAtOnce) {
    test::ScratchDir dir;
    const std::string fifo = dir / "pipe.ico";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir / "socket.ico";
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    const std::pair<const char*, std::string> sources[] = {
        {"FIFO with no writer", fifo},
        {"socket", socketPath},
        {"device with nothing to read", "/dev/null"},
        {"device without end", "/dev/zero"},
    };
    const std::function<void(const std::string&)> readers[] = {
        [](const std::string& path) { ReadWholeFile(path); },
        [](const std::string& path) { TReadFile(path).ReadAll(); },
    };
    for (const auto& [label, path] : sources) {
        for (const auto& read : readers) {
            std::string answer = test::WithinTime([&] { return ErrorOf<EFOpenError>([&] { read(path); }); },
                                            std::chrono::seconds(10));
            EXPECT_EQ(answer, "Cannot open file " + path) << label;
        }
    }
    // A FIFO that a writer holds open gets no further: it is still no file.
    int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(test::WithinTime([&] { return ErrorOf<EFOpenError>([&] { ReadWholeFile(fifo); }); }, std::chrono::seconds(10)),
              "Cannot open file " + fifo);
    ::close(writer);
    ::close(listener);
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
    for (const std::string& path : {dir / "folder", dir / "missing/out.bmp", std::string()}) {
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

// A link as the target stays a link: the file it names is replaced in its own folder, as cp
// writes through it, and nothing is made where a link names nothing or a folder.
TEST(WriteFileReplacing, SymlinkStaysAndTheFileItNamesIsReplaced) {
    test::ScratchDir dir;
    fs::create_directory(dir / "elsewhere");
    test::WriteBytes(dir / "elsewhere/file", Bytes{9, 9});
    ASSERT_EQ(::chmod((dir / "elsewhere/file").c_str(), 0640), 0);
    fs::create_symlink(dir / "elsewhere/file", dir / "link.bmp");
    fs::create_symlink("link.bmp", dir / "chain.bmp");  // a link to the link, relative
    for (const char* name : {"link.bmp", "chain.bmp"}) {
        const Bytes data{std::uint8_t(name[0]), 2};
        WriteFileReplacing(dir / name, data);
        EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
        EXPECT_EQ(test::ReadBytes(dir / "elsewhere/file"), data) << name;
        EXPECT_EQ(fs::status(dir / "elsewhere/file").permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read) << name;
    }
    EXPECT_EQ(Names(dir / "elsewhere"), std::vector<std::string>{"file"});

    fs::create_symlink(dir / "elsewhere/not-there", dir / "dangling.bmp");
    fs::create_symlink(dir / "elsewhere", dir / "folder.bmp");
    for (const char* name : {"dangling.bmp", "folder.bmp"}) {
        EXPECT_EQ(ErrorOf<EFCreateError>([&] { WriteFileReplacing(dir / name, Bytes{1}); }), "Cannot create file " + (dir / name));
        EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    }
    EXPECT_EQ(Names(dir / "elsewhere"), std::vector<std::string>{"file"});
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"chain.bmp", "dangling.bmp", "elsewhere", "folder.bmp", "link.bmp"}));
}

// Only a plain file is ever replaced: a character device or a FIFO is written into, as cp does,
// and stays what it is; a socket is refused.
TEST(WriteFileReplacing, DeviceOrFifoIsWrittenIntoAndASocketRefused) {
    test::ScratchDir dir;
    const Bytes data(5000, 7);
    const std::string null = test::DeviceLike(dir / "null", "/dev/null");
    EXPECT_EQ(WriteFileReplacing(null, data, 0666, TWriteSystem{}), TPlacing::WrittenInto);
    EXPECT_TRUE(test::IsCharacterDevice(null));
    fs::create_symlink(null, dir / "null-link");
    EXPECT_EQ(WriteFileReplacing(dir / "null-link", data, 0666, TWriteSystem{}), TPlacing::WrittenInto);
    EXPECT_TRUE(test::IsCharacterDevice(null) && fs::is_symlink(dir / "null-link"));
    // A device that takes nothing: the short write is a write error, and it stays a device.
    const std::string full = test::DeviceLike(dir / "full", "/dev/full");
    EXPECT_EQ(ErrorOf<EWriteError>([&] { WriteFileReplacing(full, data); }), "Stream write error");
    EXPECT_TRUE(test::IsCharacterDevice(full));

    test::FifoReader fifo(dir / "fifo");
    EXPECT_EQ(test::WithinTime([&] {
        WriteFileReplacing(fifo.Path(), data);
        return std::string("written");
    }, std::chrono::seconds(10)), "written");
    EXPECT_EQ(fifo.Take(), std::string(data.begin(), data.end()));
    EXPECT_EQ(fs::status(fifo.Path()).type(), fs::file_type::fifo);

    const std::string socket = dir / "socket";
    test::ListeningSocket listening(socket);
    EXPECT_EQ(ErrorOf<EFCreateError>([&] { WriteFileReplacing(socket, data); }), "Cannot create file " + socket);
    EXPECT_TRUE(test::IsSocket(socket));
    std::vector<std::string> names = Names(dir.Path());
    std::erase_if(names, [](const std::string& n) { return n == "null" || n == "full"; });
    EXPECT_EQ(names, (std::vector<std::string>{"fifo", "null-link", "socket"}));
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

// A file replaced by an output keeps who may read and write it, never what made it special:
// a picture written over a setuid program must not become a setuid file.
TEST(WriteFileReplacing, ReplacedFileKeepsOnlyItsPermissionBits) {
    const std::pair<mode_t, mode_t> cases[] = {
        {04755, 0755}, {02750, 0750}, {06777, 0777}, {01644, 0644}, {0600, 0600},
    };
    for (const auto& [before, after] : cases) {
        test::ScratchDir dir;
        const std::string path = dir / "out.bmp";
        test::WriteBytes(path, Bytes{1});
        ASSERT_EQ(::chmod(path.c_str(), before), 0);
        WriteFileReplacing(path, Bytes{2});
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, after) << std::oct << before;
        EXPECT_EQ(test::ReadBytes(path), Bytes{2});
    }
}

// Every road of the write: a new file made unnamed and linked in, and the named temporary file
// renamed into place where the system refuses the unnamed file or its link, or where the target
// is there. Each leaves the whole file with the mode it should have and nothing else.
TEST(WriteFileReplacing, EveryRoadLeavesTheWholeFileAndItsModeAlone) {
    const mode_t umask = [] { mode_t m = ::umask(0); ::umask(m); return m; }();
    TWriteSystem noUnnamed;
    noUnnamed.unnamedFiles = false;
    TWriteSystem noProc;
    noProc.descriptorNames = "/nonexistent-proc/self/fd/";
    noProc.linkByDescriptor = false;
    struct Case {
        const char* label;
        TWriteSystem system;
        bool targetThere;
        unsigned newMode;
        TPlacing placing;
        mode_t mode;
    } cases[] = {
        {"new file, unnamed and linked", TWriteSystem{}, false, 0640, TPlacing::Linked, 0640 & ~umask},
        {"new file, O_TMPFILE refused", noUnnamed, false, 0640, TPlacing::Renamed, 0640 & ~umask},
        {"new file, /proc missing", noProc, false, 0666, TPlacing::Renamed, 0666 & ~umask},
        {"target there", TWriteSystem{}, true, 0666, TPlacing::Renamed, 0604},
    };
    for (const auto& c : cases) {
        test::ScratchDir dir;
        const std::string path = dir / "out.bmp";
        const Bytes data(6000, 5);
        if (c.targetThere) {
            test::WriteBytes(path, Bytes(100, 1));
            ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
        }
        const int probe = ::open(dir.Path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (probe >= 0) ::close(probe);
        const TPlacing placing = WriteFileReplacing(path, data, c.newMode, c.system);
        if (probe >= 0 || c.placing == TPlacing::Renamed) {
            EXPECT_EQ(placing, c.placing) << c.label;
        }
        EXPECT_EQ(test::ReadBytes(path), data) << c.label;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.label;
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.bmp"}) << c.label;
    }
}

// Inside a batch the files are written alike; its end syncs what was written and leaves nothing.
TEST(WriteFileReplacing, BatchWritesEveryFileWhole) {
    test::ScratchDir dir;
    fs::create_directory(dir / "a");
    {
        FileSyncBatch batch;
        FileSyncBatch nested;
        for (int i = 0; i < 3; ++i) WriteFileReplacing(dir / ("a/" + std::to_string(i)), Bytes(5000, std::uint8_t(i)));
        WriteFileReplacing(dir / "b", Bytes{9});
    }
    EXPECT_EQ(Names(dir / "a"), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(test::ReadBytes(dir / "a/2"), Bytes(5000, 2));
    EXPECT_EQ(test::ReadBytes(dir / "b"), Bytes{9});
    WriteFileReplacing(dir / "b", Bytes{8});
    EXPECT_EQ(test::ReadBytes(dir / "b"), Bytes{8});
}

TEST(WriteAll, ShortWriteOnAFullDeviceIsAStreamWriteError) {
    int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(ErrorOf<EWriteError>([&] { WriteAll(fd, Bytes(4150, 0)); }), "Stream write error");
    ::close(fd);
}

// The thumbnail's in-place write: a link at the path is refused, whatever it points to, and
// neither its target nor a file where a dangling one points appears or changes.
TEST(WriteFileInPlace, LinkIsRefusedAndItsTargetLeftAlone) {
    test::ScratchDir dir;
    test::WriteBytes(dir / "victim.txt", Bytes{'k', 'e', 'e', 'p'});
    fs::create_symlink(dir / "victim.txt", dir / "out.png");
    fs::create_symlink(dir / "made-elsewhere.png", dir / "dangling.png");
    for (const char* name : {"out.png", "dangling.png"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        EXPECT_EQ(ErrorOf<EFCreateError>([&] { WriteFileInPlace(path, Bytes(100, 7)); }), "Cannot create file " + path);
        EXPECT_TRUE(fs::is_symlink(path));
    }
    EXPECT_EQ(test::ReadBytes(dir / "victim.txt"), (Bytes{'k', 'e', 'e', 'p'}));
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"dangling.png", "out.png", "victim.txt"}));
}

// On a full disk (here the file-size limit) an existing file is left empty, not as the start of
// the new picture over the end of the old; the client's own descriptor sees the same.
TEST(WriteFileInPlace, FailedWriteLeavesTheFileEmpty) {
    test::ScratchDir dir;
    const std::string path = dir / "thumbnail.png";
    test::WriteBytes(path, Bytes(30000, 1));
    const int client = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(client, 0);
    const std::string answer = test::InChildProcess([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {16384, 16384};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        return ErrorOf<EWriteError>([&] { WriteFileInPlace(path, Bytes(24576, 2)); });
    }, false);
    EXPECT_EQ(answer, "Stream write error");
    EXPECT_EQ(fs::file_size(path), 0u);
    struct stat st {};
    ASSERT_EQ(::fstat(client, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    ::close(client);
    // Within the limit, the whole picture, seen through the client's descriptor too.
    WriteFileInPlace(path, Bytes(24576, 2));
    EXPECT_EQ(test::ReadBytes(path), Bytes(24576, 2));
}

}  // namespace
}  // namespace vardello
