// The Win32 front end, first part: the main window built from the form's description at the
// dialog font's text height, its texts, access keys and Tab cycle, and E&xit. The convert command,
// the previews, the hints and the position memory are still to be joined to it.
#include <string>
#include <vector>

#include "app/form_layout.h"
#include "platform/win32/system.h"

namespace vardello {
namespace {

constexpr const char* kClassName = "TFrmMain";

struct Built {
    std::vector<HWND> controls;  // in the form's order
};
Built built;

HWND ControlNamed(const char* name) {
    for (std::size_t i = 0; i < MainForm.Controls.size(); ++i)
        if (std::string_view(MainForm.Controls[i].Name) == name) return built.controls[i];
    return nullptr;
}

// The system's dialog font at 8 points; its text height scales the designed layout.
HFONT DialogFont(int& textHeight) {
    HDC screen = ::GetDC(nullptr);
    const int height = -::MulDiv(8, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    HFONT font = ::CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "MS Shell Dlg");
    HGDIOBJ before = ::SelectObject(screen, font);
    TEXTMETRICA metrics{};
    ::GetTextMetricsA(screen, &metrics);
    textHeight = metrics.tmHeight;
    ::SelectObject(screen, before);
    ::ReleaseDC(nullptr, screen);
    return font;
}

void Build(HWND window, HFONT font, double scale) {
    for (const TControlSpec& spec : MainForm.Controls) {
        HWND parent = spec.Parent ? ControlNamed(spec.Parent) : window;
        const TBounds b = Scaled(spec.Bounds, scale);
        DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, exStyle = 0;
        const char* kind = "STATIC";
        std::string text = spec.Caption ? spec.Caption : "";
        switch (spec.Kind) {
            case TControlKind::Memo:
                kind = "EDIT";
                style |= ES_MULTILINE | ES_READONLY;
                for (std::size_t i = 0; i < spec.Lines.size(); ++i) text += std::string(i ? "\r\n" : "") + spec.Lines[i];
                break;
            case TControlKind::Button:
                kind = "BUTTON";
                style |= BS_PUSHBUTTON;
                break;
            default:
                break;
        }
        if (spec.TabStop) style |= WS_TABSTOP;
        if (spec.Border == TBorder::Sunken) exStyle |= WS_EX_CLIENTEDGE;
        if (spec.Border == TBorder::Lowered) exStyle |= WS_EX_STATICEDGE;
        if (spec.Border == TBorder::Raised) style |= SS_ETCHEDFRAME;
        HWND control = ::CreateWindowExA(exStyle, kind, text.c_str(), style, b.Left, b.Top, b.Width, b.Height, parent,
                                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(built.controls.size() + 1)),
                                         ::GetModuleHandleA(nullptr), nullptr);
        ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        built.controls.push_back(control);
    }
    for (std::size_t i = 0; i < MainForm.Controls.size(); ++i)
        if (MainForm.Controls[i].OnTop) ::SetWindowPos(built.controls[i], HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Kept thin: nothing here throws, and no exception may cross the system's frames.
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
        case WM_COMMAND:
            if (reinterpret_cast<HWND>(l) == ControlNamed("BtnExit") && HIWORD(w) == BN_CLICKED) {
                ::PostMessageA(window, WM_CLOSE, 0, 0);
                return 0;
            }
            break;
        case WM_CTLCOLORSTATIC:
            // The read-only memo keeps its white.
            if (reinterpret_cast<HWND>(l) == ControlNamed("Memo1")) return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
            break;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
    }
    return ::DefWindowProcA(window, message, w, l);
}

}  // namespace
}  // namespace vardello

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    using namespace vardello;
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    if (!::RegisterClassA(&windowClass)) return 0;

    int textHeight = MainForm.DesignedTextHeight;
    HFONT font = DialogFont(textHeight);
    const double scale = LayoutScale(textHeight, MainForm.DesignedTextHeight);
    const TBounds client = Scaled(MainForm.Designed, scale);
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    const DWORD exStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
    RECT outer{0, 0, client.Width, client.Height};
    ::AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    HWND window = ::CreateWindowExA(exStyle, kClassName, MainForm.Caption, style, MainForm.Designed.Left,
                                    MainForm.Designed.Top, outer.right - outer.left, outer.bottom - outer.top, nullptr,
                                    nullptr, instance, nullptr);
    if (!window) return 0;
    Build(window, font, scale);
    ::ShowWindow(window, show);
    ::SetFocus(ControlNamed("BtnOK"));
    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
        // Tab between the buttons and the access keys, as a dialog has them.
        if (::IsDialogMessageA(window, &message)) continue;
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    ::DeleteObject(font);
    return 0;
}
