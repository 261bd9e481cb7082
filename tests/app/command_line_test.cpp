// The window program's arguments and its choice of display, as a desktop starts it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/display_choice.h"

namespace vardello {
namespace {

using TAction = TCommandLine::TAction;

// Action, File and Problem are compared for each row, so a help, version or error row also
// requires that no file is reported, and a good row that Problem is empty.
TEST(CommandLine, OneFileOrHelpOrVersionOrAUsageError) {
    struct Case {
        std::vector<std::string> args;
        TAction action;
        std::optional<std::string> file;
        std::string problem;
    };
    // A bare -- ends the options: after it "--help" is a file name, while "--help" after a.ico
    // still asks for help and drops the file. In the -platform row the option is what gets
    // reported, and wayland is not taken as FILE.
    const std::vector<Case> cases = {
        {{}, TAction::Run, std::nullopt, ""},
        {{"/media/cd/SETUP.EXE"}, TAction::Run, "/media/cd/SETUP.EXE", ""},
        {{"значок.ico"}, TAction::Run, "значок.ico", ""},
        {{"--", "-odd name.ico"}, TAction::Run, "-odd name.ico", ""},
        {{"-"}, TAction::Run, "-", ""},  // no standard input here: a file named "-"
        {{"--help"}, TAction::Help, std::nullopt, ""},
        {{"-h"}, TAction::Help, std::nullopt, ""},
        {{"a.ico", "--help"}, TAction::Help, std::nullopt, ""},
        {{"--version"}, TAction::Version, std::nullopt, ""},
        {{"--", "--help"}, TAction::Run, "--help", ""},
        {{"--verbose"}, TAction::UsageError, std::nullopt, "unknown option --verbose"},
        {{"-platform", "wayland"}, TAction::UsageError, std::nullopt, "unknown option -platform"},
        {{"a.ico", "b.ico"}, TAction::UsageError, std::nullopt, "one FILE at most"},
        {{""}, TAction::UsageError, std::nullopt, "an empty FILE"},
    };
    for (const Case& c : cases) {
        // The rows have no label, so the arguments themselves name the row that failed.
        SCOPED_TRACE(testing::PrintToString(c.args));
        const TCommandLine line = ParseCommandLine(c.args);
        EXPECT_EQ(line.Action, c.action);
        EXPECT_EQ(line.File, c.file);
        EXPECT_EQ(line.Problem, c.problem);
    }
    EXPECT_EQ(UsageErrorText("one FILE at most"), "vardello: one FILE at most\nTry 'vardello --help'.\n");
    EXPECT_EQ(VersionText(), std::string("vardello ") + VARDELLO_VERSION + "\n");
    // rfind from position 0 can match only at the very start, so 0 means the help begins with the
    // usage line; otherwise it gives npos.
    EXPECT_EQ(HelpText().rfind("Usage: vardello [FILE]\n", 0), 0u);
}

TEST(DisplayChoice, X11WhereThereIsOneElseWaylandElseAClearLine) {
    struct Case {
        const char* label;
        TSessionFacts facts;  // chosen, DISPLAY, WAYLAND_DISPLAY, xcb plugin, wayland plugin
        TDisplayChoice choice;
    };
    // A plugin alone is not enough: with neither display variable set the answer is NoDisplay
    // though both plugins are there. With both displays, a lacking xcb plugin leads to Wayland;
    // with X11 alone it leads to AsChosen.
    const Case cases[] = {
        {"the user's choice", {true, false, false, false, false}, TDisplayChoice::AsChosen},
        {"X11", {false, true, false, true, true}, TDisplayChoice::Xcb},
        {"Wayland with XWayland", {false, true, true, true, true}, TDisplayChoice::Xcb},
        {"Wayland without XWayland", {false, false, true, true, true}, TDisplayChoice::Wayland},
        {"Wayland, no plugin for it", {false, false, true, true, false}, TDisplayChoice::NoWaylandPlugin},
        {"X11 and Wayland, no xcb plugin", {false, true, true, false, true}, TDisplayChoice::Wayland},
        {"X11, no xcb plugin", {false, true, false, false, true}, TDisplayChoice::AsChosen},
        {"nothing", {false, false, false, true, true}, TDisplayChoice::NoDisplay},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(ChooseDisplay(c.facts), c.choice);
    }
}

}  // namespace
}  // namespace vardello
