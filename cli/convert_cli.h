#pragma once
// vardello-convert: converts icon files and executables' first icons to .bmp files from a terminal.

#include <cstdio>
#include <string>
#include <vector>

namespace vardello {

inline constexpr const char* kProductVersion = VARDELLO_VERSION;

// Runs the converter on its arguments (without the program name); returns the exit code:
// 0 all converted, 1 a source failed, 2 a usage error. Messages go to `out` and `err` (C streams:
// the C++ ones cost the converter a sixth of its run in start-up alone).
int RunConvertCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The bitmap's file name for a source: its name part with the extension replaced by ".bmp".
std::string BitmapNameFor(const std::string& source);

}  // namespace vardello
