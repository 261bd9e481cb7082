#pragma once
// The standard error report as a Qt message box. Every handler slot runs inside RunHandler, so
// that no exception ever unwinds through a Qt frame.

#include <exception>
#include <functional>

#include "app/error_report.h"

namespace vardello {

// Shows the error: nothing for EAbort; otherwise a modal box captioned "Vardello" with the stop
// icon, one OK button and the error's message under the full-stop rule, over the active window.
void ReportError(std::exception_ptr error) noexcept;

// Runs a handler; an error of bad input or of resources that escapes it goes to the report, and
// the program goes on. Any other exception is a bug and ends the program before any Qt frame.
void RunHandler(const std::function<void()>& handler) noexcept;

}  // namespace vardello
