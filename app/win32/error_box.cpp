#include "app/win32/error_box.h"

#include <string>

#include "app/error_report.h"
#include "platform/win32/message_box.h"

namespace vardello {

void ReportError(std::exception_ptr error) noexcept {
    std::string text;
    if (!ReportText(error, text)) return;
    // A pending press or drag ends, as the box takes the input.
    if (const HWND capture = ::GetCapture()) ::SendMessageA(capture, WM_CANCELMODE, 0, 0);
    const HWND active = ::GetActiveWindow();
    ShowErrorBox(active, ApplicationTitle, text);
    if (active && ::IsWindow(active) && ::IsWindowVisible(active)) ::SetActiveWindow(active);
}

void RunHandler(const std::function<void()>& handler) noexcept { RunReportable(handler, ReportError); }

}  // namespace vardello
