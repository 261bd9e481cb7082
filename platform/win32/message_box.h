#pragma once
// The error box on Windows: MessageBoxA with one OK button and the stop icon.

#include <string>

#include "platform/win32/system.h"

namespace vardello {

// The flags of the error box: MB_OK with MB_ICONERROR, 0x10.
inline constexpr UINT ErrorBoxFlags = MB_OK | MB_ICONERROR;

// Modal over `owner` (its monitor, its input) until dismissed; the text and caption are the code
// page's.
void ShowErrorBox(HWND owner, const std::string& caption, const std::string& text) noexcept;

}  // namespace vardello
