#include "platform/files.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errors.h"

namespace vardello {

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::uint64_t kMaxWholeFile = 1ull << 30;

mode_t CurrentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

}  // namespace

Bytes ReadWholeFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw EFOpenError(FormatMessage(msg::CannotOpenFile, path));
    FdCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw EFOpenError(FormatMessage(msg::CannotOpenFile, path));

    // Far beyond any icon; reading it whole would only end in the system killing the program.
    if (std::uint64_t(st.st_size) > kMaxWholeFile) throw EStreamError(msg::MemoryStreamOutOfMemory);
    Bytes bytes;
    try {
        bytes.resize(static_cast<std::size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        throw EStreamError(msg::MemoryStreamOutOfMemory);
    } catch (const std::length_error&) {
        throw EStreamError(msg::MemoryStreamOutOfMemory);
    }
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EReadError(msg::StreamRead);
        got += static_cast<std::size_t>(n);
    }
    return bytes;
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

void WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data) {
    const std::string cannotCreate = FormatMessage(msg::CannotCreateFile, path);
    struct stat target {};
    if (path.empty() || path.back() == '/' ||
        (::lstat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)))
        throw EFCreateError(cannotCreate);

    std::string temp = FolderOf(path) + "/." + NameOf(path) + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) throw EFCreateError(cannotCreate);
    FdCloser closer{fd};
    try {
        ::fchmod(fd, 0666 & ~CurrentUmask());
        WriteAll(fd, data);
        closer.fd = -1;
        if (::close(fd) != 0) throw EWriteError(msg::StreamWrite);
        if (::rename(temp.c_str(), path.c_str()) != 0) throw EFCreateError(cannotCreate);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
}

}  // namespace vardello
