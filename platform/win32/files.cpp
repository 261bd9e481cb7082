#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "platform/win32/system.h"

#include "platform/errors.h"
#include "platform/file_names.h"
#include "platform/temporary_name.h"

namespace vardello {

namespace {

HANDLE AsHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

struct HandleCloser {
    HANDLE handle;
    ~HandleCloser() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};


// The folder part with its delimiter ("" for a bare name: the current folder).
std::string FolderOf(const std::string& path) {
    const auto at = LastDelimiter(path);
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

std::string TemporaryNameFor(const std::string& path) {
    static const std::uint64_t seed = (std::uint64_t(::GetCurrentProcessId()) << 32) ^ ::GetTickCount64();
    return TemporaryNameIn(FolderOf(path), seed);
}

}  // namespace

TReadFile::TReadFile(const std::string& path) {
    // Others may go on writing, renaming or deleting the file: a shrinking file reads short.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw EFOpenError(FormatMessage(msg::CannotOpenFile, path));
    LARGE_INTEGER size{};
    // Only a file on a disk has an end to read to; a pipe or a device (CON, COM1) could block.
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        ::CloseHandle(file);
        throw EFOpenError(FormatMessage(msg::CannotOpenFile, path));
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    size_ = static_cast<std::uint64_t>(size.QuadPart);
}

TReadFile::~TReadFile() { ::CloseHandle(AsHandle(handle_)); }

bool TReadFile::StartsWith(std::span<const std::uint8_t> prefix) const {
    Bytes head(prefix.size());
    try {
        return const_cast<TReadFile*>(this)->ReadInto(0, head.data(), head.size()) == head.size() &&
               std::equal(head.begin(), head.end(), prefix.begin());
    } catch (const EReadError&) {
        return false;
    }
}

std::size_t TReadFile::ReadInto(std::uint64_t offset, std::uint8_t* out, std::size_t length) {
    std::size_t got = 0;
    while (got < length) {
        const std::uint64_t at = offset + got;
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(length - got, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(AsHandle(handle_), out + got, ask, &n, &where)) {
            if (::GetLastError() == ERROR_HANDLE_EOF) break;  // cut short since it was opened
            throw EReadError(msg::StreamRead);
        }
        if (n == 0) break;
        got += n;
    }
    return got;
}


namespace {

std::mutex batchMutex;
int batchDepth = 0;
std::vector<std::string> batchFiles;  // written while batched, flushed when the batch ends

bool Batched(const std::string& path) {
    std::lock_guard guard(batchMutex);
    if (batchDepth == 0) return false;
    batchFiles.push_back(path);
    return true;
}

void WriteAllTo(HANDLE file, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        DWORD n = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        if (!::WriteFile(file, data.data() + done, ask, &n, nullptr) || n == 0) throw EWriteError(msg::StreamWrite);
        done += n;
    }
}

}  // namespace

FileSyncBatch::FileSyncBatch() {
    std::lock_guard guard(batchMutex);
    ++batchDepth;
}

FileSyncBatch::~FileSyncBatch() {
    std::vector<std::string> files;
    {
        std::lock_guard guard(batchMutex);
        if (--batchDepth > 0) return;
        files.swap(batchFiles);
    }
    // Windows has no sync of a whole volume for a standard user: each file is flushed once.
    for (const std::string& path : files) {
        HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        ::FlushFileBuffers(file);
        ::CloseHandle(file);
    }
}

void WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, unsigned) {
    const std::string cannotCreate = FormatMessage(msg::CannotCreateFile, path);
    if (path.empty() || IsPathDelimiter(path.back()) || path.back() == '/') throw EFCreateError(cannotCreate);
    // A device (NUL, CON, COM1) or a pipe has no file to replace: it takes the bytes as they are,
    // as /dev/null does on POSIX.
    HANDLE device = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device != INVALID_HANDLE_VALUE) {
        HandleCloser deviceCloser{device};
        if (::GetFileType(device) != FILE_TYPE_DISK) {
            WriteAllTo(device, data);
            return;
        }
    }
    // Of a link, the link's own attributes: it is replaced, not followed.
    const DWORD target = ::GetFileAttributesA(path.c_str());
    // A folder is no file to replace, and a read-only file stays as it is, as opening it for
    // writing would refuse.
    if (target != INVALID_FILE_ATTRIBUTES && (target & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        throw EFCreateError(cannotCreate);

    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temp = TemporaryNameFor(path);
        file = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file == INVALID_HANDLE_VALUE) throw EFCreateError(cannotCreate);
    HandleCloser closer{file};
    try {
        WriteAllTo(file, data);
        const bool batched = Batched(path);
        // The bytes reach the disk before the name does, so a power cut leaves the older file or
        // the whole new one, never an empty one under the name.
        if (!batched && !::FlushFileBuffers(file)) throw EWriteError(msg::StreamWrite);
        closer.handle = INVALID_HANDLE_VALUE;
        if (!::CloseHandle(file)) throw EWriteError(msg::StreamWrite);
        // The rename as POSIX's: over an existing file, returning only once it is on disk.
        const DWORD how = MOVEFILE_REPLACE_EXISTING | (batched ? 0 : MOVEFILE_WRITE_THROUGH);
        if (!::MoveFileExA(temp.c_str(), path.c_str(), how)) throw EFCreateError(cannotCreate);
    } catch (...) {
        if (closer.handle != INVALID_HANDLE_VALUE) {
            ::CloseHandle(closer.handle);
            closer.handle = INVALID_HANDLE_VALUE;
        }
        ::DeleteFileA(temp.c_str());
        throw;
    }
}

void WriteFileInPlace(const std::string& path, std::span<const std::uint8_t> data) {
    // OPEN_ALWAYS, not CREATE_ALWAYS: a reader holding the file open sees it grow to the new
    // content, never emptied first.
    HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw EFCreateError(FormatMessage(msg::CannotCreateFile, path));
    HandleCloser closer{file};
    if (::GetFileType(file) != FILE_TYPE_DISK) throw EFCreateError(FormatMessage(msg::CannotCreateFile, path));
    // A failure (a full disk) empties the file: the client sees a failed picture, not half of one.
    try {
        WriteAllTo(file, data);
        if (!::SetEndOfFile(file)) throw EWriteError(msg::StreamWrite);
    } catch (const EWriteError&) {
        LARGE_INTEGER start{};
        if (::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) ::SetEndOfFile(file);
        throw;
    }
    closer.handle = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(file)) throw EWriteError(msg::StreamWrite);
}

void IgnoreBrokenPipes() {
    // Nothing: a write to a closed pipe fails here with an error, never a signal.
}

void RemoveTemporaryFilesOnSignals() {
    // Nothing yet: a console program here ends on Ctrl+C through a control handler on a thread
    // of its own, not a signal; the named temporary files of the writes in flight stay then.
}

}  // namespace vardello
