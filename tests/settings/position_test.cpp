/*
 * Checks that a window's position survives from one run to the next, using hive files in scratch
 * folders. A fake window logs the setter calls it receives, and the restore tests compare that log
 * with what a given hive text should cause. The store tests close a window into a hive, then look
 * at the error text, the file and what a later restore reads back. Left goes before Top in both
 * directions, so a half-usable hive can still move Left, and a store that cannot start names
 * Screen Left. The centring arithmetic and the default hive path are tested without a hive.
 */
#include "settings/position.h"
#include "settings/store_outcome.h"

#include "platform/errors.h"
#include "platform/registry.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vardello {
namespace {

using test::ScratchDir;
using Calls = std::vector<std::string>;

// The first-close test compares the whole file with this header plus two values, so it has to
// match the written text byte for byte, blank line included.
const std::string kHeader = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n";
const std::string kLeftFailed = "Failed to set data for 'Screen Left'";

// Starts at the designed position and records what the memory does to it.
struct FakeWindow : IPositionedWindow {
    int left = 247;
    int top = 183;
    // Kept in call order, so "Left=5, Centred" (Top was unusable) can be told from "Centred" alone
    // (Left was unusable).
    Calls calls;
    int Left() const override { return left; }
    int Top() const override { return top; }
    void SetLeft(int value) override {
        left = value;
        calls.push_back("Left=" + std::to_string(value));
    }
    void SetTop(int value) override {
        top = value;
        calls.push_back("Top=" + std::to_string(value));
    }
    // Leaves left and top alone, so centring shows only in the log.
    void SetCentred() override { calls.push_back("Centred"); }
};

using test::ReadText;
using test::WriteText;

Calls Restore(const std::string& hive) {
    FakeWindow window;
    FormCreate(window, hive);
    return window.calls;
}

// The store's error text, or "" when it worked.
std::string StoreOutcome(int left, int top, const std::string& hive) {
    return test::StoreOutcome<FakeWindow>(left, top, hive);
}

TEST(Centring, HalfTheDifferenceNeverNegative) {
    struct Case {
        int screenW, screenH, outerW, outerH;
        Point expected;
    };
    // The first row gives (1920 - 305) / 2 = 807 and (1080 - 211) / 2 = 434, both rounded down
    // from a half. Where the window is larger than the screen, the negative difference becomes 0
    // instead of pushing the window off the top or left edge.
    const Case cases[] = {
        {1920, 1080, 305, 211, {807, 434}},
        {1001, 601, 300, 200, {350, 200}},  // odd differences lose their half pixel
        {800, 600, 800, 600, {0, 0}},
        {640, 480, 1000, 700, {0, 0}},
        {1920, 1080, 1921, 100, {0, 490}},  // each coordinate on its own
        {INT_MAX, INT_MAX, 0, 1, {INT_MAX / 2, INT_MAX / 2}},
        {0, 0, INT_MAX, INT_MAX, {0, 0}},
    };
    for (const auto& c : cases) {
        Point got = CentredPosition(c.screenW, c.screenH, c.outerW, c.outerH);
        EXPECT_EQ(got.X, c.expected.X) << c.screenW << "x" << c.screenH << " " << c.outerW << "x" << c.outerH;
        EXPECT_EQ(got.Y, c.expected.Y) << c.screenW << "x" << c.screenH << " " << c.outerW << "x" << c.outerH;
    }
}

TEST(Restore, StoredPositionOrCentred) {
    struct Case {
        const char* label;
        std::optional<std::string> hive;  // nullopt: no file
        Calls expected;
    };
    // Left is applied before Top is known to be good, so a bad Top leaves "Left=5" followed by
    // "Centred", while a bad Left means Top is not applied at all. A value counts only as a 4-byte
    // REG_DWORD: hex(4) with bytes 05,00,00,00 is little-endian 5, but the same bytes as plain hex
    // are another type and are refused. In the corrupt case both values come before the garbage
    // line and still go unused, because the hive is rejected as a whole.
    const Case cases[] = {
        {"first start", std::nullopt, {"Centred"}},
        {"both stored", kHeader + "\"Screen Left\"=dword:fffffff6\n\"Screen Top\"=dword:00000014\n",
         {"Left=-10", "Top=20"}},
        {"no Screen Top", kHeader + "\"Screen Left\"=dword:00000005\n", {"Left=5", "Centred"}},
        {"no Screen Left", kHeader + "\"Screen Top\"=dword:00000005\n", {"Centred"}},
        {"Screen Left a string", kHeader + "\"Screen Left\"=\"5\"\n\"Screen Top\"=dword:00000005\n", {"Centred"}},
        {"Screen Left of 8 bytes",
         kHeader + "\"Screen Left\"=hex(4):01,02,03,04,05,06,07,08\n\"Screen Top\"=dword:00000005\n", {"Centred"}},
        {"Screen Top raw bytes", kHeader + "\"Screen Left\"=dword:00000005\n\"Screen Top\"=hex:05,00,00,00\n",
         {"Left=5", "Centred"}},
        {"hex(4) of 4 bytes", kHeader + "\"Screen Left\"=hex(4):05,00,00,00\n\"Screen Top\"=hex(4):06,00,00,00\n",
         {"Left=5", "Top=6"}},
        {"beyond any screen", kHeader + "\"Screen Left\"=dword:7fffffff\n\"Screen Top\"=dword:80000000\n",
         {"Left=2147483647", "Top=-2147483648"}},
        {"under another root",
         "REGEDIT4\n\n[HKEY_CURRENT_USER\\SOFTWARE\\Morlanth\\Vardello]\n\"Screen Left\"=dword:1\n\"Screen Top\"=dword:1\n",
         {"Centred"}},
        {"corrupt hive", kHeader + "\"Screen Left\"=dword:00000005\n\"Screen Top\"=dword:00000005\ngarbage\n",
         {"Centred"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        // Without a text no file is written, which is the state at a first start.
        if (c.hive) WriteText(dir / "registry.reg", *c.hive);
        EXPECT_EQ(Restore(dir / "registry.reg"), c.expected) << c.label;
    }
}

// A value as the hive writes a REG_DWORD: its 32-bit pattern in hex.
std::string Dword(int value) {
    // Eight hex digits and the terminating NUL. The cast to unsigned keeps the bit pattern, so -10
    // gives fffffff6.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
    return text;
}

// Closed on a screen that is gone, or at its very edge: a window that would show less than its
// title bar's height on every screen opens centred; one that shows that much is restored as is.
TEST(Restore, OutOfReachOpensCentred) {
    // Supplies screen facts, which turns the reach check on. The plain FakeWindow does not
    // override ReachFacts, and its "beyond any screen" case above expects even extreme values to
    // be restored unchanged.
    struct ScreensWindow : FakeWindow {
        TReachFacts facts;
        std::optional<TReachFacts> ReachFacts() const override { return facts; }
    };
    // A small primary screen and a taller one to its left; the window is 305 x 211 outside,
    // its title bar 24 high.
    const TReachFacts facts{305, 211, 24, {{0, 0, 1024, 768}, {-1280, 0, 1280, 1024}}};
    struct Case {
        const char* label;
        int left, top;
        bool restored;
    };
    // Each limit is tested on both sides. At top 744 the 768-row primary still shows 24 rows, the
    // title bar's height, and at 745 only 23. At the top edge, -187 + 211 leaves 24 rows in view.
    // At (-200, 900) the window is below the primary, but the second screen, 1024 high, shows 200
    // columns and 124 rows of it. In the last case 2147483647 + 305 does not fit an int, so the
    // check must not add position and size in that type.
    const Case cases[] = {
        {"well inside", 100, 100, true},
        {"partly left of the primary", -10, 40, true},
        {"title bar's height left at the bottom", 100, 768 - 24, true},
        {"one row less at the bottom", 100, 768 - 23, false},
        {"title bar's height left at the right", 1024 - 24, 100, true},
        {"one column less at the right", 1024 - 23, 100, false},
        {"title bar's height left at the top", 100, -211 + 24, true},
        {"one row less at the top", 100, -211 + 23, false},
        {"on the second screen", -1000, 500, true},
        {"below the primary, on the taller second screen", -200, 900, true},
        {"below both", -200, 1024 - 23, false},
        {"closed on a large monitor now gone", 2500, 1200, false},
        {"far beyond", 2147483647, -2147483647 - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        WriteText(dir / "registry.reg", kHeader + "\"Screen Left\"=dword:" + Dword(c.left) +
                                            "\n\"Screen Top\"=dword:" + Dword(c.top) + "\n");
        ScreensWindow window;
        window.facts = facts;
        FormCreate(window, dir / "registry.reg");
        const std::string left = "Left=" + std::to_string(c.left);
        // The reach check needs both coordinates, so Left has already been set when an unreachable
        // pair is turned down; centring then follows it.
        const Calls expected = c.restored ? Calls{left, "Top=" + std::to_string(c.top)} : Calls{left, "Centred"};
        EXPECT_EQ(window.calls, expected);
    }
    // No screen at all reaches anything.
    EXPECT_FALSE(Reachable(0, 0, TReachFacts{305, 211, 24, {}}));
}

TEST(Store, FirstCloseCreatesEverythingAndNextStartReadsIt) {
    ScratchDir dir;
    // Neither state nor vardello exists yet, so the store has to make both folders.
    std::string hive = dir / "state/vardello/registry.reg";
    EXPECT_EQ(StoreOutcome(-10, -20, hive), "");
    // Negative positions are stored as 32-bit patterns: -10 is fffffff6 and -20 is ffffffec.
    EXPECT_EQ(ReadText(hive), kHeader + "\"Screen Left\"=dword:fffffff6\n\"Screen Top\"=dword:ffffffec\n");
    EXPECT_EQ(Restore(hive), (Calls{"Left=-10", "Top=-20"}));

    // The second close meets an existing hive and must replace both values.
    EXPECT_EQ(StoreOutcome(30, 40, hive), "");
    EXPECT_EQ(Restore(hive), (Calls{"Left=30", "Top=40"}));
}

TEST(Store, UnusableHiveFailsOnScreenLeft) {
    // Screen Top has no data after its equals sign. The failure still names Screen Left, because
    // the hive is rejected before the first value can be stored.
    const std::string corrupt = kHeader + "\"Screen Left\"=dword:00000005\n\"Screen Top\"=\n";
    {
        ScratchDir dir;
        WriteText(dir / "registry.reg", corrupt);
        EXPECT_EQ(StoreOutcome(1, 2, dir / "registry.reg"), kLeftFailed);
        // Set aside by that store, so the next one goes through.
        EXPECT_FALSE(std::filesystem::exists(dir / "registry.reg"));
        EXPECT_EQ(StoreOutcome(1, 2, dir / "registry.reg"), "");
    }
    {
        ScratchDir dir;
        // A folder in the hive's place also fails the store, but unlike a corrupt file it is not
        // moved aside.
        std::filesystem::create_directory(dir / "registry.reg");
        EXPECT_EQ(Restore(dir / "registry.reg"), Calls{"Centred"});
        EXPECT_EQ(StoreOutcome(1, 2, dir / "registry.reg"), kLeftFailed);
        EXPECT_TRUE(std::filesystem::is_directory(dir / "registry.reg"));
    }
}

using test::AsUnprivileged;

TEST(Store, ReadOnlyHiveRestoresCentredAndFailsToStore) {
    ScratchDir dir;
    std::string hive = dir / "registry.reg";
    const std::string stored = kHeader + "\"Screen Left\"=dword:00000005\n\"Screen Top\"=dword:00000006\n";
    WriteText(hive, stored);
    ::chmod(hive.c_str(), 0444);
    // The folder may be written, so only the hive's own rights can stop the store.
    ::chmod(dir.Path().c_str(), 0777);

    // Root ignores permission bits, so the check means something only without root's rights. Both
    // results are joined into one string to be handed back as the answer.
    std::string answer = AsUnprivileged([&] {
        std::ostringstream out;
        for (const auto& call : Restore(hive)) out << call << ";";
        out << StoreOutcome(1, 2, hive);
        return out.str();
    });
    // The hive can be read, yet 5,6 is not restored: a hive without write permission is unusable
    // for restoring too.
    EXPECT_EQ(answer, "Centred;" + kLeftFailed);
    EXPECT_EQ(ReadText(hive), stored);
}

// Environment variables belong to the whole process, so the two that decide the path are saved
// before each test and put back afterwards, whether the test passes or fails.
class DefaultRegistryPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"XDG_STATE_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // Copies the text, since the pointer from getenv may not outlive a later setenv.
            // nullopt records an unset variable, which TearDown must unset again, not set to an
            // empty string.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DefaultRegistryPlaceTest, FollowsTheStateFolderRule) {
    struct Case {
        const char* state;  // nullptr: unset
        const char* expected;
    };
    // Only an absolute XDG_STATE_HOME is used. Unset, empty and relative values all fall back to
    // .local/state under HOME.
    const Case cases[] = {
        {"/var/state/me", "/var/state/me/vardello/registry.reg"},
        {nullptr, "/home/someone/.local/state/vardello/registry.reg"},
        {"", "/home/someone/.local/state/vardello/registry.reg"},
        {"relative/state", "/home/someone/.local/state/vardello/registry.reg"},
    };
    ::setenv("HOME", "/home/someone", 1);
    for (const auto& c : cases) {
        if (c.state) {
            ::setenv("XDG_STATE_HOME", c.state, 1);
        } else {
            ::unsetenv("XDG_STATE_HOME");
        }
        EXPECT_EQ(DefaultRegistryPlace(), c.expected) << (c.state ? c.state : "unset");
    }
}

}  // namespace
}  // namespace vardello
