// The window program on Windows: takes no arguments, shows the main window and runs until it
// closes.

#include <cstdlib>

#include "app/win32/error_box.h"
#include "app/win32/main_form.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int showCommand) {
    // A window that cannot be made is reported like any handler's error; the exit code stays 0.
    vardello::RunHandler([&] {
        vardello::TFrmMain form(instance);
        form.Show(showCommand);
        MSG message;
        while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
            if (form.PreTranslate(message)) continue;
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
    });
    return EXIT_SUCCESS;
}
