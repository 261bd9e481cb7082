#pragma once
// TOpenDialog and TSaveDialog on Windows: the system's common dialogs (GetOpenFileNameA,
// GetSaveFileNameA), placed on the owner's monitor, centred across and a third down.

#include <array>
#include <string>

#include "platform/file_dialog.h"
#include "platform/win32/system.h"

#include <commdlg.h>

namespace vardello {

// The longest path a dialog gives back is one less, for the terminating zero.
inline constexpr std::size_t DialogPathChars = 260;

// The only flags the dialogs are shown with.
inline constexpr DWORD DialogFlags = OFN_EXPLORER | OFN_ENABLEHOOK | OFN_HIDEREADONLY | OFN_ENABLESIZING;

// "desc|*.a;*.b|desc2|*.c" as the common dialog takes it: "desc\0*.a;*.b\0desc2\0*.c\0\0". A
// trailing description without patterns is dropped.
std::string CommonDialogFilter(const std::string& filter);

// What one showing hands the system, kept together so that every pointer in `Record` stays valid.
struct TDialogRequest {
    OPENFILENAMEA Record{};
    std::array<char, DialogPathChars> File{};
    std::string Filter;
};

// Fills the request from the component's settings; FileName is cut to the buffer.
void PrepareRequest(const TFileDialog& dialog, HWND owner, TDialogRequest& request);

class TWin32FileDialog : public TFileDialog {
public:
    // A dialog that is cancelled, closed or cannot be shown leaves FileName and FilterIndex as
    // they were.
    bool Execute() override;

protected:
    TWin32FileDialog(HWND* owner, bool save) : owner_(owner), save_(save) {}

private:
    HWND* owner_;  // the window's handle, made after the dialog components
    bool save_;
};

class TOpenDialog : public TWin32FileDialog {
public:
    explicit TOpenDialog(HWND* owner) : TWin32FileDialog(owner, false) {}
};

class TSaveDialog : public TWin32FileDialog {
public:
    explicit TSaveDialog(HWND* owner) : TWin32FileDialog(owner, true) {}
};

}  // namespace vardello
