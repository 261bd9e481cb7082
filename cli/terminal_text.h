#pragma once
// Text from outside (file names, names inside an executable, messages that quote them) as a
// terminal is to show it: an escape sequence in a file's name must not retitle the window or
// move the cursor.

#include <string>
#include <string_view>

namespace vardello {

// Control characters as \e, \r, \n, \t or \xNN, and bytes that make no UTF-8 as \xNN, as ls and
// git show them; everything else, the backslash of a Windows path included, as it is.
std::string ForTerminal(std::string_view text);

// Whether text is well-formed UTF-8 throughout (no overlong form, no surrogate, nothing past
// U+10FFFF).
bool IsUtf8(std::string_view text);

}  // namespace vardello
