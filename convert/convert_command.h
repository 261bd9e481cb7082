#pragma once
// The convert command (BtnOKClick): the open dialog, the optional .ico save for an executable,
// the .bmp save, the previews and the two remembered folders. It talks to the dialogs and the
// previews only through the small interfaces below, so it needs no toolkit.

#include <functional>
#include <string>

#include "imaging/bitmap.h"
#include "imaging/icon.h"
#include "platform/display.h"
#include "platform/file_dialog.h"

namespace vardello {

// A preview keeps its own copy of what it is given.
class IIconPreview {
public:
    virtual ~IIconPreview() = default;
    virtual void ShowIcon(const TIcon& icon) = 0;
};

class IBitmapPreview {
public:
    virtual ~IBitmapPreview() = default;
    virtual void ShowBitmap(const TBitmap& bitmap) = 0;
};

// Sets the dialogs' titles, filters and default extensions.
void SetUpConvertDialogs(TFileDialog& openDialog, TFileDialog& iconSaveDialog, TFileDialog& bitmapSaveDialog);

class TConvertCommand {
public:
    TConvertCommand(TFileDialog& openDialog, TFileDialog& iconSaveDialog, TFileDialog& bitmapSaveDialog,
                    IIconPreview& iconPreview, IBitmapPreview& bitmapPreview, std::function<TDisplay()> display);

    // One run of the command. Errors escape to the caller's error report.
    void BtnOKClick();
    // The same run with a file dropped on the window, as if the open dialog had returned it.
    void OpenDropped(const std::string& path);

    std::string LastIcoDir;
    std::string LastBmpDir;

private:
    // The steps after the open dialog, on the source in its FileName.
    void ConvertSource();

    TFileDialog& ODialog;
    TFileDialog& ISDialog;
    TFileDialog& BSDialog;
    IIconPreview& ImageIco;
    IBitmapPreview& ImageBmp;
    std::function<TDisplay()> display_;
};

// File-name rules; the delimiters are the system's (platform/file_names.h).
std::string FolderPart(const std::string& path);
std::string NamePart(const std::string& path);
std::string ExtensionOf(const std::string& path);
// The name part less its last three characters, UTF-8 ones counted whole (kept whole when shorter).
std::string BaseName(const std::string& path);

}  // namespace vardello
