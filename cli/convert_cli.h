#pragma once
// vardello-convert: converts icon files and executables' icons to .bmp or .png files, lists what
// they hold, and makes thumbnails for file managers.

#include <cstdio>
#include <span>
#include <string>
#include <vector>

namespace vardello {

inline constexpr const char* kProductVersion = VARDELLO_VERSION;

// Runs the converter on its arguments (without the program name); returns the exit code:
// 0 all converted, 1 a source failed, 2 a usage error. Messages go to `out` and `err` (C streams:
// the C++ ones cost the converter a sixth of its run in start-up alone); a SOURCE of - is read
// from `in`, and -o - writes to `out`.
int RunConvertCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, std::FILE* in = stdin);
// The same on the arguments as the program gets them, which must outlive the call; a batch keeps
// of its sources no copy of them.
int RunConvertCli(std::span<const char* const> args, std::FILE* out, std::FILE* err, std::FILE* in = stdin);

// The bitmap's file name for a source: its name part with the extension replaced by ".bmp".
std::string BitmapNameFor(const std::string& source);

}  // namespace vardello
