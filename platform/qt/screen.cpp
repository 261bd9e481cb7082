#include "platform/screen.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace vardello {

int BitmapDepthOf(int screenDepth) {
    if (screenDepth == 24) return 32;
    if (screenDepth == 15) return 16;
    return IsSupportedDepth(screenDepth) ? screenDepth : 32;
}

TDisplay ScreenDisplay() {
    TDisplay display;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const int size = int(std::lround(32.0 * screen->devicePixelRatio()));
        display.IconWidth = size;
        display.IconHeight = size;
        display.BitsPerPixel = BitmapDepthOf(screen->depth());
    }
    return display;
}

}  // namespace vardello
