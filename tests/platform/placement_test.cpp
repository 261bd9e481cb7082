// The one placement rule of the file dialogs, which both systems' dialogs use.

#include "platform/placement.h"

#include <gtest/gtest.h>

#include <climits>

namespace vardello {
namespace {

// Room left over is halved across and cut to a third down, dropping the fraction: 1024 x 768 less
// 500 x 400 leaves 524 and 368, so the corner is 262, 122.
TEST(DialogCorner, CentredAcrossAThirdDownWithItsCornerOnTheMonitor) {
    struct Case {
        const char* label;
        TArea monitor;
        int width;
        int height;
        TCorner expected;
    };
    // Monitor origins may be negative: -1280 + 680 / 2 is -940 and -200 + 574 / 3 is -9. Where the
    // room is negative, that side stays on the monitor's own edge.
    const Case cases[] = {
        {"fits", {0, 0, 1024, 768}, 500, 400, {262, 122}},
        {"fits, odd room", {0, 0, 1025, 769}, 500, 400, {262, 123}},
        {"a monitor left of and above the primary", {-1280, -200, 1280, 1024}, 600, 450, {-940, -9}},
        {"scale 3 on 1280 x 800", {0, 0, 1280, 800}, 1800, 1350, {0, 0}},
        {"too wide only", {1280, 0, 1280, 800}, 2000, 500, {1280, 100}},
        {"too tall only, monitor above", {0, -800, 1280, 800}, 600, 1000, {340, -800}},
        {"exactly the monitor", {0, 0, 1280, 800}, 1280, 800, {0, 0}},
        {"extreme sizes", {INT_MIN / 2, 0, 100, 100}, INT_MAX, INT_MAX, {INT_MIN / 2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const TCorner at = DialogCorner(c.monitor, c.width, c.height);
        EXPECT_EQ(at.Left, c.expected.Left);
        EXPECT_EQ(at.Top, c.expected.Top);
    }
}

}  // namespace
}  // namespace vardello
