#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/posix_files.h"

namespace vardello {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// The temporary file is removed on every way out but its rename into place.
struct TemporaryName {
    std::string path;
    ~TemporaryName() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};

constexpr std::uint64_t kMaxWholeFile = 1ull << 30;

std::string TemporaryNameFor(const std::string& path) {
    static std::atomic<std::uint64_t> sequence{0};
    static const std::uint64_t seed =
        (std::uint64_t(::getpid()) << 32) ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t v = seed + 0x9E3779B97F4A7C15ull * ++sequence;
    v ^= v >> 31;
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(v));
    // Not derived from the target's name, which may already be as long as a name can be.
    return FolderOf(path) + "/.vardello-" + tag + ".tmp";
}

}  // namespace

TReadFile::TReadFile(const std::string& path) {
    // Without O_NONBLOCK the open itself waits for ever on a FIFO with no writer (or a serial
    // line with no carrier), before anything could look at what the file is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) throw EFOpenError(FormatMessage(msg::CannotOpenFile, path));
    struct stat st {};
    // Only a plain file has an end to read to; a pipe or a device could block for ever.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EFOpenError(FormatMessage(msg::CannotOpenFile, path));
    }
    handle_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
}

TReadFile::~TReadFile() { ::close(Fd(handle_)); }

bool TReadFile::StartsWith(std::span<const std::uint8_t> prefix) const {
    Bytes head(prefix.size());
    ssize_t n = ::pread(Fd(handle_), head.data(), head.size(), 0);
    return n == static_cast<ssize_t>(head.size()) && std::equal(head.begin(), head.end(), prefix.begin());
}

Bytes TReadFile::ReadAt(std::uint64_t offset, std::uint64_t length) {
    Bytes bytes(static_cast<std::size_t>(offset < size_ ? std::min(length, size_ - offset) : 0));
    bytes.resize(ReadInto(offset, bytes.data(), bytes.size()));
    return bytes;
}

std::size_t TReadFile::ReadInto(std::uint64_t offset, std::uint8_t* out, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        ssize_t n = ::pread(Fd(handle_), out + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw EReadError(msg::StreamRead);
        if (n == 0) break;  // cut short since it was opened
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Bytes TReadFile::ReadAll() {
    // Far beyond any icon; reading it whole would only end in the system killing the program.
    if (size_ > kMaxWholeFile) throw EStreamError(msg::MemoryStreamOutOfMemory);
    Bytes bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size_));
    } catch (const std::bad_alloc&) {
        throw EStreamError(msg::MemoryStreamOutOfMemory);
    }
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::pread(Fd(handle_), bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EReadError(msg::StreamRead);
        got += static_cast<std::size_t>(n);
    }
    return bytes;
}

Bytes ReadWholeFile(const std::string& path) { return TReadFile(path).ReadAll(); }

void WriteAll(int fd, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EWriteError(msg::StreamWrite);
        done += static_cast<std::size_t>(n);
    }
}

namespace {

std::mutex batchMutex;
int batchDepth = 0;
std::vector<int> batchFolders;  // one open folder per file system written to while batched

void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    {
        std::lock_guard guard(batchMutex);
        if (batchDepth > 0) {
            struct stat st {};
            bool known = ::fstat(fd, &st) == 0 && std::any_of(batchFolders.begin(), batchFolders.end(), [&](int f) {
                struct stat other {};
                return ::fstat(f, &other) == 0 && other.st_dev == st.st_dev;
            });
            if (known) {
                ::close(fd);
            } else {
                batchFolders.push_back(fd);
            }
            return;
        }
    }
    // Best effort: some file systems refuse to sync a folder, and the file itself is on disk.
    ::fsync(fd);
    ::close(fd);
}

bool Batched() {
    std::lock_guard guard(batchMutex);
    return batchDepth > 0;
}

}  // namespace

FileSyncBatch::FileSyncBatch() {
    std::lock_guard guard(batchMutex);
    ++batchDepth;
}

FileSyncBatch::~FileSyncBatch() {
    std::vector<int> folders;
    {
        std::lock_guard guard(batchMutex);
        if (--batchDepth > 0) return;
        folders.swap(batchFolders);
    }
    for (int fd : folders) {
        ::syncfs(fd);
        ::close(fd);
    }
}

void WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, unsigned newFileMode) {
    const std::string cannotCreate = FormatMessage(msg::CannotCreateFile, path);
    if (path.empty() || path.back() == '/') throw EFCreateError(cannotCreate);
    struct stat target {};
    const bool replacing = ::lstat(path.c_str(), &target) == 0;
    // A folder is no file to replace, and a file the user may not write stays as it is, as
    // opening it for writing would refuse.
    if (replacing && (S_ISDIR(target.st_mode) || (S_ISREG(target.st_mode) && ::access(path.c_str(), W_OK) != 0)))
        throw EFCreateError(cannotCreate);

    // Created with the mode of any new file (the umask applies), under a name no one else uses.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TemporaryNameFor(path);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(newFileMode & 0777));
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw EFCreateError(cannotCreate);
    TemporaryName made{temp};
    Descriptor file(fd);
    // A replaced file keeps who may read and write it; setuid, setgid and sticky belong to what
    // the file was, not to the picture or settings that take its place.
    if (replacing && S_ISREG(target.st_mode)) ::fchmod(fd, target.st_mode & 0777);
    WriteAll(fd, data);
    // The bytes reach the disk before the name does, so a power cut leaves the older file or the
    // whole new one, never an empty one under the name.
    if (!Batched() && ::fsync(fd) != 0) throw EWriteError(msg::StreamWrite);
    if (::close(file.Release()) != 0) throw EWriteError(msg::StreamWrite);
    if (::rename(temp.c_str(), path.c_str()) != 0) throw EFCreateError(cannotCreate);
    made.path.clear();
    SyncFolder(FolderOf(path));
}

void WriteFileInPlace(const std::string& path, std::span<const std::uint8_t> data) {
    // No O_TRUNC: a reader holding the file open sees it grow to the new content, never vanish.
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666));
    if (file.Get() < 0) throw EFCreateError(FormatMessage(msg::CannotCreateFile, path));
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EFCreateError(FormatMessage(msg::CannotCreateFile, path));
    // A new descriptor starts at offset 0: the bytes go over the old ones from the start.
    WriteAll(file.Get(), data);
    if (::ftruncate(file.Get(), static_cast<off_t>(data.size())) != 0) throw EWriteError(msg::StreamWrite);
    if (::close(file.Release()) != 0) throw EWriteError(msg::StreamWrite);
}

}  // namespace vardello
