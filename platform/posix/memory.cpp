#include "platform/memory.h"

#include <malloc.h>

namespace vardello {

void ReuseFreedImageMemory() {
    // glibc maps each block above 128 KB on its own until the first such block is freed; from
    // 4 MB up (a 1024 x 1024 image and larger) a mapping of its own is still the better way.
    ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
}

}  // namespace vardello
