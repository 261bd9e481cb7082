#pragma once
// The converter's standard streams as its system hands them over.

#include <cstdio>

namespace vardello {

// Makes standard input and output carry bytes unchanged (Windows' C library turns a line feed
// into CR LF by default, which corrupts a PNG or BMP piped out) and has a console show the
// messages' UTF-8 as UTF-8. Called once at the start of main.
void SetUpStandardStreams();

// Whether `stream` goes to a terminal or console, where a progress line may be drawn.
bool IsTerminal(std::FILE* stream);

}  // namespace vardello
