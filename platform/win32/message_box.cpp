/*
 * Shows an error in the system's modal box, ignoring which button closed it.
 */
#include "platform/win32/message_box.h"

namespace vardello {

void ShowErrorBox(HWND owner, const std::string& caption, const std::string& text) noexcept {
    ::MessageBoxA(owner, text.c_str(), caption.c_str(), ErrorBoxFlags);
}

}  // namespace vardello
