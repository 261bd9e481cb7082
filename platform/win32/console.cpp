#include "platform/console.h"

#include <fcntl.h>
#include <io.h>

#include "platform/win32/system.h"

// The runtime expands the wildcards of the command line (cmd passes "*.ico" on as it is), as a
// POSIX shell does before the program starts; a pattern that matches nothing stays as it is.
extern "C" int _dowildcard = -1;

namespace vardello {

void SetUpStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    // The messages are UTF-8, as the names in them are under the manifest's code page.
    ::SetConsoleOutputCP(CP_UTF8);
}

bool IsHelpSwitch(std::string_view argument) { return argument == "/?"; }

bool IsTerminal(std::FILE* stream) {
    // The C library's _isatty is true of every character device, NUL included; a console has a
    // console mode.
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_CHAR && ::GetConsoleMode(handle, &mode);
}

}  // namespace vardello
