#pragma once
// The converter's standard streams as its system hands them over.

#include <cstdio>
#include <string_view>

namespace vardello {

// Makes the standard streams carry bytes unchanged (Windows' C library turns a line feed into
// CR LF by default, which corrupts a PNG or BMP piped out) and has a console show the messages'
// UTF-8 as UTF-8. Called once at the start of main.
void SetUpStandardStreams();

// Whether a command-line argument is the system's own way to ask for help: "/?" on Windows.
bool IsHelpSwitch(std::string_view argument);

// Whether `stream` goes to a terminal or console, where a progress line may be drawn.
bool IsTerminal(std::FILE* stream);

}  // namespace vardello
