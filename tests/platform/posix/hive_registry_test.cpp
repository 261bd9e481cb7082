/*
 * Checks a registry kept as REGEDIT4 text by putting hive text in a scratch folder, opening,
 * reading or storing through it, and comparing values, error messages and file bytes. ParseHive
 * and FormatHive are tried on text alone, while TRegistry and HiveRegistry also go through the
 * file and the lock file beside it. A read or store needs a key that OpenKey has opened, and its
 * last argument says whether a missing key may be created. Several tests read the file while the
 * key is still open, so a store has to reach the disk at once.
 */
#include "platform/posix/hive_registry.h"

#include "platform/errors.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vardello {
namespace {

using test::ScratchDir;

// The leading backslash makes the path start at the root key even when another key is open. kPath
// is the same key spelled with its root, as section lines and CurrentPath give it.
constexpr const char* kKey = "\\SOFTWARE\\Morlanth\\Vardello";
constexpr const char* kPath = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello";
// The first 10 characters are the header line and the blank line after it, so kHeader.substr(10)
// is the section line alone. Changing the header's length breaks the tests that cut it there.
const std::string kHeader = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n";

using test::ReadText;
using test::WriteText;

// A directory is listed in no fixed order, so the names are sorted before they are compared with a
// literal list.
std::vector<std::string> FolderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// The number read, or the message of the error the read raised.
std::string ReadOutcome(const std::string& hivePath, const std::string& name) {
    // A new registry for each call makes the value come through the hive file and not from the
    // state of the object that stored it. The result of OpenKey is left unused on purpose: when
    // the key is missing, ReadInteger raises the error that the caller compares.
    TRegistry registry(hivePath);
    registry.RootKey = HKEY_LOCAL_MACHINE;
    registry.OpenKey(kKey, false);
    try {
        return std::to_string(registry.ReadInteger(name));
    } catch (const ERegistryException& e) {
        return e.Message();
    }
}

// Built from the iterators, so NUL bytes inside or at the end of the data stay in the string and
// count in comparisons.
std::string AsText(const std::vector<std::uint8_t>& data) { return std::string(data.begin(), data.end()); }

struct ReadCase {
    const char* label;
    std::string hive;
    const char* name;
    std::string expected;
};

// Which of the two messages comes depends on size before type. Data longer than the 4 bytes of an
// integer gives the first, whatever its type; data that fits but is no dword gives the second. A
// dword of only 2 bytes, a missing value and a missing key also give the first.
const std::string kGetLeft = "Failed to get data for 'Screen Left'";
const std::string kTypeLeft = "Invalid data type for 'Screen Left'";

TEST(RegistryRead, ValueFormsAndTheirOutcome) {
    // A dword is written as one hex number, 00000131 being 305, while hex(4) lists its bytes
    // lowest first, so f6,ff,ff,ff is fffffff6, or -10. A backslash at the end of a line carries
    // the byte list on to the next one.
    const ReadCase cases[] = {
        {"dword", kHeader + "\"Screen Left\"=dword:00000131\n", "Screen Left", "305"},
        {"negative dword", kHeader + "\"Screen Left\"=dword:fffffff6\n", "Screen Left", "-10"},
        {"upper-case form", kHeader + "\"Screen Left\"=DWORD:FFFFFFF6\n", "Screen Left", "-10"},
        {"fewer digits", kHeader + "\"Screen Left\"=dword:1f\n", "Screen Left", "31"},
        {"extremes", kHeader + "\"Screen Left\"=dword:80000000\n", "Screen Left", std::to_string(INT_MIN)},
        {"hex(4) of 4 bytes", kHeader + "\"Screen Left\"=hex(4):f6,ff,ff,ff\n", "Screen Left", "-10"},
        {"hex(4) continued", kHeader + "\"Screen Left\"=hex(4):f6,\\\n  ff,ff,\\\n  ff\n", "Screen Left", "-10"},
        {"hex(4) of 8 bytes", kHeader + "\"Screen Left\"=hex(4):01,02,03,04,05,06,07,08\n", "Screen Left", kGetLeft},
        {"hex(4) of 2 bytes", kHeader + "\"Screen Left\"=hex(4):01,02\n", "Screen Left", kGetLeft},
        {"binary of 4 bytes", kHeader + "\"Screen Left\"=hex:0a,00,00,00\n", "Screen Left", kTypeLeft},
        {"qword", kHeader + "\"Screen Left\"=hex(b):0a,00,00,00,00,00,00,00\n", "Screen Left", kGetLeft},
        {"expand string", kHeader + "\"Screen Left\"=hex(2):31,00\n", "Screen Left", kTypeLeft},
        // A string's data holds its NUL: "305" fits the 4 bytes asked for, "1234" does not.
        {"short string", kHeader + "\"Screen Left\"=\"305\"\n", "Screen Left", kTypeLeft},
        {"long string", kHeader + "\"Screen Left\"=\"1234\"\n", "Screen Left", kGetLeft},
        {"missing value", kHeader + "\"Screen Top\"=dword:00000001\n", "Screen Left", kGetLeft},
        {"no key", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth]\n\"Screen Left\"=dword:1\n", "Screen Left",
         kGetLeft},
        {"only in a subkey", kHeader + "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello\\Sub]\n\"Screen Left\"=dword:1\n",
         "Screen Left", kGetLeft},
        {"other name case", kHeader + "\"SCREEN left\"=dword:00000005\n", "Screen Left", "5"},
        {"escaped name", kHeader + "\"Sc\\\\reen \\\"L\\\"\"=dword:00000006\n", "Sc\\reen \"L\"", "6"},
        {"default value", kHeader + "@=dword:00000007\n", "", "7"},
        {"blanks and comments",
         "REGEDIT4\n; made by hand\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n  ; [not a key]\n\n"
         "\"Screen Left\" = dword:00000008 ; trailing\n   \n",
         "Screen Left", "8"},
        {"later section wins",
         kHeader + "\"Screen Left\"=dword:00000001\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n"
                   "\"Screen Left\"=dword:00000002\n",
         "Screen Left", "2"},
        {"CRLF lines",
         "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\r\n\"Screen Left\"=hex(4):09,\\\r\n"
         "  00,00,00\r\n",
         "Screen Left", "9"},
        {"no final line end", kHeader + "\"Screen Left\"=dword:0000000a", "Screen Left", "10"},
    };
    for (const auto& c : cases) {
        // A folder for each case keeps the hive and lock file of one case from reaching the next.
        ScratchDir dir;
        WriteText(dir / "registry.reg", c.hive);
        EXPECT_EQ(ReadOutcome(dir / "registry.reg", c.name), c.expected) << c.label;
    }
}

TEST(RegistryParse, RefusesWhatIsNotAHive) {
    // One bad line refuses the whole file, even after a good header and key. The limits are exact:
    // a dword takes 1 to 8 digits, and a type must fit 32 bits, so hex(100000000) is one above the
    // highest type, ffffffff. Deletions, which a .reg file may hold for an import, are refused
    // here because a hive holds state and not changes.
    const std::pair<const char*, std::string> cases[] = {
        {"empty file", ""},
        {"other header", "REGEDIT5\n"},
        {"version 5 header", "Windows Registry Editor Version 5.00\r\n\r\n"},
        {"value before any key", "REGEDIT4\n\"Screen Left\"=dword:1\n"},
        {"stray text", kHeader + "Screen Left=1\n"},
        {"hash comment", kHeader + "# note\n"},
        {"unterminated name", kHeader + "\"Screen Left=dword:1\n"},
        {"unterminated string", kHeader + "\"a\"=\"abc\n"},
        {"unknown escape", kHeader + "\"a\"=\"\\n\"\n"},
        {"text after string", kHeader + "\"a\"=\"x\" y\n"},
        {"no equals sign", kHeader + "\"a\" dword:1\n"},
        {"dword of 9 digits", kHeader + "\"a\"=dword:000000001\n"},
        {"empty dword", kHeader + "\"a\"=dword:\n"},
        {"dword not hex", kHeader + "\"a\"=dword:12g4\n"},
        {"hex digit", kHeader + "\"a\"=hex:0g\n"},
        {"hex of 3 digits", kHeader + "\"a\"=hex:123\n"},
        {"double comma", kHeader + "\"a\"=hex:01,,02\n"},
        {"lone comma", kHeader + "\"a\"=hex:,\n"},
        {"empty type", kHeader + "\"a\"=hex():01\n"},
        {"type beyond 32 bits", kHeader + "\"a\"=hex(100000000):01\n"},
        {"type without colon", kHeader + "\"a\"=hex(4)01\n"},
        {"value deletion", kHeader + "\"a\"=-\n"},
        {"key deletion", "REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n"},
        {"unclosed key", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\n"},
        {"empty key", "REGEDIT4\n\n[]\n"},
        {"continuation at the end", kHeader + "\"a\"=hex:01,\\\n"},
    };
    for (const auto& [label, text] : cases) {
        EXPECT_THROW(ParseHive(text), ERegistryException) << label;
        ScratchDir dir;
        WriteText(dir / "registry.reg", text);
        TRegistry registry(dir / "registry.reg");
        registry.RootKey = HKEY_LOCAL_MACHINE;
        // The parser's exception must not leave OpenKey: for the caller, a hive that cannot be
        // parsed is a key that does not open.
        EXPECT_FALSE(registry.OpenKey(kKey, false)) << label;
    }
}

// Every form in one file, with the irregular spacing and comments of a hand-edited hive.
const std::string kRichHive =
    "REGEDIT4\n"
    "; kept by hand\n"
    "\n"
    "[HKEY_CURRENT_USER\\Software\\Other]\n"
    "@=\"default \\\"quoted\\\" C:\\\\path\"\n"
    "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,17,18,\\\n"
    "  19,1a\n"
    "\"Multi\"=hex(7):61,00,62,00,00\n"
    "  \"Spaced\"  =  dword:0000002A\n"
    "\"Empty\"=hex:\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n"
    "\"Screen Left\"=dword:fffffff6\n"
    "; between\n"
    "\"Screen Top\"=dword:00000014\n";

TEST(RegistryParse, FormatGivesBackTheBytesRead) {
    Hive hive = ParseHive(kRichHive);
    // Equality to the byte means that the parsed hive has to carry the comments, blank lines,
    // spacing and digit case of the text along with the values. The text holds "0000002A" and
    // doubled blanks, which formatting from the values alone would not give back.
    EXPECT_EQ(FormatHive(hive), kRichHive);

    const HiveValue* blob = hive.FindValue("HKEY_CURRENT_USER\\Software\\Other", "Blob");
    ASSERT_NE(blob, nullptr);
    EXPECT_EQ(blob->Type, REG_BINARY);
    // The first line holds 00 to 18, which is 25 bytes, and the continued one adds 19 and 1a. That
    // makes 27, with 1a at index 26.
    ASSERT_EQ(blob->Data.size(), 27u);
    EXPECT_EQ(blob->Data[26], 0x1a);
    // Key names are found without regard to case, and the empty name stands for the value written
    // as @.
    const HiveValue* def = hive.FindValue("hkey_current_user\\software\\other", "");
    ASSERT_NE(def, nullptr);
    // The length is given because a plain literal would end at its first NUL: 24 characters of
    // text and the NUL that a quoted string's data holds make 25.
    EXPECT_EQ(AsText(def->Data), std::string("default \"quoted\" C:\\path\0", 25));
    const HiveValue* multi = hive.FindValue("HKEY_CURRENT_USER\\Software\\Other", "Multi");
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->Type, 7u);
    EXPECT_EQ(multi->Data, (std::vector<std::uint8_t>{0x61, 0, 0x62, 0, 0}));
    const HiveValue* empty = hive.FindValue("HKEY_CURRENT_USER\\Software\\Other", "Empty");
    // A value with no data is still a value, so it must be found, unlike a missing one.
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->Data.empty());

    std::string crlf;
    // The same hive with CRLF line ends must come back with them, also inside the continued hex
    // value.
    for (char c : kRichHive) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(FormatHive(ParseHive(crlf)), crlf);
}

TEST(RegistryParse, MadeHiveReadsBackValueForValue) {
    std::vector<std::uint8_t> long_binary(100);
    for (std::size_t i = 0; i < long_binary.size(); ++i) long_binary[i] = static_cast<std::uint8_t>(i * 7);
    // Several of these do not fit the short forms. A quoted string cannot hold a line break and
    // always reads back with one NUL at its end, so the strings with no NUL or one inside need
    // another form; so does a dword of 2 bytes, since the dword form stands for 4.
    const std::vector<HiveValue> values = {
        {"Screen Left", REG_DWORD, {0xf6, 0xff, 0xff, 0xff}},
        {"", REG_SZ, {'d', 'e', 'f', 0}},
        {"quote\" and \\", REG_SZ, {'C', ':', '\\', '"', 0}},
        {"line break", REG_SZ, {'a', '\n', 'b', 0}},
        {"inner NUL", REG_SZ, {'a', 0, 'b', 0}},
        {"no NUL", REG_SZ, {'a', 'b'}},
        {"binary", REG_BINARY, long_binary},
        {"odd dword", REG_DWORD, {1, 2}},
        {"qword", 0xb, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"empty", REG_NONE, {}},
        {"high type", 0xffffffff, {0xaa}},
    };
    Hive made;
    for (const auto& v : values) made.SetValue(kPath, v);
    made.SetValue("HKEY_CURRENT_USER\\Another", {"x", REG_DWORD, {1, 0, 0, 0}});
    std::string text = FormatHive(made);
    // Keys are written in the order in which they were first set, so the section of kPath comes
    // before the one of HKEY_CURRENT_USER.
    EXPECT_TRUE(text.starts_with(kHeader)) << text;
    std::istringstream lines(text);
    // The 100 bytes of long_binary take about 300 characters in hex, so this limit holds only if
    // the value is broken into continued lines.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;

    Hive back = ParseHive(text);
    // The values are compared and not the text, so the writer may choose any form that the parser
    // turns back into the same type and bytes.
    for (const auto& v : values) {
        const HiveValue* got = back.FindValue(kPath, v.Name);
        ASSERT_NE(got, nullptr) << v.Name;
        EXPECT_EQ(got->Type, v.Type) << v.Name;
        EXPECT_EQ(got->Data, v.Data) << v.Name;
    }
    EXPECT_NE(back.FindValue("HKEY_CURRENT_USER\\Another", "x"), nullptr);
}

TEST(RegistryWrite, NegativeAndExtremeValuesRoundTrip) {
    // A negative number is stored as its 32-bit two's complement: -10 is 2^32 - 10, or fffffff6.
    // The digits are lower case and padded to 8.
    const std::pair<int, const char*> cases[] = {
        {-10, "fffffff6"}, {INT_MIN, "80000000"}, {INT_MAX, "7fffffff"}, {0, "00000000"}, {305, "00000131"},
    };
    for (const auto& [value, bits] : cases) {
        ScratchDir dir;
        TRegistry registry(dir / "registry.reg");
        registry.RootKey = HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(registry.OpenKey(kKey, true));
        registry.WriteInteger("Screen Left", value);
        EXPECT_EQ(ReadText(dir / "registry.reg"), kHeader + "\"Screen Left\"=dword:" + bits + "\n");
        // The first registry still has the key open here, so a second one in the same process must
        // be able to open the hive without waiting for the first to close.
        EXPECT_EQ(ReadOutcome(dir / "registry.reg", "Screen Left"), std::to_string(value));
    }
}

TEST(RegistryWrite, FirstStoreMakesFoldersFileAndKey) {
    ScratchDir dir;
    std::string hive = dir / "state/vardello/registry.reg";
    {
        // This registry gets a scope of its own, so it is gone before the creating open. An open
        // that may not create has to leave even the parent folders unmade.
        TRegistry reader(hive);
        reader.RootKey = HKEY_LOCAL_MACHINE;
        EXPECT_FALSE(reader.OpenKey(kKey, false));
        EXPECT_FALSE(std::filesystem::exists(dir / "state"));
    }
    TRegistry registry(hive);
    registry.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    // The creating open itself writes the header and the section, before any value is stored.
    EXPECT_EQ(ReadText(hive), kHeader);
    registry.WriteInteger("Screen Left", 12);
    registry.WriteInteger("Screen Top", -3);
    EXPECT_EQ(ReadText(hive), kHeader + "\"Screen Left\"=dword:0000000c\n\"Screen Top\"=dword:fffffffd\n");
    // Temporary files are gone; the lock file stays, as removing it would race other copies.
    EXPECT_EQ(FolderEntries(dir / "state/vardello"), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

TEST(RegistryWrite, OtherKeysAndLinesStayByteForByte) {
    const std::string before =
        "REGEDIT4\n"
        "; kept by hand\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\n"
        "\"Blob\"=hex:00,01,\\\n"
        "    02\n"
        "\n"
        "[hkey_local_machine\\software\\morlanth\\vardello]\n"
        "\"Name\" = \"kept\"\n"
        "\"screen left\"=dword:00000001 ; old\n"
        "\"After\"=hex(4):01,00,00,00\n"
        "; closing comment\n"
        "\n"
        "[HKEY_USERS\\Last]\n"
        "\"x\"=dword:00000001";  // no final line end
    // Only the changed line is written anew: it keeps the spelling of its name but loses its
    // trailing comment. A new value goes after the last value of its section, so the closing
    // comment stays below it. The last line, in another section, still has no line end.
    const std::string after =
        "REGEDIT4\n"
        "; kept by hand\n"
        "\n"
        "[HKEY_CURRENT_USER\\Software\\Other]\n"
        "\"Blob\"=hex:00,01,\\\n"
        "    02\n"
        "\n"
        "[hkey_local_machine\\software\\morlanth\\vardello]\n"
        "\"Name\" = \"kept\"\n"
        "\"screen left\"=dword:fffffff6\n"
        "\"After\"=hex(4):01,00,00,00\n"
        "\"Screen Top\"=dword:00000014\n"
        "; closing comment\n"
        "\n"
        "[HKEY_USERS\\Last]\n"
        "\"x\"=dword:00000001";
    ScratchDir dir;
    WriteText(dir / "registry.reg", before);
    TRegistry registry(dir / "registry.reg");
    registry.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    EXPECT_EQ(ReadText(dir / "registry.reg"), before);  // opening an existing key writes nothing
    registry.WriteInteger("Screen Left", -10);
    registry.WriteInteger("Screen Top", 20);
    EXPECT_EQ(ReadText(dir / "registry.reg"), after);
}

TEST(RegistryWrite, NewKeyJoinsTheFileInItsOwnLineEnds) {
    // A new section is set off by exactly one blank line. In the first and third cases the missing
    // line end is supplied before it; in the second, the blank line already there serves, and the
    // new lines take the file's CRLF.
    const std::pair<std::string, std::string> cases[] = {
        {"REGEDIT4\n\n[HKEY_USERS\\A]\n\"x\"=dword:00000001",
         "REGEDIT4\n\n[HKEY_USERS\\A]\n\"x\"=dword:00000001\n\n" + kHeader.substr(10) +
             "\"Screen Left\"=dword:00000005\n"},
        {"REGEDIT4\r\n\r\n[HKEY_USERS\\A]\r\n\r\n",
         "REGEDIT4\r\n\r\n[HKEY_USERS\\A]\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\r\n"
         "\"Screen Left\"=dword:00000005\r\n"},
        {"REGEDIT4", "REGEDIT4\n\n" + kHeader.substr(10) + "\"Screen Left\"=dword:00000005\n"},
    };
    for (const auto& [before, after] : cases) {
        ScratchDir dir;
        WriteText(dir / "registry.reg", before);
        TRegistry registry(dir / "registry.reg");
        registry.RootKey = HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(registry.OpenKey(kKey, true));
        registry.WriteInteger("Screen Left", 5);
        EXPECT_EQ(ReadText(dir / "registry.reg"), after);
        // Guards the expected texts themselves: each must be a hive that can be opened again.
        EXPECT_NO_THROW(ParseHive(after));
    }
}

TEST(RegistryWrite, KeepsTheFileMode) {
    ScratchDir dir;
    WriteText(dir / "registry.reg", kHeader);
    ::chmod((dir / "registry.reg").c_str(), 0640);
    // The mode is set before the store. A store that put a new file in the old one's place without
    // copying the mode would leave the default of new files instead of 0640.
    TRegistry registry(dir / "registry.reg");
    registry.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(registry.OpenKey(kKey, false));
    registry.WriteInteger("Screen Left", 1);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "registry.reg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(RegistryOpen, KeyPathsAndExistence) {
    struct Case {
        const char* label;
        const char* hive;  // nullptr: no file
        RegistryRoot root;
        const char* key;
        bool expected;
    };
    // A key exists if it has a section or if a section lies below it, so a parent without a
    // section of its own opens. The match must end at a backslash: VardelloX does not make
    // Vardello exist. One backslash at the end is ignored, but an empty name between two of them
    // is refused.
    const Case cases[] = {
        {"no file", nullptr, HKEY_LOCAL_MACHINE, kKey, false},
        {"file without the key", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\n", HKEY_LOCAL_MACHINE, kKey, false},
        {"key of its own", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n", HKEY_LOCAL_MACHINE, kKey,
         true},
        {"parent of a key", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello\\Sub]\n", HKEY_LOCAL_MACHINE,
         kKey, true},
        {"name prefix only", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\VardelloX]\n", HKEY_LOCAL_MACHINE,
         kKey, false},
        {"other root", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n", HKEY_CURRENT_USER, kKey,
         false},
        {"relative from the root", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n",
         HKEY_LOCAL_MACHINE, "SOFTWARE\\Morlanth\\Vardello", true},
        {"trailing backslash", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n", HKEY_LOCAL_MACHINE,
         "\\SOFTWARE\\Morlanth\\Vardello\\", true},
        {"other case", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n", HKEY_LOCAL_MACHINE,
         "\\software\\MORLANTH\\vardello", true},
        {"empty name inside", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n", HKEY_LOCAL_MACHINE,
         "\\SOFTWARE\\\\Morlanth\\Vardello", false},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        if (c.hive) WriteText(dir / "registry.reg", c.hive);
        TRegistry registry(dir / "registry.reg");
        registry.RootKey = c.root;
        EXPECT_EQ(registry.OpenKey(c.key, false), c.expected) << c.label;
        // An open that may not create leaves the disk as it was, whether it succeeds or not: no
        // file appears and an existing one keeps its text.
        EXPECT_EQ(std::filesystem::exists(dir / "registry.reg"), c.hive != nullptr) << c.label;
        if (c.hive) {
            EXPECT_EQ(ReadText(dir / "registry.reg"), c.hive) << c.label;
        }
    }
}

TEST(RegistryOpen, RelativeKeyAndFailedOpenKeepTheOpenKey) {
    ScratchDir dir;
    WriteText(dir / "registry.reg", "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth]\n\"v\"=dword:00000001\n"
                                    "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n\"v\"=dword:00000002\n");
    HiveRegistry registry(dir / "registry.reg");
    ASSERT_TRUE(registry.OpenKey(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\Morlanth", false));
    EXPECT_FALSE(registry.OpenKey(HKEY_LOCAL_MACHINE, "\\Missing", false));
    // The two keys hold different numbers under the same name, so the number read tells which key
    // is open. Here 1 shows that the failed open left Morlanth open.
    EXPECT_EQ(registry.ReadInteger("v"), 1);
    // Without a leading backslash the path is taken from the open key, so this reaches
    // Morlanth\Vardello. With no key open, the same form starts at the root.
    ASSERT_TRUE(registry.OpenKey(HKEY_LOCAL_MACHINE, "Vardello", false));
    EXPECT_EQ(registry.CurrentPath(), kPath);
    EXPECT_EQ(registry.ReadInteger("v"), 2);
}

TEST(RegistryFailure, NoOpenKey) {
    ScratchDir dir;
    WriteText(dir / "registry.reg", kHeader + "\"Screen Left\"=dword:00000001\n");
    TRegistry registry(dir / "registry.reg");
    registry.RootKey = HKEY_LOCAL_MACHINE;
    // Runs twice, before any open and again after CloseKey, since closing must bring back the
    // state in which both calls fail. The ADD_FAILURE lines are needed because a call that raised
    // nothing would otherwise pass unnoticed.
    auto check = [&] {
        try {
            registry.ReadInteger("Screen Left");
            ADD_FAILURE() << "read without an open key";
        } catch (const ERegistryException& e) {
            EXPECT_EQ(e.Message(), kGetLeft);
        }
        try {
            registry.WriteInteger("Screen Left", 2);
            ADD_FAILURE() << "write without an open key";
        } catch (const ERegistryException& e) {
            EXPECT_EQ(e.Message(), "Failed to set data for 'Screen Left'");
        }
    };
    check();
    ASSERT_TRUE(registry.OpenKey(kKey, false));
    registry.CloseKey();
    check();
    EXPECT_EQ(ReadText(dir / "registry.reg"), kHeader + "\"Screen Left\"=dword:00000001\n");
}

// What cannot be used as a hive: nothing opens, every store fails and the place stays as it was.
TEST(RegistryFailure, UnusableHiveIsLeftUntouched) {
    ScratchDir dir;
    std::string hive = dir / "registry.reg";
    // A folder under the hive's name can be neither read as a hive nor replaced by one, even by an
    // open that may create.
    std::filesystem::create_directory(hive);
    TRegistry registry(hive);
    registry.RootKey = HKEY_LOCAL_MACHINE;
    EXPECT_FALSE(registry.OpenKey(kKey, false));
    EXPECT_FALSE(registry.OpenKey(kKey, true));
    try {
        registry.WriteInteger("Screen Left", 5);
        ADD_FAILURE() << "stored into a folder";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Failed to set data for 'Screen Left'");
    }
    EXPECT_TRUE(std::filesystem::is_directory(hive));
    // The lock file is made although the hive cannot be used. The folder is not set aside as a
    // corrupt hive would be, and no temporary file is left.
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

// A corrupt hive is only read by an open that may not create; the first that may sets it aside
// and still fails, so its store reports the failure; the next open makes a fresh hive.
TEST(RegistryFailure, CorruptHiveIsSetAsideByTheOpenThatMayCreate) {
    // The value zz is not hex, so the whole file is refused, although the line for Screen Left
    // could be read by itself.
    const std::string corrupt = kHeader + "\"Screen Left\"=dword:00000001\n\"Screen Top\"=dword:zz\n";
    ScratchDir dir;
    std::string hive = dir / "registry.reg";
    WriteText(hive, corrupt);
    TRegistry registry(hive);
    registry.RootKey = HKEY_LOCAL_MACHINE;
    EXPECT_FALSE(registry.OpenKey(kKey, false));
    EXPECT_EQ(ReadText(hive), corrupt);
    EXPECT_FALSE(registry.OpenKey(kKey, true));
    try {
        registry.WriteInteger("Screen Left", 5);
        ADD_FAILURE() << "stored with no key open";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Failed to set data for 'Screen Left'");
    }
    auto names = FolderEntries(dir.Path());
    // Two entries mean that the hive's own name is free again. The copy set aside sorts before the
    // lock file, as "c" comes before "l", which the indexes below rely on.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with("registry.reg.corrupt-")) << names[0];
    EXPECT_EQ(names[1], "registry.reg.lock");
    EXPECT_EQ(ReadText(dir / names[0]), corrupt);

    // The same registry object recovers: its failed opens leave nothing behind that would stop
    // this one.
    ASSERT_TRUE(registry.OpenKey(kKey, true));
    registry.WriteInteger("Screen Left", 5);
    EXPECT_EQ(ReadText(hive), kHeader + "\"Screen Left\"=dword:00000005\n");
}

TEST(RegistryFailure, OpenGivesUpWhenTheLockIsHeld) {
    ScratchDir dir;
    std::string hive = dir / "registry.reg";
    WriteText(hive, kHeader);
    HiveRegistry registry(hive);
    // HiveRegistry is used directly to shorten the wait for the lock, so the refused open below
    // takes about 50 ms.
    registry.SetLockTimeout(std::chrono::milliseconds(50));

    // A flock belongs to the opened file and not to the process, so this descriptor shuts out the
    // registry even from within the same test. O_CREAT is needed because no open has made the lock
    // file yet.
    int holder = ::open((hive + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    // Even an open for reading needs the lock, and it fails once the time is up. The store after
    // it then fails because no key is open.
    EXPECT_FALSE(registry.OpenKey(HKEY_LOCAL_MACHINE, kKey, false));
    try {
        registry.WriteInteger("Screen Top", 5);
        ADD_FAILURE() << "stored past a held lock";
    } catch (const ERegistryException& e) {
        EXPECT_EQ(e.Message(), "Failed to set data for 'Screen Top'");
    }
    EXPECT_EQ(ReadText(hive), kHeader);
    ::close(holder);
    ASSERT_TRUE(registry.OpenKey(HKEY_LOCAL_MACHINE, kKey, false));
    registry.WriteInteger("Screen Top", 5);
    EXPECT_EQ(ReadText(hive), kHeader + "\"Screen Top\"=dword:00000005\n");

    // The open key holds the lock until it is closed.
    holder = ::open((hive + ".lock").c_str(), O_RDWR);
    ASSERT_GE(holder, 0);
    // LOCK_NB makes a held lock an error at once. Without it the test would wait for a lock that
    // only its own later CloseKey releases.
    EXPECT_NE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    registry.CloseKey();
    EXPECT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    ::close(holder);
}

// Several copies store at once, each in a key of its own and in the shared pair. A store that
// worked from a stale copy of the file would drop another copy's latest values.
TEST(RegistryConcurrency, CopiesStoringAtOnceLoseNothing) {
    ScratchDir dir;
    std::string hive = dir / "registry.reg";
    const std::string before = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Other]\n\"Kept\"=\"yes\"\n";
    WriteText(hive, before);
    constexpr int kCopies = 6;
    constexpr int kRounds = 20;

    std::vector<pid_t> children;
    for (int copy = 0; copy < kCopies; ++copy) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A failed check in the child would not be seen by the parent's test run, so failures
            // are counted and passed on as the exit status. The child leaves through _exit, which
            // runs none of the destructors and exit handlers it shares with the parent.
            int failures = 0;
            for (int round = 0; round < kRounds; ++round) {
                try {
                    TRegistry own(hive);
                    own.RootKey = HKEY_LOCAL_MACHINE;
                    failures += !own.OpenKey(std::string(kKey) + "\\Copy " + std::to_string(copy), true);
                    own.WriteInteger("Round", round);
                    own.WriteInteger("Check", -round);
                    // Opened while the copy's own key is still open, so one process has two keys
                    // of the same hive open at once.
                    TRegistry shared(hive);
                    shared.RootKey = HKEY_LOCAL_MACHINE;
                    shared.OpenKey(kKey, true);
                    // The number carries both its writer and its round: copy 3 in round 19 stores
                    // 3019 and -3019. This can be taken apart again only while kRounds is at most
                    // 1000.
                    shared.WriteInteger("Screen Left", copy * 1000 + round);
                    shared.WriteInteger("Screen Top", -(copy * 1000 + round));
                } catch (...) {
                    // Any exception is counted here, because one that left the loop would carry
                    // the child back into the test framework as a second test run.
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    std::string text = ReadText(hive);
    // The earlier section must stay first and unchanged through all the stores, with the new keys
    // added after it.
    EXPECT_TRUE(text.starts_with(before)) << text;
    Hive result;
    ASSERT_NO_THROW(result = ParseHive(text)) << text;
    for (int copy = 0; copy < kCopies; ++copy) {
        TRegistry own(hive);
        own.RootKey = HKEY_LOCAL_MACHINE;
        ASSERT_TRUE(own.OpenKey(std::string(kKey) + "\\Copy " + std::to_string(copy), false)) << copy;
        // No other copy writes to this key, so anything but the last round, 19, means that a store
        // was overwritten from an older state of the file.
        EXPECT_EQ(own.ReadInteger("Round"), kRounds - 1) << copy;
        EXPECT_EQ(own.ReadInteger("Check"), -(kRounds - 1)) << copy;
    }
    // The pair is stored through one open key, so both halves are one copy's last store.
    TRegistry shared(hive);
    shared.RootKey = HKEY_LOCAL_MACHINE;
    ASSERT_TRUE(shared.OpenKey(kKey, false));
    int left = shared.ReadInteger("Screen Left");
    int top = shared.ReadInteger("Screen Top");
    // Whichever copy stored last was in its own last round, since an earlier round is followed by
    // another store of the same copy. The copy's number itself may be any from 0 to 5.
    EXPECT_EQ(left % 1000, kRounds - 1);
    EXPECT_LT(left / 1000, kCopies);
    // If the lock were let go between the two stores, another copy could slip in and leave its
    // Screen Left beside this one's Screen Top.
    EXPECT_EQ(top, -left);
    EXPECT_EQ(FolderEntries(dir.Path()), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

}  // namespace
}  // namespace vardello
