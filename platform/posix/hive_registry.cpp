#include "platform/posix/hive_registry.h"

#include "platform/errors.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <span>
#include <utility>

#include <pwd.h>
#include <unistd.h>

namespace vardello {

namespace {

// The accessors of one process share the hive's lock, so their stores are kept apart here.
std::mutex storeMutex;

}  // namespace

HiveRegistry::HiveRegistry(std::string hivePath) : hivePath_(std::move(hivePath)) {}

HiveRegistry::~HiveRegistry() { CloseKey(); }

void HiveRegistry::CloseKey() {
    currentPath_.clear();
    hive_.reset();
    if (lock_ >= 0) ReleaseLock(std::exchange(lock_, -1));
}

const Hive* HiveRegistry::Current() {
    if (hive_ && StampAt(hiveFile_) == stamp_) return &*hive_;
    Hive hive;
    FileStamp stamp;
    hive_.reset();
    if (LoadHive(hiveFile_, hive, stamp) != HiveState::Usable) return nullptr;
    hive_ = std::move(hive);
    stamp_ = stamp;
    return &*hive_;
}

bool HiveRegistry::OpenKey(RegistryRoot root, const std::string& key, bool canCreate) {
    std::string subkey = key;
    bool relative = subkey.empty() || subkey[0] != '\\';
    if (!relative) subkey.erase(0, 1);
    if (subkey.ends_with('\\')) subkey.pop_back();
    if (subkey.starts_with('\\') || subkey.find("\\\\") != std::string::npos) return false;
    std::string path = relative && HasCurrentKey() ? currentPath_ : RootKeyName(root);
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
        // Through a link, only a hive of ours is used: another file there is never read, locked
        // beside, set aside or replaced, whoever runs us.
        followed_ = *file != hivePath_;
        if (followed_ && StampAt(*file) && !LooksLikeHive(*file)) return false;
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
            // Only a file at the hive's own place: one reached through a link stays as it is.
            if (canCreate && !followed_) SetAside(hiveFile_, stamp);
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

int HiveRegistry::ReadInteger(const std::string& name) {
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
    return static_cast<std::int32_t>(DwordValue(std::span(value->Data).first<4>()));
}

void HiveRegistry::WriteInteger(const std::string& name, int value) {
    auto failed = [&] { return ERegistryException(FormatMessage(msg::RegSetDataFailed, name)); };
    if (!HasCurrentKey()) throw failed();
    std::lock_guard guard(storeMutex);
    const Hive* current = Current();
    // A key removed since it was opened takes no values, as in the registry.
    if (!current || !current->HasKey(currentPath_)) throw failed();
    Hive changed = *current;
    changed.SetValue(currentPath_, {name, REG_DWORD, DwordData(static_cast<std::uint32_t>(value))});
    if (!ReplaceHive(hiveFile_, changed)) throw failed();
    hive_ = std::move(changed);
    stamp_ = StampAt(hiveFile_).value_or(FileStamp{});
}

// --- TRegistry's body -------------------------------------------------------------------------

std::string DefaultRegistryPlace() {
    // ${XDG_STATE_HOME:-$HOME/.local/state}/vardello/registry.reg; a relative XDG_STATE_HOME is to
    // be ignored, as for every XDG base folder.
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string folder;
    if (state && state[0] == '/') {
        folder = state;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* user = ::getpwuid(::getuid());
            home = user && user->pw_dir ? user->pw_dir : "";
        }
        folder = std::string(home) + "/.local/state";
    }
    return folder + "/vardello/registry.reg";
}

struct TRegistry::Body : HiveRegistry {
    using HiveRegistry::HiveRegistry;
};

TRegistry::TRegistry(const std::string& place) : body_(std::make_unique<Body>(place)) {}
TRegistry::~TRegistry() = default;
bool TRegistry::OpenKey(const std::string& key, bool canCreate) { return body_->OpenKey(RootKey, key, canCreate); }
void TRegistry::CloseKey() { body_->CloseKey(); }
int TRegistry::ReadInteger(const std::string& name) { return body_->ReadInteger(name); }
void TRegistry::WriteInteger(const std::string& name, int value) { body_->WriteInteger(name, value); }

}  // namespace vardello
