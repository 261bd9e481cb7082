#include <cstdio>

#include "cli/convert_cli.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
    vardello::ReuseFreedImageMemory();
    // An interrupted batch leaves no temporary file behind and ends as the signal says.
    vardello::RemoveTemporaryFilesOnSignals();
    // A reader that went away (| head) gets exit status 1, not a death by signal.
    vardello::IgnoreBrokenPipes();
    // Bytes piped in or out pass unchanged; messages reach a console as UTF-8.
    vardello::SetUpStandardStreams();
    return vardello::RunConvertCli(std::span<const char* const>(argv + 1, argv + argc), stdout, stderr);
}
