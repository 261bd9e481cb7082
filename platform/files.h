#pragma once
// Whole-file reading and writing with the program's file errors.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vardello {

using Bytes = std::vector<std::uint8_t>;

// A file opened for reading once, so that a look at its first bytes and the read of the whole
// cost no second open. EFOpenError "Cannot open file %s" when it cannot be opened (missing, a
// folder, no right to read).
class TReadFile {
public:
    explicit TReadFile(const std::string& path);
    ~TReadFile();
    TReadFile(const TReadFile&) = delete;
    TReadFile& operator=(const TReadFile&) = delete;

    std::uint64_t Size() const { return size_; }
    // Whether the file begins with these bytes.
    bool StartsWith(std::span<const std::uint8_t> prefix) const;
    // The whole file; the errors of ReadWholeFile.
    Bytes ReadAll();
    // Up to `length` bytes from `offset`, fewer where the file ends; EReadError "Stream read
    // error" when the system fails the read.
    Bytes ReadAt(std::uint64_t offset, std::uint64_t length);
    // As many of `length` bytes from `offset` into `out` as the file still holds; EReadError
    // "Stream read error" when the system fails the read.
    std::size_t ReadInto(std::uint64_t offset, std::uint8_t* out, std::size_t length);

private:
    std::intptr_t handle_ = -1;  // the system's open file
    std::uint64_t size_ = 0;
};

// Reads a file from its first byte to its end.
// EFOpenError "Cannot open file %s" when it cannot be opened (missing, a folder, no right to read);
// EStreamError "Out of memory while expanding memory stream" when it does not fit in memory;
// EReadError "Stream read error" when fewer bytes arrive than its length.
Bytes ReadWholeFile(const std::string& path);

// Writes `data` as the whole content of the file at `path`: every file the programs write goes
// through here. The bytes go to a temporary file in the same folder, which is synced to disk and
// then put in place (a new file: an unnamed one linked in, where the system allows; else, and
// over an existing target, a named one renamed), and the folder is synced after; so neither a
// failure nor a crash nor a power cut leaves the target empty, cut short or lost. Only a regular
// file or a missing name is ever replaced. A symlink at `path` stays: the file it names is
// replaced, in that file's folder, as cp does; a link that names nothing is refused. An existing
// character device or FIFO is written into, with no temporary file and no sync (-o /dev/null).
// A replaced file keeps its permission bits (0777, never setuid, setgid or sticky); a new one
// gets newFileMode less the umask.
// EFCreateError "Cannot create file %s" (path) when the file cannot be made there: a folder, a
// socket or a block device of that name included; EWriteError "Stream write error" on a short
// write such as a full disk.
void WriteFileReplacing(const std::string& path, std::span<const std::uint8_t> data, unsigned newFileMode = 0666);

// A write to a pipe whose reader went away then fails with EPIPE instead of ending the process
// by SIGPIPE, so that the program can end with its own exit status. Nothing where there is none.
void IgnoreBrokenPipes();

// SIGINT, SIGTERM and SIGHUP then remove the named temporary files of the writes in flight and
// end the process by that signal; one the caller set to be ignored stays ignored. A killed
// process leaves at most one temporary file per writing thread, none where unnamed files are had.
void RemoveTemporaryFilesOnSignals();

// While one of these lives, WriteFileReplacing skips its two syncs per file; the last one to end
// syncs each file system written to once. For a batch of many outputs: a power cut during the
// batch may leave some of them empty (each is still whole or absent after any other failure),
// and when the batch ends all are on disk.
class FileSyncBatch {
public:
    FileSyncBatch();
    ~FileSyncBatch();
    FileSyncBatch(const FileSyncBatch&) = delete;
    FileSyncBatch& operator=(const FileSyncBatch&) = delete;
};

// Writes `data` into the file at `path` itself, made if missing: written from its start, then cut
// to that length, never emptied first and never replaced by another file. For a file another
// program made and reads back through the descriptor it holds (a thumbnail client), where a
// rename would leave it reading an empty file. A symlink at `path` is refused, never followed.
// EFCreateError "Cannot create file %s" (path), also for a target that is a symlink or no
// regular file; EWriteError "Stream write error" on a short write, after which the file is empty.
void WriteFileInPlace(const std::string& path, std::span<const std::uint8_t> data);

}  // namespace vardello
