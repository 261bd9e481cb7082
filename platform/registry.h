#pragma once
// TRegistry: our stand-in for the Windows registry accessor. The registry is a hive kept as one
// text file in the REGEDIT4 format; every store rewrites it whole under a lock, so copies of the
// program running at once never lose each other's keys and a crash never leaves half a file. An
// open key holds the lock, so the stores made through it are one copy's, with none between.
//
// A hive that is a symlink is followed to its target, which is read and replaced in its own
// folder (the link stays a link); the lock is the target's. A lock file that is a symlink is
// never opened. A hive larger than kMaxHiveSize or not in the format is corrupt: it is set aside
// by the first open that may create (renamed to "<hive>.corrupt-<UTC time>", never deleted), that
// open fails, and the next one makes a fresh hive.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vardello {

// Value types as REGEDIT4 numbers them in hex(N):.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_EXPAND_SZ = 2;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;

struct HiveValue {
    std::string Name;  // "" is the default value, written "@"
    std::uint32_t Type = REG_NONE;
    std::vector<std::uint8_t> Data;  // a REG_SZ keeps its terminating NUL, as the registry does
};

// One line of a key's section: a value, or a run of blank and comment lines (no Value).
struct HiveLine {
    std::string Text;  // the source text with its line ends and continuations; empty = made anew
    std::optional<HiveValue> Value;
};

struct HiveKey {
    std::string Path;    // as between the brackets: HKEY_LOCAL_MACHINE\SOFTWARE\...
    std::string Header;  // the "[...]" line as read; empty = made anew
    std::vector<HiveLine> Lines;
};

// The parsed file. Lines keep their source text, so formatting an unchanged hive gives back the
// very bytes it was read from, and a store changes only the line it sets.
struct Hive {
    std::string Preamble;      // the "REGEDIT4" line and what precedes the first key; empty = made
    std::string LineEnd = "\n";  // taken from the header line, used for lines made anew
    std::vector<HiveKey> Keys;

    // Key paths and value names compare without regard to ASCII case, as in the registry.
    // A key exists when it has a section of its own or a subkey has one.
    bool HasKey(const std::string& path) const;
    // The last definition wins, as when a .reg file is imported.
    const HiveValue* FindValue(const std::string& path, const std::string& name) const;
    void AddKey(const std::string& path);  // a section for the key unless it has one
    void SetValue(const std::string& path, HiveValue value);
};

// Far beyond a hive of this program's few values; a larger file is not read.
inline constexpr std::uint64_t kMaxHiveSize = 1 << 20;

// Throws ERegistryException when the text is not a REGEDIT4 hive.
Hive ParseHive(const std::string& text);
std::string FormatHive(const Hive& hive);

enum RegistryRoot {
    HKEY_CLASSES_ROOT,
    HKEY_CURRENT_USER,
    HKEY_LOCAL_MACHINE,
    HKEY_USERS,
    HKEY_CURRENT_CONFIG,
};

// The name a root key has in a REGEDIT4 file.
std::string RootKeyName(RegistryRoot root);

class TRegistry {
public:
    // hivePath: the hive file; its lock is the file of the same name with ".lock" added.
    explicit TRegistry(std::string hivePath);
    ~TRegistry();
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Read when a key is opened; changing it leaves an open key as it is.
    RegistryRoot RootKey = HKEY_CURRENT_USER;

    // A key starting with a backslash is taken from the root key, any other from the open key
    // (or the root when none is open). Full access is asked: a hive that exists but may not be
    // written opens nothing. canCreate makes the folders, the file and the key when missing, and
    // sets a corrupt hive aside (this open still fails). The hive is parsed here, and again by
    // the reads and stores below only when the file changed since.
    // Opening takes the hive's lock, waiting for another copy at most the lock timeout, and holds
    // it until CloseKey or destruction: keep a key open only as long as its stores take.
    // Returns false when the key cannot be opened or the lock is not had in time; a key open
    // before stays open then, and keeps the lock.
    bool OpenKey(const std::string& key, bool canCreate);
    void CloseKey();  // drops the lock
    bool HasCurrentKey() const { return !currentPath_.empty(); }
    const std::string& CurrentPath() const { return currentPath_; }  // with its root's name

    // ERegistryException "Failed to get data for '%s'" when no key is open, the hive cannot be
    // read, the value is missing or its data is not 4 bytes long (a longer one of any type
    // included); "Invalid data type for '%s'" when it fits in 4 bytes but is not a REG_DWORD.
    int ReadInteger(const std::string& name);

    // One store, under the open key's lock: set the value in the hive as last read (read afresh
    // when the file changed since), write it whole beside the hive and rename it over the hive
    // (WriteFileReplacing). So a value stored stays stored
    // when a later one fails. ERegistryException "Failed to set data for '%s'" when no key is
    // open (the lock not had in time included) or the hive cannot be parsed or written.
    void WriteInteger(const std::string& name, int value);

    // The longest wait at OpenKey for another copy to close its key; set before opening.
    void SetLockTimeout(std::chrono::milliseconds timeout) { lockTimeout_ = timeout; }

    // The identity of one version of the hive file: every store renames a new file into place.
    struct FileStamp {
        std::uint64_t device = 0, inode = 0, size = 0, modified = 0, changed = 0;
        bool operator==(const FileStamp&) const = default;
    };

private:
    // The hive as last parsed, if the file still is the one it was parsed from; nullptr when it
    // cannot be used.
    const Hive* Current();

    std::string hivePath_;
    std::string hiveFile_;  // hivePath_ with its symlinks followed, while the lock is held
    std::string currentPath_;
    std::optional<Hive> hive_;
    FileStamp stamp_;
    std::chrono::milliseconds lockTimeout_{5000};
    int lock_ = -1;  // the lock's descriptor while a key is open, shared within the process
};

}  // namespace vardello
