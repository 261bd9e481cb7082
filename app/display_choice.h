#pragma once
// Which of Qt's platforms the window program asks for, from what the session offers. X11 (also
// through XWayland) lets the window place itself, which the position memory needs; a Wayland
// session without XWayland runs on Wayland itself; with neither there is nothing to show on.

namespace vardello {

struct TSessionFacts {
    bool PlatformChosen;  // QT_QPA_PLATFORM is set: the user's choice stands
    bool X11Display;      // DISPLAY is set
    bool WaylandDisplay;  // WAYLAND_DISPLAY is set
    bool XcbPlugin;       // Qt's xcb platform plugin is installed
    bool WaylandPlugin;   // Qt's wayland platform plugin is installed
};

enum class TDisplayChoice {
    AsChosen,         // nothing to set
    Xcb,              // QT_QPA_PLATFORM=xcb
    Wayland,          // QT_QPA_PLATFORM=wayland
    NoDisplay,        // print NoDisplayText, exit 1
    NoWaylandPlugin,  // print NoWaylandPluginText, exit 1
};

TDisplayChoice ChooseDisplay(const TSessionFacts& facts);

inline constexpr const char* NoDisplayText = "vardello: no display; vardello-convert needs none\n";
inline constexpr const char* NoWaylandPluginText =
    "vardello: this Wayland session has no XWayland, and Qt's wayland platform plugin is not installed\n";

}  // namespace vardello
