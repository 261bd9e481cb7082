#include "platform/console.h"

#include <unistd.h>

namespace vardello {

// POSIX streams carry bytes as they are, and a terminal takes UTF-8 as the locale says.
void SetUpStandardStreams() {}

bool IsHelpSwitch(std::string_view) { return false; }

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

}  // namespace vardello
