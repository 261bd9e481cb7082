// The display facts of the system: the large icon size and a depth a bitmap can have.
#include <gtest/gtest.h>

#include "platform/screen.h"

namespace vardello {
namespace {

TEST(ScreenDisplay, SystemIconSizeAndABitmapDepth) {
    const TDisplay display = ScreenDisplay();
    EXPECT_GE(display.IconWidth, 16);
    EXPECT_LE(display.IconWidth, 256);
    EXPECT_EQ(display.IconHeight, display.IconWidth);
    EXPECT_TRUE(IsSupportedDepth(display.BitsPerPixel)) << display.BitsPerPixel;
}

}  // namespace
}  // namespace vardello
