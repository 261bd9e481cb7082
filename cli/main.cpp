#include <cstdio>

#include "cli/convert_cli.h"
#include "platform/files.h"
#include "platform/memory.h"

int main(int argc, char** argv) {
    vardello::ReuseFreedImageMemory();
    // An interrupted batch leaves no temporary file behind and ends as the signal says.
    vardello::RemoveTemporaryFilesOnSignals();
    return vardello::RunConvertCli(std::span<const char* const>(argv + 1, argv + argc), stdout, stderr);
}
