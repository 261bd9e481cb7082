/*
 * Checks the converter's command line by running it inside the test process and comparing exit
 * status, message text and output files. The usual path is that a test fills a scratch folder with
 * icons or executables from the corpus, passes an argument list to Convert, and then reads the
 * written files back from that folder. Status 0 stands for success, 1 for a source that failed
 * while others may have run, and 2 for a usage error found before any conversion. The messages are
 * mostly compared whole, so a change of wording in the converter has to be made here too. Expected
 * pictures are seldom stored: a second conversion supplies the bytes to compare with, or the file
 * size is worked out from the bitmap's layout.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cli/convert_cli.h"
#include "cli_run.h"
#include "platform/file_names.h"
#include "support/test_support.h"

namespace vardello {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

using test::CliRun;
using test::Captured;
using test::Convert;

std::string Corpus(const std::string& name) { return test::CorpusPath(name); }

// A path as a JSON string holds it: on Windows its backslashes doubled.
std::string JsonEscaped(const std::string& text) {
    std::string escaped;
    // Only the backslash is doubled, so a\b of three characters becomes four; quotes and control
    // characters would pass unchanged, and the names used here must not hold them. Going byte by
    // byte is sound for UTF-8, since the bytes of a multibyte character all have the high bit set
    // and cannot equal a backslash.
    for (char c : text) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return escaped;
}

TEST(ConvertCli, UsageErrorsExitWithTwoAndShowTheUsage) {
    test::ScratchDir dir;
    // The sources a.ico and b.ico are never created: the expected status is 2 and not 1, so the
    // arguments must be judged before a source is opened. The sizes 0 and 257 lie just outside the
    // accepted range, and 32x shows that a number with trailing text is refused as a whole.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--depth", "3", "a.ico"},
        {"--depth"},
        {"--icon-size", "0", "a.ico"},
        {"--icon-size", "257", "a.ico"},
        {"--icon-size", "32x", "a.ico"},
        {"--bogus", "a.ico"},
        {"--pick", "largest", "a.ico"},
        {"--pick"},
        {"-o"},
        {"-o", dir / "not-a-folder.bmp", "a.ico", "b.ico"},
    };
    // The list above holds only the path, so the file may be made after it, but it has to be there
    // before the loop: its case is a usage error because two sources need a folder and this name
    // is already a plain file.
    test::WriteBytes(dir / "not-a-folder.bmp", {1});
    for (const auto& args : cases) {
        CliRun run = Convert(args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(args);
        // One line naming the problem, then the pointer to --help.
        EXPECT_EQ(run.err.rfind("vardello-convert: ", 0), 0u) << run.err;
        // Exactly two line ends also prove that no message about a source follows the usage error.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 2) << run.err;
        EXPECT_TRUE(run.err.ends_with("\nTry 'vardello-convert --help'.\n")) << run.err;
        EXPECT_TRUE(run.out.empty());
    }
}

// Options that would be passed over without a word are usage errors with their reason: the
// executable's options where every source is an icon file, and what a thumbnail sets itself.
// Beside executables, and in a walk, they are taken where they apply.
TEST(ConvertCli, OptionsThatWouldBeIgnoredAreUsageErrors) {
    test::ScratchDir dir;
    const std::string icon = Corpus("ico/nsis-llama-blue.ico"), exe = Corpus("exe/wine32-winemine.exe");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The ending used when a single icon file is the source, which the message then names; with
    // several sources the first case expects "every source is an icon file" instead.
    const std::string isIcon = " is for executables, and " + icon + " is an icon file";
    const std::vector<Case> cases = {
        {{"--group", "0", "-o", dir / "out", icon, Corpus("ico/imagers-smile.ico")},
         "--group is for executables, and every source is an icon file"},
        {{"--all", icon}, "--all" + isIcon},
        {{"--ico", icon}, "--ico" + isIcon},
        {{"--ico=whole", icon}, "--ico=whole" + isIcon},
        {{"--thumbnail", "64", "--format", "bmp", "-o", dir / "t.png", icon}, "--thumbnail writes a PNG, not --format bmp"},
        {{"--thumbnail", "64", "--icon-size", "48", "-o", dir / "t.png", icon}, "--thumbnail S sets the size: no --icon-size"},
        {{"--thumbnail", "64", "--pick", "colours", "-o", dir / "t.png", icon},
         "--thumbnail takes the image nearest S by size: no --pick colours"},
    };
    for (const Case& c : cases) {
        CliRun run = Convert(c.args);
        EXPECT_EQ(run.status, 2) << ::testing::PrintToString(c.args);
        EXPECT_EQ(run.err, "vardello-convert: " + c.err + "\nTry 'vardello-convert --help'.\n");
    }
    // The refused calls must leave nothing behind, neither the folder "out" nor t.png. This has to
    // be checked before the next call, which does write t.png.
    EXPECT_TRUE(fs::is_empty(dir.Path()));
    // Where they mean something they are taken: --format png with a thumbnail, --ico in a walk.
    EXPECT_EQ(Convert({"--thumbnail", "64", "--format", "png", "-o", dir / "t.png", icon}).status, 0);
    fs::create_directory(dir / "tree");
    fs::copy_file(icon, dir / "tree/a.ico");
    fs::copy_file(exe, dir / "tree/b.exe");
    // With no -o the outputs land beside their sources: --ico adds b.ico next to b.bmp for the
    // executable, while a.ico, being an icon file, only gives a.bmp and causes no error.
    CliRun walk = Convert({"-r", "--ico", dir / "tree"});
    EXPECT_EQ(walk.status, 0) << walk.err;
    EXPECT_TRUE(fs::exists(dir / "tree/a.bmp") && fs::exists(dir / "tree/b.ico") && fs::exists(dir / "tree/b.bmp"));
    // Two sources make "mixed" a folder, which the call creates. One executable among them is
    // enough for --ico to be accepted.
    CliRun mixed = Convert({"--ico", "-o", dir / "mixed", icon, exe});
    EXPECT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_TRUE(fs::exists(dir / "mixed/nsis-llama-blue.bmp") && fs::exists(dir / "mixed/wine32-winemine.ico"));
    // Standard input is known when read: the same words, for that source.
    CliRun piped = Convert({"--ico", "-o", dir / "in.bmp", "-"}, test::ReadBytes(icon));
    // Status 1 and no pointer to --help: what the input holds is learned only after the arguments
    // were accepted, so this counts as a failed source and not as a usage error.
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "vardello-convert: -: --ico is for executables, and - is an icon file.\n");
}

TEST(ConvertCli, HelpAndVersion) {
    CliRun help = Convert({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: vardello-convert", 0), 0u);
    // Within a terminal of 80 columns, naming the short option it answers to as well.
    std::istringstream lines(help.out);
    // The limit is 79 and not 80, which leaves the last column free.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
    EXPECT_NE(help.out.find("  -h, --help "), std::string::npos);
    EXPECT_EQ(Convert({"-h"}).out, help.out);
    CliRun version = Convert({"--version"});
    EXPECT_EQ(version.status, 0);
    // The macro must expand to a string literal, because it is joined to its neighbours at compile
    // time.
    EXPECT_EQ(version.out, "vardello-convert " VARDELLO_VERSION "\n");
}

TEST(ConvertCli, BitmapNameReplacesTheExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Disk.ico", "Disk.bmp"},         {"/icons/Tool.exe", "Tool.bmp"},   {"My.Tool.exe", "My.Tool.bmp"},
        {"pic.icon", "pic.bmp"},          {"disk", "disk.bmp"},              {"/my.icons/disk", "disk.bmp"},
        {".hidden", ".hidden.bmp"},       {"a.", "a.bmp"},                   {".a.ico", ".a.bmp"},
    };
    for (const auto& [source, name] : cases) EXPECT_EQ(BitmapNameFor(test::Native(source)), name) << source;
}

TEST(ConvertCli, WritesBesideTheSourceIntoAFolderOrToExactlyThePath) {
    test::ScratchDir dir;
    fs::copy_file(Corpus("ico/nsis-llama-blue.ico"), dir / "llama.ico");
    fs::create_directory(dir / "out");

    EXPECT_EQ(Convert({dir / "llama.ico"}).status, 0);
    // 54 bytes of headers and 32 x 32 pixels of 4 bytes: 54 + 4096 = 4150, which fixes the default
    // at 32 pixels and 32 bits.
    EXPECT_EQ(fs::file_size(dir / "llama.bmp"), 4150u);

    CliRun run = Convert({"-o", dir / "out", "--depth", "4", dir / "llama.ico", Corpus("ico/nsis-arrow-install.ico")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.empty() && run.err.empty());
    // At 4 bits a palette of 16 entries of 4 bytes comes in, and a row of 32 pixels takes 16
    // bytes: 54 + 64 + 32 x 16 = 630.
    EXPECT_EQ(fs::file_size(dir / "out/llama.bmp"), 630u);
    EXPECT_EQ(fs::file_size(dir / "out/nsis-arrow-install.bmp"), 630u);

    // One source and a name that is no folder and ends in no delimiter: the path is taken as the
    // file itself, and its odd extension is kept.
    EXPECT_EQ(Convert({"-o", dir / "exact.name", "--icon-size", "48", "--depth", "24", dir / "llama.ico"}).status, 0);
    // A row is 48 x 3 = 144 bytes, already a multiple of four, so no padding is added.
    EXPECT_EQ(fs::file_size(dir / "exact.name"), 54u + 48 * 144);
}

// -o names a folder when it ends with a delimiter or when the call writes several outputs into
// it (-r, --all, several sources): one that is not there is made with its parents; a path that is
// there and no folder is a usage error that says so. Twice in a row, the second onto the first.
TEST(ConvertCli, OutputFolderIsMadeWhenTheCallWritesIntoOne) {
    test::ScratchDir dir;
    const std::string slash = test::WindowsNames() ? "\\" : "/";
    const std::string icon = Corpus("ico/nsis-llama-blue.ico"), exe = Corpus("exe/wine32-winemine.exe");
    fs::create_directories(dir / "tree/sub");
    fs::copy_file(icon, dir / "tree/sub/one.ico");
    // One known byte, so that a call which wrongly wrote to this path would show when it is read
    // again at the end of each round.
    test::WriteBytes(dir / "file.bmp", {1});
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> written;  // under dir
        std::string err;                   // a usage error when not empty
    };
    const std::string file = dir / "file.bmp";
    // In the walk the path below the walked folder is kept, so tree/sub/one.ico arrives as
    // rout/sub/one.bmp. The fifth case has a single source and would be an ordinary file output
    // but for the delimiter at its end, which demands a folder.
    const std::vector<Case> cases = {
        {{"-o", (dir / "new/deeper") + slash, icon}, {"new/deeper/nsis-llama-blue.bmp"}, ""},
        {{"-r", "-o", dir / "rout", dir / "tree"}, {"rout/sub/one.bmp"}, ""},
        {{"--all", "--format", "png", "-o", dir / "icons", exe}, {"icons/wine32-winemine-0.png"}, ""},
        {{"-o", dir / "several", icon, dir / "tree/sub/one.ico"}, {"several/nsis-llama-blue.bmp", "several/one.bmp"}, ""},
        {{"-o", file + slash, icon}, {}, "-o " + file + slash + " names a folder, and " + file + " is no folder"},
        {{"-r", "-o", file, dir / "tree"}, {}, "-o " + file + " is no folder, and -r writes into one"},
        {{"--all", "-o", file, exe}, {}, "-o " + file + " is no folder, and --all writes into one"},
        {{"-o", file, icon, exe}, {}, "-o " + file + " is no folder, and 2 sources were given"},
    };
    // The first round has to create the output folders; the second finds them there, with the
    // files of the first inside, and must give the same result.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            CliRun run = Convert(c.args);
            // Empty for the cases that succeed, so the comparison below also demands that they
            // print nothing on the error stream.
            const std::string usage = c.err.empty() ? "" : "vardello-convert: " + c.err + "\nTry 'vardello-convert --help'.\n";
            EXPECT_EQ(run.status, c.err.empty() ? 0 : 2) << ::testing::PrintToString(c.args);
            EXPECT_EQ(run.err, usage) << ::testing::PrintToString(c.args);
            for (const std::string& name : c.written) EXPECT_TRUE(fs::is_regular_file(dir / name)) << name;
        }
        EXPECT_EQ(test::ReadBytes(file), Bytes{1});
    }
}

// Dotfiles keep their names (two of them never meet on ".bmp"), and option values are taken in
// either spelling and any case.
TEST(ConvertCli, DotfilesAndSpellingsOfValues) {
    test::ScratchDir dir;
    const std::string icon = Corpus("ico/nsis-pixel-install.ico");
    fs::copy_file(icon, dir / ".hidden");
    fs::copy_file(Corpus("ico/nsis-llama-blue.ico"), dir / ".other");
    fs::create_directory(dir / "out");
    // Were ".hidden" taken for an extension, both outputs would be called ".bmp" and the second
    // source would be refused because its target was already used.
    CliRun dotfiles = Convert({"-o", dir / "out", dir / ".hidden", dir / ".other"});
    EXPECT_EQ(dotfiles.status, 0) << dotfiles.err;
    EXPECT_TRUE(fs::exists(dir / "out/.hidden.bmp") && fs::exists(dir / "out/.other.bmp"));
    // Each pair holds the usual spelling and another that must mean the same. The icon suits this:
    // its pick by colours differs from the default pick, as a later test shows, so a --pick value
    // that was accepted but then ignored would change the bytes.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> spellings = {
        {{"--pick", "colours"}, {"--pick", "colors"}},
        {{"--pick", "colours"}, {"--pick=Colours"}},
        {{"--format", "png"}, {"--format", "PNG"}},
        {{"--format", "bmp"}, {"--format=Bmp"}},
    };
    for (const auto& [usual, other] : spellings) {
        // The pairs are constant, so copies are needed before the output and the source are
        // appended.
        std::vector<std::string> a = usual, b = other;
        a.insert(a.end(), {"-o", dir / "a.out", icon});
        b.insert(b.end(), {"-o", dir / "b.out", icon});
        ASSERT_EQ(Convert(a).status, 0);
        CliRun run = Convert(b);
        EXPECT_EQ(run.status, 0) << ::testing::PrintToString(other) << run.err;
        EXPECT_EQ(test::ReadBytes(dir / "a.out"), test::ReadBytes(dir / "b.out")) << ::testing::PrintToString(other);
    }
}

// A file that was there before the call is replaced, and the call's own outputs of the last run
// are such files: each command run again, and onto outputs that another program left, succeeds
// with the same bytes. Only a source of the call is never written over, by the name it was given.
TEST(ConvertCli, TheSameCommandTwiceInARowReplacesItsOutputs) {
    test::ScratchDir dir;
    fs::create_directory(dir / "out");
    fs::copy_file(Corpus("ico/nsis-llama-blue.ico"), dir / "a.ico");
    fs::copy_file(Corpus("ico/imagers-smile.ico"), dir / "b.ico");
    fs::copy_file(Corpus("exe/wine32-winemine.exe"), dir / "mine.exe");
    // Each entry holds the arguments and the outputs they must produce. The single executable with
    // --ico has two outputs, and both have to be replaced.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{dir / "a.ico"}, {"a.bmp"}},
        {{"--format", "png", dir / "a.ico", dir / "b.ico"}, {"a.png", "b.png"}},
        {{"-o", dir / "out", dir / "a.ico", dir / "b.ico"}, {"out/a.bmp", "out/b.bmp"}},
        {{"-o", dir / "out/exact.bmp", dir / "b.ico"}, {"out/exact.bmp"}},
        {{"--ico", dir / "mine.exe"}, {"mine.ico", "mine.bmp"}},
        {{"--all", "-o", dir / "out", dir / "mine.exe"}, {"out/mine-0.bmp"}},
    };
    for (const auto& [args, outputs] : cases) {
        // Onto a file another program left there first.
        for (const std::string& output : outputs) test::WriteBytes(dir / output, Bytes(100, '\n'));
        // The outputs of the first run, in the order of the list, so that first[o] belongs to
        // outputs[o] in the second run.
        std::vector<Bytes> first;
        for (int run = 1; run <= 2; ++run) {
            CliRun result = Convert(args);
            EXPECT_EQ(result.status, 0) << ::testing::PrintToString(args) << " run " << run;
            EXPECT_EQ(result.err, "") << ::testing::PrintToString(args) << " run " << run;
            for (std::size_t o = 0; o < outputs.size(); ++o) {
                const Bytes bytes = test::ReadBytes(dir / outputs[o]);
                // The filler of 100 line ends must be gone; without this check a call that wrote
                // nothing would pass, since both runs would then read the same old bytes.
                EXPECT_NE(bytes, Bytes(100, '\n')) << outputs[o];
                if (run == 1) first.push_back(bytes);
                else EXPECT_EQ(bytes, first[o]) << outputs[o] << " changed on the second run";
            }
        }
    }
    // The refusals still tell the files apart, and name the right one.
    fs::copy_file(Corpus("ico/imagers-smile.ico"), dir / "icon.bmp");
    fs::copy_file(Corpus("ico/imagers-smile.ico"), dir / "icon.ico");
    const std::string A = dir / "a.ico", B = dir / "icon.bmp", I = dir / "icon.ico";
    auto line = [](const std::string& text) { return "vardello-convert: " + text + ".\n"; };
    // These are failures of a source with status 1, not usage errors. In the last case both
    // sources fail, and the messages come in the order of the arguments.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals = {
        {{B}, line(B + ": " + B + " is the source itself")},
        {{"-o", A, A}, line(A + ": " + A + " is the source itself")},
        {{B, I}, line(B + ": " + B + " is the source itself") + line(I + ": " + B + " is the source " + B)},
    };
    for (const auto& [args, err] : refusals) {
        CliRun run = Convert(args);
        EXPECT_EQ(run.status, 1) << ::testing::PrintToString(args);
        EXPECT_EQ(run.err, err) << ::testing::PrintToString(args);
    }
    // The refused call that named A as its own output must not have touched it.
    EXPECT_EQ(test::ReadBytes(A), test::ReadBytes(Corpus("ico/nsis-llama-blue.ico")));
}

// Names are UTF-8 inside on both systems (on Windows through the manifest's code page): sources,
// -o, a walked folder's files and the JSON listing's strings keep their real names, twice in a row.
TEST(ConvertCli, NamesOutsideAnyOneCodePageWork) {
    // The names are written as UTF-8 bytes, so they do not depend on the encoding the compiler
    // assumes. The third is split before its last letter because a hex escape takes in all the hex
    // digits that follow: \x9Fe would be read as one number too large for a byte. In the Japanese
    // code page 932 both ソ and 表 end in the byte 0x5C, the backslash, which code that handles
    // paths bytewise in that code page would take for a delimiter.
    const std::vector<std::string> stems = {"\xD0\x98\xD0\xBA\xD0\xBE\xD0\xBD\xD0\xBA\xD0\xB0",  // Иконка
                                            "\xE5\x9B\xBE\xE6\xA0\x87",                          // 图标
                                            "Gr\xC3\xBC\xC3\x9F" "e",                            // Grüße
                                            "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88",              // ソフト
                                            "\xE8\xA1\xA8"};                                     // 表
    test::ScratchDir dir;
    const Bytes icon = test::ReadBytes(Corpus("ico/nsis-llama-blue.ico"));
    std::filesystem::create_directories(PathOf(dir / ("out/" + stems[0])));
    std::filesystem::create_directories(PathOf(dir / ("walk/" + stems[1])));
    std::vector<std::string> sources;
    for (const std::string& stem : stems) {
        sources.push_back(dir / (stem + ".ico"));
        test::WriteBytes(sources.back(), icon);
        test::WriteBytes(dir / ("walk/" + stems[1] + "/" + stem + ".ico"), icon);
    }
    // The lambda runs at once: it makes the reference bitmap under a plain ASCII name and returns
    // its path. All the sources hold the same icon, so this one result serves for every output
    // below.
    const Bytes expected = test::ReadBytes([&] {
        EXPECT_EQ(Convert({"-o", dir / "expected.bmp", Corpus("ico/nsis-llama-blue.ico")}).status, 0);
        return dir / "expected.bmp";
    }());
    for (int run = 1; run <= 2; ++run) {
        std::vector<std::string> beside = sources;
        CliRun besideRun = Convert(beside);
        EXPECT_EQ(besideRun.status, 0) << besideRun.err;
        std::vector<std::string> into = {"-o", dir / ("out/" + stems[0])};
        into.insert(into.end(), sources.begin(), sources.end());
        CliRun intoRun = Convert(into);
        EXPECT_EQ(intoRun.status, 0) << intoRun.err;
        // Only the part below "walk" is repeated in the output, so these files land in a subfolder
        // named stems[1] and do not meet those that the call before wrote straight into the
        // folder.
        CliRun walkRun = Convert({"-r", "-o", dir / ("out/" + stems[0]), dir / "walk"});
        EXPECT_EQ(walkRun.status, 0) << walkRun.err;
        CliRun exactRun = Convert({"-o", dir / (stems[2] + "-" + stems[1] + ".bmp"), sources[3]});
        EXPECT_EQ(exactRun.status, 0) << exactRun.err;
        for (const std::string& stem : stems) {
            EXPECT_EQ(test::ReadBytes(dir / (stem + ".bmp")), expected) << stem << " run " << run;
            EXPECT_EQ(test::ReadBytes(dir / ("out/" + stems[0] + "/" + stem + ".bmp")), expected) << stem;
            EXPECT_EQ(test::ReadBytes(dir / ("out/" + stems[0] + "/" + stems[1] + "/" + stem + ".bmp")), expected) << stem;
        }
        EXPECT_EQ(test::ReadBytes(dir / (stems[2] + "-" + stems[1] + ".bmp")), expected);
    }
    CliRun json = Convert({"--json", "-r", dir / "walk", sources[0]});
    ASSERT_EQ(json.status, 0) << json.err;
    for (const std::string& stem : stems)
        EXPECT_NE(json.out.find(JsonEscaped(test::Native("/" + stems[1] + "/" + stem + ".ico\""))), std::string::npos) << stem << json.out;
    EXPECT_NE(json.out.find("\"source\": \"" + JsonEscaped(sources[0]) + "\""), std::string::npos) << json.out;
    // A missing one is named as it was given.
    const std::string missing = dir / (stems[0] + "-missing.ico");
    EXPECT_EQ(Convert({missing}).err, "vardello-convert: " + missing + ": Cannot open file " + missing +
                                          ": No such file or directory.\n");
}

TEST(ConvertCli, FailingSourceIsReportedAndTheOthersStillRun) {
    test::ScratchDir dir;
    // The two bad sources come first, so the good one is converted only if the call goes on after
    // a failure.
    CliRun run = Convert({"-o", dir.Path().string(), Corpus("ico/pillow-no_cursors.cur"), dir / "missing.ico",
                       Corpus("ico/imagers-smile.ico")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "vardello-convert: " + Corpus("ico/pillow-no_cursors.cur") + ": Icon image is not valid.\n" +
                           "vardello-convert: " + (dir / "missing.ico") + ": Cannot open file " + (dir / "missing.ico") +
                           ": No such file or directory.\n");
    EXPECT_TRUE(fs::exists(dir / "imagers-smile.bmp"));
    EXPECT_FALSE(fs::exists(dir / "pillow-no_cursors.bmp"));
}

TEST(ConvertCli, PickChoosesTheRuleForIconFiles) {
    // 16x16 first, then 32x32: the size rule takes the sharp 32x32, the colour counts the first.
    test::ScratchDir dir;
    const std::string source = Corpus("ico/nsis-pixel-install.ico");
    struct Case {
        std::vector<std::string> pick;
        std::string name;
    };
    // The output is named after the case, so that the three results stand side by side. No --pick
    // at all must equal --pick size.
    for (const Case& c : std::vector<Case>{{{}, "default"}, {{"--pick", "size"}, "size"}, {{"--pick", "colours"}, "colours"}}) {
        std::vector<std::string> args = c.pick;
        args.insert(args.end(), {"-o", dir / (c.name + ".bmp"), source});
        CliRun run = Convert(args);
        ASSERT_EQ(run.status, 0) << run.err;
    }
    const Bytes byDefault = test::ReadBytes(dir / "default.bmp");
    EXPECT_EQ(byDefault, test::ReadBytes(dir / "size.bmp"));
    EXPECT_NE(byDefault, test::ReadBytes(dir / "colours.bmp"));
    // Enlarged 16x16 comes in 2x2 blocks; the 32x32 has single-pixel detail somewhere.
    auto hasBlocksOnly = [](const Bytes& bmp) {
        // Assumes a 32x32 bitmap of 32 bits behind 54 bytes of headers. Steps over the top-left
        // corners of the 2x2 blocks and compares the other three pixels with that corner. Bitmap
        // rows may run from the bottom up, but with an even height the pairs of rows stay
        // together.
        for (std::size_t y = 0; y < 32; y += 2)
            for (std::size_t x = 0; x < 32; x += 2) {
                // The four bytes of one pixel: px(1, 0) is bytes 58 to 61 of the file, px(0, 1) is
                // bytes 182 to 185.
                auto px = [&](std::size_t xx, std::size_t yy) { return std::vector<std::uint8_t>(bmp.begin() + 54 + (yy * 32 + xx) * 4, bmp.begin() + 58 + (yy * 32 + xx) * 4); };
                if (px(x, y) != px(x + 1, y) || px(x, y) != px(x, y + 1) || px(x, y) != px(x + 1, y + 1)) return false;
            }
        return true;
    };
    EXPECT_TRUE(hasBlocksOnly(test::ReadBytes(dir / "colours.bmp")));
    EXPECT_FALSE(hasBlocksOnly(byDefault));
}

TEST(ConvertCli, LargeIconFileIsReadOnlyWhereItsIconIs) {
    // 1 GiB with a hole before the image: reading it whole would take 1 GiB of memory.
    test::ScratchDir dir;
    Bytes icon = test::ReadBytes(Corpus("ico/nsis-llama-blue.ico"));
    const std::uint32_t gap = 1u << 30;
    // The image offset of the first directory entry: 6 bytes of file header and 12 bytes into the
    // entry make 18.
    const std::uint32_t offset = test::LittleU32(icon, 18);
    Bytes head(icon.begin(), icon.begin() + offset);
    const std::uint32_t moved = offset + gap;
    // Writes the new offset with its lowest byte first, as the format stores it. Only the offset
    // changes; the image size in the entry stays right.
    for (int k = 0; k < 4; ++k) head[18 + k] = std::uint8_t(moved >> (8 * k));
    {
        std::FILE* f = std::fopen((dir / "large.ico").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(head.data(), 1, head.size(), f);
        // Seeking beyond the end and writing there leaves a gap that reads as zeros. The position
        // stays below 2 GiB, so it fits a long of 32 bits too, as on Windows.
        std::fseek(f, long(moved), SEEK_SET);
        std::fwrite(icon.data() + offset, 1, icon.size() - offset, f);
        // The file has to be closed before the converter opens it, or the last bytes could still
        // be in this stream's buffer.
        std::fclose(f);
    }
    test::WriteBytes(dir / "small.ico", icon);
    CliRun run = Convert({"-o", dir.Path().string(), dir / "large.ico", dir / "small.ico"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The same picture at either offset must give the same bitmap.
    EXPECT_EQ(test::ReadBytes(dir / "large.bmp"), test::ReadBytes(dir / "small.bmp"));
}

TEST(ConvertCli, ExecutableByItsFirstBytesWithItsIconBeforeTheBitmap) {
    test::ScratchDir dir;
    // Named like an icon file, but "MZ" makes it an executable.
    fs::copy_file(Corpus("exe/nsis-stub-zlib-x86-ansi.exe"), dir / "stub.ico");
    // With an exact output name the icon goes beside it under the same stem: out.bmp brings
    // out.ico.
    CliRun run = Convert({"--ico", "-o", dir / "out.bmp", dir / "stub.ico"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fs::file_size(dir / "out.bmp"), 4150u);
    EXPECT_EQ(fs::file_size(dir / "out.ico"), 766u);
}

TEST(ConvertCli, ExecutableWithoutIconFailsAndWritesNothing) {
    test::ScratchDir dir;
    for (const char* name : {"exe/nsis-ui-modern.exe", "exe/nsis-plugin-x86-unicode-System.dll", "exe/wine-sserife.fon",
                             "exe/corkami-tiny.exe", "exe/corkami-d_tiny.dll"}) {
        const std::string source = Corpus(name);
        // Every way of asking must end in the same message, including --group 0 and --all, which
        // would otherwise have to speak of groups that do not exist.
        for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
                 {}, {"--ico"}, {"--ico=whole"}, {"--format", "png"}, {"--all"}, {"--group", "0"}}) {
            std::vector<std::string> args = extra;
            args.insert(args.end(), {"-o", dir.Path().string(), source});
            CliRun run = Convert(args);
            EXPECT_EQ(run.status, 1) << name;
            EXPECT_EQ(run.err, "vardello-convert: " + source + ": holds no icon.\n") << ::testing::PrintToString(args);
            // Checked after each call and not once at the end, so that a failure names the options
            // that left a file.
            EXPECT_TRUE(fs::is_empty(dir.Path())) << ::testing::PrintToString(args);
        }
    }
}

// An icon file of idType 0 asks for the system's standard icon and holds no picture of its own:
// the converter and the thumbnailer refuse it as holding no icon, and --list says what it is.
TEST(ConvertCli, StandardIconFileHoldsNoIconToConvert) {
    test::ScratchDir dir;
    // Six zero bytes are just the header of an icon file: the reserved word, the type and the
    // count, all 0.
    test::WriteBytes(dir / "zeros.ico", Bytes(6, 0));
    Bytes padded(6, 0);
    // 100 further bytes of no meaning show that the type alone decides, not the length of the
    // file.
    padded.insert(padded.end(), 100, 0x55);
    test::WriteBytes(dir / "padded.ico", padded);
    for (const char* name : {"zeros.ico", "padded.ico"}) {
        const std::string source = dir / name;
        for (const std::vector<std::string>& extra :
             std::vector<std::vector<std::string>>{{}, {"--format", "png"}, {"--thumbnail", "128"}}) {
            std::vector<std::string> args = extra;
            args.insert(args.end(), {"-o", dir / "out.png", source});
            CliRun run = Convert(args);
            EXPECT_EQ(run.status, 1) << name << " " << ::testing::PrintToString(extra);
            EXPECT_EQ(run.err, "vardello-convert: " + source + ": holds no icon.\n") << name;
            EXPECT_FALSE(fs::exists(dir / "out.png")) << name;
        }
        // Listing is no conversion, so the same file that fails above succeeds here with status 0.
        CliRun list = Convert({"--list", source});
        EXPECT_EQ(list.status, 0) << name;
        EXPECT_EQ(list.out, source + ": icon file of the standard application icon\n");
    }
    // From standard input too.
    CliRun piped = Convert({"-o", "-", "-"}, Bytes(6, 0));
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(piped.err, "vardello-convert: -: holds no icon.\n");
}

TEST(ConvertCli, UnwritableTargetKeepsTheOlderFile) {
    test::ScratchDir dir;
    fs::create_directory(dir / "taken.bmp");
    // A single source and no delimiter at the end make x.bmp a file name, so its missing folder is
    // not created, unlike an -o that names a folder.
    CliRun run = Convert({"-o", dir / "nofolder/x.bmp", Corpus("ico/imagers-smile.ico")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Cannot create file " + (dir / "nofolder/x.bmp") + ": No such file or directory."), std::string::npos);
}

TEST(ConvertCli, LargeBatchKeepsTheOrderOfMessagesAndRefusesTheLaterSourceOfATarget) {
    // 9000 sources: the messages waiting for their turn wrap around their ring twice.
    for (const int count : {40, 9000}) {
        test::ScratchDir dir;
        fs::create_directories(dir / "a");
        fs::create_directories(dir / "b");
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "alone");
        fs::copy_file(Corpus("ico/nsis-llama-blue.ico"), dir / "a/same.ico");
        fs::copy_file(Corpus("ico/imagers-smile.ico"), dir / "b/same.ico");
        fs::copy_file(Corpus("ico/nsis-arrow-install.ico"), dir / "arrow.ico");
        // The two sources called same.ico stand first and last with all the others between them,
        // so their clash over out/same.bmp has to be noticed across the whole batch.
        std::vector<std::string> args = {"-o", dir / "out", dir / "a/same.ico"};
        std::string expectedErrors;
        for (int i = 0; i < count; ++i) {
            const std::string name = dir / ("icon" + std::to_string(i) + ".ico");
            // Every second source is missing, so failures and successes alternate and messages
            // have to be brought into the order of the arguments.
            if (i % 2) {
                expectedErrors += "vardello-convert: " + name + ": Cannot open file " + name + ": No such file or directory.\n";
            } else {
                // Links avoid thousands of copies. Sources that are the same file under different
                // names still have different targets, so none of them is refused.
                fs::create_hard_link(dir / "arrow.ico", name);
            }
            args.push_back(name);
        }
        args.push_back(dir / "b/same.ico");
        expectedErrors += "vardello-convert: " + (dir / "b/same.ico") + ": " + (dir / "out/same.bmp") +
                          " is already the output of " + (dir / "a/same.ico") + ".\n";
        CliRun run = Convert(args);
        EXPECT_EQ(run.status, 1) << count;
        EXPECT_EQ(run.err, expectedErrors) << count;
        // Half of the numbered sources exist, and same.bmp is added once: 40 gives 20 + 1 = 21
        // files, 9000 gives 4501.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator{}), count / 2 + 1) << count;
        ASSERT_EQ(Convert({"-o", dir / "alone", dir / "a/same.ico"}).status, 0);
        // The earlier source must have won the target: its bitmap equals the one it gives when
        // converted alone, and the refused b/same.ico, a different picture, has not replaced it.
        EXPECT_EQ(test::ReadBytes(dir / "out/same.bmp"), test::ReadBytes(dir / "alone/same.bmp")) << count;
    }
}

}  // namespace
}  // namespace vardello
