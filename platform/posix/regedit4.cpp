#include "platform/registry.h"

#include "platform/errors.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardello {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = LowerAscii(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// 1 to 8 hex digits, as dword: and hex(N) hold them.
std::optional<std::uint32_t> ParseHex32(std::string_view digits) {
    if (digits.empty() || digits.size() > 8) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : digits) {
        int d = HexDigit(c);
        if (d < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

[[noreturn]] void Malformed(std::size_t line) {
    throw ERegistryException(FormatMessage("Invalid registry file at line %s", std::to_string(line)));
}

// A quoted string starting at s[pos] == '"', with \\ and \" as its only escapes.
std::string ParseQuoted(std::string_view s, std::size_t& pos, std::size_t line) {
    std::string out;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c == '\\') {
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) Malformed(line);
            c = s[++i];
        }
        out.push_back(c);
    }
    Malformed(line);
}

// What follows a value may be blanks and a comment, nothing else.
std::string_view WithoutComment(std::string_view s) {
    if (auto at = s.find(';'); at != std::string_view::npos) s = s.substr(0, at);
    return Trim(s);
}

std::vector<std::uint8_t> ParseHexList(std::string_view list, std::size_t line) {
    std::vector<std::uint8_t> bytes;
    list = WithoutComment(list);
    if (list.empty()) return bytes;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = list.find(',', start);
        std::string_view token = Trim(list.substr(start, comma == std::string_view::npos ? list.npos : comma - start));
        bool last = comma == std::string_view::npos;
        if (token.empty()) {
            // Only the one after a final comma may be empty.
            if (!last || bytes.empty()) Malformed(line);
            break;
        }
        auto byte = token.size() <= 2 ? ParseHex32(token) : std::nullopt;
        if (!byte) Malformed(line);
        bytes.push_back(static_cast<std::uint8_t>(*byte));
        if (last) break;
        start = comma + 1;
    }
    return bytes;
}

HiveValue ParseValue(std::string_view s, std::size_t line) {
    HiveValue value;
    std::size_t pos = 0;
    if (s[0] == '@') {
        pos = 1;
    } else {
        value.Name = ParseQuoted(s, pos, line);
    }
    while (pos < s.size() && IsBlank(s[pos])) ++pos;
    if (pos >= s.size() || s[pos] != '=') Malformed(line);
    std::string_view data = Trim(s.substr(pos + 1));
    if (!data.empty() && data[0] == '"') {
        std::size_t end = 0;
        std::string text = ParseQuoted(data, end, line);
        if (!WithoutComment(data.substr(end)).empty()) Malformed(line);
        value.Type = REG_SZ;
        value.Data.assign(text.begin(), text.end());
        value.Data.push_back(0);
    } else if (StartsWithIgnoringCase(data, "dword:")) {
        auto number = ParseHex32(WithoutComment(data.substr(6)));
        if (!number) Malformed(line);
        value.Type = REG_DWORD;
        for (int shift = 0; shift < 32; shift += 8) value.Data.push_back(static_cast<std::uint8_t>(*number >> shift));
    } else if (StartsWithIgnoringCase(data, "hex:")) {
        value.Type = REG_BINARY;
        value.Data = ParseHexList(data.substr(4), line);
    } else if (StartsWithIgnoringCase(data, "hex(")) {
        std::size_t close = data.find(')');
        if (close == std::string_view::npos || close + 1 >= data.size() || data[close + 1] != ':') Malformed(line);
        auto type = ParseHex32(data.substr(4, close - 4));
        if (!type) Malformed(line);
        value.Type = *type;
        value.Data = ParseHexList(data.substr(close + 2), line);
    } else {
        // Includes "=-", a deletion, which belongs in a patch, not in a hive.
        Malformed(line);
    }
    return value;
}

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

bool FitsQuoted(const HiveValue& value) {
    if (value.Type != REG_SZ || value.Data.empty() || value.Data.back() != 0) return false;
    return std::none_of(value.Data.begin(), value.Data.end() - 1,
                        [](std::uint8_t b) { return b == 0 || b == '\n' || b == '\r'; });
}

std::string FormatValue(const HiveValue& value, const std::string& lineEnd) {
    std::string out = value.Name.empty() ? "@=" : Quote(value.Name) + "=";
    char buffer[32];
    if (value.Type == REG_DWORD && value.Data.size() == 4) {
        std::uint32_t number = value.Data[0] | (value.Data[1] << 8) | (value.Data[2] << 16) |
                               (static_cast<std::uint32_t>(value.Data[3]) << 24);
        std::snprintf(buffer, sizeof buffer, "dword:%08x", number);
        return out + buffer;
    }
    if (FitsQuoted(value)) return out + Quote(std::string(value.Data.begin(), value.Data.end() - 1));
    if (value.Type == REG_BINARY) {
        out += "hex:";
    } else {
        std::snprintf(buffer, sizeof buffer, "hex(%x):", value.Type);
        out += buffer;
    }
    // Continued lines keep each physical line within 80 columns.
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < value.Data.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%02x", value.Data[i]);
        out += buffer;
        if (i + 1 == value.Data.size()) break;
        out += ",";
        if (out.size() - lineStart > 76) {
            out += "\\" + lineEnd;
            lineStart = out.size();
            out += "  ";
        }
    }
    return out;
}

bool EndsWithBlankLine(const std::string& text) {
    return text.ends_with("\n\n") || text.ends_with("\n\r\n");
}

// --- The file -------------------------------------------------------------------------------

// Corrupt: a regular file we may write, but too large or not in the format; set aside at a store.
enum class HiveState { Missing, Usable, Unusable, Corrupt };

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

using FileStamp = TRegistry::FileStamp;

FileStamp StampOf(const struct stat& st) {
    auto nanoseconds = [](const timespec& t) {
        return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
    };
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

// The stamp of what is at `path` now, not following a symlink; nullopt when nothing is there.
std::optional<FileStamp> StampAt(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return StampOf(st);
}

std::string FolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

// `path` with the symlinks of its last name followed, so a store replaces the link's target in
// the target's own folder and the link stays. nullopt for a loop or a link that cannot be read.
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

// Full access is asked even to read: a hive that may not be written is unusable. `path` has its
// links followed already; one that appeared since is not followed.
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

// Through the one writer of every file: whole on disk before it takes the name. A new hive is
// its user's own.
bool ReplaceHive(const std::string& path, const Hive& hive) {
    const std::string text = FormatHive(hive);
    try {
        WriteFileReplacing(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0600);
    } catch (const EStreamError&) {
        return false;
    }
    return true;
}

// Renames the corrupt hive out of the way, never over another file; false when it cannot be (a
// read-only folder), so it stays and every store keeps failing. The caller holds the lock.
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

// Accessors of one process share the lock, so their stores are kept apart here.
std::mutex storeMutex;

// The descriptor holding the lock of `lockPath`, or -1 when it cannot be had within `timeout`.
// A symlink there is refused: opening it to create would make a file wherever it points.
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

// Closing the last user's descriptor drops the lock.
void ReleaseLock(int fd) {
    std::lock_guard guard(heldLocksMutex);
    auto held = std::find_if(heldLocks.begin(), heldLocks.end(), [&](const HeldLock& h) { return h.fd == fd; });
    if (held == heldLocks.end() || --held->users > 0) return;
    heldLocks.erase(held);
    ::close(fd);
}

}  // namespace

// --- The hive -------------------------------------------------------------------------------

Hive ParseHive(const std::string& text) {
    Hive hive;
    std::size_t pos = 0;
    std::size_t lineNumber = 0;
    // One physical line: its source with the line end, and its content without it.
    auto nextLine = [&](std::string_view& raw, std::string_view& content) {
        if (pos >= text.size()) return false;
        std::size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        raw = std::string_view(text).substr(pos, end - pos);
        content = raw;
        if (content.ends_with('\n')) content.remove_suffix(1);
        if (content.ends_with('\r')) content.remove_suffix(1);
        pos = end;
        ++lineNumber;
        return true;
    };

    std::string_view raw, content;
    if (!nextLine(raw, content) || Trim(content) != "REGEDIT4") Malformed(1);
    hive.Preamble = raw;
    if (raw.ends_with("\r\n")) hive.LineEnd = "\r\n";

    while (nextLine(raw, content)) {
        std::string_view line = Trim(content);
        if (line.empty() || line[0] == ';') {
            if (hive.Keys.empty()) {
                hive.Preamble += raw;
            } else if (auto& lines = hive.Keys.back().Lines; !lines.empty() && !lines.back().Value) {
                // One entry per run, not per line: a file of blank lines costs no more than its size.
                lines.back().Text += raw;
            } else {
                lines.push_back({std::string(raw), std::nullopt});
            }
        } else if (line[0] == '[') {
            if (line.size() < 3 || line.back() != ']' || line[1] == '-') Malformed(lineNumber);
            hive.Keys.push_back({std::string(line.substr(1, line.size() - 2)), std::string(raw), {}});
        } else if (line[0] == '"' || line[0] == '@') {
            if (hive.Keys.empty()) Malformed(lineNumber);
            std::size_t first = lineNumber;
            std::string source(raw);
            std::string logical(line);
            while (logical.ends_with('\\')) {
                logical.pop_back();
                if (!nextLine(raw, content)) Malformed(lineNumber);
                logical += Trim(content);
                source += raw;
            }
            hive.Keys.back().Lines.push_back({std::move(source), ParseValue(logical, first)});
        } else {
            Malformed(lineNumber);
        }
    }
    return hive;
}

std::string FormatHive(const Hive& hive) {
    const std::string& end = hive.LineEnd;
    std::string out = hive.Preamble.empty() ? "REGEDIT4" + end + end : hive.Preamble;
    // Text made anew never runs on from a last line that had no line end.
    auto startLine = [&] {
        if (!out.empty() && !out.ends_with('\n')) out += end;
    };
    for (const HiveKey& key : hive.Keys) {
        if (key.Header.empty()) {
            startLine();
            if (!EndsWithBlankLine(out)) out += end;
            out += "[" + key.Path + "]" + end;
        } else {
            out += key.Header;
        }
        for (const HiveLine& line : key.Lines) {
            if (!line.Text.empty()) {
                out += line.Text;
            } else {
                startLine();
                if (line.Value) out += FormatValue(*line.Value, end);
                out += end;
            }
        }
    }
    return out;
}

bool Hive::HasKey(const std::string& path) const {
    return std::any_of(Keys.begin(), Keys.end(), [&](const HiveKey& key) {
        std::string_view own = key.Path;
        return EqualsIgnoringCase(own, path) ||
               (own.size() > path.size() && own[path.size()] == '\\' && StartsWithIgnoringCase(own, path));
    });
}

const HiveValue* Hive::FindValue(const std::string& path, const std::string& name) const {
    const HiveValue* found = nullptr;
    for (const HiveKey& key : Keys) {
        if (!EqualsIgnoringCase(key.Path, path)) continue;
        for (const HiveLine& line : key.Lines) {
            if (line.Value && EqualsIgnoringCase(line.Value->Name, name)) found = &*line.Value;
        }
    }
    return found;
}

void Hive::AddKey(const std::string& path) {
    bool own = std::any_of(Keys.begin(), Keys.end(), [&](const HiveKey& key) { return EqualsIgnoringCase(key.Path, path); });
    if (!own) Keys.push_back({path, "", {}});
}

void Hive::SetValue(const std::string& path, HiveValue value) {
    HiveLine* found = nullptr;
    HiveKey* lastSection = nullptr;
    for (HiveKey& key : Keys) {
        if (!EqualsIgnoringCase(key.Path, path)) continue;
        lastSection = &key;
        for (HiveLine& line : key.Lines) {
            if (line.Value && EqualsIgnoringCase(line.Value->Name, value.Name)) found = &line;
        }
    }
    if (found) {
        value.Name = found->Value->Name;  // the registry keeps a name's spelling
        found->Value = std::move(value);
        found->Text.clear();
        return;
    }
    if (!lastSection) {
        Keys.push_back({path, "", {}});
        lastSection = &Keys.back();
    }
    // After the last value, so blank lines and comments that close the section stay last.
    auto& lines = lastSection->Lines;
    auto lastValue = std::find_if(lines.rbegin(), lines.rend(), [](const HiveLine& l) { return l.Value.has_value(); });
    lines.insert(lastValue.base(), HiveLine{"", std::move(value)});
}

// --- The accessor ---------------------------------------------------------------------------

std::string RootKeyName(RegistryRoot root) {
    switch (root) {
        case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
        case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
        case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
        case HKEY_USERS: return "HKEY_USERS";
        case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
    }
    return "HKEY_CURRENT_USER";
}

TRegistry::TRegistry(std::string hivePath) : hivePath_(std::move(hivePath)) {}

TRegistry::~TRegistry() { CloseKey(); }

void TRegistry::CloseKey() {
    currentPath_.clear();
    hive_.reset();
    if (lock_ >= 0) ReleaseLock(std::exchange(lock_, -1));
}

const Hive* TRegistry::Current() {
    if (hive_ && StampAt(hiveFile_) == stamp_) return &*hive_;
    Hive hive;
    FileStamp stamp;
    hive_.reset();
    if (LoadHive(hiveFile_, hive, stamp) != HiveState::Usable) return nullptr;
    hive_ = std::move(hive);
    stamp_ = stamp;
    return &*hive_;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    std::string subkey = key;
    bool relative = subkey.empty() || subkey[0] != '\\';
    if (!relative) subkey.erase(0, 1);
    if (subkey.ends_with('\\')) subkey.pop_back();
    if (subkey.starts_with('\\') || subkey.find("\\\\") != std::string::npos) return false;
    std::string path = relative && HasCurrentKey() ? currentPath_ : RootKeyName(RootKey);
    if (!subkey.empty()) path += "\\" + subkey;

    // An open key already holds the lock; a failed open keeps it with the key.
    const bool lockedBefore = lock_ >= 0;
    if (!lockedBefore) {
        if (canCreate) {
            std::error_code error;
            auto folder = std::filesystem::path(hivePath_).parent_path();
            if (!folder.empty()) std::filesystem::create_directories(folder, error);
            if (error) return false;
        }
        auto file = FollowLinks(hivePath_);
        if (!file) return false;
        // Nothing to open: no lock file is made beside a hive that is not there.
        if (!canCreate && !StampAt(*file)) return false;
        // The lock lives on a file of its own: the hive's inode changes with every rename.
        lock_ = AcquireLock(*file + ".lock", lockTimeout_);
        if (lock_ < 0) return false;
        hiveFile_ = *file;
        hive_.reset();
    }
    auto opened = [&](bool ok) {
        if (ok) {
            currentPath_ = path;
        } else if (!lockedBefore) {
            ReleaseLock(std::exchange(lock_, -1));
            hive_.reset();
        }
        return ok;
    };

    std::lock_guard guard(storeMutex);
    Hive hive;
    FileStamp stamp;
    switch (LoadHive(hiveFile_, hive, stamp)) {
        case HiveState::Usable:
            hive_ = hive;
            stamp_ = stamp;
            if (hive.HasKey(path)) return opened(true);
            break;
        case HiveState::Missing:
            break;
        case HiveState::Corrupt:
            // The open fails, so the store that meets the file still reports it; the next one
            // finds no hive and makes a fresh one.
            if (canCreate) SetAside(hiveFile_, stamp);
            return opened(false);
        case HiveState::Unusable:
            return opened(false);
    }
    if (!canCreate) return opened(false);
    hive.AddKey(path);
    if (!ReplaceHive(hiveFile_, hive)) return opened(false);
    hive_ = std::move(hive);
    stamp_ = StampAt(hiveFile_).value_or(FileStamp{});
    return opened(true);
}

int TRegistry::ReadInteger(const std::string& name) {
    auto failed = [&] { return ERegistryException(FormatMessage(msg::RegGetDataFailed, name)); };
    if (!HasCurrentKey()) throw failed();
    std::lock_guard guard(storeMutex);
    const Hive* hive = Current();
    if (!hive || !hive->HasKey(currentPath_)) throw failed();
    const HiveValue* value = hive->FindValue(currentPath_, name);
    // The data is asked for into 4 bytes: a longer one fails before its type is looked at.
    if (!value || value->Data.size() > 4) throw failed();
    if (value->Type != REG_DWORD) throw ERegistryException(FormatMessage(msg::RegInvalidType, name));
    if (value->Data.size() != 4) throw failed();
    const auto& d = value->Data;
    std::uint32_t bits = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
    return static_cast<std::int32_t>(bits);
}

void TRegistry::WriteInteger(const std::string& name, int value) {
    auto failed = [&] { return ERegistryException(FormatMessage(msg::RegSetDataFailed, name)); };
    if (!HasCurrentKey()) throw failed();
    std::lock_guard guard(storeMutex);
    const Hive* current = Current();
    // A key removed since it was opened takes no values, as in the registry.
    if (!current || !current->HasKey(currentPath_)) throw failed();
    Hive changed = *current;
    auto bits = static_cast<std::uint32_t>(value);
    changed.SetValue(currentPath_, {name, REG_DWORD,
                                    {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                     static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)}});
    if (!ReplaceHive(hiveFile_, changed)) throw failed();
    hive_ = std::move(changed);
    stamp_ = StampAt(hiveFile_).value_or(FileStamp{});
}

}  // namespace vardello
