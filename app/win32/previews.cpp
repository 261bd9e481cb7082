/*
 * Shows the converter's icon and bitmap as child windows that paint from 32-bit pixel copies of
 * their own. ShowIcon and ShowBitmap store the new content and invalidate the window; the WM_PAINT
 * that follows asks the virtual Picture() for pixels and hands them to DrawPicture. A bitmap is
 * converted at once, an icon only when its picture is first asked for, and that result is cached.
 * A failed decode is remembered and reported through a posted message, outside painting.
 * RegisterClass has to run before the first preview is constructed.
 */
#include "app/win32/previews.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "app/error_report.h"
#include "app/win32/error_box.h"
#include "imaging/bitmap.h"
#include "imaging/bitmap_of_icon.h"

namespace vardello {

namespace {

constexpr const char* PreviewClass = "TImage";
// Posted to a preview whose icon failed to decode: the report comes after the painting.
constexpr UINT ReportPending = WM_APP + 1;

TPicture PictureOf(const TBitmap& bitmap) {
    TPicture picture{bitmap.Width(), bitmap.Height(), {}};
    if (!bitmap.HasImage()) return {};
    // Widened before multiplying, so the product is not computed in int.
    picture.Pixels.resize(std::size_t(picture.Width) * picture.Height);
    for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x) picture.Pixels[std::size_t(y) * picture.Width + x] = bitmap.PixelRgb(x, y);
    return picture;
}

}  // namespace

// COLORREF keeps red in its low byte, while Rgb keeps it in the third, so the channels are taken
// apart and repacked.
Rgb FaceColour() {
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    return MakeRgb(GetRValue(face), GetGValue(face), GetBValue(face));
}

void TPreview::RegisterClass(HINSTANCE instance) {
    WNDCLASSA type{};
    type.lpfnWndProc = Proc;
    type.hInstance = instance;
    type.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    type.lpszClassName = PreviewClass;
    ::RegisterClassA(&type);
}

// Messages sent during creation find no user data yet and get default handling; Proc reaches the
// object only once the pointer is stored.
TPreview::TPreview(HWND parent, int id, int left, int top, int width, int height) {
    handle_ = ::CreateWindowExA(0, PreviewClass, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, left, top, width,
                                height, parent, reinterpret_cast<HMENU>(INT_PTR(id)),
                                reinterpret_cast<HINSTANCE>(::GetWindowLongPtrA(parent, GWLP_HINSTANCE)), nullptr);
    ::SetWindowLongPtrA(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// The pointer is cleared first, so messages sent by DestroyWindow cannot reach an object whose
// derived part is already gone.
TPreview::~TPreview() {
    if (handle_) {
        ::SetWindowLongPtrA(handle_, GWLP_USERDATA, 0);
        ::DestroyWindow(handle_);
    }
}

void DrawPicture(HDC dc, const TPicture& picture, int roomX, int roomY) {
    if (picture.Width <= 0 || picture.Height <= 0) return;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.Width;
    info.bmiHeader.biHeight = -picture.Height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    if (picture.Width <= roomX && picture.Height <= roomY) {
        ::SetDIBitsToDevice(dc, 0, 0, DWORD(picture.Width), DWORD(picture.Height), 0, 0, 0, UINT(picture.Height),
                            picture.Pixels.data(), &info, DIB_RGB_COLORS);
        return;
    }
    // A frame smaller than its picture (a fallback font with a text height under 13 scales the
    // frames below the icon size) shows the whole picture, made smaller, never a part of it.
    const bool wide = std::int64_t(picture.Width) * roomY >= std::int64_t(picture.Height) * roomX;
    // The tighter side fills its room and the other follows in proportion: 48x32 in 24x24 gives
    // 1152 >= 768, so w = 24 and h = 32 * 24 / 48 = 16. The minimum of 1 keeps a very thin picture
    // from rounding away to nothing.
    const int w = wide ? roomX : std::max(1, int(std::int64_t(picture.Width) * roomY / picture.Height));
    const int h = wide ? std::max(1, int(std::int64_t(picture.Height) * roomX / picture.Width)) : roomY;
    ::SetStretchBltMode(dc, HALFTONE);
    ::SetBrushOrgEx(dc, 0, 0, nullptr);
    ::StretchDIBits(dc, 0, 0, w, h, 0, 0, picture.Width, picture.Height, picture.Pixels.data(), &info, DIB_RGB_COLORS,
                    SRCCOPY);
}

void TPreview::Paint() noexcept {
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(handle_, &paint);
    RECT client;
    ::GetClientRect(handle_, &client);
    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    TPicture picture;
    // On failure the picture stays empty, DrawPicture returns at once and just the face colour
    // shows.
    RunReportable([&] { picture = Picture(); }, [](std::exception_ptr) { /* no room for a picture: none */ });
    DrawPicture(dc, picture, client.right - client.left, client.bottom - client.top);
    ::EndPaint(handle_, &paint);
}

LRESULT CALLBACK TPreview::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    auto* self = reinterpret_cast<TPreview*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!self) return ::DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_PAINT:
        self->Paint();
        return 0;
    case WM_ERASEBKGND:
        // Claims the erasing as done, because Paint fills the whole client area itself; erasing
        // first would add flicker.
        return 1;
    case ReportPending:
        if (auto* icon = dynamic_cast<TIconPreview*>(self); icon && icon->pending_) {
            // Emptied before reporting, so a further ReportPending handled meanwhile finds nothing
            // to report twice.
            const std::exception_ptr error = std::exchange(icon->pending_, nullptr);
            ReportError(error);
        }
        return 0;
    default:
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

// Clearing the cache and the failure flag makes the next Picture() decode afresh. A failure still
// in pending_ is kept and will be reported.
void TIconPreview::ShowIcon(const TIcon& icon) {
    icon_ = icon;
    picture_ = {};
    failed_ = false;
    ::InvalidateRect(handle_, nullptr, FALSE);
}

TPicture TIconPreview::Picture() {
    // Checking failed_ stops every repaint from decoding a bad icon again and posting another
    // report.
    if (!icon_ || failed_ || !picture_.Pixels.empty()) return picture_;
    RECT client;
    ::GetClientRect(handle_, &client);
    RunReportable(
        // Drawn the way the bitmap gets it, over the face colour, so transparent parts show it.
        [&] { picture_ = PictureOf(BitmapOfIcon(*icon_, int(client.right), int(client.bottom), 32, FaceColour())); },
        [this](std::exception_ptr error) {
            failed_ = true;
            picture_ = {};
            pending_ = error;
            ::PostMessageA(handle_, ReportPending, 0, 0);
        });
    return picture_;
}

void TBitmapPreview::ShowBitmap(const TBitmap& bitmap) {
    // Converted before the assignment, so if this throws the previous picture remains.
    picture_ = PictureOf(bitmap);
    ::InvalidateRect(handle_, nullptr, FALSE);
}

}  // namespace vardello
