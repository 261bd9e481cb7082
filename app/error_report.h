#pragma once
// The standard error report's rule, the same for every front end: which errors reach the user,
// and with which text. The front ends show the text in their own message box.

#include <exception>
#include <functional>
#include <string>

namespace vardello {

// The caption of every error box, and the program's name as the desktop shows it.
inline constexpr const char* ApplicationTitle = "Vardello";

// The text the report shows for an error, or false for the silent EAbort. The report takes the
// errors of bad input and of resources: the program's kinds, std::bad_alloc and the other
// std::runtime_error kinds the system raises. Anything else is a bug of ours and ends the program
// here rather than being shown as if the user could act on it.
bool ReportText(std::exception_ptr error, std::string& text) noexcept;

// Runs `action`; an error of the kinds the report takes goes to `failed`. Any other exception is
// a bug of ours: the program ends here, naming it, before it can unwind through a toolkit's frame.
void RunReportable(const std::function<void()>& action, const std::function<void(std::exception_ptr)>& failed) noexcept;

}  // namespace vardello
