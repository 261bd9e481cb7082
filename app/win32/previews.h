#pragma once
// The two previews as child windows: a picture at its own size from the top-left corner, over the
// window's face colour, or made smaller to show whole in a control smaller than it; each keeps
// its own copy.

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "convert/convert_command.h"
#include "platform/win32/system.h"

namespace vardello {

// 0x00RRGGBB pixels, top row first: a 32-bit top-down DIB's memory.
struct TPicture {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels;
};

// Draws `picture` from the top-left corner of `dc`, within roomX x roomY: at its own size where it
// fits, else made smaller to fit whole.
void DrawPicture(HDC dc, const TPicture& picture, int roomX, int roomY);

class TPreview {
public:
    TPreview(HWND parent, int id, int left, int top, int width, int height);
    virtual ~TPreview();
    TPreview(const TPreview&) = delete;
    TPreview& operator=(const TPreview&) = delete;

    HWND Handle() const { return handle_; }
    // What the preview shows, in its client's pixels.
    virtual TPicture Picture() = 0;

    static void RegisterClass(HINSTANCE instance);

protected:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
    void Paint() noexcept;

    HWND handle_ = nullptr;
};

class TIconPreview : public TPreview, public IIconPreview {
public:
    using TPreview::TPreview;
    void ShowIcon(const TIcon& icon) override;
    // The icon drawn over the face colour, decoded at the first call after ShowIcon; empty for no
    // icon or one whose decoding failed, which is reported once, after the painting.
    TPicture Picture() override;

private:
    friend class TPreview;
    std::optional<TIcon> icon_;
    TPicture picture_;
    bool failed_ = false;
    std::exception_ptr pending_;  // a failure waiting to be reported
};

class TBitmapPreview : public TPreview, public IBitmapPreview {
public:
    using TPreview::TPreview;
    void ShowBitmap(const TBitmap& bitmap) override;
    TPicture Picture() override { return picture_; }

private:
    TPicture picture_;
};

// The system's button-face colour as 0x00RRGGBB.
Rgb FaceColour();

}  // namespace vardello
