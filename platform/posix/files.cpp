#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <csignal>
#include <ctime>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"
#include "platform/posix/posix_files.h"
#include "platform/temporary_name.h"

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


std::string TemporaryNameFor(const std::string& path) {
    static const std::uint64_t seed =
        (std::uint64_t(::getpid()) << 32) ^ std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    return TemporaryNameIn(FolderOf(path) + "/", seed);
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
std::atomic<int> batchDepth{0};            // changed under batchMutex, read without it
std::atomic<unsigned> batchGeneration{0};  // one more at each outermost batch
std::vector<int> batchFolders;             // one open folder per file system written to while batched

void SyncFolder(const std::string& folder) {
    // In a batch each thread remembers the last folder it has seen recorded: a batch writes
    // thousands of files into one folder, each of which would otherwise open it and take the lock.
    thread_local unsigned seenGeneration = 0;
    thread_local std::string seenFolder;
    const unsigned generation = batchGeneration.load();
    if (batchDepth.load() > 0 && seenGeneration == generation && seenFolder == folder) return;
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    {
        std::lock_guard guard(batchMutex);
        if (batchDepth > 0) {
            seenGeneration = batchGeneration.load();
            seenFolder = folder;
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

bool Batched() { return batchDepth.load() > 0; }

}  // namespace

FileSyncBatch::FileSyncBatch() {
    std::lock_guard guard(batchMutex);
    if (batchDepth++ == 0) ++batchGeneration;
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

namespace {

// A named temporary file of each thread's write in flight, for the signal handler to remove: a
// fixed table, as the handler may not allocate. Each thread holds one slot while it lives.
constexpr int kInFlightSlots = 64;
constexpr std::size_t kInFlightName = 4096 + 64;

// A slot's write: no named file, one being created (the name may or may not be there yet), one
// created while no handler had begun.
enum : int { kIdle, kCreating, kCreated };

// Every member initialised, so the table is constant-initialised (constinit holds us to it) and
// stays untouched zeroed storage: an uninitialised name array made a start-up routine write each
// slot, 64 page faults in every process.
struct InFlight {
    std::atomic<bool> owned{false};
    std::atomic<int> state{kIdle};
    char name[kInFlightName]{};
};

constinit InFlight inFlight[kInFlightSlots];
std::atomic<bool> ending{false};

struct SlotLease {
    int index = -1;
    SlotLease() {
        for (int i = 0; i < kInFlightSlots && index < 0; ++i) {
            bool expected = false;
            if (inFlight[i].owned.compare_exchange_strong(expected, true)) index = i;
        }
    }
    ~SlotLease() {
        if (index >= 0) inFlight[index].owned.store(false);
    }
};

// Named before its file is created, forgotten once renamed away or removed.
class TemporaryInFlight {
public:
    explicit TemporaryInFlight(const std::string& name) {
        thread_local SlotLease lease;
        if (lease.index < 0 || name.size() >= kInFlightName) return;
        slot_ = &inFlight[lease.index];
        std::copy(name.begin(), name.end(), slot_->name);
        slot_->name[name.size()] = '\0';
        slot_->state.store(kCreating);
        // A handler that began before the store above did not wait for this create: none then.
        if (ending.load()) for (;;) ::pause();
    }
    // After the create: a handler that began meanwhile may have looked too early, so the file is
    // removed here and the thread waits for the end the handler brings.
    void Created() {
        if (ending.load()) {
            if (slot_) ::unlink(slot_->name);
            if (slot_) slot_->state.store(kCreated);
            for (;;) ::pause();
        }
        if (slot_) slot_->state.store(kCreated);
    }
    ~TemporaryInFlight() {
        if (slot_) slot_->state.store(kIdle);
    }
    TemporaryInFlight(const TemporaryInFlight&) = delete;
    TemporaryInFlight& operator=(const TemporaryInFlight&) = delete;

private:
    InFlight* slot_ = nullptr;
};

extern "C" void RemoveInFlightAndEnd(int signal) {
    // A write that creates its file after this scan sees the flag and removes the file itself.
    ending.store(true);
    timespec start{}, now{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    for (auto& slot : inFlight) {
        // A create under way ends in a moment; the bound is for one on this very thread.
        while (slot.state.load() == kCreating && ::clock_gettime(CLOCK_MONOTONIC, &now) == 0 &&
               (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < 200000000L) {
        }
        if (slot.state.load() != kIdle) ::unlink(slot.name);
    }
    // Installed with SA_RESETHAND and SA_NODEFER: the default action ends the process here.
    ::raise(signal);
}

// The bytes under a temporary name of their own, renamed over the target: the road for a target
// that is there (a link cannot replace it) and for systems without unnamed files.
void WriteRenaming(const std::string& path, std::span<const std::uint8_t> data, unsigned newFileMode,
                   const struct stat& target, bool replacing) {
    const std::string cannotCreate = FormatMessage(msg::CannotCreateFile, path);
    // Created with the mode of any new file (the umask applies), under a name no one else uses.
    std::string temp;
    int fd = -1;
    std::optional<TemporaryInFlight> known;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = TemporaryNameFor(path);
        known.reset();
        known.emplace(temp);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(newFileMode & 0777));
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw EFCreateError(cannotCreate);
    known->Created();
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

enum class Linking { Done, Exists, Refused };

// Gives the unnamed file its name: through its descriptor's name under /proc where anyone may,
// else by the descriptor itself, which the system allows only some.
Linking LinkInto(int fd, const std::string& path, const TWriteSystem& system) {
    if (system.descriptorNames) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%d", system.descriptorNames, fd);
        if (::linkat(AT_FDCWD, name, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return Linking::Done;
        if (errno == EEXIST) return Linking::Exists;
    }
    if (system.linkByDescriptor) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return Linking::Done;
        if (errno == EEXIST) return Linking::Exists;
    }
    return Linking::Refused;
}

// A character device or a FIFO is no file to replace: the bytes go into it, as cp does (-o
// /dev/null to try a source, -o /dev/stdout), with nothing to sync and nothing to rename. Opened
// through any link, then checked again, as it may have changed since it was looked at.
void WriteInto(const std::string& path, std::span<const std::uint8_t> data, const std::string& cannotCreate) {
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
        throw EFCreateError(cannotCreate);
    WriteAll(file.Get(), data);
    if (::close(file.Release()) != 0) throw EWriteError(msg::StreamWrite);
}

}  // namespace

TPlacing WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, unsigned newFileMode,
                            const TWriteSystem& system) {
    const std::string cannotCreate = FormatMessage(msg::CannotCreateFile, path);
    if (path.empty() || path.back() == '/') throw EFCreateError(cannotCreate);
    struct stat target {};
    bool replacing = ::lstat(path.c_str(), &target) == 0;
    std::string place = path;
    if (replacing && S_ISLNK(target.st_mode)) {
        // The file the link names is replaced, in its own folder, and the link stays: what cp
        // does. A link that names nothing is refused, so nothing is made where it points.
        if (::stat(path.c_str(), &target) != 0) throw EFCreateError(cannotCreate);
        if (S_ISREG(target.st_mode)) {
            char* resolved = ::realpath(path.c_str(), nullptr);
            if (!resolved) throw EFCreateError(cannotCreate);
            place = resolved;
            std::free(resolved);
        }
    }
    if (replacing && (S_ISCHR(target.st_mode) || S_ISFIFO(target.st_mode))) {
        WriteInto(path, data, cannotCreate);
        return TPlacing::WrittenInto;
    }
    // Only a plain file is replaced: a folder, a socket or a block device is no file of ours to
    // put aside, and a file the user may not write stays as it is, as opening it would refuse.
    if (replacing && (!S_ISREG(target.st_mode) || ::access(place.c_str(), W_OK) != 0)) throw EFCreateError(cannotCreate);
    if (replacing || !system.unnamedFiles) {
        WriteRenaming(place, data, newFileMode, target, replacing);
        return TPlacing::Renamed;
    }
    // A new file is made unnamed in its folder and linked in when whole: one change of the folder
    // instead of two (create and rename), and nothing left behind by a process killed mid-way.
    // Where the file system refuses, or the folder is not there, the named road says why.
    Descriptor file(::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(newFileMode & 0777)));
    if (file.Get() < 0) {
        WriteRenaming(path, data, newFileMode, target, false);
        return TPlacing::Renamed;
    }
    WriteAll(file.Get(), data);
    if (!Batched() && ::fsync(file.Get()) != 0) throw EWriteError(msg::StreamWrite);
    switch (LinkInto(file.Get(), path, system)) {
        case Linking::Done:
            break;
        case Linking::Exists:
            // Made by another since the look above: written as any existing target is.
            ::close(file.Release());
            return WriteFileReplacing(path, data, newFileMode, TWriteSystem{false, nullptr, false});
        case Linking::Refused:
            ::close(file.Release());
            WriteRenaming(path, data, newFileMode, target, false);
            return TPlacing::Renamed;
    }
    if (::close(file.Release()) != 0) throw EWriteError(msg::StreamWrite);
    SyncFolder(FolderOf(path));
    return TPlacing::Linked;
}

void WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, unsigned newFileMode) {
    WriteFileReplacing(path, data, newFileMode, TWriteSystem{});
}

void RemoveTemporaryFilesOnSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        // A signal the caller set to be ignored (nohup) stays ignored.
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = RemoveInFlightAndEnd;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

void WriteFileInPlace(const std::string& path, std::span<const std::uint8_t> data) {
    // No O_TRUNC: a reader holding the file open sees it grow to the new content, never vanish.
    // No link is followed: a link at the -o path would have us overwrite, or make, its target.
    Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0666));
    if (file.Get() < 0) throw EFCreateError(FormatMessage(msg::CannotCreateFile, path));
    struct stat st {};
    if (::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EFCreateError(FormatMessage(msg::CannotCreateFile, path));
    // A new descriptor starts at offset 0: the bytes go over the old ones from the start. A
    // failure (a full disk) empties the file: the client then sees a failed picture, not half
    // of one over the end of the old.
    try {
        WriteAll(file.Get(), data);
        if (::ftruncate(file.Get(), static_cast<off_t>(data.size())) != 0) throw EWriteError(msg::StreamWrite);
    } catch (const EWriteError&) {
        const int error = errno;
        (void)::ftruncate(file.Get(), 0);
        errno = error;
        throw;
    }
    if (::close(file.Release()) != 0) throw EWriteError(msg::StreamWrite);
}

}  // namespace vardello
