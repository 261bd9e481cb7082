#include <cstdio>

#include "cli/convert_cli.h"
#include "platform/files.h"

int main(int argc, char** argv) {
    // An interrupted batch leaves no temporary file behind and ends as the signal says.
    vardello::RemoveTemporaryFilesOnSignals();
    return vardello::RunConvertCli(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
