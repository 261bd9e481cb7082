/*
 * Builds the main window from the form description with Win32 calls and turns its messages into
 * the form's handlers. The font is chosen first, because its text height gives the scale for the
 * frame and the controls; the children, tab order, hints and convert command follow. WinMain
 * offers each message to PreTranslate, which takes the keys the form handles itself, and what is
 * dispatched reaches Handle through Proc. Button clicks, dropped files and closing run inside
 * RunHandler, so that errors are reported instead of unwinding into the system. A flag held during
 * a conversion turns away dropped files.
 */
#include "app/win32/main_form.h"

#include <shellapi.h>
#include <commctrl.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "app/win32/error_box.h"
#include "platform/errors.h"
#include "platform/screen.h"

namespace vardello {

namespace {

constexpr const char* FormClass = "TFrmMain";
constexpr const char* PanelClass = "TPanel";
// Control ids start above IDOK and IDCANCEL, which the system sends on its own.
constexpr int FirstControlId = 100;
// Posted after a drop, so that the program the file came from is free before any dialog shows.
constexpr UINT ConvertDropped = WM_APP + 2;

// A raised or lowered one-pixel bevel over the face colour.
LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    if (message != WM_PAINT) return ::DefWindowProcA(window, message, wParam, lParam);
    PAINTSTRUCT paint;
    const HDC dc = ::BeginPaint(window, &paint);
    RECT client;
    ::GetClientRect(window, &client);
    ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
    // Make stores the row's border in the window's user data after creating the panel. Borders
    // other than these two leave the plain face colour.
    switch (TBorder(::GetWindowLongPtrA(window, GWLP_USERDATA))) {
    case TBorder::Raised:
        ::DrawEdge(dc, &client, BDR_RAISEDINNER, BF_RECT);
        break;
    case TBorder::Lowered:
        ::DrawEdge(dc, &client, BDR_SUNKENOUTER, BF_RECT);
        break;
    default:
        break;
    }
    ::EndPaint(window, &paint);
    return 0;
}

void RegisterClasses(HINSTANCE instance, WNDPROC formProc) {
    WNDCLASSA form{};
    form.lpfnWndProc = formProc;
    form.hInstance = instance;
    // The program's icon for the task bar and Alt+Tab; the dialog frame shows none in its title
    // bar all the same.
    form.hIcon = ::LoadIconA(instance, "MAINICON");
    form.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    // A class background given as a system colour is the colour's index plus one, cast to a brush;
    // there is no brush to free.
    form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    form.lpszClassName = FormClass;
    ::RegisterClassA(&form);

    WNDCLASSA panel{};
    panel.lpfnWndProc = PanelProc;
    panel.hInstance = instance;
    panel.hCursor = form.hCursor;
    // The panel class has no background brush, so PanelProc has to fill the whole client area
    // itself.
    panel.lpszClassName = PanelClass;
    ::RegisterClassA(&panel);

    TPreview::RegisterClass(instance);
}

// Puts a break between lines but none after the last: three lines give two breaks, and the EDIT
// then counts three lines. ShowsWhole relies on this when it compares the counts.
std::string MemoText(const TControlRow& row) {
    std::string text;
    for (std::size_t i = 0; i < row.Lines.size(); ++i) {
        if (i) text += "\r\n";
        text += row.Lines[i];
    }
    return text;
}

// The form's frame: a fixed dialog frame with the close box and the window menu only.
constexpr DWORD FormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD FormExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

}  // namespace

namespace {

// The faces tried for the window's font, in order: the designed one, the system's dialog font,
// and a narrow stand-in for systems that map both to a face of ordinary width (Wine without its
// own fonts), in which the longer about lines wrap and the last ones fall below the memo.
constexpr const char* DialogFaces[] = {"MS Sans Serif", "MS Shell Dlg", "Liberation Sans Narrow"};

// Asks for 8 points at the given resolution. The negative height means the character height
// without internal leading: at 96 pixels per inch, MulDiv rounds 10.67 to 11, so the height is
// -11.
HFONT CreateFace(const char* face, int pixelsPerInch) {
    return ::CreateFontA(-::MulDiv(8, pixelsPerInch, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
}

// Whether a memo, at the size to which this font's text height scales it, shows each of its lines
// as one line and all of them at once. The system's own EDIT does the wrapping, margins included.
bool ShowsWhole(HFONT font, const TControlRow& memo, int designedTextHeight) {
    const int textHeight = TextHeightOf(font);
    const TBounds b = Scaled(memo.Bounds, LayoutScale(textHeight, designedTextHeight));
    // The probe is a popup without WS_VISIBLE, so it never appears. It has the memo's edge,
    // wrapping and scaled size, so that its text breaks as the memo's will.
    const HWND probe = ::CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", nullptr, WS_POPUP | ES_MULTILINE | ES_READONLY, 0,
                                         0, b.Width, b.Height, nullptr, nullptr, nullptr, nullptr);
    // A probe that cannot be made counts as a font that does not fit.
    if (!probe) return false;
    ::SendMessageA(probe, WM_SETFONT, WPARAM(font), FALSE);
    ::SetWindowTextA(probe, MemoText(memo).c_str());
    RECT shown{};
    ::SendMessageA(probe, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&shown));
    const auto lines = std::size_t(::SendMessageA(probe, EM_GETLINECOUNT, 0, 0));
    ::DestroyWindow(probe);
    // A wrapped line raises the EDIT's count above the number of lines described. The division
    // counts whole rows only: with a text height of 13, a text area 130 high holds 10 lines, and
    // one of 129 holds 9.
    return lines == memo.Lines.size() && std::size_t((shown.bottom - shown.top) / textHeight) >= lines;
}

}  // namespace

// The caller owns the font returned and must delete it; the faces rejected on the way are deleted
// here. The result can be null if the last attempt fails as well, which TextHeightOf accepts.
HFONT CreateDialogFont(const TFormDescription& form) {
    const HDC screen = ::GetDC(nullptr);
    const int pixelsPerInch = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
    for (const char* face : DialogFaces) {
        const HFONT font = CreateFace(face, pixelsPerInch);
        // A font handle does not prove that the face is installed, since the system substitutes a
        // near one. That is why each candidate is measured with the memo's text.
        if (!font) continue;
        const bool fits = std::all_of(form.Controls.begin(), form.Controls.end(), [&](const TControlRow& row) {
            return row.Kind != TControlKind::Memo || ShowsWhole(font, row, form.DesignedTextHeight);
        });
        if (fits) return font;
        ::DeleteObject(font);
    }
    // No face lets the text show whole: the system's dialog font, as it is.
    return CreateFace("MS Shell Dlg", pixelsPerInch);
}

int TextHeightOf(HFONT font) {
    const HDC screen = ::GetDC(nullptr);
    if (!screen) return 13;
    // A null font is measured as the stock GUI font. The previous font is selected back before the
    // device context is released, so the caller's font is free to be deleted later.
    const HGDIOBJ old = ::SelectObject(screen, font ? font : ::GetStockObject(DEFAULT_GUI_FONT));
    // The height starts at 13, so a measurement that fails still gives a usable, non-zero text
    // height to scale by.
    SIZE size{0, 13};
    ::GetTextExtentPoint32A(screen, "0", 1, &size);
    ::SelectObject(screen, old);
    ::ReleaseDC(nullptr, screen);
    return size.cy > 0 ? int(size.cy) : 13;
}

TFrmMain::TFrmMain(HINSTANCE instance, std::string place) : place_(std::move(place)) {
    Build(instance);
    // The designed settings are in place, so the restored position overrides the designed one.
    RunHandler([this] { FormCreate(); });
}

TFrmMain::~TFrmMain() {
    // The order matters: the preview objects go while their parent window still exists, and the
    // font and brush go last, when no control uses them. Clearing the user data sends the messages
    // of the window's destruction to the default procedure instead of to this half-destroyed
    // object.
    previews_.clear();
    if (handle_) {
        ::SetWindowLongPtrA(handle_, GWLP_USERDATA, 0);
        ::DestroyWindow(handle_);
    }
    if (font_) ::DeleteObject(font_);
    if (paper_) ::DeleteObject(paper_);
}

// Searches the controls made so far, so during Build it finds only the rows already handled. An
// unknown name gives null.
HWND TFrmMain::Control(std::string_view name) const {
    for (const TChild& child : children_)
        if (name == child.Row->Name) return child.Handle;
    return nullptr;
}

HWND TFrmMain::Make(const TControlRow& row, HINSTANCE instance, int id) {
    // A row that names a parent must come after that parent in the description, because the lookup
    // sees only controls already added to the list.
    const HWND parent = row.Parent ? Control(row.Parent) : handle_;
    const TBounds b = ScaledBounds(row.Bounds);
    const auto menu = reinterpret_cast<HMENU>(INT_PTR(id));
    HWND control = nullptr;
    switch (row.Kind) {
    case TControlKind::Memo:
        // Word wrap (no horizontal scrolling), no scroll bars, read-only, out of the Tab cycle.
        control = ::CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", MemoText(row).c_str(),
                                    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | ES_MULTILINE | ES_READONLY, b.Left,
                                    b.Top, b.Width, b.Height, parent, menu, instance, nullptr);
        break;
    case TControlKind::Panel:
        control = ::CreateWindowExA(0, PanelClass, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, b.Left, b.Top,
                                    b.Width, b.Height, parent, menu, instance, nullptr);
        ::SetWindowLongPtrA(control, GWLP_USERDATA, LONG_PTR(row.Border));
        break;
    case TControlKind::IconPreview: {
        auto preview = std::make_unique<TIconPreview>(parent, id, b.Left, b.Top, b.Width, b.Height);
        // The plain pointer serves the convert command; the list of previews owns the object and
        // frees it in the destructor.
        ImageIco = preview.get();
        control = preview->Handle();
        previews_.push_back(std::move(preview));
        break;
    }
    case TControlKind::BitmapPreview: {
        auto preview = std::make_unique<TBitmapPreview>(parent, id, b.Left, b.Top, b.Width, b.Height);
        ImageBmp = preview.get();
        control = preview->Handle();
        previews_.push_back(std::move(preview));
        break;
    }
    case TControlKind::Button:
        // No default role: Enter clicks the button that has the focus.
        control = ::CreateWindowExA(0, "BUTTON", row.Caption,
                                    WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | BS_PUSHBUTTON |
                                        (row.TabStop ? WS_TABSTOP : 0),
                                    b.Left, b.Top, b.Width, b.Height, parent, menu, instance, nullptr);
        break;
    }
    // No redraw is asked for, as the form is not shown yet.
    if (control) ::SendMessageA(control, WM_SETFONT, WPARAM(font_), FALSE);
    return control;
}

void TFrmMain::Build(HINSTANCE instance) {
    RegisterClasses(instance, Proc);
    INITCOMMONCONTROLSEX common{sizeof common, ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&common);

    const TFormDescription& form = MainForm;
    font_ = CreateDialogFont(form);
    textHeight_ = TextHeightOf(font_);
    scale_ = LayoutScale(textHeight_, form.DesignedTextHeight);
    paper_ = ::CreateSolidBrush(RGB(255, 255, 255));

    const TBounds client = ScaledBounds({0, 0, form.Designed.Width, form.Designed.Height});
    // AdjustWindowRectEx grows the client rectangle outwards, which can make left and top
    // negative, so the outer size is taken as the difference between the edges.
    RECT outer{0, 0, client.Width, client.Height};
    ::AdjustWindowRectEx(&outer, FormStyle, FALSE, FormExStyle);
    handle_ = ::CreateWindowExA(FormExStyle, FormClass, form.Caption, FormStyle, form.Designed.Left,
                                form.Designed.Top, int(outer.right - outer.left), int(outer.bottom - outer.top),
                                nullptr, nullptr, instance, this);
    // Leaves the constructor and reaches the RunHandler in WinMain, which reports it; the message
    // loop is never entered.
    if (!handle_) throw EOutOfResources(msg::OutOfResources);
    ::SetWindowLongPtrA(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The window menu has Move and Close only.
    if (const HMENU menu = ::GetSystemMenu(handle_, FALSE)) {
        for (UINT command : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}) ::DeleteMenu(menu, command, MF_BYCOMMAND);
    }

    std::vector<std::pair<int, HWND>> stops;
    int id = FirstControlId;
    for (const TControlRow& row : form.Controls) {
        const HWND control = Make(row, instance, id++);
        // The address of the row is kept, not a copy, so the form description must outlive the
        // window.
        children_.push_back({&row, control});
        if (row.TabStop) stops.emplace_back(row.TabOrder, control);
        if (row.OnTop) ::SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    // Stable, so rows that share a tab order keep the order of the description.
    std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& stop : stops) tabStops_.push_back(stop.second);

    // Only the previews show hints: 500 ms after the pointer rests on one, for 2500 ms.
    tips_ = ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                              CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, handle_, nullptr, instance,
                              nullptr);
    for (const TChild& child : children_) {
        if (!child.Row->Hint) continue;
        TTTOOLINFOA tool{};
        // The size of the structure without its last, later member, which older versions of the
        // common controls library also accept.
        tool.cbSize = TTTOOLINFOA_V2_SIZE;
        // The tool is identified by its window handle, and the tooltip subclasses that window to
        // see its mouse messages; the form has nothing to forward.
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = handle_;
        tool.uId = reinterpret_cast<UINT_PTR>(child.Handle);
        // The cast only satisfies the structure's type: adding a tool does not write to the text.
        tool.lpszText = const_cast<char*>(child.Row->Hint);
        ::SendMessageA(tips_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    }
    ::SendMessageA(tips_, TTM_SETDELAYTIME, TTDT_INITIAL, HintPauseMs);
    ::SendMessageA(tips_, TTM_SETDELAYTIME, TTDT_AUTOPOP, HintHidePauseMs);

    ::DragAcceptFiles(handle_, TRUE);

    SetUpConvertDialogs(ODialog, ISDialog, BSDialog);
    // This comes after the loop over the controls because both preview pointers are dereferenced;
    // the description must therefore contain an icon preview and a bitmap preview.
    command_ = std::make_unique<TConvertCommand>(ODialog, ISDialog, BSDialog, *ImageIco, *ImageBmp,
                                                 [] { return ScreenDisplay(); });
}

void TFrmMain::Show(int showCommand) {
    ::ShowWindow(handle_, showCommand);
    ::UpdateWindow(handle_);
}

void TFrmMain::BtnOKClick() {
    // Dropped files are refused while this is set. The local object clears it on every way out, an
    // exception included; otherwise one failed conversion would block drops for good.
    converting_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{converting_};
    command_->BtnOKClick();
}

// Sent as a message so that the button takes the same closing path as the close box and the window
// menu.
void TFrmMain::BtnExitClick() { ::SendMessageA(handle_, WM_CLOSE, 0, 0); }

void TFrmMain::FormCreate() { ::vardello::FormCreate(*this, place_); }

void TFrmMain::FormClose() { ::vardello::FormClose(*this, place_); }

namespace {

RECT OuterOf(HWND window) {
    RECT r{};
    ::GetWindowRect(window, &r);
    return r;
}

void MoveTo(HWND window, int left, int top) {
    ::SetWindowPos(window, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Turns a monitor's edges into position and size: edges 1920, 0, 3840, 1080 become 1920, 0, 1920,
// 1080. A monitor whose data cannot be read is skipped.
BOOL CALLBACK AddMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM screens) noexcept {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (::GetMonitorInfoA(monitor, &info)) {
        const RECT& r = info.rcMonitor;
        try {
            reinterpret_cast<std::vector<TRect>*>(screens)->push_back(
                {int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)});
        } catch (const std::bad_alloc&) {
            // The exception must not cross the system's enumeration, so running out of memory
            // stops it, and the monitors already collected remain.
            return FALSE;
        }
    }
    return TRUE;
}

}  // namespace

int TFrmMain::Left() const { return int(OuterOf(handle_).left); }
int TFrmMain::Top() const { return int(OuterOf(handle_).top); }
// Left and Top read the outer frame and MoveTo places it, so setting one coordinate leaves the
// other unchanged.
void TFrmMain::SetLeft(int left) { MoveTo(handle_, left, Top()); }
void TFrmMain::SetTop(int top) { MoveTo(handle_, Left(), top); }

void TFrmMain::SetCentred() {
    // Only the first call centres the window; later ones leave it where it is.
    if (centred_) return;
    centred_ = true;
    // The frame is known before the window is shown, so the centring is done at once.
    const RECT outer = OuterOf(handle_);
    const Point at = CentredPosition(::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN),
                                     int(outer.right - outer.left), int(outer.bottom - outer.top));
    MoveTo(handle_, at.X, at.Y);
}

std::optional<TReachFacts> TFrmMain::ReachFacts() const {
    const RECT outer = OuterOf(handle_);
    TReachFacts facts{int(outer.right - outer.left), int(outer.bottom - outer.top), ::GetSystemMetrics(SM_CYCAPTION),
                      {}};
    ::EnumDisplayMonitors(nullptr, nullptr, AddMonitor, reinterpret_cast<LPARAM>(&facts.Screens));
    if (facts.Screens.empty()) return std::nullopt;
    return facts;
}

void TFrmMain::Click(HWND button) {
    // As a click by the mouse, but the focus stays where it is.
    ::SendMessageA(handle_, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

void TFrmMain::MoveFocus(bool back) {
    if (tabStops_.empty()) return;
    // When no tab stop has the focus, Tab goes to the first one and Shift+Tab to the last.
    const auto at = std::find(tabStops_.begin(), tabStops_.end(), ::GetFocus());
    std::size_t next = back ? tabStops_.size() - 1 : 0;
    if (at != tabStops_.end()) {
        const std::size_t i = std::size_t(at - tabStops_.begin());
        // Adding the size before subtracting keeps the unsigned index from going below zero: with
        // two stops, back from 0 gives (0 + 2 - 1) % 2 = 1.
        next = back ? (i + tabStops_.size() - 1) % tabStops_.size() : (i + 1) % tabStops_.size();
    }
    ::SetFocus(tabStops_[next]);
}

// True means the message is used up, and WinMain then neither translates nor dispatches it; a key
// press taken here therefore produces no character message.
bool TFrmMain::PreTranslate(const MSG& message) {
    // Messages for windows outside the form, such as a dialog it has opened, keep their normal
    // keyboard handling.
    if (message.hwnd != handle_ && !::IsChild(handle_, message.hwnd)) return false;
    const HWND focus = ::GetFocus();
    const bool onButton = std::find(tabStops_.begin(), tabStops_.end(), focus) != tabStops_.end();
    const auto buttonOfKey = [this](WPARAM key) -> HWND {
        // Masking to one byte keeps the value within the range toupper accepts.
        const char upper = char(std::toupper(int(key & 0xFF)));
        for (const TChild& child : children_)
            if (child.Row->Kind == TControlKind::Button && upper != 0 && AccessKey(child.Row->Caption) == upper)
                return child.Handle;
        return nullptr;
    };
    switch (message.message) {
    case WM_KEYDOWN:
        // A negative key state means the key is down: Ctrl+Tab is left alone, and Shift reverses
        // the direction.
        if (message.wParam == VK_TAB && ::GetKeyState(VK_CONTROL) >= 0) {
            MoveFocus(::GetKeyState(VK_SHIFT) < 0);
            return true;
        }
        if (message.wParam == VK_RETURN && onButton) {
            Click(focus);
            return true;
        }
        return false;
    case WM_CHAR:
        // A button's access key without Alt clicks it while a button has the focus.
        if (!onButton) return false;
        if (const HWND button = buttonOfKey(message.wParam)) {
            Click(button);
            return true;
        }
        // Tab and Enter characters are swallowed even when no button claims them; other characters
        // go on to the focused control.
        return message.wParam == '\t' || message.wParam == '\r';
    case WM_SYSCHAR:
        // Alt with a letter works wherever the focus is in the form. Combinations no button claims
        // pass on, so Alt+Space still opens the window menu.
        if (const HWND button = buttonOfKey(message.wParam)) {
            Click(button);
            return true;
        }
        return false;
    default:
        return false;
    }
}

void TFrmMain::Dropped(HDROP drop) {
    // Of the files dropped, the first regular file; folders and anything else are passed by.
    const UINT count = ::DragQueryFileA(drop, 0xFFFFFFFF, nullptr, 0);
    std::string file;
    for (UINT i = 0; i < count && file.empty(); ++i) {
        char path[MAX_PATH] = {};
        if (!::DragQueryFileA(drop, i, path, MAX_PATH)) continue;
        const DWORD attributes = ::GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)))
            file = path;
    }
    ::DragFinish(drop);
    // Tested only after DragFinish, so the drop's memory is released even when the file is
    // refused.
    if (file.empty() || converting_) return;
    // The posted message carries no data; the path waits here. A second drop before the message
    // arrives replaces the first.
    dropped_ = file;
    ::PostMessageA(handle_, ConvertDropped, 0, 0);
}

LRESULT TFrmMain::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND: {
        // Other notifications go to the default procedure. BN_CLICKED is zero, as is the code of a
        // menu command, so the sender's handle is also checked against null below.
        if (HIWORD(wParam) != BN_CLICKED) break;
        const HWND from = reinterpret_cast<HWND>(lParam);
        if (from && from == Control("BtnOK")) RunHandler([this] { BtnOKClick(); });
        else if (from && from == Control("BtnExit")) RunHandler([this] { BtnExitClick(); });
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        // A read-only EDIT asks for its colours with this message, not with WM_CTLCOLOREDIT. The
        // brush returned stays the form's own and is deleted in the destructor.
        if (reinterpret_cast<HWND>(lParam) == Control("Memo1")) {
            const HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetBkColor(dc, RGB(255, 255, 255));
            ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
            return reinterpret_cast<LRESULT>(paper_);
        }
        break;
    case WM_ACTIVATE:
        if (LOWORD(wParam) == WA_INACTIVE) {
            const HWND focus = ::GetFocus();
            // Remembers the control that had the focus, to give it back at the next activation.
            // The form itself is not its own child, so it is not recorded.
            if (focus && ::IsChild(handle_, focus)) lastFocus_ = focus;
        } else {
            // At the first activation the focus goes to the first tab stop: "&O.K".
            const HWND to = lastFocus_ && ::IsWindow(lastFocus_) ? lastFocus_ : tabStops_.empty() ? handle_ : tabStops_[0];
            ::SetFocus(to);
        }
        // The default procedure is bypassed here, because on activation it would move the focus to
        // the form itself.
        return 0;
    case WM_DROPFILES:
        Dropped(reinterpret_cast<HDROP>(wParam));
        return 0;
    case ConvertDropped:
        // Tested again because a conversion can start between the drop and this message.
        if (!converting_ && !dropped_.empty()) {
            // The path is taken out before the run, so a second message left in the queue finds
            // nothing and does not convert the file twice.
            const std::string file = std::exchange(dropped_, std::string());
            RunHandler([&] {
                converting_ = true;
                struct Done {
                    bool& flag;
                    ~Done() { flag = false; }
                } done{converting_};
                command_->OpenDropped(file);
            });
        }
        return 0;
    // The default procedure would destroy the window, so it is not called. The quit message ends
    // the loop in WinMain, and the form's destructor then destroys the window.
    case WM_CLOSE:
        // The window is not hidden first; it goes when the program ends.
        closing_.Run(true, [this] { RunHandler([this] { FormClose(); }); }, [] { ::PostQuitMessage(0); });
        return 0;
    default:
        break;
    }
    return ::DefWindowProcA(handle_, message, wParam, lParam);
}

LRESULT CALLBACK TFrmMain::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    auto* self = reinterpret_cast<TFrmMain*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    // Until Build has stored the object in the user data, and again once the destructor has
    // cleared it, messages get the default treatment. This covers those sent while the window is
    // being created.
    if (!self || self->handle_ != window) return ::DefWindowProcA(window, message, wParam, lParam);
    return self->Handle(message, wParam, lParam);
}

}  // namespace vardello
