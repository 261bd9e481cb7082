#include "platform/processors.h"

#include <cstddef>
#include <sched.h>

namespace vardello {

unsigned UsableProcessors() {
    // The set grows until it holds every processor the system numbers.
    for (int size = 1024; size <= (1 << 20); size *= 4) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) return 1;
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        const int got = ::sched_getaffinity(0, bytes, set);
        const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (got == 0) return count > 0 ? unsigned(count) : 1u;
    }
    return 1;
}

}  // namespace vardello
