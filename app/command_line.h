#pragma once
// The window program's command line: what a desktop's "Open with" passes (one file), and --help
// and --version, which print and end before any window or display is needed. Toolkit-free, so
// every front end reads its arguments alike.

#include <optional>
#include <span>
#include <string>

namespace vardello {

struct TCommandLine {
    enum class TAction { Run, Help, Version, UsageError };
    TAction Action = TAction::Run;
    // The file to convert at once, as a drop does; none for a bare start.
    std::optional<std::string> File;
    // For a usage error: what was wrong, without the program's name.
    std::string Problem;
};

// The arguments after the program's name. "--" ends the options, so a file may start with "-".
TCommandLine ParseCommandLine(std::span<const std::string> args);

// The texts the program prints: --help, --version, and a usage error's two lines.
std::string HelpText();
std::string VersionText();
std::string UsageErrorText(const std::string& problem);

}  // namespace vardello
