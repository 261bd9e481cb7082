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

}  // namespace vardello
