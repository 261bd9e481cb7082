/*
 * Plays the user of the convert command: scripted file dialogs answer its questions, recording
 * previews keep what they are given, and the files it writes are read back and compared. A run
 * goes from the open dialog to the source's first bytes; an MZ file is offered as .ico and, if
 * accepted, is written, shown and its folder remembered, while other files are read as icons and
 * shown at once. Then come the .bmp dialog, the bitmap preview, the written file and the
 * remembered folder. Answers must be queued before the click, and snapshots taken after the
 * sources are in place, since both previews, both dialogs and both folders carry over from run to
 * run.
 */
#include "convert/convert_command.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "imaging/bitmap_of_icon.h"
#include "platform/errors.h"
#include "support/preview_recorder.h"
#include "support/test_support.h"
#include "support/visible_texts.h"

namespace vardello {
namespace {

namespace fs = std::filesystem;
using test::ByteWriter;
using test::CorpusPath;
using test::ReadBytes;
using test::RecordingBitmapPreview;
using test::RecordingIconPreview;
using test::ScratchDir;
using test::WriteBytes;

const std::string kIconFile = "ico/nsis-llama-blue.ico";           // 32x32 8bpp, one entry
const std::string kExeWithIcon = "exe/nsis-stub-zlib-x86-ansi.exe";  // one 32x32 4bpp icon
const std::string kExeWithoutIcon = "exe/nsis-ui-modern.exe";       // resources, no icon group
const std::string kBrokenIconFile = "ico/imagers-crash-981fee302fe0fc543ee48292cc3d6ace7e97e633.ico";

// A file dialog that plays back scripted answers and records every showing.
class ScriptedDialog : public TFileDialog {
public:
    // What the dialog held when it came up, before its answer was applied. For the save dialogs
    // this is the proposed name; for the open dialog it is what an earlier run left there.
    struct Showing {
        std::string FileName;
        int FilterIndex;
    };

    // Answers queue up and are used in order, one for each showing, so a test can script several
    // runs ahead. Returning the dialog lets calls be chained. Nothing is applied to FileName or
    // FilterIndex until Execute takes the answer.
    ScriptedDialog& Accept(std::string path, int filterIndex = 1) {
        answers_.push_back({true, std::move(path), filterIndex});
        return *this;
    }
    ScriptedDialog& Cancel() {
        answers_.push_back({false, {}, 0});
        return *this;
    }

    // The showing is recorded first, so it counts even if it is cancelled or was never scripted. A
    // cancel leaves FileName and FilterIndex as they were, and an acceptance overwrites both. The
    // tests about what a dialog keeps between runs rest on this difference.
    bool Execute() override {
        shown.push_back({FileName, FilterIndex});
        // An unexpected dialog fails the test and then acts as a cancel, which lets the run come
        // to its end. Going on to front() with an empty queue would be undefined behaviour.
        // Leaving a dialog unscripted is therefore itself a check that it does not appear.
        if (answers_.empty()) {
            ADD_FAILURE() << "\"" << Title << "\" shown with no answer scripted";
            return false;
        }
        // Copied, not bound by reference: pop_front destroys the element on the next line.
        const Answer answer = answers_.front();
        answers_.pop_front();
        if (!answer.accept) return false;
        FileName = answer.path;
        FilterIndex = answer.filterIndex;
        return true;
    }

    // Counts over the whole life of the dialog, not per run, so after Prime it starts at 1.
    int Shown() const { return static_cast<int>(shown.size()); }
    // The placeholder makes a comparison fail with readable text where back() on an empty vector
    // would be undefined.
    std::string LastShownWith() const { return shown.empty() ? "(never shown)" : shown.back().FileName; }

    std::vector<Showing> shown;

private:
    // For a cancel only accept is read; the empty path and the index 0 never reach the dialog.
    struct Answer {
        bool accept;
        std::string path;
        int filterIndex;
    };
    std::deque<Answer> answers_;
};

// The main window's side of the command: its three dialogs, two previews and the display.
struct Rig {
    // Starts the dialogs from the same set-up function that the first test checks, so FilterIndex
    // is 1 and FileName is empty before the first click. The body runs after the members are
    // built, command included.
    explicit Rig(TDisplay screen = {}) : display(screen) { SetUpConvertDialogs(ODialog, ISDialog, BSDialog); }

    ScriptedDialog ODialog;
    ScriptedDialog ISDialog;
    ScriptedDialog BSDialog;
    RecordingIconPreview ImageIco;
    RecordingBitmapPreview ImageBmp;
    TDisplay display;
    int displayCalls = 0;
    // Declared last so that the dialogs and previews handed to it are built before it and
    // destroyed after it. The lambda holds this, so a copied or moved Rig would still count and
    // read in the old one; tests build it in place. It returns the current value of display and
    // counts the request, which shows whether a run got past the open dialog.
    TConvertCommand command{ODialog, ISDialog, BSDialog, ImageIco, ImageBmp, [this] {
                                ++displayCalls;
                                return display;
                            }};
};

// A type_info lives until the program ends, so the pointer stays good after the exception itself
// is gone.
struct Failure {
    const std::type_info* kind;
    std::string message;
};

// Turns an error of the program into a value, so that a test can go on to check what the failed
// run left behind. Catching by reference keeps the thrown type for typeid. Something not derived
// from Exception is not caught here and fails the test through the framework.
std::optional<Failure> RunCatching(Rig& rig) {
    try {
        rig.command.BtnOKClick();
    } catch (const Exception& e) {
        return Failure{&typeid(e), e.Message()};
    }
    return std::nullopt;
}

// Returns the target so that the call can stand inside Accept. The copy may carry another
// extension than its corpus file, which is how the tests set name and content at odds. Callers
// create the subfolder first.
std::string Copy(const std::string& corpusFile, const std::string& target) {
    WriteBytes(target, ReadBytes(CorpusPath(corpusFile)));
    return target;
}

// Mostly used the other way round: the bitmap is white where no icon was drawn, so one pixel of
// another colour proves drawing took place. A bitmap with no pixels also counts as white, so size
// is checked separately where it matters.
bool AllWhite(const TBitmap& bitmap) {
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            if (bitmap.PixelRgb(x, y) != MakeRgb(255, 255, 255)) return false;
    return true;
}

// Every file under the scratch folder with a digest of its content.
// Names relative to the folder, with '/' between their parts on every system.
std::map<std::string, std::size_t> Files(const ScratchDir& dir) {
    // The map orders the names, so two listings compare equal whatever order the directory walk
    // gave. The digest catches a file rewritten at the same length, and a new name catches a stray
    // temporary file.
    std::map<std::string, std::size_t> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        // Folders are left out, so creating an empty one between two listings makes no difference
        // to the comparison.
        if (!entry.is_regular_file()) continue;
        const auto bytes = ReadBytes(entry.path().string());
        files[fs::relative(entry.path(), dir.Path()).generic_string()] =
            std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    return files;
}

// What a run may change, to show that a run changed none of it.
struct Snapshot {
    // Counts are enough for the previews: the recorders append what they are given, so even the
    // same icon shown again raises the number.
    std::size_t icons;
    std::size_t bitmaps;
    std::string lastIcoDir;
    std::string lastBmpDir;
    std::map<std::string, std::size_t> files;
};

// To be taken once the source file is written and just before the click. A source copied in later
// would show up as a file the run had made.
Snapshot Take(const Rig& rig, const ScratchDir& dir) {
    return {rig.ImageIco.given.size(), rig.ImageBmp.given.size(), rig.command.LastIcoDir, rig.command.LastBmpDir,
            Files(dir)};
}

// Where a run is meant to change one thing, the test first raises that field in before, for
// example icons to 2, and the comparison then holds all the rest still.
void ExpectUnchanged(const Snapshot& before, const Snapshot& after) {
    EXPECT_EQ(after.icons, before.icons) << "ImageIco was given something";
    EXPECT_EQ(after.bitmaps, before.bitmaps) << "ImageBmp was given something";
    EXPECT_EQ(after.lastIcoDir, before.lastIcoDir);
    EXPECT_EQ(after.lastBmpDir, before.lastBmpDir);
    EXPECT_EQ(after.files, before.files) << "files were written or changed";
}

// A first, complete run on the executable road, so that both previews and both remembered folders
// hold something that a later run must either keep or replace: Tool.ico into icons/, Tool.bmp
// into bmps/.
void Prime(Rig& rig, const ScratchDir& dir) {
    // Expects a fresh Rig. Afterwards each dialog has been shown once, display was asked once and
    // each preview holds one item, which is why later tests compare with 1 for nothing new and 2
    // for one more. Tool.exe stays in the scratch folder and some tests use it again as their
    // source.
    fs::create_directories(dir.Path() / "icons");
    fs::create_directories(dir.Path() / "bmps");
    rig.ODialog.Accept(Copy(kExeWithIcon, dir / "Tool.exe"));
    rig.ISDialog.Accept(dir / "icons/Tool.ico");
    rig.BSDialog.Accept(dir / "bmps/Tool.bmp");
    rig.command.BtnOKClick();
    // The remembered folder keeps its closing slash, so a proposal is made by appending the name.
    // An ASSERT in a helper leaves only the helper: the calling test goes on, with the failure
    // recorded.
    ASSERT_EQ(rig.command.LastIcoDir, dir / "icons/");
    ASSERT_EQ(rig.command.LastBmpDir, dir / "bmps/");
    ASSERT_EQ(rig.ImageIco.given.size(), 1u);
    ASSERT_EQ(rig.ImageBmp.given.size(), 1u);
}

TEST(ConvertDialogs, SetUpGivesEachDialogItsTitleFilterAndDefaultExtension) {
    ScriptedDialog open, iconSave, bitmapSave;
    SetUpConvertDialogs(open, iconSave, bitmapSave);

    // Pointers, because copying a ScriptedDialog as a TFileDialog would slice it.
    const std::pair<const TFileDialog*, const test::visible::DialogText*> dialogs[] = {
        {&open, &test::visible::OpenDialog},
        {&iconSave, &test::visible::IconSaveDialog},
        {&bitmapSave, &test::visible::BitmapSaveDialog},
    };
    for (const auto& [dialog, expected] : dialogs) {
        SCOPED_TRACE(expected->Component);
        EXPECT_EQ(dialog->Title, expected->Title);
        EXPECT_EQ(dialog->Filter, test::visible::FilterString(*expected));
        EXPECT_EQ(dialog->DefaultExt, expected->DefaultExt);
        // No overwrite question, missing names accepted, one file: only these two options.
        EXPECT_EQ(dialog->Options, unsigned(ofHideReadOnly | ofEnableSizing));
        EXPECT_EQ(dialog->FilterIndex, 1);
        EXPECT_EQ(dialog->FileName, "");
    }
    // The raw form the components hold, as the table's rows join up.
    EXPECT_EQ(open.Filter, "Icon & Exe Files|*.ico;*.exe|Icon Files Only|*.ico|Exe Files Only|*.exe");
    EXPECT_EQ(iconSave.Filter, "Icon Files|*.ico");
    EXPECT_EQ(bitmapSave.Filter, "Bmp Files|*.bmp");
}

// The base name is the name without its last three characters, whatever they are, and a shorter
// name is kept whole. So Disk.ico gives "Disk." with its dot, pic.icon gives "pic.i", abc gives
// nothing and ab stays ab. The extension is another matter: it runs from the last dot of the name
// part, dot included, and a dot in a folder's name does not count.
TEST(FileNameRules, SplitAPathAtTheLastSlash) {
    struct Case {
        std::string path, folder, name, extension, baseName;
    };
    // The last row works out as follows when at most four bytes count as one character: going back
    // from the end, four stray bytes are the first character cut, f with the fifth stray byte is
    // the second, and e is the third, which leaves abcd.
    const std::vector<Case> cases = {
        {"/home/u/Icons/Disk.ico", "/home/u/Icons/", "Disk.ico", ".ico", "Disk."},
        {"/apps/Tool.exe", "/apps/", "Tool.exe", ".exe", "Tool."},
        {"/apps/My.Tool.exe", "/apps/", "My.Tool.exe", ".exe", "My.Tool."},
        {"/pics/pic.icon", "/pics/", "pic.icon", ".icon", "pic.i"},
        {"/my.icons/disk", "/my.icons/", "disk", "", "d"},
        {"abc", "", "abc", "", ""},
        {"ab", "", "ab", "", "ab"},
        {"Disk.ico", "", "Disk.ico", ".ico", "Disk."},
        {"/a/.hidden", "/a/", ".hidden", ".hidden", ".hid"},
        {"/a/name.", "/a/", "name.", ".", "na"},
        {"/a/b/", "/a/b/", "", "", ""},
        {"/", "/", "", "", ""},
        {"", "", "", "", ""},
        {"//srv//x.bmp", "//srv//", "x.bmp", ".bmp", "x."},
        // Characters, not bytes: a UTF-8 character is cut whole or not at all.
        {"/b/\xC3\x84rger.ico", "/b/", "\xC3\x84rger.ico", ".ico", "\xC3\x84rger."},
        {"/b/значок", "/b/", "значок", "", "зна"},
        {"/b/значок.иконка", "/b/", "значок.иконка", ".иконка", "значок.ико"},
        {"/b/pic.icö", "/b/", "pic.icö", ".icö", "pic."},
        {"/b/€€€", "/b/", "€€€", "", ""},
        {"/b/a€", "/b/", "a€", "", "a€"},          // two characters in four bytes: kept whole
        {"/b/x\xF0\x9F\x98\x80yz", "/b/", "x\xF0\x9F\x98\x80yz", "", "x"},  // a four-byte character
        // Not UTF-8: stray continuation bytes still give a cut, never more than a character's length.
        {"/b/abcdef\x80\x80\x80\x80\x80", "/b/", "abcdef\x80\x80\x80\x80\x80", "", "abcd"},
    };
    // The delimiters are the system's: the rows above use '/' for it.
    const std::vector<Case> posixOnly = {
        // Backslash and colon are ordinary name characters here.
        {"C:\\Icons\\Disk.ico", "", "C:\\Icons\\Disk.ico", ".ico", "C:\\Icons\\Disk."},
        {"/x/C:\\my.icons\\disk", "/x/", "C:\\my.icons\\disk", ".icons\\disk", "C:\\my.icons\\d"},
    };
    // The colon divides wherever it stands, not only after a drive letter: in the last row it ends
    // the folder part, so the dot before it belongs to the folder and the name y has no extension.
    // In the row before, a/b is a three-character name, so its base name is empty.
    const std::vector<Case> windowsOnly = {
        // A drive ends a folder part as a backslash does; '/' is an ordinary name character.
        {"C:\\Icons\\Disk.ico", "C:\\Icons\\", "Disk.ico", ".ico", "Disk."},
        {"C:Disk.ico", "C:", "Disk.ico", ".ico", "Disk."},
        {"D:\\my.icons\\a/b", "D:\\my.icons\\", "a/b", "", ""},
        {"\\\\srv\\share\\x.v1:y", "\\\\srv\\share\\x.v1:", "y", "", "y"},
    };
    // In each row the folder and the name put together give the path back, so no separator is lost
    // or doubled between them.
    auto check = [](const Case& c) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(FolderPart(c.path), c.folder);
        EXPECT_EQ(NamePart(c.path), c.name);
        EXPECT_EQ(ExtensionOf(c.path), c.extension);
        EXPECT_EQ(BaseName(c.path), c.baseName);
    };
    // Taken by value because the path and folder are rewritten with the system's separators. The
    // other three fields hold no separator in these rows and need no change.
    for (Case c : cases) {
        c.path = test::Native(c.path);
        c.folder = test::Native(c.folder);
        check(c);
    }
    for (const Case& c : test::WindowsNames() ? windowsOnly : posixOnly) check(c);
}

// A proposal is the source's folder, its base name and then "ico" or "bmp" with no dot added. For
// Disk.ico the dot comes from the base name; for pic.icon the result is pic.ibmp, and for abc just
// bmp. These odd results are what is expected here, so the rule must not be tidied up without
// changing the table.
TEST(ConvertCommand, ProposesNamesFromTheSourceBesideItAtFirst) {
    struct Case {
        std::string name;
        std::string baseName;
        std::optional<std::string> icoProposal;  // none: the icon-file road, no .ico dialog
        std::string bmpProposal;
    };
    const std::vector<Case> cases = {
        {"Disk.ico", "Disk.", std::nullopt, "Disk.bmp"},
        {"Tool.exe", "Tool.", "Tool.ico", "Tool.bmp"},
        {"My.Tool.exe", "My.Tool.", "My.Tool.ico", "My.Tool.bmp"},
        {"pic.icon", "pic.i", std::nullopt, "pic.ibmp"},
        {"disk", "d", std::nullopt, "dbmp"},
        {"abc", "", std::nullopt, "bmp"},
        {"ab", "ab", std::nullopt, "abbmp"},
        {"значок.ico", "значок.", std::nullopt, "значок.bmp"},
        {"значок.exe", "значок.", "значок.ico", "значок.bmp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Windows names are the code page's, not UTF-8: such a name makes no such file there.
        if (test::WindowsNames() && std::any_of(c.name.begin(), c.name.end(), [](char b) { return b & 0x80; })) continue;
        ScratchDir dir;
        Rig rig;
        // The content picks the road, not the name, so the row's expected .ico proposal decides
        // which corpus file is copied under that name.
        const std::string source = Copy(c.icoProposal ? kExeWithIcon : kIconFile, dir / c.name);
        EXPECT_EQ(BaseName(source), c.baseName);

        rig.ODialog.Accept(source);
        // Scripted only on the executable road; on the other one a showing would fail for lack of
        // an answer. Both save dialogs are cancelled because only their proposals matter here.
        if (c.icoProposal) rig.ISDialog.Cancel();
        rig.BSDialog.Cancel();
        rig.command.BtnOKClick();

        if (c.icoProposal) {
            ASSERT_EQ(rig.ISDialog.Shown(), 1);
            EXPECT_EQ(rig.ISDialog.shown[0].FileName, dir / *c.icoProposal);
        } else {
            EXPECT_EQ(rig.ISDialog.Shown(), 0);
        }
        ASSERT_EQ(rig.BSDialog.Shown(), 1);
        EXPECT_EQ(rig.BSDialog.shown[0].FileName, dir / c.bmpProposal);
    }
}

TEST(ConvertCommand, IconFileRoadShowsTheIconThenDrawsShowsAndWritesTheBitmap) {
    // The second screen is not square and has 4 bits per pixel, so swapped sides or a fixed 32 x
    // 32 at 32 bits would show in the checks below.
    const std::vector<TDisplay> screens = {{32, 32, 32}, {48, 40, 4}};
    for (const TDisplay& screen : screens) {
        SCOPED_TRACE(testing::Message() << screen.IconWidth << "x" << screen.IconHeight << " at "
                                        << screen.BitsPerPixel);
        ScratchDir dir;
        Rig rig(screen);
        const std::string source = Copy(kIconFile, dir / "Disk.ico");
        const std::string target = dir / "Disk.bmp";
        rig.ODialog.Accept(source);
        rig.BSDialog.Accept(target);
        // The hooks run in the middle of the click, when the preview receives its item. Order can
        // be seen only there: after the run the dialog was shown, the file exists and the folder
        // is set in any case.
        rig.ImageIco.onShow = [&] { EXPECT_EQ(rig.BSDialog.Shown(), 0) << "icon shown after the .bmp dialog"; };
        rig.ImageBmp.onShow = [&] {
            EXPECT_FALSE(fs::exists(target)) << "bitmap shown after it was written";
            EXPECT_EQ(rig.command.LastBmpDir, "");
        };

        rig.command.BtnOKClick();

        // One reading of the screen serves the whole run, so the icon and the bitmap go by the
        // same size and depth.
        EXPECT_EQ(rig.displayCalls, 1);
        EXPECT_EQ(rig.ISDialog.Shown(), 0);
        ASSERT_EQ(rig.ImageIco.given.size(), 1u);
        EXPECT_TRUE(rig.ImageIco.given[0].IsFromFile());
        // An icon read from a file carries that file's bytes unaltered.
        EXPECT_EQ(rig.ImageIco.given[0].FileBytes(), ReadBytes(source));
        ASSERT_EQ(rig.ImageBmp.given.size(), 1u);
        const TBitmap& shown = rig.ImageBmp.given[0];
        EXPECT_EQ(shown.Width(), screen.IconWidth);
        EXPECT_EQ(shown.Height(), screen.IconHeight);
        EXPECT_EQ(shown.Depth(), screen.BitsPerPixel);
        EXPECT_FALSE(AllWhite(shown)) << "the icon was not drawn";
        ASSERT_TRUE(fs::exists(target));
        EXPECT_EQ(ReadBytes(target), EncodeBmp(shown)) << "the file is not the bitmap that was shown";
        // At 32 bits per pixel the file is 14 + 40 bytes of headers and 32 x 32 x 4 = 4096 bytes
        // of pixels, 4150 together. The other screen has a different size and depth, hence the
        // condition.
        if (screen == TDisplay{32, 32, 32}) {
            EXPECT_EQ(fs::file_size(target), 4150u);
        }
        // The scratch folder itself with its closing slash, as the folder part of the target gives
        // it.
        EXPECT_EQ(rig.command.LastBmpDir, dir / "");
        // The icon was opened, not saved, and opening does not set the remembered .ico folder.
        EXPECT_EQ(rig.command.LastIcoDir, "");
    }
}

TEST(ConvertCommand, ExecutableRoadSavesTheIconBeforeShowingItThenTheBitmap) {
    ScratchDir dir;
    Rig rig;
    const std::string icoTarget = dir / "Tool.ico";
    const std::string bmpTarget = dir / "Tool.bmp";
    // Filter 3 is the third entry, executables only. It has no say in the road: the next tests use
    // the default index for executables and icon files alike.
    rig.ODialog.Accept(Copy(kExeWithIcon, dir / "Tool.exe"), 3);
    rig.ISDialog.Accept(icoTarget);
    rig.BSDialog.Accept(bmpTarget);
    // Fixes the order written, shown, remembered. A save that fails therefore leaves both the
    // preview and the remembered folder as they were, which
    // FailedIconSaveLeavesNoFileAndOffersNoBitmap relies on.
    rig.ImageIco.onShow = [&] {
        EXPECT_TRUE(fs::exists(icoTarget)) << "icon shown before it was saved";
        EXPECT_EQ(rig.command.LastIcoDir, "") << "folder remembered before the icon was shown";
    };
    rig.ImageBmp.onShow = [&] { EXPECT_FALSE(fs::exists(bmpTarget)) << "bitmap shown after it was written"; };

    rig.command.BtnOKClick();

    EXPECT_EQ(rig.displayCalls, 1);
    ASSERT_TRUE(fs::exists(icoTarget));
    const auto ico = ReadBytes(icoTarget);
    // One 32 x 32 image at 4 bits: 6 + 16 bytes of directory, a 40-byte header, 16 x 4 = 64 bytes
    // of palette, 512 bytes of pixels and 128 bytes of mask make 766.
    EXPECT_EQ(ico.size(), 766u);
    // Three little-endian words: 0 reserved, 1 for the icon type, and 1 image.
    EXPECT_EQ(Bytes(ico.begin(), ico.begin() + 6), (Bytes{0, 0, 1, 0, 1, 0}));
    ASSERT_EQ(rig.ImageIco.given.size(), 1u);
    EXPECT_EQ(rig.ImageIco.given[0].State(), TIconState::Drawable);
    // Although the icon was just saved, the preview gets the one taken from the executable, not
    // one read back from the new file.
    EXPECT_FALSE(rig.ImageIco.given[0].IsFromFile());
    ASSERT_EQ(rig.ImageBmp.given.size(), 1u);
    EXPECT_FALSE(AllWhite(rig.ImageBmp.given[0])) << "the executable's icon was not drawn";
    EXPECT_EQ(fs::file_size(bmpTarget), 4150u);
    EXPECT_EQ(ReadBytes(bmpTarget), EncodeBmp(rig.ImageBmp.given[0]));
    EXPECT_EQ(rig.command.LastIcoDir, dir / "");
    EXPECT_EQ(rig.command.LastBmpDir, dir / "");
}

TEST(ConvertCommand, TakesTheExecutableRoadForEveryFileThatStartsWithMZWhateverItsName) {
    struct Case {
        std::string name;
        std::string corpusFile;
        bool executable;  // the .ico dialog comes, and the .ico and .bmp are the executable's icon
    };
    // The rows set name against content both ways: executables named .dll, .cpl or nothing at all
    // take the executable road, and an icon file named icon.exe does not.
    const std::vector<Case> cases = {
        {"WINEMINE.EXE", "exe/wine32-winemine.exe", true},
        {"SETUP.EXE", kExeWithIcon, true},
        {"Tool.Exe", kExeWithIcon, true},
        {"comdlg32.dll", "exe/wine32-comdlg32.dll", true},
        {"joy.cpl", "exe/wine64-joy.cpl", true},
        {"setup", kExeWithIcon, true},
        {"УСТАНОВКА.EXE", "exe/wine32-winemine.exe", true},
        {"icon.exe", kIconFile, false},  // an icon file under an executable's name
        {"ICON.ICO", kIconFile, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Windows names are the code page's, not UTF-8: such a name makes no such file there.
        if (test::WindowsNames() && std::any_of(c.name.begin(), c.name.end(), [](char b) { return b & 0x80; })) continue;
        ScratchDir dir;
        Rig rig;
        const std::string source = Copy(c.corpusFile, dir / c.name);
        const std::string icoTarget = dir / "out.ico";
        const std::string bmpTarget = dir / "out.bmp";
        rig.ODialog.Accept(source);
        if (c.executable) rig.ISDialog.Accept(icoTarget);
        rig.BSDialog.Accept(bmpTarget);

        // Through RunCatching, so that an error of the program is reported as this row's failed
        // check.
        ASSERT_FALSE(RunCatching(rig));

        ASSERT_EQ(rig.ISDialog.Shown(), c.executable ? 1 : 0);
        if (c.executable) {
            EXPECT_EQ(rig.ISDialog.shown[0].FileName, dir / (BaseName(source) + "ico"));
            // The expected bytes are worked out apart from the command, from the corpus file and
            // the same display, so they also prove that the right icon was chosen.
            const TIcon icon = ExtractFirstIcon(CorpusPath(c.corpusFile), rig.display);
            // An executable without an icon would give an empty icon, and the comparisons below
            // would then say nothing about the choice.
            ASSERT_FALSE(icon.Empty());
            EXPECT_EQ(ReadBytes(icoTarget), IconFileBytes(icon));
            EXPECT_EQ(ReadBytes(bmpTarget), EncodeBmp(BitmapOfIcon(icon)));
        } else {
            EXPECT_EQ(ReadBytes(bmpTarget), EncodeBmp(BitmapOfIcon(LoadIconFile(CorpusPath(c.corpusFile), rig.display))));
        }
        ASSERT_EQ(rig.ImageIco.given.size(), 1u);
        EXPECT_EQ(rig.ImageIco.given[0].IsFromFile(), !c.executable);
    }
}

TEST(ConvertCommand, CancelledOpenDialogEndsTheRunWithNothingChanged) {
    ScratchDir dir;
    Rig rig;
    rig.ODialog.Cancel();
    rig.command.BtnOKClick();
    // The screen is asked for only after a source was accepted. This can be seen as 0 on a fresh
    // rig; after Prime the same fact reads as the count staying at 1.
    EXPECT_EQ(rig.displayCalls, 0) << "working icon and bitmap made for a cancelled run";
    EXPECT_EQ(rig.ODialog.FileName, "");
    EXPECT_EQ(rig.ODialog.FilterIndex, 1);

    Prime(rig, dir);
    // The path of Prime's source, which the dialog still holds. The cancelled run must show it
    // again and leave it there.
    const auto source = rig.ODialog.FileName;
    const Snapshot before = Take(rig, dir);
    rig.ODialog.Cancel();
    rig.command.BtnOKClick();

    EXPECT_EQ(rig.displayCalls, 1);
    EXPECT_EQ(rig.ISDialog.Shown(), 1);
    EXPECT_EQ(rig.BSDialog.Shown(), 1);
    EXPECT_EQ(rig.ODialog.FileName, source);
    ExpectUnchanged(before, Take(rig, dir));
}

TEST(ConvertCommand, DecliningTheIconStillOffersAndWritesTheBitmap) {
    ScratchDir dir;
    Rig rig;
    Prime(rig, dir);
    fs::create_directories(dir.Path() / "elsewhere");
    // The source lies in a third folder, so a proposal made beside the source could not be
    // mistaken for one in a remembered folder.
    rig.ODialog.Accept(Copy(kExeWithIcon, dir / "elsewhere/Other.exe"));
    rig.ISDialog.Cancel();
    rig.BSDialog.Accept(dir / "bmps/Other.bmp");

    rig.command.BtnOKClick();

    // The name comes from the new source and the folder from Prime's save of the same kind.
    EXPECT_EQ(rig.ISDialog.LastShownWith(), dir / "icons/Other.ico");
    EXPECT_EQ(rig.BSDialog.LastShownWith(), dir / "bmps/Other.bmp");
    EXPECT_FALSE(fs::exists(dir / "icons/Other.ico"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere/Other.ico"));
    EXPECT_EQ(rig.ImageIco.given.size(), 1u) << "icon shown although not saved";
    EXPECT_EQ(rig.command.LastIcoDir, dir / "icons/");
    // One bitmap from Prime and one from this run. Declining the .ico skips its file, preview and
    // folder, but the icon is still there to be drawn.
    ASSERT_EQ(rig.ImageBmp.given.size(), 2u);
    EXPECT_FALSE(AllWhite(rig.ImageBmp.given[1])) << "the executable's icon was not drawn";
    EXPECT_EQ(fs::file_size(dir / "bmps/Other.bmp"), 4150u);
}

TEST(ConvertCommand, CancelledBitmapDialogKeepsWhatTheIconStepDid) {
    // Executable road: the .ico saved in this run, its preview and its folder stay.
    {
        ScratchDir dir;
        Rig rig;
        Prime(rig, dir);
        fs::create_directories(dir.Path() / "other");
        rig.ODialog.Accept(dir / "Tool.exe");
        rig.ISDialog.Accept(dir / "other/Tool.ico");
        rig.BSDialog.Cancel();
        // Only the files are compared here, since the icon preview and the .ico folder are meant
        // to change.
        const auto bmpsBefore = Files(dir);

        rig.command.BtnOKClick();

        EXPECT_TRUE(fs::exists(dir / "other/Tool.ico"));
        EXPECT_EQ(rig.ImageIco.given.size(), 2u);
        EXPECT_EQ(rig.command.LastIcoDir, dir / "other/");
        EXPECT_EQ(rig.ImageBmp.given.size(), 1u);
        EXPECT_EQ(rig.command.LastBmpDir, dir / "bmps/");
        auto after = Files(dir);
        // Takes out the one file this run should add; what remains must match the earlier listing
        // in name and content.
        after.erase("other/Tool.ico");
        EXPECT_EQ(after, bmpsBefore) << "a .bmp was written";
    }
    // Icon-file road: only the icon preview changes.
    {
        ScratchDir dir;
        Rig rig;
        Prime(rig, dir);
        const std::string source = Copy(kIconFile, dir / "Disk.ico");
        Snapshot before = Take(rig, dir);
        rig.ODialog.Accept(source);
        rig.BSDialog.Cancel();

        rig.command.BtnOKClick();

        EXPECT_EQ(rig.ISDialog.Shown(), 1);
        EXPECT_EQ(rig.BSDialog.LastShownWith(), dir / "bmps/Disk.bmp");
        ASSERT_EQ(rig.ImageIco.given.size(), 2u);
        EXPECT_EQ(rig.ImageIco.given[1].FileBytes(), ReadBytes(source));
        // The icon is shown before the .bmp dialog, so a cancel there comes too late to hold it
        // back. This is the only change allowed.
        before.icons = 2;
        ExpectUnchanged(before, Take(rig, dir));
    }
}

TEST(ConvertCommand, RemembersTheFolderOfEachKindOnlyFromItsOwnSaves) {
    ScratchDir dir;
    Rig rig;
    fs::create_directories(dir.Path() / "src");
    fs::create_directories(dir.Path() / "out");
    fs::create_directories(dir.Path() / "a");
    fs::create_directories(dir.Path() / "b");
    const std::string disk = Copy(kIconFile, dir / "src/Disk.ico");
    const std::string tool = Copy(kExeWithIcon, dir / "src/Tool.exe");

    // A .bmp saved in out/ moves the .bmp proposal only.
    rig.ODialog.Accept(disk);
    rig.BSDialog.Accept(dir / "out/Disk.bmp");
    rig.command.BtnOKClick();
    rig.ODialog.Accept(tool);
    rig.ISDialog.Accept(dir / "a/Renamed.ico");  // the user went elsewhere and renamed it
    rig.BSDialog.Accept(dir / "b/Tool.bmp");
    rig.command.BtnOKClick();
    // The indexes run across the clicks. The .bmp dialog comes up in each of the runs, so shown[1]
    // is from the second; the .ico dialog first appears in that second run, so its shown[0]
    // belongs there.
    EXPECT_EQ(rig.BSDialog.shown[0].FileName, dir / "src/Disk.bmp") << "no .bmp saved yet: beside the source";
    EXPECT_EQ(rig.ISDialog.shown[0].FileName, dir / "src/Tool.ico");
    EXPECT_EQ(rig.BSDialog.shown[1].FileName, dir / "out/Tool.bmp");

    // Each proposal follows the folder that the user ended up in, not the proposed one.
    rig.ODialog.Accept(tool);
    rig.ISDialog.Cancel();
    rig.BSDialog.Cancel();
    rig.command.BtnOKClick();
    // The folder follows the last save, the name does not: after Renamed.ico was saved in a/, the
    // proposal is Tool.ico again, made from the source.
    EXPECT_EQ(rig.ISDialog.shown[1].FileName, dir / "a/Tool.ico");
    EXPECT_EQ(rig.BSDialog.shown[2].FileName, dir / "b/Tool.bmp");
    // Both dialogs were cancelled in this run, and proposing a folder is not saving in it, so the
    // values of the run before still stand.
    EXPECT_EQ(rig.command.LastIcoDir, dir / "a/");
    EXPECT_EQ(rig.command.LastBmpDir, dir / "b/");
    EXPECT_TRUE(fs::exists(dir / "a/Renamed.ico"));

    // A .bmp saved on the icon-file road leaves the .ico proposal where it was.
    rig.ODialog.Accept(disk);
    rig.BSDialog.Accept(dir / "out/Disk.bmp");
    rig.command.BtnOKClick();
    EXPECT_EQ(rig.command.LastIcoDir, dir / "a/");
    EXPECT_EQ(rig.command.LastBmpDir, dir / "out/");

    // A command made afresh (the program started again) proposes the source's folder again,
    // whatever was saved.
    Rig restarted;
    // The files saved earlier are still on disk, but the remembered folders live in the command
    // object alone and are empty in a new one.
    restarted.ODialog.Accept(tool);
    restarted.ISDialog.Cancel();
    restarted.BSDialog.Cancel();
    restarted.command.BtnOKClick();
    EXPECT_EQ(restarted.ISDialog.LastShownWith(), dir / "src/Tool.ico");
    EXPECT_EQ(restarted.BSDialog.LastShownWith(), dir / "src/Tool.bmp");
}

TEST(ConvertCommand, OpenDialogKeepsTheAcceptedPathAndFilterAndIsNeverGivenAName) {
    ScratchDir dir;
    Rig rig;
    const std::string source = Copy(kIconFile, dir / "Disk.ico");
    rig.ODialog.Accept(source, 2);
    rig.BSDialog.Cancel();
    rig.command.BtnOKClick();
    rig.ODialog.Cancel();
    rig.command.BtnOKClick();
    // The path is accepted and the load then fails, so what the dialog holds afterwards shows
    // whether the error rolled the choice back.
    rig.ODialog.Accept(dir / "missing.ico", 3);
    EXPECT_TRUE(RunCatching(rig));
    rig.ODialog.Cancel();
    rig.command.BtnOKClick();

    ASSERT_EQ(rig.ODialog.Shown(), 4);
    EXPECT_EQ(rig.ODialog.shown[0].FileName, "");
    EXPECT_EQ(rig.ODialog.shown[0].FilterIndex, 1);
    // The second showing has what the first run accepted. The third has it too, because the cancel
    // in between changed nothing.
    for (int i : {1, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rig.ODialog.shown[i].FileName, source);
        EXPECT_EQ(rig.ODialog.shown[i].FilterIndex, 2);
    }
    // A failed load does not undo the acceptance.
    EXPECT_EQ(rig.ODialog.shown[3].FileName, dir / "missing.ico");
    EXPECT_EQ(rig.ODialog.shown[3].FilterIndex, 3);
}

TEST(ConvertCommand, FailedLoadEndsTheRunBeforeAnyOtherDialog) {
    struct Case {
        std::string name;
        std::string corpusFile;  // empty: the file is not there, or `bytes` are written
        test::Bytes bytes;
        // The exact type is expected; a class derived from it would not pass.
        const std::type_info* kind;
        std::string message;  // empty: "Cannot open file " and the path
    };
    // An icon's header is six bytes. TEXT.EXE and the lower-case mz file have at least that many,
    // so the header is read whole and found invalid. The single M and the five-byte short.ico end
    // before it is complete and give the read error instead. One M is not yet the MZ mark, so that
    // file is read as an icon too.
    const std::vector<Case> cases = {
        {"missing.ico", "", {}, &typeid(EFOpenError), ""},
        {"missing", "", {}, &typeid(EFOpenError), ""},
        {"MISSING.EXE", "", {}, &typeid(EFOpenError), ""},
        // What is no executable is read as an icon file, whatever its name says.
        {"Gone.exe", "", {}, &typeid(EFOpenError), ""},
        {"TEXT.EXE", "", {'H', 'e', 'l', 'l', 'o', '!', '\n'}, &typeid(EInvalidGraphic), "Icon image is not valid"},
        {"mz-in-lower.dll", "", {'m', 'z', 'x', 'x', 'x', 'x'}, &typeid(EInvalidGraphic), "Icon image is not valid"},
        {"one-byte.exe", "", {'M'}, &typeid(EReadError), "Stream read error"},
        {"short.ico", "", {0, 0, 1, 0, 1}, &typeid(EReadError), "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Windows names are the code page's, not UTF-8: such a name makes no such file there.
        if (test::WindowsNames() && std::any_of(c.name.begin(), c.name.end(), [](char b) { return b & 0x80; })) continue;
        ScratchDir dir;
        Rig rig;
        Prime(rig, dir);
        const std::string source = dir / c.name;
        if (!c.corpusFile.empty()) Copy(c.corpusFile, source);
        // A row with no bytes leaves the source absent, which is the point of the first four.
        if (!c.bytes.empty()) WriteBytes(source, c.bytes);
        const Snapshot before = Take(rig, dir);
        rig.ODialog.Accept(source, 2);

        const auto failure = RunCatching(rig);

        ASSERT_TRUE(failure) << "no error";
        // Compares the type_info objects, not their addresses: one type may have more than one
        // such object when a program is built from several shared libraries.
        EXPECT_TRUE(*failure->kind == *c.kind) << failure->kind->name();
        EXPECT_EQ(failure->message, c.message.empty() ? "Cannot open file " + source : c.message);
        EXPECT_EQ(rig.ISDialog.Shown(), 1) << "only Prime's";
        EXPECT_EQ(rig.BSDialog.Shown(), 1) << "only Prime's";
        // The dialog keeps the accepted path although nothing came of it; only the previews,
        // folders and files are held to the snapshot.
        EXPECT_EQ(rig.ODialog.FileName, source);
        EXPECT_EQ(rig.ODialog.FilterIndex, 2);
        ExpectUnchanged(before, Take(rig, dir));
    }
}

TEST(ConvertCommand, FailedIconSaveLeavesNoFileAndOffersNoBitmap) {
    struct Case {
        std::string label;
        std::string exe;
        std::string target;  // under the scratch folder
        bool existing;       // a file of that name is there before
        const std::type_info* kind;
        std::string message;  // empty: "Cannot create file " and the path
    };
    // Prime creates icons/ and nothing creates nofolder/, so the first two rows fail when the file
    // is to be made. The other two have a good target but no icon to write, and the last of them
    // checks that a file already there survives.
    const std::vector<Case> cases = {
        {"missing folder", kExeWithIcon, "nofolder/Tool.ico", false, &typeid(EFCreateError), ""},
        {"name of a folder", kExeWithIcon, "icons", false, &typeid(EFCreateError), ""},
        {"executable without icon", kExeWithoutIcon, "X.ico", false, &typeid(EInvalidGraphic),
         "Icon image is not valid"},
        {"executable without icon over a file", kExeWithoutIcon, "X.ico", true, &typeid(EInvalidGraphic),
         "Icon image is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        Rig rig;
        Prime(rig, dir);
        const std::string target = dir / c.target;
        if (c.existing) WriteBytes(target, test::Bytes(100, 0xAB));
        rig.ODialog.Accept(Copy(c.exe, dir / "X.exe"));
        // The .bmp dialog gets no answer on purpose: if it came up, the script would report it as
        // well as the count below.
        rig.ISDialog.Accept(target);
        const Snapshot before = Take(rig, dir);

        const auto failure = RunCatching(rig);

        ASSERT_TRUE(failure) << "no error";
        EXPECT_TRUE(*failure->kind == *c.kind) << failure->kind->name();
        EXPECT_EQ(failure->message, c.message.empty() ? "Cannot create file " + target : c.message);
        EXPECT_EQ(rig.BSDialog.Shown(), 1) << "a .bmp dialog followed the failed save";
        // Written through a temporary file: nothing empty or cut short is left, and no stray file.
        ExpectUnchanged(before, Take(rig, dir));
        if (c.existing) {
            EXPECT_EQ(ReadBytes(target), test::Bytes(100, 0xAB));
        } else {
            // Not fs::exists, because in the second row the target is a folder that is there
            // before and after.
            EXPECT_FALSE(fs::is_regular_file(target));
        }
    }
}

TEST(ConvertCommand, ExecutableWithoutIconDeclinedGivesAnAllWhiteBitmapAtEveryDepth) {
    // Each size is 54 bytes of headers, the palette and 32 rows padded to four bytes. 1 bit: 8 +
    // 32 x 4 gives 190. 4 bits: 64 + 32 x 16 gives 630. 8 bits: 1024 + 32 x 32 gives 2102. 16 bits
    // has no palette but rows twice as long, 32 x 64, and comes to 2102 again. 24 bits: 32 x 96
    // gives 3126, and 32 bits gives 4150.
    const std::vector<std::pair<int, std::uintmax_t>> depths = {{1, 190},   {4, 630},   {8, 2102},
                                                                 {16, 2102}, {24, 3126}, {32, 4150}};
    for (const auto& [depth, size] : depths) {
        SCOPED_TRACE(depth);
        ScratchDir dir;
        Rig rig({32, 32, depth});
        rig.ODialog.Accept(Copy(kExeWithoutIcon, dir / "X.exe"));
        // Declining matters: accepting would try to save an icon that does not exist and end the
        // run with an error. Declined, the run goes on and leaves the white bitmap with nothing
        // drawn on it.
        rig.ISDialog.Cancel();
        rig.BSDialog.Accept(dir / "X.bmp");

        rig.command.BtnOKClick();

        EXPECT_TRUE(rig.ImageIco.given.empty());
        ASSERT_EQ(rig.ImageBmp.given.size(), 1u);
        const TBitmap& shown = rig.ImageBmp.given[0];
        EXPECT_EQ(shown.Width(), 32);
        EXPECT_EQ(shown.Height(), 32);
        EXPECT_EQ(shown.Depth(), depth);
        EXPECT_TRUE(AllWhite(shown));
        EXPECT_EQ(fs::file_size(dir / "X.bmp"), size);
        EXPECT_EQ(ReadBytes(dir / "X.bmp"), EncodeBmp(shown));
    }
}

TEST(ConvertCommand, IconThatFailsToDecodeEndsTheRunBeforeTheBitmapDialog) {
    // The header passes; the one entry's image data lies beyond the end of the file.
    const test::Bytes handMade = ByteWriter()
                                     .U16(0).U16(1).U16(1)
                                     .U8(32).U8(32).U8(0).U8(0).U16(1).U16(8).U32(744).U32(4096)
                                     .Data();
    // The hand-made file is 6 + 16 = 22 bytes long, while its entry points to 744 bytes at offset
    // 4096. Its header alone raises no objection, so the error comes only when the image is
    // decoded.
    const std::vector<std::pair<std::string, test::Bytes>> sources = {
        {"corpus crash case", ReadBytes(CorpusPath(kBrokenIconFile))},
        {"hand-made", handMade},
    };
    for (const auto& [label, bytes] : sources) {
        SCOPED_TRACE(label);
        ScratchDir dir;
        Rig rig;
        Prime(rig, dir);
        const std::string source = dir / "broken.ico";
        WriteBytes(source, bytes);
        Snapshot before = Take(rig, dir);
        rig.ODialog.Accept(source);
        // Answered although the dialog should not appear: if it did, the run would go on as for a
        // real user, and the count and the file checks below would tell.
        rig.BSDialog.Accept(dir / "broken.bmp");
        const int bitmapDialogs = rig.BSDialog.Shown();

        const auto failure = RunCatching(rig);

        // Which kind and text is the decoder's choice; the report needs a message to show.
        ASSERT_TRUE(failure) << "no error";
        EXPECT_FALSE(failure->message.empty());
        // One failure, one report: no dialog after the open dialog, and the icon preview is not
        // given an icon that could only fail again when painted.
        EXPECT_EQ(rig.BSDialog.Shown(), bitmapDialogs);
        EXPECT_EQ(rig.ODialog.FileName, source);
        EXPECT_FALSE(fs::exists(dir / "broken.bmp"));
        // Covers the icon preview too: its count stays the same, so decoding is tried before the
        // icon is handed over.
        ExpectUnchanged(before, Take(rig, dir));
    }
}

TEST(ConvertCommand, FailedBitmapSaveShowsTheBitmapButKeepsTheOlderFolder) {
    struct Case {
        std::string label;
        std::string target;  // under the scratch folder
    };
    // Prime creates bmps/ as a folder, so no file of that name can be put there; nofolder/ is
    // never created.
    const std::vector<Case> cases = {{"missing folder", "nofolder/Disk.bmp"}, {"name of a folder", "bmps"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        Rig rig;
        Prime(rig, dir);
        const std::string source = Copy(kIconFile, dir / "Disk.ico");
        const std::string target = dir / c.target;
        Snapshot before = Take(rig, dir);
        rig.ODialog.Accept(source);
        rig.BSDialog.Accept(target);

        const auto failure = RunCatching(rig);

        ASSERT_TRUE(failure) << "no error";
        EXPECT_TRUE(*failure->kind == typeid(EFCreateError)) << failure->kind->name();
        EXPECT_EQ(failure->message, "Cannot create file " + target);
        ASSERT_EQ(rig.ImageBmp.given.size(), 2u) << "the new bitmap is not shown";
        EXPECT_FALSE(AllWhite(rig.ImageBmp.given[1]));
        // Both previews are filled before the file is written, so they keep the new pictures when
        // the write fails. Folders and files must still match the snapshot.
        before.icons = 2;
        before.bitmaps = 2;
        ExpectUnchanged(before, Take(rig, dir));

        // A further run shows the effect for the user: the failed target's folder is not proposed,
        // and the last one that worked still is.
        rig.ODialog.Accept(source);
        rig.BSDialog.Cancel();
        rig.command.BtnOKClick();
        EXPECT_EQ(rig.BSDialog.LastShownWith(), dir / "bmps/Disk.bmp");
    }
}

TEST(ConvertCommand, AnIconSavedBeforeAFailedBitmapSaveStays) {
    ScratchDir dir;
    Rig rig;
    Prime(rig, dir);
    fs::create_directories(dir.Path() / "new");
    // No copy is needed; Prime left Tool.exe in the scratch folder.
    rig.ODialog.Accept(dir / "Tool.exe");
    rig.ISDialog.Accept(dir / "new/Tool.ico");
    rig.BSDialog.Accept(dir / "nofolder/Tool.bmp");

    const auto failure = RunCatching(rig);

    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message, "Cannot create file " + (dir / "nofolder/Tool.bmp"));
    // A run is not undone as a whole. The .ico step was complete, with file, preview and folder,
    // before the .bmp step began, and only the latter's folder stays as Prime set it.
    EXPECT_EQ(fs::file_size(dir / "new/Tool.ico"), 766u);
    EXPECT_EQ(rig.ImageIco.given.size(), 2u);
    EXPECT_EQ(rig.command.LastIcoDir, dir / "new/");
    EXPECT_EQ(rig.command.LastBmpDir, dir / "bmps/");
}

TEST(ConvertCommand, ReplacesExistingFilesWithoutAQuestion) {
    ScratchDir dir;
    Rig rig;
    // Longer than both outputs, 766 and 4150 bytes, so writing over the old content without
    // cutting it off would leave 9000 bytes and fail the size checks.
    const test::Bytes old(9000, 0xAB);
    WriteBytes(dir / "Tool.ico", old);
    WriteBytes(dir / "Tool.bmp", old);
    rig.ODialog.Accept(Copy(kExeWithIcon, dir / "Tool.exe"));
    rig.ISDialog.Accept(dir / "Tool.ico");
    rig.BSDialog.Accept(dir / "Tool.bmp");

    rig.command.BtnOKClick();

    EXPECT_EQ(fs::file_size(dir / "Tool.ico"), 766u);
    EXPECT_EQ(fs::file_size(dir / "Tool.bmp"), 4150u);
    EXPECT_EQ(ReadBytes(dir / "Tool.bmp"), EncodeBmp(rig.ImageBmp.given.at(0)));
}

TEST(ConvertCommand, EachRunReplacesThePreviewsItReaches) {
    ScratchDir dir;
    Rig rig;
    const std::string first = Copy(kIconFile, dir / "one.ico");
    const std::string second = Copy("ico/cgit-favicon.ico", dir / "two.ico");
    // The first source comes back at the end, so its result must not hold anything of the second.
    // All three runs write to the same out.bmp, which is compared after each of them with the
    // bitmap just shown.
    for (const std::string& source : {first, second, first}) {
        rig.ODialog.Accept(source);
        rig.BSDialog.Accept(dir / "out.bmp");
        rig.command.BtnOKClick();
        EXPECT_EQ(ReadBytes(dir / "out.bmp"), EncodeBmp(rig.ImageBmp.given.back()));
    }
    ASSERT_EQ(rig.ImageIco.given.size(), 3u);
    ASSERT_EQ(rig.ImageBmp.given.size(), 3u);
    EXPECT_EQ(rig.ImageIco.given[1].FileBytes(), ReadBytes(second));
    EXPECT_EQ(rig.ImageIco.given[2].FileBytes(), ReadBytes(first));
    // There is no Prime here, so three clicks mean three requests: the screen is asked about
    // afresh in each run, not once for the life of the command.
    EXPECT_EQ(rig.displayCalls, 3);
}

}  // namespace
}  // namespace vardello
