#pragma once
// The system's file-name delimiters: '/' on POSIX; backslash and colon on Windows, where a
// drive ("C:") ends a folder part as a backslash does.

#include <string>
#include <string_view>

namespace vardello {

bool IsPathDelimiter(char c);
// The position of the last delimiter in `path`, npos when it has none.
std::size_t LastDelimiter(std::string_view path);
// The separator put between a folder and a name.
extern const char kPathSeparator;

}  // namespace vardello
