#pragma once
// Files that are no plain file, made in a test's scratch folder (POSIX): a device, a FIFO with a
// reader, a listening socket. An output onto one of them must never replace it.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace vardello::test {

// A character device like `device` (/dev/null, /dev/full) at `path`: made with mknod as root,
// where replacing it would be the harm to show; the system's own otherwise, which an ordinary
// user cannot replace.
inline std::string DeviceLike(const std::string& path, const char* device) {
    struct stat st {};
    if (::geteuid() != 0 || ::stat(device, &st) != 0) return device;
    if (::mknod(path.c_str(), S_IFCHR | 0666, st.st_rdev) != 0) throw std::runtime_error("mknod " + path);
    return path;
}

inline bool IsCharacterDevice(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A FIFO at `path` and a reader that takes everything written into it. The reader's end opens
// first and a writer of its own holds the FIFO open until Take(), so that neither waits for a
// writer that never comes (as when the FIFO was replaced instead of written into).
class FifoReader {
public:
    explicit FifoReader(std::string path) : path_(std::move(path)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + path_);
        read_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        keeper_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (read_ < 0 || keeper_ < 0) throw std::runtime_error("open " + path_);
        ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) & ~O_NONBLOCK);
        reader_ = std::thread([this] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(read_, buffer, sizeof buffer)) > 0;) got_.append(buffer, std::size_t(n));
        });
    }
    ~FifoReader() { Take(); }
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    const std::string& Path() const { return path_; }
    // What arrived, once every writer is done.
    std::string Take() {
        if (reader_.joinable()) {
            ::close(keeper_);
            reader_.join();
            ::close(read_);
        }
        return got_;
    }

private:
    std::string path_;
    int read_ = -1, keeper_ = -1;
    std::string got_;
    std::thread reader_;
};

// A listening Unix socket at `path`.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof address.sun_path) throw std::runtime_error("socket " + path);
        std::copy(path.begin(), path.end(), address.sun_path);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 1) != 0)
            throw std::runtime_error("bind " + path);
    }
    ~ListeningSocket() { ::close(fd_); }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

private:
    int fd_;
};

inline bool IsSocket(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace vardello::test
