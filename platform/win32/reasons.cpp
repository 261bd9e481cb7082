// The system's reasons of the converter's failures, on Windows: the C library's texts, as on
// POSIX, for a missing file; the system's own text for the others, a refusal included.
#include "platform/reasons.h"

#include <cerrno>
#include <cstring>

#include "platform/file_names.h"
#include "platform/win32/system.h"

namespace vardello {

namespace {

// The folder part with its delimiter, "." for a bare name.
std::string FolderOf(const std::string& path) {
    const auto at = LastDelimiter(path);
    return at == std::string::npos ? std::string(".") : path.substr(0, at + 1);
}

std::string Reason(int error) { return error ? std::string(std::strerror(error)) : std::string(); }

std::string SystemReason(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return Reason(ENOENT);
    }
    char text[512];
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                               sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == '.' || text[n - 1] == ' ')) --n;
    return std::string(text, n);
}

}  // namespace

std::string OpenReason(const std::string& path) {
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return SystemReason(::GetLastError());
    ::CloseHandle(file);
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? Reason(EISDIR) : std::string();
}

std::string CreateReason(const std::string& path) {
    const DWORD target = ::GetFileAttributesA(path.c_str());
    if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY)) return Reason(EISDIR);
    const std::string folder = FolderOf(path);
    const DWORD attributes = ::GetFileAttributesA(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return SystemReason(::GetLastError());
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Reason(ENOTDIR);
    // The system's own words for a refusal: "Access is denied".
    if (target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_READONLY)) return SystemReason(ERROR_ACCESS_DENIED);
    return {};
}

// Reasons a short write leaves in errno that say more than "Stream write error".
std::string WriteReason(int error) {
    return error == ENOSPC || error == EFBIG || error == EIO || error == EROFS ? Reason(error) : std::string();
}

}  // namespace vardello
