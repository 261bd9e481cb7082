#pragma once
// TRegistry: the registry accessor the program keeps its settings through. Each system side has
// its own body: a hive file in the REGEDIT4 format where the system has no registry (posix/), the
// system's registry on Windows.

#include <memory>
#include <string>

namespace vardello {

enum RegistryRoot {
    HKEY_CLASSES_ROOT,
    HKEY_CURRENT_USER,
    HKEY_LOCAL_MACHINE,
    HKEY_USERS,
    HKEY_CURRENT_CONFIG,
};

// Where the program's own settings live, as TRegistry takes it: the system's registry, or on a
// system without one the file standing in for it.
std::string DefaultRegistryPlace();

class TRegistry {
public:
    // place: the registry to work on, DefaultRegistryPlace() or one of a test's own.
    explicit TRegistry(const std::string& place);
    ~TRegistry();  // closes the open key
    TRegistry(const TRegistry&) = delete;
    TRegistry& operator=(const TRegistry&) = delete;

    // Read when a key is opened; changing it leaves an open key as it is.
    RegistryRoot RootKey = HKEY_CURRENT_USER;

    // A key starting with a backslash is taken from the root key, any other from the open key
    // (or the root when none is open). Full access is asked: a key that may not be written opens
    // nothing. canCreate makes the key and its missing parents. Returns false when the key cannot
    // be opened; a key open before stays open then.
    bool OpenKey(const std::string& key, bool canCreate);
    void CloseKey();

    // ERegistryException "Failed to get data for '%s'" when no key is open, the value is missing,
    // it cannot be read or its data is not 4 bytes long (a longer one of any type included);
    // "Invalid data type for '%s'" when it fits in 4 bytes but is not a REG_DWORD.
    int ReadInteger(const std::string& name);

    // Stores the value as a REG_DWORD; a value stored stays stored when a later one fails.
    // ERegistryException "Failed to set data for '%s'" when no key is open or it cannot be written.
    void WriteInteger(const std::string& name, int value);

private:
    struct Body;  // the system side's own
    std::unique_ptr<Body> body_;
};

}  // namespace vardello
