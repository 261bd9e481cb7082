// Our executable reader and drawing against the shell's: over every executable of the corpus,
// ExtractFirstIcon under the AND rule (the platform's stretch) + DrawIconAt on a white bitmap gives
// the pixels that ExtractIconA + DrawIcon give on a white 32-bit DIB (alpha blending within 2 per
// channel).
#include "imaging/bitmap_of_icon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/icon.h"
#include "platform/win32/system.h"
#include "support/test_support.h"

#include <shellapi.h>

namespace vardello {
namespace {

struct TWhiteDib {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ before = nullptr;
    std::uint32_t* pixels = nullptr;
    int width, height;

    TWhiteDib(int w, int h) : width(w), height(h) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        dc = ::CreateCompatibleDC(nullptr);
        void* bits = nullptr;
        bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        pixels = static_cast<std::uint32_t*>(bits);
        if (pixels) std::fill(pixels, pixels + std::size_t(w) * h, 0x00FFFFFFu);
        before = ::SelectObject(dc, bitmap);
    }
    ~TWhiteDib() {
        ::SelectObject(dc, before);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
    }
};

int ChannelDistance(Rgb a, Rgb b) {
    return std::max({std::abs(int(RedOf(a)) - int(RedOf(b))), std::abs(int(GreenOf(a)) - int(GreenOf(b))),
                     std::abs(int(BlueOf(a)) - int(BlueOf(b)))});
}

TEST(ExeIconsAgainstTheShell, SamePixelsOverTheCorpus) {
    const TDisplay display{::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 32};
    int compared = 0, coloured = 0;  // coloured: not all white, so the drawing did draw
    for (const std::string& path : test::CorpusFiles("exe")) {
        SCOPED_TRACE(path);
        const HICON shell = ::ExtractIconA(::GetModuleHandleA(nullptr), path.c_str(), 0);
        // The shell brings a larger image down by the platform's stretch: our AND.
        const TIcon ours = ExtractFirstIcon(path, display, TShrink::And);
        if (!shell || shell == reinterpret_cast<HICON>(1)) {
            EXPECT_TRUE(ours.Empty()) << "the shell finds no icon";
            continue;
        }
        ASSERT_FALSE(ours.Empty()) << "the shell finds an icon";
        TWhiteDib dib(display.IconWidth, display.IconHeight);
        ASSERT_NE(dib.pixels, nullptr);
        ASSERT_TRUE(::DrawIcon(dib.dc, 0, 0, shell));
        ::GdiFlush();
        ::DestroyIcon(shell);
        const TBitmap drawn = BitmapOfIcon(ours);
        int worst = 0, wrong = 0, nonWhite = 0;
        for (int y = 0; y < display.IconHeight; ++y)
            for (int x = 0; x < display.IconWidth; ++x) {
                const int d = ChannelDistance(drawn.PixelRgb(x, y), dib.pixels[y * display.IconWidth + x] & 0xFFFFFF);
                worst = std::max(worst, d);
                wrong += d > 2;
                nonWhite += (dib.pixels[y * display.IconWidth + x] & 0xFFFFFF) != 0xFFFFFF;
            }
        coloured += nonWhite > 0;
        EXPECT_EQ(wrong, 0) << "pixels off by more than 2, worst by " << worst;
        ++compared;
    }
    EXPECT_GT(coloured, 0);
    std::printf("compared %d executables' icons with the shell's, %d of them not all white\n", compared, coloured);
}

}  // namespace
}  // namespace vardello
