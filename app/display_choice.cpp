#include "app/display_choice.h"

namespace vardello {

TDisplayChoice ChooseDisplay(const TSessionFacts& facts) {
    if (facts.PlatformChosen) return TDisplayChoice::AsChosen;
    // Qt would try its default and abort with a text about plugins; a session without XWayland
    // still has X11 when DISPLAY names another server.
    if (facts.X11Display && facts.XcbPlugin) return TDisplayChoice::Xcb;
    if (facts.WaylandDisplay) return facts.WaylandPlugin ? TDisplayChoice::Wayland : TDisplayChoice::NoWaylandPlugin;
    if (facts.X11Display) return TDisplayChoice::AsChosen;  // Qt's own message names what is missing
    return TDisplayChoice::NoDisplay;
}

}  // namespace vardello
