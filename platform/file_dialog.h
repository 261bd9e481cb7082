#pragma once
// A file dialog component as the convert command sees it; the window program gives it a body
// that shows the toolkit's dialog, tests give it scripted answers.

#include <string>

namespace vardello {

enum TOpenOption : unsigned {
    ofHideReadOnly = 1u << 0,
    ofEnableSizing = 1u << 1,
    ofOverwritePrompt = 1u << 2,
    ofFileMustExist = 1u << 3,
    ofPathMustExist = 1u << 4,
    ofAllowMultiSelect = 1u << 5,
    ofShowHelp = 1u << 6,
};

// A file dialog component: its settings, and Execute, which shows it and tells whether it was
// accepted. On acceptance FileName holds the chosen full path and FilterIndex the filter then
// selected (1-based); otherwise both keep their values.
class TFileDialog {
public:
    virtual ~TFileDialog() = default;
    virtual bool Execute() = 0;

    std::string Title;
    std::string Filter;      // "description|patterns|description|patterns..."
    std::string DefaultExt;  // without the dot; empty for none
    std::string FileName;
    int FilterIndex = 1;
    unsigned Options = ofHideReadOnly | ofEnableSizing;
};

}  // namespace vardello
