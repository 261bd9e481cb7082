#pragma once
// The main window's form description: its settings, controls, texts, tab stops and hints as
// plain data, free of any toolkit. Each front end builds the same window from it.

#include <span>
#include <string_view>

namespace vardello {

// From the project's version in CMake.
inline constexpr const char* ProductVersion = VARDELLO_VERSION;

// The pause before a hint shows while the pointer rests on its control, and how long it stays.
inline constexpr int HintPauseMs = 500;
inline constexpr int HintHidePauseMs = 2500;

enum class TControlKind { Memo, Panel, IconPreview, BitmapPreview, Button };

// Raised and Lowered are a panel's one-pixel bevel; Sunken is the deeper edge of a text field.
enum class TBorder { None, Raised, Lowered, Sunken };

struct TBounds {
    int Left;
    int Top;
    int Width;
    int Height;
};

struct TControlRow {
    const char* Name;
    TControlKind Kind;
    const char* Parent;  // nullptr: the window itself
    TBounds Bounds;      // in the parent's client area, at the designed text height
    TBorder Border;
    const char* Caption;  // '&' marks the access key; nullptr: none
    const char* Hint;     // nullptr: no hint
    int TabOrder;         // among its siblings; -1: none
    bool TabStop;         // in the Tab cycle; a memo without it still takes the focus when clicked
    bool OnTop;           // drawn above the siblings it lies over
    std::span<const char* const> Lines;  // a memo's text, line by line
    // What a screen reader says of it: its name and what it is for (nullptr: none).
    const char* AccessibleName = nullptr;
    const char* AccessibleDescription = nullptr;
};

struct TFormDescription {
    const char* Name;
    const char* Caption;
    TBounds Designed;  // the designed corner and client size
    int DesignedTextHeight;
    const char* FontName;
    int FontHeight;  // in pixels
    std::span<const TControlRow> Controls;  // parents before their children, in creation order
};

extern const TFormDescription MainForm;

// nullptr when the form has no control of that name.
const TControlRow* FindControl(const TFormDescription& form, std::string_view name);

// The key that clicks a control with this caption: the upper-case letter after '&'; 0 for none.
char AccessKey(const char* caption);

// The designed geometry is scaled by the running font's text height over the designed one.
double LayoutScale(int textHeight, int designedTextHeight);
TBounds Scaled(const TBounds& bounds, double scale);

}  // namespace vardello
