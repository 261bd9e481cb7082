#include "platform/screen.h"

#include "platform/win32/system.h"

namespace vardello {

TDisplay ScreenDisplay() {
    TDisplay display;
    display.IconWidth = ::GetSystemMetrics(SM_CXICON);
    display.IconHeight = ::GetSystemMetrics(SM_CYICON);
    if (HDC screen = ::GetDC(nullptr)) {
        display.BitsPerPixel = BitmapDepthOf(::GetDeviceCaps(screen, PLANES) * ::GetDeviceCaps(screen, BITSPIXEL));
        ::ReleaseDC(nullptr, screen);
    }
    // A system that gives no icon size (no window station) gets the standard one.
    if (display.IconWidth <= 0 || display.IconHeight <= 0) display.IconWidth = display.IconHeight = 32;
    return display;
}

}  // namespace vardello
