#pragma once
// The display handed to the imaging core, read from the screen.

#include "platform/display.h"

namespace vardello {

// A screen depth as a bitmap depth: 24 counts as 32 and 15 as 16; a depth no bitmap can have
// counts as 32.
int BitmapDepthOf(int screenDepth);

// The system icon size is 32 scaled by the primary screen's device pixel ratio, rounded; the
// depth is the primary screen's.
TDisplay ScreenDisplay();

}  // namespace vardello
