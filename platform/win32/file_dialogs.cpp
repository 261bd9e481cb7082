/*
 * Shows the system's open and save dialogs for a component and carries the user's choice back into
 * it. Execute keeps the request on its stack, PrepareRequest fills it, and the system call runs
 * until the user is done, reaching PlaceDialog on the way. The record points into the request's
 * own buffers and the component's strings, so neither may move or change before that call returns.
 */
#include "platform/win32/file_dialogs.h"

#include <algorithm>
#include <cstring>

#include "platform/placement.h"

namespace vardello {

std::string CommonDialogFilter(const std::string& filter) {
    std::string pairs;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = filter.find('|', start);
        if (bar == std::string::npos) break;  // a description without patterns
        std::size_t end = filter.find('|', bar + 1);
        if (end == std::string::npos) end = filter.size();
        // For "a|*.x|b" the first round has bar 1 and end 5 and appends "a\0*.x\0"; the next
        // starts at 6, finds no bar and drops "b".
        pairs.append(filter, start, bar - start).push_back('\0');
        pairs.append(filter, bar + 1, end - bar - 1).push_back('\0');
        if (end == filter.size()) break;
        start = end + 1;
    }
    // This zero ends the list; an empty filter yields it alone, and c_str() supplies the second.
    pairs.push_back('\0');
    return pairs;
}

namespace {

// The dialog frame is the hook's parent; its size is settled once the dialog is laid out.
UINT_PTR CALLBACK PlaceDialog(HWND hook, UINT message, WPARAM, LPARAM lParam) noexcept {
    if (message != WM_NOTIFY || reinterpret_cast<const NMHDR*>(lParam)->code != CDN_INITDONE) return 0;
    const HWND dialog = ::GetParent(hook);
    const auto* record = reinterpret_cast<const OFNOTIFYA*>(lParam)->lpOFN;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    RECT frame{};
    if (!::GetWindowRect(dialog, &frame) ||
        !::GetMonitorInfoA(::MonitorFromWindow(record->hwndOwner, MONITOR_DEFAULTTONEAREST), &monitor))
        return 0;
    const RECT& m = monitor.rcMonitor;
    const TCorner at = DialogCorner({int(m.left), int(m.top), int(m.right - m.left), int(m.bottom - m.top)},
                                    int(frame.right - frame.left), int(frame.bottom - frame.top));
    ::SetWindowPos(dialog, nullptr, at.Left, at.Top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
}

}  // namespace

void PrepareRequest(const TFileDialog& dialog, HWND owner, TDialogRequest& request) {
    request.Filter = CommonDialogFilter(dialog.Filter);
    request.File.fill('\0');
    // One byte is held back so that a cut name still ends in a zero from the fill.
    const std::size_t length = std::min(dialog.FileName.size(), request.File.size() - 1);
    std::memcpy(request.File.data(), dialog.FileName.data(), length);

    OPENFILENAMEA& r = request.Record;
    r = OPENFILENAMEA{};
    r.lStructSize = sizeof r;
    r.hwndOwner = owner;
    r.lpstrFilter = request.Filter.c_str();
    // The system counts filters from 1; a negative index would turn into a huge DWORD, so it
    // becomes 0.
    r.nFilterIndex = DWORD(std::max(dialog.FilterIndex, 0));
    r.lpstrFile = request.File.data();
    r.nMaxFile = DWORD(request.File.size());
    r.lpstrTitle = dialog.Title.c_str();
    r.lpstrDefExt = dialog.DefaultExt.empty() ? nullptr : dialog.DefaultExt.c_str();
    r.Flags = DialogFlags;
    r.lpfnHook = PlaceDialog;
}

bool TWin32FileDialog::Execute() {
    TDialogRequest request;
    PrepareRequest(*this, owner_ ? *owner_ : nullptr, request);
    const HWND active = ::GetActiveWindow();
    const BOOL accepted = save_ ? ::GetSaveFileNameA(&request.Record) : ::GetOpenFileNameA(&request.Record);
    if (active && ::IsWindowVisible(active)) ::SetActiveWindow(active);
    if (!accepted) return false;
    // Assigning from a char pointer stops at the first zero, leaving out the buffer's unused tail.
    FileName = request.File.data();
    FilterIndex = int(request.Record.nFilterIndex);
    return true;
}

}  // namespace vardello
