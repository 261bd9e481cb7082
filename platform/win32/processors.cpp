#include "platform/processors.h"

#include <bit>
#include <cstdint>

#include "platform/win32/system.h"

namespace vardello {

unsigned UsableProcessors() {
    // The processors of the process's affinity (start /affinity, a job object), within its group.
    DWORD_PTR process = 0, system = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) || process == 0) return 1;
    return unsigned(std::popcount(static_cast<std::uintptr_t>(process)));
}

}  // namespace vardello
