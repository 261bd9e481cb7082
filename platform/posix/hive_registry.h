#pragma once
// The registry kept as one hive file in the REGEDIT4 format: TRegistry's body on systems without
// a registry. Every store rewrites the file whole under a lock, so copies of the program running
// at once never lose each other's keys and a crash never leaves half a file. An open key holds
// the lock, so the stores made through it are one copy's, with none between.
//
// A hive that is a symlink is followed to its target, which is read and replaced in its own
// folder (the link stays a link); the lock is the target's. A target that is there but no hive
// of ours (its first line not "REGEDIT4") is left alone: no open, no lock beside it. A lock file
// that is a symlink is never opened. A hive larger than kMaxHiveSize or not in the format is
// corrupt: at the hive's own place (not through a link) it is set aside by the first open that
// may create (renamed to "<hive>.corrupt-<UTC time>", never deleted), that open fails, and the
// next one makes a fresh hive.

#include <chrono>
#include <optional>
#include <string>

#include "platform/posix/hive_file.h"
#include "platform/posix/regedit4.h"
#include "platform/registry.h"

namespace vardello {

class HiveRegistry {
public:
    // hivePath: the hive file; its lock is the file of the same name with ".lock" added.
    explicit HiveRegistry(std::string hivePath);
    ~HiveRegistry();
    HiveRegistry(const HiveRegistry&) = delete;
    HiveRegistry& operator=(const HiveRegistry&) = delete;

    // TRegistry::OpenKey from `root`. canCreate also makes the folders and the file, and sets a
    // corrupt hive aside (this open still fails). The hive is parsed here, and again by the reads
    // and stores below only when the file changed since.
    // Opening takes the hive's lock, waiting for another copy at most the lock timeout, and holds
    // it until CloseKey or destruction: keep a key open only as long as its stores take. An open
    // that does not have the lock in time fails.
    bool OpenKey(RegistryRoot root, const std::string& key, bool canCreate);
    void CloseKey();  // drops the lock
    bool HasCurrentKey() const { return !currentPath_.empty(); }
    const std::string& CurrentPath() const { return currentPath_; }  // with its root's name

    // TRegistry::ReadInteger; a hive that cannot be read fails as a missing value.
    int ReadInteger(const std::string& name);

    // One store, under the open key's lock: set the value in the hive as last read (read afresh
    // when the file changed since) and replace the file with it (ReplaceHive). A lock not had in
    // time counts as no open key; a hive that cannot be parsed or written fails.
    void WriteInteger(const std::string& name, int value);

    // The longest wait at OpenKey for another copy to close its key; set before opening.
    void SetLockTimeout(std::chrono::milliseconds timeout) { lockTimeout_ = timeout; }

private:
    // The hive as last parsed, if the file still is the one it was parsed from; nullptr when it
    // cannot be used.
    const Hive* Current();

    std::string hivePath_;
    std::string hiveFile_;  // hivePath_ with its symlinks followed, while the lock is held
    bool followed_ = false; // hiveFile_ was reached through a link
    std::string currentPath_;
    std::optional<Hive> hive_;
    FileStamp stamp_;
    std::chrono::milliseconds lockTimeout_{5000};
    int lock_ = -1;  // the lock's descriptor while a key is open, shared within the process
};

}  // namespace vardello
