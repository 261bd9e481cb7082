#include "cli/batch_threads.h"

#include <algorithm>

namespace vardello {

namespace {

// Starting and joining a thread costs about as much as converting a small icon (tens of
// microseconds), and the last sources of a share decide when the batch ends: with 8 each, start-up
// stays under a tenth of a thread's work and the shares stay even.
constexpr std::size_t kSourcesPerThread = 8;
// Past this, the threads wait on the output folder's lock and the disk more than they convert.
constexpr unsigned kMostThreads = 8;

}  // namespace

unsigned BatchThreads(std::size_t groups, unsigned processors) {
    if (groups < kBatchSources) return 1;
    const std::size_t byWork = groups / kSourcesPerThread;
    return unsigned(std::max<std::size_t>(1, std::min<std::size_t>({processors, byWork, kMostThreads})));
}

}  // namespace vardello
