#include "platform/resolved_path.h"

#include <filesystem>
#include <system_error>

namespace vardello {

std::string ResolvedPath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(path, ec);
    return ec ? std::string() : resolved.string();
}

}  // namespace vardello
