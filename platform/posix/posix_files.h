#pragma once
// What the posix bodies share beyond platform/files.h: a descriptor closed on every path,
// writing all of a buffer to one, and a path's folder.

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include <unistd.h>

namespace vardello {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// EWriteError "Stream write error" when it stops short.
void WriteAll(int fd, std::span<const std::uint8_t> data);

// How WriteFileReplacing put a file in place: an unnamed file linked in when whole (O_TMPFILE),
// a named temporary file renamed over the target, or the bytes written into a device or FIFO.
enum class TPlacing { Linked, Renamed, WrittenInto };

// What WriteFileReplacing may ask of the system; turning parts off takes the roads of systems
// that refuse them.
struct TWriteSystem {
    bool unnamedFiles = true;                        // open(folder, O_TMPFILE)
    const char* descriptorNames = "/proc/self/fd/";  // where an open file has a name; null: none
    bool linkByDescriptor = true;                    // linkat(fd, "", ..., AT_EMPTY_PATH)
};

TPlacing WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, unsigned newFileMode,
                            const TWriteSystem& system);

// The folder part of a path: "." for a bare name, "/" for a name in the root.
inline std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace vardello
