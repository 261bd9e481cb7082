// The Windows front end shows the texts of the one table every front end is checked against:
// read back from the system's own windows, not from the program's tables.
#include "app/win32/main_form.h"

#include <new>

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/win32/error_box.h"
#include "app/win32/previews.h"
#include "platform/errors.h"
#include "support/test_support.h"
#include "support/visible_texts.h"

namespace vardello {
namespace {

namespace visible = test::visible;

std::string TextOf(HWND window) {
    std::string text(std::size_t(::GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(std::size_t(::GetWindowTextA(window, text.data(), int(text.size()))));
    return text;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find("\r\n", start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 2;
    }
}

std::string HintOf(HWND tips, HWND owner, HWND control) {
    char text[80] = {};
    TTTOOLINFOA tool{};
    tool.cbSize = TTTOOLINFOA_V2_SIZE;
    tool.hwnd = owner;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = text;
    if (!::SendMessageA(tips, TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&tool))) return "(none)";
    return text;
}

bool UnderCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

class Win32Window : public ::testing::Test {
protected:
    void SetUp() override {
        try {
            // A registry place of the test's own, so the program's real key is never touched.
            made_ = std::make_unique<TFrmMain>(::GetModuleHandleA(nullptr), "Software\\VardelloTest\\WindowTexts");
        } catch (const EOutOfResources&) {
            // Wine without an X server makes no windows; under CI that is a failure, since a
            // green run must mean these ran.
            if (UnderCi()) FAIL() << "no window can be made here (no display), and CI=true";
            GTEST_SKIP() << "no window can be made here (no display)";
        }
    }
    std::unique_ptr<TFrmMain> made_;
};

TEST_F(Win32Window, ShowsTheTableTexts) {
    EXPECT_EQ(TextOf(made_->Handle()), visible::WindowCaption);
    // The task bar and Alt+Tab show the program's icon, not the generic one.
    EXPECT_NE(::GetClassLongPtrA(made_->Handle(), GCLP_HICON), 0u);
    for (const visible::ControlText& row : visible::Controls) {
        SCOPED_TRACE(row.Control);
        const HWND control = made_->Control(row.Control);
        ASSERT_NE(control, nullptr);
        if (std::string(row.Control) != "Memo1") EXPECT_EQ(TextOf(control), row.Caption ? row.Caption : "");
        EXPECT_EQ(HintOf(made_->ToolTips(), made_->Handle(), control), row.Hint ? row.Hint : "(none)");
    }
    const std::vector<std::string> lines = LinesOf(TextOf(made_->Control("Memo1")));
    ASSERT_EQ(lines.size(), std::size(visible::AboutLines));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], visible::AboutLines[i]) << "line " << i + 1;
}

TEST_F(Win32Window, HasTheDialogFrameAndTheScaledClientArea) {
    const LONG_PTR style = ::GetWindowLongPtrA(made_->Handle(), GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    EXPECT_TRUE(::GetWindowLongPtrA(made_->Handle(), GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
    RECT client{};
    ::GetClientRect(made_->Handle(), &client);
    const TBounds want = Scaled({0, 0, 299, 185}, made_->TextHeight() / 13.0);
    EXPECT_EQ(client.right, want.Width);
    EXPECT_EQ(client.bottom, want.Height);
    std::printf("dialog font text height %d, client %ld x %ld\n", made_->TextHeight(), long(client.right),
                long(client.bottom));

    // The window menu: Move and Close.
    const HMENU menu = ::GetSystemMenu(made_->Handle(), FALSE);
    EXPECT_NE(::GetMenuState(menu, SC_MOVE, MF_BYCOMMAND), UINT(-1));
    EXPECT_NE(::GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), UINT(-1));
    for (UINT gone : {SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, SC_RESTORE})
        EXPECT_EQ(::GetMenuState(menu, gone, MF_BYCOMMAND), UINT(-1)) << gone;

    // The memo: read-only, word-wrapped, without scroll bars, not a tab stop; the buttons are.
    const LONG_PTR memo = ::GetWindowLongPtrA(made_->Control("Memo1"), GWL_STYLE);
    EXPECT_TRUE((memo & ES_MULTILINE) && (memo & ES_READONLY));
    EXPECT_FALSE(memo & (ES_AUTOHSCROLL | WS_HSCROLL | WS_VSCROLL | WS_TABSTOP));
    for (const char* button : {"BtnOK", "BtnExit"})
        EXPECT_TRUE(::GetWindowLongPtrA(made_->Control(button), GWL_STYLE) & WS_TABSTOP) << button;
}

// Each about line shows as the one line it is, and all of them inside the memo: none wraps and
// none falls below its bottom edge, in whatever face the system gave the window.
TEST_F(Win32Window, AboutLinesShowWholeInsideTheMemo) {
    const HWND memo = made_->Control("Memo1");
    ASSERT_NE(memo, nullptr);
    const HDC dc = ::GetDC(memo);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageA(memo, WM_GETFONT, 0, 0)));
    char face[LF_FACESIZE] = {};
    ::GetTextFaceA(dc, LF_FACESIZE, face);
    TEXTMETRICA metrics{};
    ::GetTextMetricsA(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(memo, dc);
    std::printf("memo face %s, line height %ld\n", face, long(metrics.tmHeight));

    EXPECT_EQ(::SendMessageA(memo, EM_GETLINECOUNT, 0, 0), LRESULT(std::size(visible::AboutLines)));
    EXPECT_EQ(::SendMessageA(memo, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
    RECT shown{};
    ::SendMessageA(memo, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&shown));
    const auto at = [memo](std::size_t offset) {
        const LRESULT p = ::SendMessageA(memo, EM_POSFROMCHAR, WPARAM(offset), 0);
        return POINT{short(LOWORD(p)), short(HIWORD(p))};
    };
    std::size_t start = 0;
    for (const char* line : visible::AboutLines) {
        const std::size_t length = std::strlen(line);
        if (length) {
            SCOPED_TRACE(line);
            const POINT first = at(start);
            const POINT last = at(start + length - 1);
            EXPECT_EQ(last.y, first.y) << "wrapped";
            EXPECT_GE(first.y, shown.top);
            EXPECT_LE(last.y + metrics.tmHeight, shown.bottom) << "below the memo";
            EXPECT_LT(last.x, shown.right);
        }
        start += length + 2;
    }
}

TEST_F(Win32Window, ToolTipsComeAfterTheHintPauseAndStayItsTime) {
    EXPECT_EQ(::SendMessageA(made_->ToolTips(), TTM_GETDELAYTIME, TTDT_INITIAL, 0), 500);
    EXPECT_EQ(::SendMessageA(made_->ToolTips(), TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 2500);
}

// Whether this process can make windows: Wine without an X server cannot.
bool WindowsCanBeMade() {
    const HWND probe = ::CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!probe) return false;
    ::DestroyWindow(probe);
    return true;
}

// Every message box this thread shows while one lives: read, then answered with OK.
struct TSeenBox {
    std::string Caption;
    std::string Text;
    bool OkOnly = false;
};
std::vector<TSeenBox> seenBoxes;

BOOL CALLBACK AnswerBox(HWND window, LPARAM) noexcept {
    char type[16] = {};
    ::GetClassNameA(window, type, sizeof type);
    if (std::string(type) != "#32770" || !::IsWindowVisible(window)) return TRUE;
    TSeenBox box;
    box.Caption = TextOf(window);
    char text[512] = {};
    ::GetDlgItemTextA(window, 0xFFFF, text, sizeof text);
    box.Text = text;
    box.OkOnly = ::GetDlgItem(window, IDOK) && !::GetDlgItem(window, IDCANCEL) && !::GetDlgItem(window, IDYES);
    seenBoxes.push_back(box);
    ::EndDialog(window, IDOK);
    return TRUE;
}

void CALLBACK LookForBoxes(HWND, UINT, UINT_PTR, DWORD) noexcept {
    ::EnumThreadWindows(::GetCurrentThreadId(), AnswerBox, 0);
}


// The report shows the table's text under the caption "Vardello" with one OK button; EAbort
// shows nothing.
TEST(Win32ErrorBox, ShowsTheReportedText) {
    if (!WindowsCanBeMade()) {
        if (UnderCi()) FAIL() << "no window can be made here (no display), and CI=true";
        GTEST_SKIP() << "no window can be made here (no display)";
    }
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, LookForBoxes);
    for (const visible::ReportedText& row : visible::Reports) {
        SCOPED_TRACE(row.Shown ? row.Shown : "EAbort");
        seenBoxes.clear();
        bool after = false;
        RunHandler([&] {
            Raise(row);
            after = true;
        });
        EXPECT_FALSE(after);
        if (!row.Shown) {
            EXPECT_TRUE(seenBoxes.empty());
            continue;
        }
        ASSERT_EQ(seenBoxes.size(), 1u);
        EXPECT_EQ(seenBoxes[0].Caption, visible::ErrorBoxCaption);
        EXPECT_EQ(seenBoxes[0].Text, row.Shown);
        EXPECT_TRUE(seenBoxes[0].OkOnly);
    }
    ::KillTimer(nullptr, timer);
}

// What each dialog hands the system: the table's title, filters and default extension, only the
// four flags, the proposed name in a buffer of 260 characters.
TEST(Win32Dialogs, HandTheSystemTheTableTexts) {
    HWND owner = nullptr;
    TOpenDialog open(&owner);
    TSaveDialog icon(&owner);
    TSaveDialog bitmap(&owner);
    SetUpConvertDialogs(open, icon, bitmap);
    const std::pair<const TFileDialog*, const visible::DialogText*> rows[] = {
        {&open, &visible::OpenDialog}, {&icon, &visible::IconSaveDialog}, {&bitmap, &visible::BitmapSaveDialog}};
    for (const auto& [dialog, text] : rows) {
        SCOPED_TRACE(text->Component);
        TDialogRequest request;
        PrepareRequest(*dialog, owner, request);
        const OPENFILENAMEA& r = request.Record;
        EXPECT_STREQ(r.lpstrTitle, text->Title);
        EXPECT_STREQ(r.lpstrDefExt ? r.lpstrDefExt : "", text->DefaultExt);
        EXPECT_EQ(r.Flags, DWORD(OFN_EXPLORER | OFN_ENABLEHOOK | OFN_HIDEREADONLY | OFN_ENABLESIZING));
        EXPECT_EQ(r.nMaxFile, 260u);
        EXPECT_EQ(r.nFilterIndex, 1u);
        // The double-zero-terminated list, pair by pair.
        std::vector<std::string> pairs;
        for (const char* p = r.lpstrFilter; *p; p += std::strlen(p) + 1) pairs.emplace_back(p);
        std::vector<std::string> want;
        for (const visible::Filter& filter : text->Filters) {
            if (!filter.Description) break;
            want.emplace_back(filter.Description);
            std::string patterns;
            for (const char* pattern : filter.Patterns) {
                if (!pattern) break;
                patterns += (patterns.empty() ? "" : ";") + std::string(pattern);
            }
            want.push_back(patterns);
        }
        EXPECT_EQ(pairs, want);
    }
}

TEST(Win32Dialogs, ProposedNameIsCutToTheBuffer) {
    HWND owner = nullptr;
    TSaveDialog dialog(&owner);
    const struct {
        std::string FileName;
        std::string Handed;
    } cases[] = {
        {"C:\\Out\\Disk.bmp", "C:\\Out\\Disk.bmp"},
        {"", ""},
        {std::string(259, 'a'), std::string(259, 'a')},
        {std::string(300, 'b'), std::string(259, 'b')},
    };
    for (const auto& c : cases) {
        dialog.FileName = c.FileName;
        TDialogRequest request;
        PrepareRequest(dialog, owner, request);
        EXPECT_EQ(std::string(request.Record.lpstrFile), c.Handed);
    }
}

TEST(Win32Dialogs, FilterOfADescriptionWithoutPatternsIsDropped) {
    EXPECT_EQ(CommonDialogFilter("A|*.a|B"), std::string("A\0*.a\0\0", 7));
    EXPECT_EQ(CommonDialogFilter(""), std::string("\0", 1));
}

// A preview smaller than its picture (a fallback font of text height 12 makes 30-pixel frames for a
// 32 x 32 icon) shows all of it, made smaller: the picture's last rows and columns, which a clipped
// one would hide, reach the frame's corner.
TEST(Win32Preview, APreviewSmallerThanItsPictureShowsAllOfIt) {
    TPicture picture{32, 32, std::vector<std::uint32_t>(32 * 32, 0x0000FF)};
    for (int y = 30; y < 32; ++y)
        for (int x = 30; x < 32; ++x) picture.Pixels[std::size_t(y) * 32 + x] = 0xFF0000;
    for (const int room : {30, 32}) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof info.bmiHeader, room, -room, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        const HBITMAP target = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(target, nullptr);
        const HDC dc = ::CreateCompatibleDC(nullptr);
        const HGDIOBJ old = ::SelectObject(dc, target);
        DrawPicture(dc, picture, room, room);
        ::GdiFlush();
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        const std::uint32_t corner = pixels[std::size_t(room - 1) * room + room - 1];
        EXPECT_GT((corner >> 16) & 0xFF, 0xC0u) << room << ": " << std::hex << corner;
        EXPECT_LT(corner & 0xFF, 0x40u) << room << ": " << std::hex << corner;
        EXPECT_EQ(pixels[std::size_t(10) * room + 10], 0x0000FFu) << room;
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
        ::DeleteObject(target);
    }
}

// A file dropped on the window, named outside the Western code page: the drop hands the system's
// wide name over, the window takes it as UTF-8 and proposes the bitmap after it.
std::string proposedInDialog;
BOOL CALLBACK CancelBitmapDialog(HWND window, LPARAM) noexcept {
    char title[128] = {};
    ::GetWindowTextA(window, title, sizeof title);
    if (std::string(title) != "Select directory and name for saving the BMP file.") return TRUE;
    char name[MAX_PATH] = {};
    // The explorer-style dialog's file name box, or the older one's edit.
    if (!::GetDlgItemTextA(window, 0x47c, name, sizeof name)) ::GetDlgItemTextA(window, 0x480, name, sizeof name);
    proposedInDialog = name;
    ::PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    return TRUE;
}
void CALLBACK LookForBitmapDialog(HWND, UINT, UINT_PTR, DWORD) noexcept {
    ::EnumThreadWindows(::GetCurrentThreadId(), CancelBitmapDialog, 0);
}

TEST_F(Win32Window, ADroppedFileKeepsItsNonAsciiName) {
    test::ScratchDir dir;
    const std::string name = "\xD0\x98\xD0\xBA\xD0\xBE\xD0\xBD\xD0\xBA\xD0\xB0";  // Иконка
    const std::string path = dir / (name + ".ico");
    test::WriteBytes(path, test::ReadBytes(test::CorpusPath("ico/dokuwiki-favicon.ico")));
    std::wstring wide(path.size(), L'\0');
    wide.resize(std::size_t(::MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), wide.data(), int(wide.size()))));
    const std::size_t bytes = sizeof(DROPFILES) + (wide.size() + 2) * sizeof(wchar_t);
    const HGLOBAL drop = ::GlobalAlloc(GHND, bytes);
    ASSERT_NE(drop, nullptr);
    auto* files = static_cast<DROPFILES*>(::GlobalLock(drop));
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(files) + sizeof(DROPFILES), wide.data(), wide.size() * sizeof(wchar_t));
    ::GlobalUnlock(drop);

    proposedInDialog.clear();
    const UINT_PTR timer = ::SetTimer(nullptr, 0, 50, LookForBitmapDialog);
    ::SendMessageA(made_->Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    // The conversion starts from the message the drop posted; it runs until its dialog is cancelled.
    for (MSG message; ::PeekMessageA(&message, made_->Handle(), WM_APP, WM_APP + 100, PM_REMOVE);)
        ::DispatchMessageA(&message);
    ::KillTimer(nullptr, timer);
    EXPECT_EQ(made_->ODialog.FileName, path);
    // Proposed beside the source; the dialog's name box shows the name alone.
    EXPECT_EQ(made_->BSDialog.FileName, dir / (name + ".bmp"));
    EXPECT_EQ(proposedInDialog, name + ".bmp");
}

}  // namespace
}  // namespace vardello
