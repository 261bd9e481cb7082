#include "platform/memory.h"

namespace vardello {

// The Windows heap keeps freed blocks of this size for reuse by itself.
void ReuseFreedImageMemory() {}

}  // namespace vardello
