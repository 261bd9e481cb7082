#include "platform/files.h"

#include <algorithm>
#include <new>

#include "platform/errors.h"

// What reading a file is on every system, over each system's own ReadInto.
namespace vardello {

namespace {
constexpr std::uint64_t kMaxWholeFile = 1ull << 30;
}  // namespace

Bytes TReadFile::ReadAt(std::uint64_t offset, std::uint64_t length) {
    Bytes bytes(static_cast<std::size_t>(offset < size_ ? std::min(length, size_ - offset) : 0));
    bytes.resize(ReadInto(offset, bytes.data(), bytes.size()));
    return bytes;
}

Bytes TReadFile::ReadAll() {
    // Far beyond any icon; reading it whole would only end in the system refusing the memory.
    if (size_ > kMaxWholeFile) throw EStreamError(msg::MemoryStreamOutOfMemory);
    Bytes bytes;
    try {
        bytes.resize(static_cast<std::size_t>(size_));
    } catch (const std::bad_alloc&) {
        throw EStreamError(msg::MemoryStreamOutOfMemory);
    }
    // Cut short since it was opened: no whole file to give.
    if (ReadInto(0, bytes.data(), bytes.size()) != bytes.size()) throw EReadError(msg::StreamRead);
    return bytes;
}

Bytes ReadWholeFile(const std::string& path) { return TReadFile(path).ReadAll(); }

}  // namespace vardello
