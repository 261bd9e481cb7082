/*
 * Describes the primary screen by its colour depth and an icon size of 32 scaled by the device
 * pixel ratio, 48 at 1.5; without a screen the display keeps its defaults.
 */
#include "platform/screen.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace vardello {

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
