#include "convert/convert_command.h"

#include <utility>

#include "imaging/bitmap_of_icon.h"
#include "platform/file_names.h"

namespace vardello {

// Paths are UTF-8 here: no byte of a multi-byte character equals a delimiter or '.', so a plain
// byte scan never mistakes part of a character for a delimiter or a dot.

void SetUpConvertDialogs(TFileDialog& openDialog, TFileDialog& iconSaveDialog, TFileDialog& bitmapSaveDialog) {
    const unsigned options = ofHideReadOnly | ofEnableSizing;

    openDialog.Title = "Select ICON or EXE file for taking a snap!";
    openDialog.Filter = "Icon & Exe Files|*.ico;*.exe|Icon Files Only|*.ico|Exe Files Only|*.exe";
    openDialog.DefaultExt.clear();
    openDialog.Options = options;

    iconSaveDialog.Title = "Select directory and name for saving the (snatched!) ICO file.";
    iconSaveDialog.Filter = "Icon Files|*.ico";
    iconSaveDialog.DefaultExt = "ico";
    iconSaveDialog.Options = options;

    bitmapSaveDialog.Title = "Select directory and name for saving the BMP file.";
    bitmapSaveDialog.Filter = "Bmp Files|*.bmp";
    bitmapSaveDialog.DefaultExt = "bmp";
    bitmapSaveDialog.Options = options;
}

std::string FolderPart(const std::string& path) {
    const auto slash = LastDelimiter(path);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NamePart(const std::string& path) {
    const auto slash = LastDelimiter(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtensionOf(const std::string& path) {
    const auto dot = path.rfind('.');
    if (dot == std::string::npos) return {};
    const auto slash = LastDelimiter(path);
    if (slash != std::string::npos && slash > dot) return {};
    return path.substr(dot);
}

std::string BaseName(const std::string& path) {
    std::string name = NamePart(path);
    // Only a three-letter extension gives a clean name; the proposals rely on the dot staying.
    // Characters, not bytes, in the system's encoding: a cut inside one would leave a broken name.
    std::size_t end = name.size();
    for (int cut = 0; cut < 3; ++cut) {
        if (end == 0) return name;  // fewer than three characters: kept whole
        end = CharacterStart(name, end);
    }
    name.resize(end);
    return name;
}

TConvertCommand::TConvertCommand(TFileDialog& oDialog, TFileDialog& isDialog, TFileDialog& bsDialog,
                                 IIconPreview& imageIco, IBitmapPreview& imageBmp,
                                 std::function<TDisplay()> display)
    : ODialog(oDialog),
      ISDialog(isDialog),
      BSDialog(bsDialog),
      ImageIco(imageIco),
      ImageBmp(imageBmp),
      display_(std::move(display)) {}

void TConvertCommand::BtnOKClick() {
    if (!ODialog.Execute()) return;
    ConvertSource();
}

void TConvertCommand::OpenDropped(const std::string& path) {
    // The next open dialog starts on it, as on a file it had returned; the filter stays.
    ODialog.FileName = path;
    ConvertSource();
}

namespace {

// A kind saved before goes where the last one went; the first goes beside its source, not into
// whatever folder the program was started in.
std::string ProposalFolder(const std::string& remembered, const std::string& source) {
    return remembered.empty() ? FolderPart(source) : remembered;
}

}  // namespace

void TConvertCommand::ConvertSource() {
    // One display for the whole run, so the icon, the bitmap and the image choice agree.
    const TDisplay display = display_();
    TIcon icon(display);

    const std::string source = ODialog.FileName;
    const std::string baseName = BaseName(source);

    // By what the file is, not by its name: SETUP.EXE, a .dll or an executable without an
    // extension take the executable road, a renamed icon file the icon road.
    if (!StartsAsExecutable(source)) {
        icon = LoadIconFile(source, display);
        // An icon that cannot be drawn ends the run here, reported once, before any other
        // dialog; the preview and the drawing share this one decoding.
        icon.Decode();
        ImageIco.ShowIcon(icon);
    } else {
        icon = ExtractFirstIcon(source, display);
        ISDialog.FileName = ProposalFolder(LastIcoDir, source) + baseName + "ico";
        if (ISDialog.Execute()) {
            SaveIconFile(icon, ISDialog.FileName);
            ImageIco.ShowIcon(icon);
            LastIcoDir = FolderPart(ISDialog.FileName);
        }
    }

    BSDialog.FileName = ProposalFolder(LastBmpDir, source) + baseName + "bmp";
    if (!BSDialog.Execute()) return;

    const TBitmap bitmap = BitmapOfIcon(icon);
    ImageBmp.ShowBitmap(bitmap);
    bitmap.SaveToFile(BSDialog.FileName);
    LastBmpDir = FolderPart(BSDialog.FileName);
}

}  // namespace vardello
