#pragma once
// Whole-file reading and writing with the program's file errors.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vardello {

using Bytes = std::vector<std::uint8_t>;

// Reads a file from its first byte to its end.
// EFOpenError "Cannot open file %s" when it cannot be opened (missing, a folder, no right to read);
// EStreamError "Out of memory while expanding memory stream" when it does not fit in memory;
// EReadError "Stream read error" when fewer bytes arrive than its length.
Bytes ReadWholeFile(const std::string& path);

// Writes `data` as the whole content of the file at `path`. The bytes go to a temporary file in
// the same folder, which is renamed over the target only when it is whole, so a failure never
// leaves the target empty, cut short or lost. A symlink at `path` is replaced, not followed.
// EFCreateError "Cannot create file %s" (path) when the file cannot be made there, a folder of
// that name included; EWriteError "Stream write error" on a short write such as a full disk.
void WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data);

// Writes all of `data` to an open descriptor; EWriteError "Stream write error" when it stops short.
void WriteAll(int fd, std::span<const std::uint8_t> data);

}  // namespace vardello
