/*
 * Reads the arguments in a single left-to-right pass and builds the texts for the outcomes that
 * only print. Help, version or a faulty argument settles the result at once, so nothing after it
 * is looked at; a file name is kept while the pass goes on.
 */
#include "app/command_line.h"

#include "app/form_layout.h"

namespace vardello {

TCommandLine ParseCommandLine(std::span<const std::string> args) {
    TCommandLine line;
    bool options = true;
    for (const std::string& arg : args) {
        if (options && arg == "--") {
            // Only the first "--" is dropped: "-- --help" gives a file called --help, and a second
            // "--" is a file too.
            options = false;
        } else if (options && (arg == "--help" || arg == "-h")) {
            // Whatever else was given: a request for help is answered.
            return {TCommandLine::TAction::Help, std::nullopt, {}};
        } else if (options && arg == "--version") {
            return {TCommandLine::TAction::Version, std::nullopt, {}};
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            // A lone "-" is too short for this branch and is taken as a FILE.
            return {TCommandLine::TAction::UsageError, std::nullopt, "unknown option " + arg};
        } else if (line.File) {
            // A desktop starts one window for each file; two files here would lose one silently.
            return {TCommandLine::TAction::UsageError, std::nullopt, "one FILE at most"};
        } else if (arg.empty()) {
            return {TCommandLine::TAction::UsageError, std::nullopt, "an empty FILE"};
        } else {
            line.File = arg;
        }
    }
    // With no arguments, or just "--", this is Run without a File.
    return line;
}

std::string HelpText() {
    return "Usage: vardello [FILE]\n"
           "Shows the window that turns an icon file (.ico) or the first icon of a Windows\n"
           "executable (.exe, .dll, ...) into a Windows bitmap (.bmp) of the system icon size.\n"
           "With FILE, converts it at once, as if \"O.K\" had opened it: the save dialogs follow.\n"
           "\n"
           "  --help     show this text\n"
           "  --version  show the version\n"
           "\n"
           "vardello-convert does the same conversions without a window.\n";
}

std::string VersionText() { return std::string("vardello ") + ProductVersion + "\n"; }

std::string UsageErrorText(const std::string& problem) {
    return "vardello: " + problem + "\nTry 'vardello --help'.\n";
}

}  // namespace vardello
