#include "platform/file_names.h"

namespace vardello {

bool IsPathDelimiter(char c) { return c == '/'; }

std::size_t LastDelimiter(std::string_view path) { return path.rfind('/'); }

const char kPathSeparator = '/';

}  // namespace vardello
