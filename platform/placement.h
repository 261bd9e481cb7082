#pragma once
// Where a window of a given outer size goes within a screen area: the main window's centring and
// the file dialogs' placement are both this one rule.

#include <algorithm>
#include <climits>
#include <cstdint>

namespace vardello {

struct TArea {
    int Left;
    int Top;
    int Width;
    int Height;
};

struct TCorner {
    int Left;
    int Top;
};

// The area's corner plus the room left over, halved across and divided by `downShare` down; each
// division truncates toward zero, and 64 bits keep extreme sizes exact.
constexpr TCorner PlaceWithin(const TArea& area, int outerWidth, int outerHeight, int downShare) {
    auto place = [](int start, int room, int outer, int share) {
        const std::int64_t at = std::int64_t(start) + (std::int64_t(room) - outer) / share;
        return int(std::clamp<std::int64_t>(at, INT_MIN, INT_MAX));
    };
    return {place(area.Left, area.Width, outerWidth, 2), place(area.Top, area.Height, outerHeight, downShare)};
}

// A file dialog's corner on its monitor: centred across and a third down; then, where the dialog
// is larger than the monitor, moved so that its top-left stays on it, with the title bar and the
// first controls within reach.
constexpr TCorner DialogCorner(const TArea& monitor, int outerWidth, int outerHeight) {
    const TCorner at = PlaceWithin(monitor, outerWidth, outerHeight, 3);
    return {std::max(at.Left, monitor.Left), std::max(at.Top, monitor.Top)};
}

}  // namespace vardello
