/*
 * Names pass through unchanged as bytes, with '/' as the one delimiter.
 */
#include "platform/file_names.h"

namespace vardello {

bool IsPathDelimiter(char c) { return c == '/'; }

// No multi-byte UTF-8 character contains the '/' byte, so a plain byte search is enough.
std::size_t LastDelimiter(std::string_view path) { return path.rfind('/'); }

const char kPathSeparator = '/';

std::size_t CharacterStart(std::string_view text, std::size_t end) { return Utf8CharacterStart(text, end); }

std::filesystem::path PathOf(const std::string& name) { return name; }

std::string NameOf(const std::filesystem::path& path) { return path.string(); }

std::string CommandLinePath(std::string argument) { return argument; }

}  // namespace vardello
