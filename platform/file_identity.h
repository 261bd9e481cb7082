#pragma once
// What the system says of a path before it is read or written: whether two names are one file,
// and whether a name is a folder. Each follows a link to what it names.

#include <cstdint>
#include <optional>
#include <string>

namespace vardello {

// A file's place on this machine: on POSIX the device and inode, on Windows the volume's serial
// number and the file's index on it (its C library's st_ino is 0 for every file).
struct TFileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// The identity of the file `path` names; none when there is no such file or it cannot be asked.
std::optional<TFileIdentity> FileIdentity(const std::string& path);

// Whether `path` names a folder.
bool IsFolder(const std::string& path);

}  // namespace vardello
