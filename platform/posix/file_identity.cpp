/*
 * One stat call answers each question; its failure gives nullopt or false.
 */
#include "platform/file_identity.h"

#include <sys/stat.h>

namespace vardello {

std::optional<TFileIdentity> FileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Inode numbers repeat across devices, so only the pair identifies a file.
    return TFileIdentity{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino)};
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace vardello
