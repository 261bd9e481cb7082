#pragma once
// The name of a temporary file beside its target, shared by every system's files body.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

namespace vardello {

// `folder` ends with its delimiter. `processSeed` tells this process from others (its id and
// start time); a sequence tells this call from the others of the process. Not derived from the
// target's name, which may already be as long as a name can be.
inline std::string TemporaryNameIn(const std::string& folder, std::uint64_t processSeed) {
    static std::atomic<std::uint64_t> sequence{0};
    std::uint64_t v = processSeed + 0x9E3779B97F4A7C15ull * ++sequence;
    v ^= v >> 31;
    char tag[17];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(v));
    return folder + ".vardello-" + tag + ".tmp";
}

}  // namespace vardello
