// libFuzzer entry; the path itself is in fuzz_paths.h, shared with the regression test.
#include "fuzz/fuzz_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vardello::fuzz::RunHive({data, size});
    return 0;
}
