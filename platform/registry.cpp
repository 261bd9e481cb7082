/*
 * Keeps a small registry in a REGEDIT4 text file. ParseHive turns the text into sections and lines
 * that hold their source, Hive's methods look up and change them, and FormatHive writes the source
 * back except where a line was made anew. TRegistry works on one key at a time: OpenKey takes a
 * lock on a file beside the hive, which CloseKey gives up. Reads load the hive again at each call;
 * changes go through StoreHive, which loads, edits and replaces the whole file and so needs that
 * lock held.
 */
#include "platform/registry.h"

#include "platform/errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// A hive is a few lines; anything near this size is not one of ours and is not read into memory.
constexpr off_t kMaxHiveSize = 16 * 1024 * 1024;

// Folds A to Z alone, whatever the locale; other bytes, such as those of accented letters, must
// match exactly.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes must be compared first, as std::equal reads b for the whole length of a.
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
    // On success pos moves just past the closing quote, which tells the caller where the rest
    // begins; text that ends without one is malformed.
    std::string out;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            pos = i + 1;
            return out;
        }
        if (c == '\\') {
            // A backslash needs a backslash or a quote after it: "a\\b" reads as a\b, while "a\n"
            // is malformed.
            if (i + 1 >= s.size() || (s[i + 1] != '\\' && s[i + 1] != '"')) Malformed(line);
            c = s[++i];
        }
        out.push_back(c);
    }
    Malformed(line);
}

// What follows a value may be blanks and a comment, nothing else.
std::string_view WithoutComment(std::string_view s) {
    // Callers pass text in which a semicolon cannot be data; quoted strings have been read before
    // this, so one inside quotes survives.
    if (auto at = s.find(';'); at != std::string_view::npos) s = s.substr(0, at);
    return Trim(s);
}

// Reads bytes parted by commas, each of one or two hex digits. An empty list gives no bytes,
// "01,a," gives 01 and 0a, and "01,,02" or a lone comma is malformed.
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

// Parses one logical line whose first character is @ or a quote; ParseHive checks that, so s[0]
// exists. The form of the data picks the type, and errors carry the number of the line where the
// value began.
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
        // The terminating NUL is not in the text but belongs to the data, so "ab" is stored as
        // three bytes; FormatValue takes it off again.
        value.Data.push_back(0);
    } else if (StartsWithIgnoringCase(data, "dword:")) {
        auto number = ParseHex32(WithoutComment(data.substr(6)));
        if (!number) Malformed(line);
        value.Type = REG_DWORD;
        // Lowest byte first: dword:00000102 becomes 02 01 00 00.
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

// A REG_SZ can be quoted if its only NUL is the last byte and it has no line break, which would
// split the line. Others are written as hex(1): so that no byte is lost. Empty data is refused
// before back() is called on it.
bool FitsQuoted(const HiveValue& value) {
    if (value.Type != REG_SZ || value.Data.empty() || value.Data.back() != 0) return false;
    return std::none_of(value.Data.begin(), value.Data.end() - 1,
                        [](std::uint8_t b) { return b == 0 || b == '\n' || b == '\r'; });
}

std::string FormatValue(const HiveValue& value, const std::string& lineEnd) {
    std::string out = value.Name.empty() ? "@=" : Quote(value.Name) + "=";
    char buffer[32];
    // A REG_DWORD of another length cannot be written as dword: and falls through to hex(4):,
    // which keeps its bytes.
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
        // Each byte takes three columns: a line of 76 goes on to 79 and then gets the backslash as
        // its 80th.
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

enum class HiveState { Missing, Usable, Unusable };

// Owns a file descriptor and closes it when it goes out of scope. It cannot be copied, as two
// owners would close the same number twice.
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

// Full access is asked even to read: a hive that may not be written is unusable.
HiveState LoadHive(const std::string& path, Hive& hive, mode_t* mode = nullptr) {
    // O_NONBLOCK keeps the open from waiting on a special file and O_NOCTTY from taking a
    // terminal; the S_ISREG test then turns such files away.
    Descriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.Get() < 0) return errno == ENOENT ? HiveState::Missing : HiveState::Unusable;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxHiveSize) return HiveState::Unusable;
    if (::access(path.c_str(), W_OK) != 0) return HiveState::Unusable;
    if (mode) *mode = st.st_mode & 07777;
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[8192];
    while (true) {
        ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return HiveState::Unusable;
        if (got == 0) break;
        // Counted again while reading, as the file can grow after fstat.
        if (text.size() + static_cast<std::size_t>(got) > static_cast<std::size_t>(kMaxHiveSize)) return HiveState::Unusable;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    try {
        hive = ParseHive(text);
    } catch (const ERegistryException&) {
        return HiveState::Unusable;
    }
    return HiveState::Usable;
}

// write may take a part of the text, so the loop goes on from done. A return of 0 counts as
// failure, or the loop could spin without progress.
bool WriteAllTo(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// The hive is replaced only once the new one is whole on disk.
bool ReplaceHive(const std::string& path, const std::string& text, mode_t mode) {
    // In the hive's own folder, so that rename stays within one filesystem, where it swaps the
    // files in one step.
    std::string temporary = path + ".XXXXXX";
    Descriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.Get() < 0) return false;
    bool ok = ::fchmod(fd.Get(), mode) == 0 && WriteAllTo(fd.Get(), text) && ::fsync(fd.Get()) == 0;
    // close comes first in the expression so that it runs even after a failure, and its own error
    // counts as one. Release keeps the destructor from closing the number a second time.
    ok = (::close(fd.Release()) == 0) && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    std::string folder = std::filesystem::path(path).parent_path().string();
    Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.Get() >= 0) ::fsync(dir.Get());  // the rename itself survives a power cut; best effort
    return true;
}

// flock excludes open descriptions of the lock file, not processes: a second accessor of this
// process opening the file anew would wait for the first. So the accessors of one process share
// one descriptor, and with it the lock, for as long as any of them has a key open.
struct HeldLock {
    // Device and inode name the lock file, so different spellings of its path find the same entry.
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
int AcquireLock(const std::string& lockPath, std::chrono::milliseconds timeout) {
    Descriptor fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600));
    struct stat st {};
    if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int error = 0;
        {
            std::lock_guard guard(heldLocksMutex);
            // Looked up on each turn, since another thread may have taken the lock meanwhile.
            // Returning here closes the descriptor just opened, which does not drop the lock, as
            // that belongs to the other open description.
            for (HeldLock& held : heldLocks) {
                if (held.device == st.st_dev && held.inode == st.st_ino) {
                    ++held.users;
                    return held.fd;
                }
            }
            // Tried under the mutex, so that the lock and its entry appear together to other
            // threads.
            if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) {
                heldLocks.push_back({st.st_dev, st.st_ino, fd.Get(), 1});
                return fd.Release();
            }
            error = errno;
        }
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return -1;
        // Sleeps without the mutex, or no thread could release the lock during the wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Closing the last user's descriptor drops the lock.
void ReleaseLock(int fd) {
    std::lock_guard guard(heldLocksMutex);
    auto held = std::find_if(heldLocks.begin(), heldLocks.end(), [&](const HeldLock& h) { return h.fd == fd; });
    if (held == heldLocks.end() || --held->users > 0) return;
    // The entry goes before the close, both under the mutex, so no thread is handed a closed
    // descriptor.
    heldLocks.erase(held);
    ::close(fd);
}

// Read afresh, change, write, rename; the caller holds the lock. change returns false to give up.
bool StoreHive(const std::string& path, bool mayCreate, const std::function<bool(Hive&)>& change) {
    std::lock_guard guard(storeMutex);
    Hive hive;
    // Used for a hive made anew; LoadHive overwrites it with the mode of an existing one.
    mode_t mode = 0600;
    switch (LoadHive(path, hive, &mode)) {
        case HiveState::Unusable:
            return false;
        case HiveState::Missing:
            if (!mayCreate) return false;
            hive = Hive{};
            break;
        case HiveState::Usable:
            break;
    }
    if (!change(hive)) return false;
    return ReplaceHive(path, FormatHive(hive), mode);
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
            } else {
                hive.Keys.back().Lines.push_back({std::string(raw), std::nullopt});
            }
        } else if (line[0] == '[') {
            // Refuses an empty name, a header with anything after the bracket, and "[-", which
            // marks a deletion.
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
            // A new section is set off by one blank line unless there is one already.
            if (!EndsWithBlankLine(out)) out += end;
            out += "[" + key.Path + "]" + end;
        } else {
            // Text as read needs no startLine: just the last line of a file can lack a line end,
            // and nothing read follows it.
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
        // The character after the prefix must be a backslash: a section HKEY_USERS\Ab\C makes
        // HKEY_USERS\Ab exist, but not HKEY_USERS\A.
        return EqualsIgnoringCase(own, path) ||
               (own.size() > path.size() && own[path.size()] == '\\' && StartsWithIgnoringCase(own, path));
    });
}

const HiveValue* Hive::FindValue(const std::string& path, const std::string& name) const {
    const HiveValue* found = nullptr;
    for (const HiveKey& key : Keys) {
        if (!EqualsIgnoringCase(key.Path, path)) continue;
        for (const HiveLine& line : key.Lines) {
            // No early exit, so a later definition replaces an earlier one. The pointer leads into
            // Keys and lasts until the hive is changed.
            if (line.Value && EqualsIgnoringCase(line.Value->Name, name)) found = &*line.Value;
        }
    }
    return found;
}

void Hive::AddKey(const std::string& path) {
    // Looks for the key's own section, unlike HasKey: a key that exists through a subkey still
    // gets one.
    bool own = std::any_of(Keys.begin(), Keys.end(), [&](const HiveKey& key) { return EqualsIgnoringCase(key.Path, path); });
    if (!own) Keys.push_back({path, "", {}});
}

// Replaces the definition that FindValue would return, the last one, or else adds a line to the
// key's last section, making the section if there is none.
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
        // With no text left, FormatHive builds the line from Value.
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
    // base() points just past the value found. For a value, a comment, a value and a blank line
    // the new one goes to index 3, before the blank; with no value it goes first in the section.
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
    // lock_ is set to -1 as it is given up, so closing again, as the destructor may, does nothing.
    if (lock_ >= 0) ReleaseLock(std::exchange(lock_, -1));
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
        } else {
            // Nothing to open: no lock file is made beside a hive that is not there.
            struct stat st {};
            if (::stat(hivePath_.c_str(), &st) != 0 && errno == ENOENT) return false;
        }
        // The lock lives on a file of its own: the hive's inode changes with every rename.
        lock_ = AcquireLock(hivePath_ + ".lock", lockTimeout_);
        if (lock_ < 0) return false;
    }
    // Ends each try made under the lock: success records the path, failure gives back the lock if
    // this call took it.
    auto opened = [&](bool ok) {
        if (ok) {
            currentPath_ = path;
        } else if (!lockedBefore) {
            ReleaseLock(std::exchange(lock_, -1));
        }
        return ok;
    };

    Hive hive;
    HiveState state = LoadHive(hivePath_, hive);
    if (state == HiveState::Usable && hive.HasKey(path)) return opened(true);
    if (!canCreate || state == HiveState::Unusable) return opened(false);
    // StoreHive loads the hive again, as another thread sharing the lock may have stored since,
    // and AddKey checks against that copy.
    return opened(StoreHive(hivePath_, true, [&](Hive& fresh) {
        fresh.AddKey(path);
        return true;
    }));
}

int TRegistry::ReadInteger(const std::string& name) {
    auto failed = [&] { return ERegistryException(FormatMessage(msg::RegGetDataFailed, name)); };
    if (!HasCurrentKey()) throw failed();
    Hive hive;
    if (LoadHive(hivePath_, hive) != HiveState::Usable || !hive.HasKey(currentPath_)) throw failed();
    const HiveValue* value = hive.FindValue(currentPath_, name);
    // The data is asked for into 4 bytes: a longer one fails before its type is looked at.
    if (!value || value->Data.size() > 4) throw failed();
    // So the text "abcd", five bytes with its NUL, fails above, while "ab" with three gets here
    // and fails by type.
    if (value->Type != REG_DWORD) throw ERegistryException(FormatMessage(msg::RegInvalidType, name));
    if (value->Data.size() != 4) throw failed();
    const auto& d = value->Data;
    std::uint32_t bits = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
    // The bits are reinterpreted, so ffffffff reads as -1.
    return static_cast<std::int32_t>(bits);
}

void TRegistry::WriteInteger(const std::string& name, int value) {
    // mayCreate is false: a hive removed since the key was opened is not made again. A failure to
    // load, change or replace it ends in the one exception below.
    bool stored = HasCurrentKey() && StoreHive(hivePath_, false, [&](Hive& hive) {
        // A key removed since it was opened takes no values, as in the registry.
        if (!hive.HasKey(currentPath_)) return false;
        // Through unsigned, so the shifts take a negative number's bits: -2 is stored as fe ff ff
        // ff.
        auto bits = static_cast<std::uint32_t>(value);
        hive.SetValue(currentPath_, {name, REG_DWORD,
                                     {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                      static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)}});
        return true;
    });
    if (!stored) throw ERegistryException(FormatMessage(msg::RegSetDataFailed, name));
}

}  // namespace vardello
