#pragma once
// The frame that the window manager reports for a top-level window (_NET_FRAME_EXTENTS on X11),
// read afresh each time. Qt takes a window's frame margins at each configure and caches them, so
// extents that a loaded window manager sets after the last configure never reach it: the window
// is then placed, and its corner read, as if it had no frame.

#include <QMargins>

#include <functional>
#include <optional>

class QWidget;

namespace vardello {

// The reported frame; nothing off X11, before the window exists, or while none is reported.
std::optional<QMargins> ReportedFrame(const QWidget* window);

// Calls `changed`, on a later turn of the event loop, each time the window manager sets the
// window's frame extents. The watch ends with the window.
void WatchReportedFrame(QWidget* window, std::function<void()> changed);

}  // namespace vardello
