#include <cstdio>

#include "cli/convert_cli.h"

int main(int argc, char** argv) {
    return vardello::RunConvertCli(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
