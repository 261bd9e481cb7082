#pragma once
// Every text the user sees, as one table for every front end: the window's caption, each
// control's caption and hint, the about lines, the file dialogs' titles, filters and default
// extensions, and what the error box shows. The tests of a front end (Qt today, Win32 later)
// check what it shows against these rows; nothing here is taken from the program's own tables.

#include <new>
#include <string>

#include "platform/errors.h"

namespace vardello::test::visible {

inline constexpr const char* WindowCaption = "Vardello v" VARDELLO_VERSION;

struct ControlText {
    const char* Control;
    const char* Caption;  // nullptr: none
    const char* Hint;     // nullptr: none
};

inline constexpr ControlText Controls[] = {
    {"BtnOK", "&O.K", nullptr},       {"BtnExit", "E&xit", nullptr},  {"Panel1", nullptr, nullptr},
    {"Memo1", nullptr, nullptr},      {"Panel2", nullptr, nullptr},   {"Panel3", nullptr, nullptr},
    {"ImageIco", nullptr, "Icon"},    {"ImageBmp", nullptr, "Bmp"},
};

inline constexpr const char* AboutLines[] = {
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

struct Filter {
    const char* Description;
    const char* Patterns[2];  // nullptr after the last
};

struct DialogText {
    const char* Component;
    const char* Title;
    Filter Filters[3];  // {} after the last
    const char* DefaultExt;  // "": none
};

inline constexpr DialogText Dialogs[] = {
    {"ODialog",
     "Select ICON or EXE file for taking a snap!",
     {{"Icon & Exe Files", {"*.ico", "*.exe"}}, {"Icon Files Only", {"*.ico"}}, {"Exe Files Only", {"*.exe"}}},
     ""},
    {"ISDialog", "Select directory and name for saving the (snatched!) ICO file.", {{"Icon Files", {"*.ico"}}}, "ico"},
    {"BSDialog", "Select directory and name for saving the BMP file.", {{"Bmp Files", {"*.bmp"}}}, "bmp"},
};

inline constexpr const DialogText& OpenDialog = Dialogs[0];
inline constexpr const DialogText& IconSaveDialog = Dialogs[1];
inline constexpr const DialogText& BitmapSaveDialog = Dialogs[2];

// The filter as a dialog component holds it: "description|*.a;*.b|description|*.c".
inline std::string FilterString(const DialogText& dialog) {
    std::string text;
    for (const Filter& filter : dialog.Filters) {
        if (!filter.Description) break;
        if (!text.empty()) text += '|';
        text += filter.Description;
        text += '|';
        for (const char* pattern : filter.Patterns) {
            if (!pattern) break;
            if (text.back() != '|') text += ';';
            text += pattern;
        }
    }
    return text;
}

inline constexpr const char* ErrorBoxCaption = "Vardello";

// What the error box shows for an error of a kind with a message; nullptr: no box at all.
enum class Raised { InvalidGraphic, Registry, Write, FOpen, Read, OutOfMemory, Abort };
struct ReportedText {
    Raised Kind;
    const char* Message;
    const char* Shown;
};

inline constexpr ReportedText Reports[] = {
    {Raised::InvalidGraphic, "Icon image is not valid", "Icon image is not valid."},
    {Raised::Registry, "Failed to set data for 'Screen Left'", "Failed to set data for 'Screen Left'"},
    {Raised::Write, "Done!", "Done!"},
    {Raised::FOpen, "Cannot open file /tmp/a.ico.", "Cannot open file /tmp/a.ico."},
    {Raised::FOpen, "Cannot open file /tmp/<b>x</b>", "Cannot open file /tmp/<b>x</b>."},
    {Raised::Read, "", ""},
    {Raised::OutOfMemory, nullptr, "Out of memory."},
    {Raised::Abort, "never shown", nullptr},
};

// Throws the row's error, as the program's code would.
[[noreturn]] inline void Raise(const ReportedText& report) {
    const std::string message = report.Message ? report.Message : "";
    switch (report.Kind) {
    case Raised::InvalidGraphic: throw EInvalidGraphic(message);
    case Raised::Registry: throw ERegistryException(message);
    case Raised::Write: throw EWriteError(message);
    case Raised::FOpen: throw EFOpenError(message);
    case Raised::Read: throw EReadError(message);
    case Raised::OutOfMemory: throw std::bad_alloc();
    case Raised::Abort: throw EAbort(message);
    }
    throw std::logic_error("no such kind");
}

}  // namespace vardello::test::visible
