#pragma once
// The hive's text: a REGEDIT4 file, parsed so that it formats back to the bytes it was read from.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/registry.h"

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

// A REG_DWORD's data: its 4 bytes, little-endian.
std::vector<std::uint8_t> DwordData(std::uint32_t value);
std::uint32_t DwordValue(std::span<const std::uint8_t, 4> data);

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

// Throws ERegistryException when the text is not a REGEDIT4 hive.
Hive ParseHive(const std::string& text);
std::string FormatHive(const Hive& hive);

// The name a root key has in a REGEDIT4 file.
std::string RootKeyName(RegistryRoot root);

}  // namespace vardello
