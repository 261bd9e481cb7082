#pragma once
// The system's file-name delimiters: '/' on POSIX; backslash and colon on Windows, where a
// drive ("C:") ends a folder part as a backslash does. Names are the system's multi-byte strings:
// UTF-8 on POSIX and under the Windows programs' manifest, else the Windows code page, where the
// second byte of a double-byte character may be a backslash's and is never taken for one.

#include <filesystem>
#include <string>
#include <string_view>

namespace vardello {

bool IsPathDelimiter(char c);
// The position of the last delimiter in `path`, npos when it has none.
std::size_t LastDelimiter(std::string_view path);
// The separator put between a folder and a name.
extern const char kPathSeparator;

// Where the character that ends at `end` (> 0) of `text` starts, in the system's encoding.
std::size_t CharacterStart(std::string_view text, std::size_t end);

// A name as std::filesystem takes it, and back: its narrow strings on Windows are not the
// system's (it reads them byte by byte), so the names pass through its wide ones there.
std::filesystem::path PathOf(const std::string& name);
std::string NameOf(const std::filesystem::path& path);

// A command-line argument naming a file, in the form the system's file functions and the
// delimiter rules take: on Windows a forward slash separates folders as a backslash does (not in
// a \\?\ path, which the system takes as it is).
std::string CommandLinePath(std::string argument);

// UTF-8's rule for CharacterStart: a lead byte with at most three continuation bytes after it;
// a stray continuation byte beyond that counts as a character of its own.
inline std::size_t Utf8CharacterStart(std::string_view text, std::size_t end) {
    std::size_t start = end - 1;
    for (int tail = 0; start > 0 && tail < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++tail) --start;
    return start;
}

}  // namespace vardello
