#pragma once
// How many threads a batch of the converter runs on.

#include <cstddef>

namespace vardello {

// Below this many groups of sources a batch runs on the calling thread alone, and syncs each
// output on its own.
inline constexpr std::size_t kBatchSources = 16;

// Threads for `groups` independent groups of sources on `processors` usable processors: never
// more than the processors, at least kSourcesPerThread groups each, at most kMostThreads.
unsigned BatchThreads(std::size_t groups, unsigned processors);

}  // namespace vardello
