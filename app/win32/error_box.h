#pragma once
// The standard error report on Windows: the report's rule, shown by MessageBoxA.

#include <exception>
#include <functional>

namespace vardello {

// Shows the error's text under the caption "Vardello" over the active window, unless it is the
// silent kind; the window that was active is active again afterwards.
void ReportError(std::exception_ptr error) noexcept;

// Runs a handler; what it raises goes to the report, and nothing unwinds into the caller, which is
// the system's window procedure.
void RunHandler(const std::function<void()>& handler) noexcept;

}  // namespace vardello
