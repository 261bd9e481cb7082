/*
 * Resolves a name to its absolute path with links followed.
 */
#include "platform/resolved_path.h"

#include <filesystem>
#include <system_error>

#include "platform/file_names.h"

namespace vardello {

std::string ResolvedPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(PathOf(path), ec);
    // Canonical fails on a path that does not exist, which gives "".
    return ec ? std::string() : NameOf(resolved);
}

}  // namespace vardello
