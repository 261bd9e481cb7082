#include "platform/file_names.h"

namespace vardello {

bool IsPathDelimiter(char c) { return c == '\\' || c == ':'; }

std::size_t LastDelimiter(std::string_view path) { return path.find_last_of("\\:"); }

const char kPathSeparator = '\\';

}  // namespace vardello
