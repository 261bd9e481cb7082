#include "platform/resolved_path.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "platform/posix/posix_files.h"

namespace vardello {

std::string ResolvedPath(const std::string& path) {
    // The kernel's name of what an open descriptor reached costs one walk of the path; realpath
    // looks at each of its parts again, so is the road only where /proc is not there.
    Descriptor file(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (file.Get() < 0) return {};
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", file.Get());
    std::string resolved(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link, resolved.data(), resolved.size());
    if (n > 0 && std::size_t(n) < resolved.size() && resolved[0] == '/') {
        resolved.resize(std::size_t(n));
        return resolved;
    }
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return {};
    resolved = real;
    std::free(real);
    return resolved;
}

}  // namespace vardello
