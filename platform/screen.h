#pragma once
// The display handed to the imaging core, read from the screen.

#include "platform/display.h"

namespace vardello {

// A screen depth as a bitmap depth: 24 counts as 32 and 15 as 16; a depth no bitmap can have
// counts as 32.
// Shared by every system side's ScreenDisplay.
constexpr int BitmapDepthOf(int screenDepth) {
    if (screenDepth == 24) return 32;
    if (screenDepth == 15) return 16;
    return IsSupportedDepth(screenDepth) ? screenDepth : 32;
}

// The system icon size and the primary screen's depth: with Qt, 32 scaled by the primary
// screen's device pixel ratio, rounded; on Windows, SM_CXICON and SM_CYICON and the screen's
// planes x bits per pixel.
TDisplay ScreenDisplay();

}  // namespace vardello
