#include "platform/console.h"

#include <cstdlib>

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
    // Messages too: in text mode a C library may turn each byte of a UTF-8 name into a character of
    // its own on the way to a console (Wine's does); a console takes a bare line feed as a new line.
    _setmode(_fileno(stderr), _O_BINARY);
    // Unbuffered, the C library hands a console one byte at a time, and no single byte of a
    // non-ASCII character in UTF-8 is one: buffered, each write holds whole characters. The
    // converter flushes its messages itself.
    for (std::FILE* stream : {stdout, stderr})
        if (IsTerminal(stream)) std::setvbuf(stream, nullptr, _IOFBF, 1 << 12);
    // The messages are UTF-8, as the names in them are under the manifest's code page. The code
    // page is the console's, shared with the shell that started us: it is given back at exit.
    static UINT before = 0;
    before = ::GetConsoleOutputCP();
    if (before != 0 && before != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8))
        std::atexit([] { ::SetConsoleOutputCP(before); });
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
