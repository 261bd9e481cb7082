#include "app/form_layout.h"

#include <cctype>
#include <cmath>

namespace vardello {

namespace {

// Each line fits the memo's inner width in the designed face, so none wraps and all ten show; the
// first is the widest.
constexpr const char* AboutLines[] = {
    "This is a simple utility for converting ICON files into BMP files.",
    "We always wanted those cute looking icons  actually  in bmp",
    "format for using on buttons etc.,",
    "",
    "This also allows to extract icons from executables and then",
    "save them as .ico or .bmp files (or both!)",
    " ",
    "",
    "",
    "Vardello " VARDELLO_VERSION " - report problems to your distributor",
};

// The buttons belong to the window and lie over the bottom panel. The accessible names are what a
// screen reader says of a control: a button's caption, a preview's hint.
constexpr TControlRow Controls[] = {
    {"BtnOK", TControlKind::Button, nullptr, {8, 151, 75, 25}, TBorder::None, "&O.K", nullptr, 0, true, true, {},
     "O.K", "Opens an icon or executable file and saves its icon as a bitmap"},
    {"BtnExit", TControlKind::Button, nullptr, {216, 151, 75, 25}, TBorder::None, "E&xit", nullptr, 1, true, true, {},
     "Exit", "Closes Vardello"},
    {"Panel1", TControlKind::Panel, nullptr, {0, 144, 299, 41}, TBorder::Raised, nullptr, nullptr, 2, false, false, {},
     nullptr, nullptr},
    {"Memo1", TControlKind::Memo, nullptr, {0, 0, 299, 144}, TBorder::Sunken, nullptr, nullptr, 3, false, false,
     AboutLines, "About Vardello", "What Vardello does"},
    {"Panel2", TControlKind::Panel, "Panel1", {117, 4, 34, 34}, TBorder::Lowered, nullptr, nullptr, 0, false, false, {},
     nullptr, nullptr},
    {"Panel3", TControlKind::Panel, "Panel1", {155, 4, 34, 34}, TBorder::Lowered, nullptr, nullptr, 1, false, false, {},
     nullptr, nullptr},
    {"ImageIco", TControlKind::IconPreview, "Panel2", {0, 0, 33, 33}, TBorder::None, nullptr, "Icon", -1, false, false, {},
     "Icon", "Preview of the icon taken"},
    {"ImageBmp", TControlKind::BitmapPreview, "Panel3", {0, 0, 33, 33}, TBorder::None, nullptr, "Bmp", -1, false, false, {},
     "Bmp", "Preview of the bitmap made"},
};

}  // namespace

constinit const TFormDescription MainForm{
    "FrmMain", "Vardello v" VARDELLO_VERSION, {247, 183, 299, 185}, 13, "MS Sans Serif", 11, Controls,
};

const TControlRow* FindControl(const TFormDescription& form, std::string_view name) {
    for (const TControlRow& control : form.Controls)
        if (name == control.Name) return &control;
    return nullptr;
}

char AccessKey(const char* caption) {
    for (const char* c = caption; c && *c; ++c)
        if (*c == '&' && c[1] != '\0') return char(std::toupper(static_cast<unsigned char>(c[1])));
    return 0;
}

double LayoutScale(int textHeight, int designedTextHeight) {
    return textHeight == designedTextHeight ? 1.0 : double(textHeight) / designedTextHeight;
}

TBounds Scaled(const TBounds& b, double scale) {
    auto s = [scale](int v) { return int(std::lround(v * scale)); };
    return {s(b.Left), s(b.Top), s(b.Width), s(b.Height)};
}

}  // namespace vardello
