// The system's reasons of the converter's failures, on POSIX: errno's texts.
#include "platform/reasons.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/posix_files.h"

namespace vardello {

namespace {

std::string Reason(int error) { return error ? std::string(std::strerror(error)) : std::string(); }

}  // namespace

// Why a source cannot be opened, asked again of the system: the exception keeps the window's text.
std::string OpenReason(const std::string& path) {
    struct stat kind {};
    // A FIFO, a socket or a device has no end to read to (a socket cannot even be opened).
    if (::stat(path.c_str(), &kind) == 0 && !S_ISREG(kind.st_mode) && !S_ISDIR(kind.st_mode)) return "not a regular file";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Reason(errno);
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (known && S_ISDIR(st.st_mode)) return Reason(EISDIR);
    if (known && !S_ISREG(st.st_mode)) return "not a regular file";
    return {};
}

std::string CreateReason(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        // What stands at the name, through a link: only a file, a device or a FIFO takes an output.
        if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0) return "not writing through a dangling symbolic link";
        if (S_ISDIR(st.st_mode)) return Reason(EISDIR);
        if (S_ISSOCK(st.st_mode)) return "is a socket";
        if (S_ISBLK(st.st_mode)) return "is a block device";
    }
    const std::string folder = FolderOf(path);
    if (::stat(folder.c_str(), &st) != 0) return Reason(errno);
    if (!S_ISDIR(st.st_mode)) return Reason(ENOTDIR);
    if (::access(folder.c_str(), W_OK) != 0) return Reason(errno);
    if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return Reason(errno);
    return {};
}

// Reasons a short write leaves in errno that say more than "Stream write error".
std::string WriteReason(int error) {
    return error == ENOSPC || error == EDQUOT || error == EFBIG || error == EIO || error == EROFS ? Reason(error) : std::string();
}

}  // namespace vardello
