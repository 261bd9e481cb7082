// The system-bound helpers of test_support.h on Windows; the child-process ones are POSIX only,
// as are the tests that use them.
#include "support/test_support.h"

#include "platform/win32/system.h"
#include <psapi.h>

namespace vardello::test {

long PeakMemoryKb() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
}

}  // namespace vardello::test
