#include "platform/posix/hive_file.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/posix/posix_files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardello {

namespace {

FileStamp StampOf(const struct stat& st) {
    auto nanoseconds = [](const timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
    };
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// flock excludes open descriptions of the lock file, not processes: a second accessor of this
// process opening the file anew would wait for the first. So the accessors of one process share
// one descriptor, and with it the lock, for as long as any of them has a key open.
struct HeldLock {
    dev_t device;
    ino_t inode;
    int fd;
    int users;
};

std::mutex heldLocksMutex;
std::vector<HeldLock> heldLocks;

}  // namespace

std::optional<FileStamp> StampAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return StampOf(st);
}

std::optional<std::string> FollowLinks(std::string path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(PATH_MAX, '\0');
        ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(length));
        path = target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    return std::nullopt;
}

bool LooksLikeHive(const std::string& path) {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    constexpr std::string_view kHeader = "REGEDIT4";
    char head[10] = {};
    ssize_t got = 0;
    do got = ::pread(fd.Get(), head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
    if (got < static_cast<ssize_t>(kHeader.size())) return false;
    const std::string_view text(head, static_cast<std::size_t>(got));
    return text.starts_with(kHeader) && (text.size() == kHeader.size() || text[kHeader.size()] == '\r' || text[kHeader.size()] == '\n');
}

HiveState LoadHive(const std::string& path, Hive& hive, FileStamp& stamp) {
    Descriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (fd.Get() < 0) return errno == ENOENT ? HiveState::Missing : HiveState::Unusable;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return HiveState::Unusable;
    if (::access(path.c_str(), W_OK) != 0) return HiveState::Unusable;
    stamp = StampOf(st);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxHiveSize) return HiveState::Corrupt;
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[8192];
    while (true) {
        ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return HiveState::Unusable;
        if (got == 0) break;
        // Grown since it was looked at: still not read past the bound.
        if (text.size() + static_cast<std::size_t>(got) > kMaxHiveSize) return HiveState::Corrupt;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    try {
        hive = ParseHive(text);
    } catch (const ERegistryException&) {
        return HiveState::Corrupt;
    }
    return HiveState::Usable;
}

bool ReplaceHive(const std::string& path, const Hive& hive) {
    const std::string text = FormatHive(hive);
    try {
        WriteFileReplacing(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0600);
    } catch (const EStreamError&) {
        return false;
    }
    return true;
}

bool SetAside(const std::string& path, const FileStamp& parsed) {
    // Only the very file found corrupt: one put in its place since is not ours to move.
    if (StampAt(path) != parsed) return false;
    char when[32];
    std::time_t now = std::time(nullptr);
    std::tm utc {};
    ::gmtime_r(&now, &utc);
    std::strftime(when, sizeof when, "%Y%m%dT%H%M%SZ", &utc);
    const std::string base = path + ".corrupt-" + when;
    for (int n = 1; n < 100; ++n) {
        const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno != EEXIST) return false;
    }
    return false;
}

int AcquireLock(const std::string& lockPath, std::chrono::milliseconds timeout) {
    Descriptor fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0600));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int error = 0;
        {
            std::lock_guard guard(heldLocksMutex);
            for (HeldLock& held : heldLocks) {
                if (held.device == st.st_dev && held.inode == st.st_ino) {
                    ++held.users;
                    return held.fd;
                }
            }
            if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
                heldLocks.push_back({st.st_dev, st.st_ino, fd.Get(), 1});
                return fd.Release();
            }
            error = errno;
        }
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ReleaseLock(int fd) {
    std::lock_guard guard(heldLocksMutex);
    auto held = std::find_if(heldLocks.begin(), heldLocks.end(), [&](const HeldLock& h) { return h.fd == fd; });
    if (held == heldLocks.end() || --held->users > 0) return;
    heldLocks.erase(held);
    ::close(fd);
}

}  // namespace vardello
