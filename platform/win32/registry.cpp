// TRegistry over the system's registry (advapi32). Under HKEY_LOCAL_MACHINE a standard user may
// not write on current Windows, and a 64-bit program's writes are not redirected to a per-user
// store as a legacy 32-bit one's were: where a key under HKEY_LOCAL_MACHINE cannot be opened (or
// made) with full access, the same key under HKEY_CURRENT_USER is used, for reading and storing
// alike, so the position is kept per user instead of failing at every close.
#include "platform/registry.h"

#include <cstdint>

#include "platform/errors.h"
#include "platform/win32/system.h"

namespace vardello {

namespace {

// In the order of RegistryRoot (whose names the system's header makes macros of these).
const HKEY kRoots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_CONFIG};
const char* const kRootNames[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                                  "HKEY_CURRENT_CONFIG"};
constexpr int kCurrentUser = 1;
constexpr int kLocalMachine = 2;

HKEY Open(HKEY base, const std::string& subkey, bool canCreate) {
    HKEY key = nullptr;
    const LONG result = canCreate ? ::RegCreateKeyExA(base, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                      KEY_ALL_ACCESS, nullptr, &key, nullptr)
                                  : ::RegOpenKeyExA(base, subkey.c_str(), 0, KEY_ALL_ACCESS, &key);
    return result == ERROR_SUCCESS ? key : nullptr;
}

}  // namespace

// The system's registry itself.
std::string DefaultRegistryPlace() { return ""; }

struct TRegistry::Body {
    // "" for the system's registry; otherwise a test's own: each root is a key of that name
    // under HKEY_CURRENT_USER\<place>, so that a test never touches the program's real key.
    std::string place;
    HKEY key = nullptr;
    std::string path;  // the open key's, from its root

    explicit Body(const std::string& p) : place(p) {}
    ~Body() { Close(); }
    void Close() {
        if (key) ::RegCloseKey(key);
        key = nullptr;
        path.clear();
    }
    HKEY OpenUnder(int root, const std::string& subkey, bool canCreate) const {
        if (place.empty()) return Open(kRoots[root], subkey, canCreate);
        return Open(HKEY_CURRENT_USER, place + "\\" + kRootNames[root] + (subkey.empty() ? "" : "\\" + subkey), canCreate);
    }
};

TRegistry::TRegistry(const std::string& place) : body_(std::make_unique<Body>(place)) {}
TRegistry::~TRegistry() = default;

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    std::string subkey = key;
    const bool relative = subkey.empty() || subkey[0] != '\\';
    if (!relative) subkey.erase(0, 1);
    if (subkey.ends_with('\\')) subkey.pop_back();
    if (subkey.starts_with('\\') || subkey.find("\\\\") != std::string::npos) return false;
    if (relative && body_->key && !body_->path.empty()) subkey = body_->path + (subkey.empty() ? "" : "\\" + subkey);
    const int root = static_cast<int>(RootKey);
    if (root < 0 || root > 4) return false;
    HKEY opened = body_->OpenUnder(root, subkey, canCreate);
    if (!opened && root == kLocalMachine) opened = body_->OpenUnder(kCurrentUser, subkey, canCreate);
    if (!opened) return false;
    body_->Close();
    body_->key = opened;
    body_->path = subkey;
    return true;
}

void TRegistry::CloseKey() { body_->Close(); }

int TRegistry::ReadInteger(const std::string& name) {
    auto failed = [&] { return ERegistryException(FormatMessage(msg::RegGetDataFailed, name)); };
    if (!body_->key) throw failed();
    std::uint8_t data[4] = {};
    DWORD type = 0, size = sizeof data;
    // Asked into 4 bytes: a longer value fails before its type is looked at.
    if (::RegQueryValueExA(body_->key, name.c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS) throw failed();
    if (type != REG_DWORD) throw ERegistryException(FormatMessage(msg::RegInvalidType, name));
    if (size != sizeof data) throw failed();
    return static_cast<std::int32_t>(std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
                                     std::uint32_t(data[3]) << 24);
}

void TRegistry::WriteInteger(const std::string& name, int value) {
    auto failed = [&] { return ERegistryException(FormatMessage(msg::RegSetDataFailed, name)); };
    if (!body_->key) throw failed();
    const std::uint32_t v = static_cast<std::uint32_t>(value);
    const std::uint8_t data[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    if (::RegSetValueExA(body_->key, name.c_str(), 0, REG_DWORD, data, sizeof data) != ERROR_SUCCESS) throw failed();
}

}  // namespace vardello
