#pragma once
// The standard error report: the one place where errors reach the user. Every handler slot runs
// inside RunHandler, so that no exception ever unwinds through a Qt frame.

#include <exception>
#include <functional>
#include <string>

namespace vardello {

// The caption of every error box, and the program's name as the desktop shows it.
inline constexpr const char* ApplicationTitle = "Vardello";

// The text the report shows for an error, or nothing for the silent EAbort.
bool ReportText(std::exception_ptr error, std::string& text) noexcept;

// Shows the error: nothing for EAbort; otherwise a modal box captioned "Vardello" with the stop
// icon, one OK button and the error's message under the full-stop rule, over the active window.
void ReportError(std::exception_ptr error) noexcept;

// Runs a handler; an error that escapes it goes to the report, and the program goes on.
void RunHandler(const std::function<void()>& handler) noexcept;

}  // namespace vardello
