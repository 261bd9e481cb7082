#pragma once
// The hive's file: read whole within a bound, replaced whole through the one writer of every
// file, set aside when corrupt, and held by one copy of the program at a time under a lock on a
// file of its own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/posix/regedit4.h"

namespace vardello {

// Far beyond a hive of this program's few values; a larger file is not read.
inline constexpr std::uint64_t kMaxHiveSize = 1 << 20;

// The identity of one version of the hive file: every store renames a new file into place.
struct FileStamp {
    std::uint64_t device = 0, inode = 0, size = 0, modified = 0, changed = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of what is at `path` now, not following a symlink; nullopt when nothing is there.
std::optional<FileStamp> StampAt(const std::string& path);

// `path` with the symlinks of its last name followed, so a store replaces the link's target in
// the target's own folder and the link stays. nullopt for a loop or a link that cannot be read.
std::optional<std::string> FollowLinks(std::string path);

// Whether the file at `path` (no link followed) is a hive of ours by its first line,
// "REGEDIT4": a link may lead to our hive kept elsewhere, never to another file we would
// rename, lock beside or replace.
bool LooksLikeHive(const std::string& path);

// Corrupt: a regular file we may write, but too large or not in the format; set aside at a store.
enum class HiveState { Missing, Usable, Unusable, Corrupt };

// Full access is asked even to read: a hive that may not be written is unusable. `path` has its
// links followed already; one that appeared since is not followed. `hive` and `stamp` are set
// when it is Usable (the stamp also when Corrupt).
HiveState LoadHive(const std::string& path, Hive& hive, FileStamp& stamp);

// Writes the hive whole beside `path` and renames it over (WriteFileReplacing); false when that
// fails. A new hive is its user's own (0600).
bool ReplaceHive(const std::string& path, const Hive& hive);

// Renames the corrupt hive to "<path>.corrupt-<UTC time>", never over another file and only if
// it still is the version `parsed` stamped; false when it cannot be (a read-only folder), so it
// stays and every store keeps failing. The caller holds the lock.
bool SetAside(const std::string& path, const FileStamp& parsed);

// The descriptor holding the lock of `lockPath`, or -1 when it cannot be had within `timeout`.
// A symlink there is refused. The accessors of one process share one descriptor, and with it the
// lock, for as long as any of them holds it; ReleaseLock by the last one drops it.
int AcquireLock(const std::string& lockPath, std::chrono::milliseconds timeout);
void ReleaseLock(int fd);

}  // namespace vardello
