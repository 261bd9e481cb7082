/*
 * Checks the icon reader against three kinds of input: real executables with a table of expected
 * results, PE and NE files built in memory, and files made to mislead, exhaust or race it. Built
 * files grow from the inside out: Dib makes an image, Group a directory naming images, and
 * BuildResources with MakePe, or MakeNe alone, wraps them into an executable. BuildResources and
 * MakeNe also return the offsets of what they wrote, so a test can spoil one field and leave the
 * rest well formed. Resources offsets count from the start of the section, so they are poked
 * before MakePe puts the headers in front. Results are then reduced to ids or a short text, which
 * keeps the expected values readable and lets an answer come back from a child process.
 */
#include "formats/exe_icons.h"
#include "platform/errors.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace vardello {
namespace {

using test::ByteWriter;
using test::Bytes;

// What an image's bytes are, as a decoder would see them: "PNG WxH cN" (N the IHDR colour type)
// or "WxH Nbpp" from a BITMAPINFOHEADER, "?" for anything else.
std::string Describe(const SharedBytes& shared) {
    const std::vector<std::uint8_t> d(shared.begin(), shared.end());
    auto be32 = [&](std::size_t at) { return test::BigU32(d, at); };
    auto le32 = [&](std::size_t at) { return test::LittleU32(d, at); };
    // The colour type is byte 25: 8 bytes of signature, 4 of chunk length, 4 of chunk type, 4 of
    // width, 4 of height and 1 of bit depth come before it. Hence the minimum of 26 bytes, and
    // width and height at 16 and 20.
    if (d.size() >= 26 && d[0] == 0x89 && d[1] == 'P' && d[2] == 'N' && d[3] == 'G')
        return "PNG " + std::to_string(be32(16)) + "x" + std::to_string(be32(20)) + " c" + std::to_string(d[25]);
    // An icon's bitmap header counts the colour rows and the mask rows together, so a 32x32 image
    // stores a height of 64 and the value is halved. The first field is the header's own size, 40.
    if (d.size() >= 40 && le32(0) == 40)
        return std::to_string(le32(4)) + "x" + std::to_string(le32(8) / 2) + " " + std::to_string(test::LittleU16(d, 14)) +
               "bpp";
    return "?";
}

// Keeps the order and the repeats of the images, since both are part of what the tests expect.
std::vector<std::uint16_t> Ids(const std::vector<ExeIconImage>& images) {
    std::vector<std::uint16_t> ids;
    for (const ExeIconImage& i : images) ids.push_back(i.Id);
    return ids;
}

// ---- the real executables ----------------------------------------------------------------------

struct CorpusCase {
    // The bare file name, without the corpus folder, because the test looks rows up by the last
    // part of the path.
    std::string File;
    // With 0 the file must give no icon, and First and Last are not looked at.
    std::size_t Count;
    std::string First;  // Describe() of the first image's bytes
    std::string Last;   // and of the last one
};

// One row for each file in the corpus's exe folder. Adding or removing a corpus file means
// changing this table too, or the test below fails.
const std::vector<CorpusCase> kCorpus = {
    {"nsis-stub-zlib-x86-ansi.exe", 1, "32x32 4bpp", "32x32 4bpp"},
    {"nsis-stub-lzma-amd64-unicode.exe", 1, "32x32 4bpp", "32x32 4bpp"},
    {"nsis-ui-modern.exe", 0, "", ""},
    {"nsis-plugin-x86-unicode-System.dll", 0, "", ""},
    {"wine32-winemine.exe", 10, "PNG 256x256 c6", "16x16 4bpp"},
    {"wine32-regedit.exe", 10, "PNG 256x256 c6", "16x16 4bpp"},
    {"wine64-hh.exe", 10, "PNG 256x256 c6", "16x16 4bpp"},
    // The named group "CDROM" is the one whose PNG is grey with alpha (colour type 4).
    {"wine32-comdlg32.dll", 10, "PNG 256x256 c4", "16x16 4bpp"},
    {"wine64-joy.cpl", 10, "16x16 4bpp", "PNG 256x256 c6"},
    {"wine64-hostname.exe", 0, "", ""},
    {"wine-sserife.fon", 0, "", ""},
    {"syslinux-efi32-syslinux.efi", 0, "", ""},
    {"distlib-t32.exe", 7, "32x32 4bpp", "16x16 32bpp"},
    {"distlib-w64-arm.exe", 7, "32x32 4bpp", "16x16 32bpp"},
    {"cpython-wininst-6.0.exe", 0, "", ""},
    {"corkami-resource_icon.exe", 1, "64x64 8bpp", "64x64 8bpp"},
    {"corkami-tiny.exe", 0, "", ""},
    {"corkami-tinyXP.exe", 0, "", ""},
    {"corkami-mini.exe", 0, "", ""},
    {"corkami-normal64.exe", 0, "", ""},
    {"corkami-dotnet20.exe", 0, "", ""},
    {"corkami-dosZMXP.exe", 0, "", ""},
    {"corkami-exe2pe.exe", 0, "", ""},
    {"corkami-d_tiny.dll", 0, "", ""},
    {"r2-anim8.exe", 1, "32x32 4bpp", "32x32 4bpp"},
    {"win32-loader.exe", 5, "16x16 32bpp", "PNG 256x256 c6"},
};

// Compares table and folder in both directions: a file without a row stops the loop, and the count
// at the end catches a row without a file. Each file is read twice, by path and from memory, and
// both reads must agree image by image.
TEST(ExeIconsCorpus, FirstGroupOfEveryFileAsTheManifestSays) {
    std::map<std::string, const CorpusCase*> byName;
    // The map holds pointers into kCorpus, which outlives the test.
    for (const CorpusCase& c : kCorpus) byName[c.File] = &c;
    for (const std::string& path : test::CorpusFiles("exe")) {
        std::string name = std::filesystem::path(path).filename().string();
        SCOPED_TRACE(name);
        auto it = byName.find(name);
        ASSERT_NE(it, byName.end()) << "corpus file without an expected outcome";
        const CorpusCase& c = *it->second;
        std::vector<ExeIconImage> images = ReadFirstIconGroup(path);
        ASSERT_EQ(images.size(), c.Count);
        // A file without icons is done here; front() and back() below need at least one image.
        if (images.empty()) continue;
        EXPECT_EQ(Describe(images.front().Data), c.First);
        EXPECT_EQ(Describe(images.back().Data), c.Last);
        for (const ExeIconImage& image : images) EXPECT_NE(Describe(image.Data), "?") << "image " << image.Id;
        // The mapped file and the bytes in memory must give the same.
        std::vector<ExeIconImage> fromBytes = ReadFirstIconGroup(test::ReadBytes(path));
        ASSERT_EQ(fromBytes.size(), images.size());
        for (std::size_t i = 0; i < images.size(); ++i) EXPECT_EQ(fromBytes[i].Data, images[i].Data);
    }
    EXPECT_EQ(byName.size(), test::CorpusFiles("exe").size()) << "expected outcome for a file not in the corpus";
}

TEST(ExeIconsCorpus, GroupEntryNumbersComeAsStoredAndBytesAsTheyAre) {
    // Hand-made: the group entry is 0 but for its ID, the image itself is 64x64.
    std::vector<ExeIconImage> corkami = ReadFirstIconGroup(test::CorpusPath("exe/corkami-resource_icon.exe"));
    ASSERT_EQ(corkami.size(), 1u);
    EXPECT_EQ(corkami[0].Id, 1576);
    // Width and BitCount are passed on from the group entry as zeros and are not filled in from
    // the image.
    EXPECT_EQ(corkami[0].Width, 0);
    EXPECT_EQ(corkami[0].BitCount, 0);

    std::vector<ExeIconImage> nsis = ReadFirstIconGroup(test::CorpusPath("exe/nsis-stub-zlib-x86-ansi.exe"));
    ASSERT_EQ(nsis.size(), 1u);
    EXPECT_EQ(nsis[0].Width, 32);
    EXPECT_EQ(nsis[0].Height, 32);
    EXPECT_EQ(nsis[0].ColorCount, 16);
    EXPECT_EQ(nsis[0].BitCount, 4);

    // NE resources are whole alignment units: the 744-byte image comes padded to 1024.
    std::vector<ExeIconImage> anim8 = ReadFirstIconGroup(test::CorpusPath("exe/r2-anim8.exe"));
    ASSERT_EQ(anim8.size(), 1u);
    EXPECT_EQ(anim8[0].Id, 1);
    // The image is 32x32 at 4 bits: 40 bytes of header, 64 of palette, 512 of pixels and 128 of
    // mask make the 744. The reader returns the padding as well, because the NE table gives a
    // length in units only.
    EXPECT_EQ(anim8[0].Data.size(), 1024u);
}

// ---- hand-built PE files -----------------------------------------------------------------------

using test::Poke16;
using test::Poke32;

// A bitmap header of an icon image and a few bytes of pixels, each image told apart by its size.
Bytes Dib(std::int32_t width, std::int32_t height, std::uint16_t bitCount, std::size_t pixels = 8) {
    ByteWriter w;
    // The fields up to the bit count take 16 bytes and the fill of 24 completes the 40 of the
    // header. The pixel bytes are not tied to the dimensions: by default an image is 48 bytes long
    // whatever size it claims.
    w.U32(40).I32(width).I32(height * 2).U16(1).U16(bitCount).Fill(24).Fill(pixels, 0xA5);
    return w.Data();
}

// A group directory naming the given icon ids; idCount may claim more than there are.
Bytes Group(const std::vector<std::uint16_t>& ids, std::optional<std::uint16_t> idCount = std::nullopt) {
    // The result is 6 bytes of header and 14 for each entry, so two ids give 34 bytes. The type
    // word at offset 2 is 1 for icons.
    ByteWriter w;
    w.U16(0).U16(1).U16(idCount.value_or(static_cast<std::uint16_t>(ids.size())));
    // Each entry claims 32x32, 16 colours and 4 bits with a byte count of 0, whatever the image
    // is. That lets a test tell whether a value came from the entry or from the image, and the
    // image's length has to come from its own resource.
    for (std::uint16_t id : ids) w.U8(32).U8(32).U8(16).U8(0).U16(1).U16(4).U32(0).U16(id);
    return w.Data();
}

// One resource of a type, stored under a single language. A non-empty Name takes the place of Id.
struct Leaf {
    std::uint32_t Id = 0;
    std::string Name;  // when not empty, a named entry
    Bytes Data;
};
// One entry of the root directory with its resources; 3 is RT_ICON and 14 is RT_GROUP_ICON.
struct Type {
    std::uint32_t Id = 0;
    std::vector<Leaf> Leaves;
};

// A resource section with entries in exactly the given order, and where each part went.
struct Resources {
    // The offsets in the other members count from the start of this, which is also the root
    // directory. They can be handed to Poke16 and Poke32 until MakePe copies the section into a
    // file.
    Bytes Section;
    std::vector<std::size_t> TypeEntry;                // per type: its entry in the root
    std::vector<std::size_t> NameDirectory;            // per type
    std::vector<std::vector<std::size_t>> NameEntry;   // per type and leaf
    std::vector<std::vector<std::size_t>> LanguageDirectory;
    std::vector<std::vector<std::size_t>> DataEntry;
};

// Where the section is said to be loaded. Data entries hold addresses counted from the image base,
// so this is added to a section offset there, while directory entries use plain section offsets.
constexpr std::uint32_t kSectionRva = 0x1000;
// The top bit of a directory entry's second word marks an offset to a subdirectory; in the first
// word it marks an offset to a name string. Without it the words are a data entry's offset and a
// numeric id.
constexpr std::uint32_t kSub = 0x80000000u;

// Works in two passes: the first only adds up offsets, the second writes into a buffer of the
// final size. The parts lie in this order: root, name directories, language directories, data
// entries, names, data. For TwoIcons() the name directories start at 32 and 64, the language
// directories at 88, 112 and 136, the data entries at 160, 176 and 192, and the data at 208, 256
// and 360.
Resources BuildResources(const std::vector<Type>& types) {
    Resources r;
    // Rounds up to a multiple of 4. In TwoIcons() the 34-byte group at 360 ends at 394, which
    // makes the section 396 bytes long.
    auto align = [](std::size_t v) { return (v + 3) & ~std::size_t{3}; };
    // A directory is a header of 16 bytes followed by 8 for each entry.
    std::size_t at = 16 + 8 * types.size();
    for (const Type& t : types) {
        r.NameDirectory.push_back(at);
        at += 16 + 8 * t.Leaves.size();
    }
    for (const Type& t : types) {
        r.LanguageDirectory.emplace_back();
        // Each language directory has one entry, so it takes 16 + 8 = 24 bytes.
        for (std::size_t i = 0; i < t.Leaves.size(); ++i, at += 24) r.LanguageDirectory.back().push_back(at);
    }
    for (const Type& t : types) {
        r.DataEntry.emplace_back();
        // A data entry is four 32-bit words: address, size, code page and a reserved one. The last
        // two stay 0.
        for (std::size_t i = 0; i < t.Leaves.size(); ++i, at += 16) r.DataEntry.back().push_back(at);
    }
    std::vector<std::vector<std::size_t>> names, blobs;
    for (const Type& t : types) {
        names.emplace_back();
        for (const Leaf& l : t.Leaves) {
            // An offset is recorded for unnamed leaves too, to keep names[t][i] in step with the
            // leaf index.
            names.back().push_back(at);
            // A stored name is a 16-bit length followed by 16-bit units with no terminator, so
            // \"MAIN\" would take 2 + 8 = 10 bytes and be padded to 12.
            if (!l.Name.empty()) at = align(at + 2 + 2 * l.Name.size());
        }
    }
    for (const Type& t : types) {
        blobs.emplace_back();
        for (const Leaf& l : t.Leaves) {
            blobs.back().push_back(at);
            at = align(at + l.Data.size());
        }
    }
    Bytes& s = r.Section;
    // The zero fill supplies the fields that are not written below, such as time stamps and code
    // pages.
    s.assign(at, 0);
    // Writes only the two counts of a directory header, named entries at +12 and numbered ones at
    // +14. The format wants named entries first, and nothing here sorts them, so a caller lists
    // its named leaves before the numbered ones.
    auto directory = [&](std::size_t offset, const std::vector<bool>& named) {
        std::size_t n = 0;
        for (bool b : named) n += b;
        Poke16(s, offset + 12, static_cast<std::uint32_t>(n));
        Poke16(s, offset + 14, static_cast<std::uint32_t>(named.size() - n));
    };
    directory(0, std::vector<bool>(types.size(), false));
    for (std::size_t t = 0; t < types.size(); ++t) {
        r.TypeEntry.push_back(16 + 8 * t);
        Poke32(s, r.TypeEntry[t], types[t].Id);
        Poke32(s, r.TypeEntry[t] + 4, kSub | static_cast<std::uint32_t>(r.NameDirectory[t]));
        std::vector<bool> named;
        r.NameEntry.emplace_back();
        for (std::size_t i = 0; i < types[t].Leaves.size(); ++i) {
            const Leaf& l = types[t].Leaves[i];
            named.push_back(!l.Name.empty());
            std::size_t entry = r.NameDirectory[t] + 16 + 8 * i;
            r.NameEntry[t].push_back(entry);
            if (l.Name.empty()) {
                Poke32(s, entry, l.Id);
            } else {
                Poke32(s, entry, kSub | static_cast<std::uint32_t>(names[t][i]));
                Poke16(s, names[t][i], static_cast<std::uint32_t>(l.Name.size()));
                // Each char becomes one 16-bit unit, so names given here should be plain ASCII.
                // The UTF-16 test overwrites the units afterwards.
                for (std::size_t c = 0; c < l.Name.size(); ++c) Poke16(s, names[t][i] + 2 + 2 * c, l.Name[c]);
            }
            Poke32(s, entry + 4, kSub | static_cast<std::uint32_t>(r.LanguageDirectory[t][i]));
            std::size_t language = r.LanguageDirectory[t][i];
            directory(language, {false});
            Poke32(s, language + 16, 0x409);
            // No kSub here: this offset leads to a data entry, which ends the walk from type to
            // name to language.
            Poke32(s, language + 20, static_cast<std::uint32_t>(r.DataEntry[t][i]));
            // An address, not an offset. The first image of TwoIcons() at offset 208 (0xD0) is
            // stored as 0x10D0.
            Poke32(s, r.DataEntry[t][i], kSectionRva + static_cast<std::uint32_t>(blobs[t][i]));
            Poke32(s, r.DataEntry[t][i] + 4, static_cast<std::uint32_t>(l.Data.size()));
            std::copy(l.Data.begin(), l.Data.end(), s.begin() + static_cast<std::ptrdiff_t>(blobs[t][i]));
        }
        // The header comes after the entries because the loop above first has to find out which of
        // them are named.
        directory(r.NameDirectory[t], named);
    }
    return r;
}

// Large enough for the headers: in the PE32+ form they take 64 + 24 + 240 + 40 = 368 bytes, and
// the rest up to 512 is filled with zeros.
constexpr std::size_t kSectionFileOffset = 0x200;

// An MZ stub, PE headers and one section holding the resources at file offset 0x200.
// resourceRva defaults to the start of the section.
Bytes MakePe(const Bytes& section, bool pe32Plus = false, std::optional<std::uint32_t> resourceRva = std::nullopt) {
    // The fixed part of the optional header, 112 or 96 bytes, plus 16 data directories of 8 bytes.
    std::uint16_t optionalSize = pe32Plus ? 240 : 224;
    Bytes optional(optionalSize, 0);
    Poke16(optional, 0, pe32Plus ? 0x20B : 0x10B);
    Poke32(optional, 60, static_cast<std::uint32_t>(kSectionFileOffset));  // SizeOfHeaders
    std::size_t directories = pe32Plus ? 112 : 96;
    // The count of data directories sits in the 4 bytes just before the first of them, in both
    // forms.
    Poke32(optional, directories - 4, 16);
    // The resource directory is number 2, so its address is at 2 * 8 = 16 past the first one and
    // its size follows at 20.
    Poke32(optional, directories + 16, resourceRva.value_or(kSectionRva));
    Poke32(optional, directories + 20, static_cast<std::uint32_t>(section.size()));
    ByteWriter w;
    // The 2 letters and 0x3A bytes of fill end at 0x3C, the fixed place of the offset to the PE
    // signature. That offset is 0x40, directly behind the stub.
    w.Text("MZ").Fill(0x3A).U32(0x40);
    w.Text("PE").U16(0);
    // The signature takes 4 bytes and this file header 20, so the optional header starts at 0x40 +
    // 24, where a case below changes its kind.
    w.U16(pe32Plus ? 0x8664 : 0x14C).U16(1).U32(0).U32(0).U32(0).U16(optionalSize).U16(0x102);
    w.Raw(optional);
    w.Text(".rsrc").Fill(3).U32(static_cast<std::uint32_t>(section.size())).U32(kSectionRva);
    w.U32(static_cast<std::uint32_t>(section.size())).U32(static_cast<std::uint32_t>(kSectionFileOffset)).Fill(16);
    w.Fill(kSectionFileOffset - w.Size());
    w.Raw(section);
    return w.Data();
}

Bytes Icon1() { return Dib(16, 16, 4); }
Bytes Icon2() { return Dib(32, 32, 8, 64); }

// Icons 1 and 2 (of sizes that tell them apart) and one group naming both; RT_ICON comes
// first, so the group's bytes are the last of the file.
std::vector<Type> TwoIcons(Bytes group = Group({1, 2})) {
    // The tests that spoil a field rely on this order: index 0 is the icons, with leaves 0 and 1
    // for ids 1 and 2, and index 1 is the group type with its one leaf.
    return {{3, {{1, "", Icon1()}, {2, "", Icon2()}}}, {14, {{7, "", group}}}};
}

struct PeCase {
    // Shown through SCOPED_TRACE when the case fails, since the cases share one loop.
    std::string Name;
    std::function<Bytes()> Make;
    // Empty when the file must give no icon.
    std::vector<std::uint16_t> Ids;  // of the images read, in order
};

// Each case builds a sound file and changes at most one aspect of it. The expected ids show how
// far the damage may reach: a broken path to the group gives nothing, while a broken icon costs
// only that icon.
TEST(ExeIconsPe, WellFormedAndHostileFiles) {
    const std::vector<PeCase> cases = {
        {"two icons", [] { return MakePe(BuildResources(TwoIcons()).Section); }, {1, 2}},
        {"PE32+", [] { return MakePe(BuildResources(TwoIcons()).Section, true); }, {1, 2}},
        {"named group comes first in the file and is taken",
         [] {
             return MakePe(BuildResources({{3, {{1, "", Dib(16, 16, 4)}, {2, "", Dib(32, 32, 8)}}},
                                           {14, {{0, "B", Group({2})}, {1, "", Group({1})}}}})
                               .Section);
         },
         {2}},
        {"file order wins over id order",
         [] {
             return MakePe(BuildResources({{3, {{1, "", Dib(16, 16, 4)}, {2, "", Dib(32, 32, 8)}}},
                                           {14, {{9, "", Group({2})}, {4, "", Group({1})}}}})
                               .Section);
         },
         {2}},
        {"group entries without their RT_ICON are left out",
         [] { return MakePe(BuildResources(TwoIcons(Group({5, 2, 1, 6}))).Section); }, {2, 1}},
        {"cursor directory (idType 2) in the group",
         [] {
             Bytes group = Group({1, 2});
             // Offset 2 of a group directory is its type: 1 for icons, 2 for cursors.
             Poke16(group, 2, 2);
             return MakePe(BuildResources(TwoIcons(group)).Section);
         },
         {}},
        {"no RT_ICON at all", [] { return MakePe(BuildResources({{14, {{1, "", Group({1})}}}}).Section); }, {}},
        {"no RT_GROUP_ICON", [] { return MakePe(BuildResources({{3, {{1, "", Dib(16, 16, 4)}}}}).Section); }, {}},
        {"huge idCount is cut to the entries the group holds",
         [] { return MakePe(BuildResources(TwoIcons(Group({1, 2}, 0xFFFF))).Section); }, {1, 2}},
        {"huge idCount and a group size past the end of file",
         [] {
             Resources r = BuildResources(TwoIcons(Group({1, 2}, 0xFFFF)));
             // Offset 4 of a data entry is the size. The group is the last thing in the file, so
             // cutting its claim at the end of the file leaves 36 bytes, padding included, which
             // hold (36 - 6) / 14 = 2 whole entries.
             Poke32(r.Section, r.DataEntry[1][0] + 4, 0xFFFFFFF0);
             return MakePe(r.Section);
         },
         {1, 2}},
        {"group name entry points back at the root",
         [] {
             Resources r = BuildResources(TwoIcons());
             // The walk reaches the root where it expects a language directory, and the entries
             // there lead to further directories instead of data.
             Poke32(r.Section, r.NameEntry[1][0] + 4, kSub | 0);
             return MakePe(r.Section);
         },
         {}},
        {"RT_GROUP_ICON type entry points at its own directory",
         [] {
             Resources r = BuildResources(TwoIcons());
             Poke32(r.Section, r.TypeEntry[1] + 4, kSub | 0);
             return MakePe(r.Section);
         },
         {}},
        {"language entry points at its own directory",
         [] {
             Resources r = BuildResources(TwoIcons());
             std::size_t language = r.LanguageDirectory[1][0];
             // An entry that leads to its own directory must neither loop nor pass for data.
             Poke32(r.Section, language + 20, kSub | static_cast<std::uint32_t>(language));
             return MakePe(r.Section);
         },
         {}},
        {"icon language entry points back at the icons' name directory",
         [] {
             Resources r = BuildResources(TwoIcons());
             // Only icon 1 is damaged, so the group still yields icon 2.
             Poke32(r.Section, r.LanguageDirectory[0][0] + 20, kSub | static_cast<std::uint32_t>(r.NameDirectory[0]));
             return MakePe(r.Section);
         },
         {2}},
        {"directory offset beyond the end of file",
         [] {
             Resources r = BuildResources(TwoIcons());
             Poke32(r.Section, r.TypeEntry[1] + 4, kSub | 0x7FFFFFF0);
             return MakePe(r.Section);
         },
         {}},
        {"icon data beyond the end of file is left out",
         [] {
             Resources r = BuildResources(TwoIcons());
             // Offset 0 of a data entry is the address of the bytes.
             Poke32(r.Section, r.DataEntry[0][0], 0xFFFFFFF0);
             return MakePe(r.Section);
         },
         {2}},
        {"icon size past the end of file is left out",
         [] {
             Resources r = BuildResources(TwoIcons());
             // Unlike a group's size, an image's size is not cut to what the file holds: the image
             // is dropped.
             Poke32(r.Section, r.DataEntry[0][1] + 4, 0xFFFFFFFF);
             return MakePe(r.Section);
         },
         {1}},
        {"entry counts larger than the directory holds",
         [] {
             Resources r = BuildResources(TwoIcons());
             // The root now claims 65,535 named and as many numbered entries where it has two. The
             // real entries still come first, so both icons must be found.
             Poke16(r.Section, 12, 0xFFFF);
             Poke16(r.Section, 14, 0xFFFF);
             Poke16(r.Section, r.NameDirectory[0] + 14, 0xFFFF);
             return MakePe(r.Section);
         },
         {1, 2}},
        {"resource RVA outside every section",
         [] { return MakePe(BuildResources(TwoIcons()).Section, false, 0x00500000); }, {}},
        {"resource RVA at the top of the address space",
         [] { return MakePe(BuildResources(TwoIcons()).Section, false, 0xFFFFFFFF); }, {}},
        {"optional header of another kind",
         [] {
             Bytes pe = MakePe(BuildResources(TwoIcons()).Section);
             // The first word of the optional header tells PE32 (0x10B) from PE32+ (0x20B);
             // another value gives no layout to read the data directories by.
             Poke16(pe, 0x40 + 24, 0x107);
             return pe;
         },
         {}},
        {"e_lfanew beyond the end of file",
         [] {
             Bytes pe = MakePe(BuildResources(TwoIcons()).Section);
             // The offset to the PE signature is set 4 bytes below the 32-bit limit, where adding
             // a header's size to it would wrap around in 32 bits.
             Poke32(pe, 0x3C, 0xFFFFFFFC);
             return pe;
         },
         {}},
        {"ZM signature",
         [] {
             Bytes pe = MakePe(BuildResources(TwoIcons()).Section);
             pe[0] = 'Z';
             pe[1] = 'M';
             return pe;
         },
         {}},
    };
    for (const PeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Ids(ReadFirstIconGroup(c.Make())), c.Ids);
    }
}

TEST(ExeIconsPe, ImageBytesAreTheResourceCopied) {
    Bytes pe = MakePe(BuildResources(TwoIcons()).Section);
    std::vector<ExeIconImage> images = ReadFirstIconGroup(pe);
    ASSERT_EQ(images.size(), 2u);
    // Comparing whole contents also checks the lengths: 48 bytes for the first image and 104 for
    // the second.
    EXPECT_EQ(images[0].Data, Icon1());
    EXPECT_EQ(images[1].Data, Icon2());
    EXPECT_EQ(images[1].Width, 32);
    EXPECT_EQ(images[1].BitCount, 4);  // as the group entry says, not as the image is
}

// Reads each prefix of the file, from no bytes at all to one byte short of the end, so that a cut
// falls into each header and table once.
TEST(ExeIconsPe, EveryCutOfAFileIsReadSafely) {
    Bytes pe = MakePe(BuildResources(TwoIcons()).Section);
    for (std::size_t size = 0; size < pe.size(); ++size) {
        std::vector<ExeIconImage> images = ReadFirstIconGroup(std::span(pe).first(size));
        // What comes out is whole: a cut image is left out, never shortened.
        for (const ExeIconImage& i : images) EXPECT_NE(Describe(i.Data), "?") << "cut at " << size;
    }
    EXPECT_EQ(ReadFirstIconGroup(pe).size(), 2u);
}

TEST(ExeIconsPe, LimitsLeaveOutLargeImagesAndRepeatedOnes) {
    // Icon 2 is named once among five entries for icon 1, so leaving it out shows as 1,1,1,1,1.
    Bytes pe = MakePe(BuildResources(TwoIcons(Group({1, 2, 1, 1, 1, 1}))).Section);
    std::size_t small = Icon1().size();
    ExeIconLimits imageLimit;
    // Exactly the size of icon 1: a limit is the largest size still allowed. Icon 2 has 104 bytes
    // and goes over it.
    imageLimit.MaxImageBytes = small;
    EXPECT_EQ(Ids(ReadFirstIconGroup(pe, imageLimit)), (std::vector<std::uint16_t>{1, 1, 1, 1, 1}));
    // One image named over and over costs its bytes once: every entry naming it shares them, and
    // the group's limit counts distinct images.
    ExeIconLimits groupLimit;
    // Icon 1's 48 bytes use up the whole limit at the first entry. Icon 2 no longer fits, and the
    // four later entries for icon 1 still come out because they add no bytes.
    groupLimit.MaxGroupBytes = small;
    const std::vector<ExeIconImage> images = ReadFirstIconGroup(pe, groupLimit);
    EXPECT_EQ(Ids(images), (std::vector<std::uint16_t>{1, 1, 1, 1, 1}));
    for (const ExeIconImage& image : images) EXPECT_TRUE(image.Data.SameAs(images.front().Data));
}

// ---- hand-built NE files -----------------------------------------------------------------------

struct NeResource {
    // The type with its top bit set, 0x8003 for an icon and 0x800E for a group.
    std::uint16_t Type = 0;  // with 0x8000
    std::uint16_t Id = 0;    // with 0x8000 for a number; else ignored and the name is used
    // When not empty it is stored in place of Id, behind a length byte, so it can have at most 255
    // characters.
    std::string Name;
    Bytes Data;
};

constexpr std::size_t kNeHeader = 0x40;
// Offsets and lengths in the table count units of 1 << 4 = 16 bytes.
constexpr std::uint16_t kShift = 4;

// Offsets of one NAMEINFO's fields, to spoil them afterwards.
struct NeLayout {
    Bytes File;
    // Indexed like the vector given to MakeNe, even though the table itself is grouped by type. In
    // each record the offset is at +0, the length at +2, the flags at +4 and the id at +6.
    std::vector<std::size_t> NameInfo;  // per resource, in order
    // The first type record, whose count is at +2. The table's alignment shift is the word just
    // before it.
    std::size_t TypeInfo0 = 0;
};

// An MZ stub, an NE header whose resource table follows it, the resources grouped by type in the
// order given (types in order of first appearance), then their names and data.
NeLayout MakeNe(const std::vector<NeResource>& resources) {
    std::vector<std::uint16_t> types;
    for (const NeResource& r : resources)
        if (std::find(types.begin(), types.end(), r.Type) == types.end()) types.push_back(r.Type);
    // The shift word, 8 bytes for each type, 12 for each resource and a zero word to end the
    // types. The names follow directly, so this is also the first name's offset in the table: two
    // types with one resource each give 2 + 16 + 24 + 2 = 44.
    std::size_t tableSize = 2 + 8 * types.size() + 12 * resources.size() + 2;
    std::size_t namesSize = 0;
    for (const NeResource& r : resources) namesSize += r.Name.empty() ? 0 : 1 + r.Name.size();
    std::size_t table = kNeHeader + 0x40;
    std::size_t residentNames = table + tableSize + namesSize;
    // Leaves 16 bytes for the resident-name table, then rounds up to a whole unit, because the
    // table can only express offsets that are multiples of 16. With NeTwoIcons() the names end at
    // 190 and the data starts at 208.
    std::size_t data = (residentNames + 16 + 15) & ~std::size_t{15};

    NeLayout out;
    out.NameInfo.resize(resources.size());
    Bytes f(data, 0);
    f[0] = 'M';
    f[1] = 'Z';
    Poke32(f, 0x3C, kNeHeader);
    f[kNeHeader] = 'N';
    f[kNeHeader + 1] = 'E';
    // The header stores the offsets of its tables from its own start, not from the start of the
    // file.
    Poke16(f, kNeHeader + 0x24, static_cast<std::uint32_t>(table - kNeHeader));
    Poke16(f, kNeHeader + 0x26, static_cast<std::uint32_t>(residentNames - kNeHeader));
    Poke16(f, table, kShift);
    std::size_t at = table + 2;
    std::size_t name = table + tableSize;
    out.TypeInfo0 = at;
    for (std::uint16_t type : types) {
        std::size_t count = 0;
        std::size_t typeInfo = at;
        // Leaves room for the type record, which is filled in after the inner loop has counted its
        // resources.
        at += 8;
        for (std::size_t i = 0; i < resources.size(); ++i) {
            const NeResource& r = resources[i];
            if (r.Type != type) continue;
            ++count;
            out.NameInfo[i] = at;
            // Rounds up to whole units: the 34-byte group of two icons takes 3 units, or 48 bytes.
            std::size_t units = (r.Data.size() + 15) >> kShift;
            // The data goes to the current end of the file. That end is a multiple of 16 here, as
            // the start was rounded and each resource is padded below, so the shift loses nothing.
            Poke16(f, at, static_cast<std::uint32_t>(f.size() >> kShift));
            Poke16(f, at + 2, static_cast<std::uint32_t>(units));
            Poke16(f, at + 4, 0x30);
            if (r.Name.empty()) {
                Poke16(f, at + 6, r.Id);
            } else {
                // An offset from the start of the table, with the top bit clear to mark it as a
                // name and not a number.
                Poke16(f, at + 6, static_cast<std::uint32_t>(name - table));
                f[name] = static_cast<std::uint8_t>(r.Name.size());
                std::copy(r.Name.begin(), r.Name.end(), f.begin() + static_cast<std::ptrdiff_t>(name + 1));
                name += 1 + r.Name.size();
            }
            f.insert(f.end(), r.Data.begin(), r.Data.end());
            // Pads the data just appended to its whole units, which keeps the next offset exact.
            f.resize(f.size() + (units << kShift) - r.Data.size(), 0);
            at += 12;
        }
        Poke16(f, typeInfo, type);
        Poke16(f, typeInfo + 2, static_cast<std::uint32_t>(count));
    }
    out.File = std::move(f);
    return out;
}

std::vector<NeResource> NeTwoIcons(Bytes group = Group({1, 2})) {
    // The tests rely on this order: NameInfo[0] is the group, [1] is icon 1 and [2] is icon 2. The
    // group's data also comes first in the file.
    return {{0x800E, 0, "ICONX", group},
            {0x8003, 0x8001, "", Dib(16, 16, 4)},
            {0x8003, 0x8002, "", Dib(32, 32, 8)}};
}

struct NeCase {
    std::string Name;
    std::function<Bytes()> Make;
    std::vector<std::uint16_t> Ids;
};

// The same rules as for PE files: a broken icon costs that icon, a broken group or table gives
// nothing.
TEST(ExeIconsNe, WellFormedAndHostileFiles) {
    const std::vector<NeCase> cases = {
        {"named group, two icons", [] { return MakeNe(NeTwoIcons()).File; }, {1, 2}},
        {"first group in table order",
         [] {
             return MakeNe({{0x800E, 0x8005, "", Group({2})},
                            {0x800E, 0x8001, "", Group({1})},
                            {0x8003, 0x8001, "", Dib(16, 16, 4)},
                            {0x8003, 0x8002, "", Dib(32, 32, 8)}})
                 .File;
         },
         {2}},
        {"icons before the group",
         [] {
             return MakeNe({{0x8003, 0x8002, "", Dib(32, 32, 8)}, {0x800E, 0, "G", Group({2})}}).File;
         },
         {2}},
        // The icon's name lies 44 bytes into the table: a name's offset is no id, even where they agree.
        {"named RT_ICON does not answer to an id",
         [] { return MakeNe({{0x800E, 0x8001, "", Group({44})}, {0x8003, 0, "I", Dib(16, 16, 4)}}).File; }, {}},
        {"group entries without their RT_ICON are left out",
         [] { return MakeNe(NeTwoIcons(Group({3, 2}))).File; }, {2}},
        {"huge idCount", [] { return MakeNe(NeTwoIcons(Group({1}, 0xFFFF))).File; }, {1}},
        {"icon offset beyond the end of file",
         [] {
             NeLayout ne = MakeNe(NeTwoIcons());
             // In units of 16 bytes this is offset 1,048,560, far past the end of so small a file.
             Poke16(ne.File, ne.NameInfo[1], 0xFFFF);
             return ne.File;
         },
         {2}},
        {"icon length past the end of file",
         [] {
             NeLayout ne = MakeNe(NeTwoIcons());
             Poke16(ne.File, ne.NameInfo[2] + 2, 0xFFFF);
             return ne.File;
         },
         {1}},
        {"group beyond the end of file",
         [] {
             NeLayout ne = MakeNe(NeTwoIcons());
             Poke16(ne.File, ne.NameInfo[0], 0xFFFF);
             return ne.File;
         },
         {}},
        {"alignment shift too large",
         [] {
             NeLayout ne = MakeNe(NeTwoIcons());
             // The word before the first type record is the alignment shift; 60 would push offsets
             // far outside any file.
             Poke16(ne.File, ne.TypeInfo0 - 2, 60);
             return ne.File;
         },
         {}},
        {"resource count larger than the table",
         [] {
             NeLayout ne = MakeNe(NeTwoIcons());
             // The count of the group type, which comes first, so the records it claims run on
             // through the rest of the table and beyond it.
             Poke16(ne.File, ne.TypeInfo0 + 2, 0xFFFF);
             return ne.File;
         },
         {}},
        {"no resource table",
         [] {
             NeLayout ne = MakeNe(NeTwoIcons());
             // An NE file without resources has equal offsets for its resource table and its
             // resident-name table. One byte is enough to copy, since the resource table's offset
             // here is 0x40.
             Poke16(ne.File, kNeHeader + 0x26, ne.File[kNeHeader + 0x24]);
             return ne.File;
         },
         {}},
    };
    for (const NeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(Ids(ReadFirstIconGroup(c.Make())), c.Ids);
    }
}

TEST(ExeIconsNe, EveryCutOfAFileIsReadSafely) {
    // The group lies before both icons, so the longer cuts leave it whole and run through the
    // images it names.
    Bytes ne = MakeNe(NeTwoIcons()).File;
    for (std::size_t size = 0; size < ne.size(); ++size)
        for (const ExeIconImage& i : ReadFirstIconGroup(std::span(ne).first(size)))
            EXPECT_NE(Describe(i.Data), "?") << "cut at " << size;
    std::vector<ExeIconImage> whole = ReadFirstIconGroup(ne);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(Describe(whole[1].Data), "32x32 8bpp");
}

// ---- the file path -----------------------------------------------------------------------------

TEST(ExeIconsPath, UnreadablePathsGiveNoIcon) {
    test::ScratchDir dir;
    test::WriteBytes(dir / "empty.exe", {});
    std::filesystem::create_directory(dir / "folder.exe");
    EXPECT_TRUE(ReadFirstIconGroup(dir / "missing.exe").empty());
    EXPECT_TRUE(ReadFirstIconGroup(dir / "folder.exe").empty());
    EXPECT_TRUE(ReadFirstIconGroup(dir / "empty.exe").empty());
    EXPECT_TRUE(ReadFirstIconGroup(std::string()).empty());
}

TEST(ExeIconsPath, MappedFileReadsLikeBytes) {
    test::ScratchDir dir;
    // The other hand-built files above go in as bytes; this one goes through the disk to cover the
    // overload that takes a path.
    test::WriteBytes(dir / "two.exe", MakePe(BuildResources(TwoIcons()).Section));
    std::vector<ExeIconImage> images = ReadFirstIconGroup(dir / "two.exe");
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].Data, Icon1());
}

// ---- hostile executables -----------------------------------------------------------------------

// Directory header with `ids` numeric entries.
void DirectoryHeader(ByteWriter& w, std::uint32_t ids) { w.Fill(12).U16(0).U16(ids); }

// `icons` icons named by one group, every icon's name entry leading to one shared language
// directory of `languages` entries: a reader that walks a name's languages again for every group
// entry does icons x languages steps.
Bytes SharedLanguageDirectoryPe(std::uint32_t languages, std::uint32_t icons) {
    const Bytes image = Icon1();
    std::vector<std::uint16_t> ids;
    // Ids are 16 bits, so 65,535 icons is the most this can number from 1.
    for (std::uint32_t i = 1; i <= icons; ++i) ids.push_back(static_cast<std::uint16_t>(i));
    const Bytes group = Group(ids);
    // Fixed places that follow from the sizes before them: the root takes 16 + 2 * 8 = 32 bytes,
    // each directory with one entry 24 and each data entry 16. The writer only appends, so the
    // parts below must be written in exactly this order.
    const std::uint32_t groupNames = 32, groupLanguage = 56, groupData = 80, iconData = 96, languageDir = 112;
    const std::uint32_t iconNames = languageDir + 16 + 8 * languages;
    const std::uint32_t imageAt = iconNames + 16 + 8 * icons;
    const std::uint32_t groupAt = imageAt + static_cast<std::uint32_t>(image.size());
    ByteWriter w;
    DirectoryHeader(w, 2);
    w.U32(3).U32(kSub | iconNames).U32(14).U32(kSub | groupNames);
    DirectoryHeader(w, 1);
    w.U32(1).U32(kSub | groupLanguage);
    DirectoryHeader(w, 1);
    w.U32(0x409).U32(groupData);
    w.U32(kSectionRva + groupAt).U32(static_cast<std::uint32_t>(group.size())).Fill(8);
    w.U32(kSectionRva + imageAt).U32(static_cast<std::uint32_t>(image.size())).Fill(8);
    DirectoryHeader(w, languages);
    // The language entries all lead to the one data entry, so whichever of them is taken gives the
    // same image.
    for (std::uint32_t k = 0; k < languages; ++k) w.U32(0x409 + k).U32(iconData);
    DirectoryHeader(w, icons);
    for (std::uint32_t i = 1; i <= icons; ++i) w.U32(i).U32(kSub | languageDir);
    w.Raw(image).Raw(group);
    return MakePe(w.Data());
}

// A group naming icon 1 and an RT_ICON table of `entries` records (icon 1 first, then ids the
// group does not name, 65535 to a type record), all pointing at the one image. The table runs
// far past the resident-name table, where a real one ends.
Bytes LongIconTableNe(std::uint32_t entries) {
    // Units of 4,096 bytes. Offsets are 16 bits wide, and with units of 16 bytes they would reach
    // only about 1 MB, far short of the end of a table with millions of records.
    constexpr std::uint16_t shift = 12;
    const std::size_t table = kNeHeader + 0x40;
    // Rounds up, as a type record's count is 16 bits wide: 4,000,000 entries need 62 type records.
    const std::uint32_t types = (entries + 65534) / 65535;
    const std::size_t tableSize = 2 + 8 + 12 + 8 * std::size_t{types} + 12 * std::size_t{entries} + 2;
    // The first whole unit behind the table. For 4,000,000 entries the table ends at byte
    // 48,000,648, which gives unit 11,719. The group goes there and the image into the next unit.
    const std::uint32_t dataUnit = static_cast<std::uint32_t>((table + tableSize + 4095) >> shift);
    ByteWriter w;
    w.Text("MZ").Fill(0x3A).U32(kNeHeader).Text("NE").Fill(0x22);
    w.U16(static_cast<std::uint32_t>(table - kNeHeader)).U16(static_cast<std::uint32_t>(table - kNeHeader + 0x400));
    w.Fill(table - w.Size());
    w.U16(shift);
    // The group's type record and its single resource record come before the icon records.
    w.U16(0x800E).U16(1).U32(0).U16(dataUnit).U16(1).U16(0x30).U16(0x8001).U32(0);
    // The loop has no step of its own: the inner loop advances written, and each round of this one
    // starts a new type record.
    for (std::uint32_t written = 0; written < entries;) {
        const std::uint32_t n = std::min<std::uint32_t>(entries - written, 65535);
        w.U16(0x8003).U16(n).U32(0);
        // Only the first record has id 1. The others run from 2 to 0x7FFF and start over, so they
        // never repeat the id the group names.
        for (std::uint32_t i = 0; i < n; ++i, ++written)
            w.U16(dataUnit + 1).U16(1).U16(0x30).U16(written == 0 ? 0x8001 : 0x8000 | (2 + written % 0x7FFE)).U32(0);
    }
    w.U16(0);
    w.Fill((std::size_t{dataUnit} << shift) - w.Size());
    const Bytes group = Group({1});
    w.Raw(group).Fill(4096 - group.size());
    const Bytes image = Dib(32, 32, 4);
    w.Raw(image).Fill(4096 - image.size());
    return w.Data();
}

// One 256 x 256 image of 32 bits, named `times` times by the group.
Bytes OneImageNamedOverAndOver(std::size_t times) {
    // The pixels are 262,144 bytes and the mask, at 32 bytes a row, 8,192. With the header that is
    // 270,376 bytes, and 50,000 copies would come to about 13.5 GB.
    return MakePe(BuildResources({{3, {{1, "", Dib(256, 256, 32, 256 * 256 * 4 + 256 * 32)}}},
                                  {14, {{1, "", Group(std::vector<std::uint16_t>(times, 1))}}}})
                      .Section);
}

// Peak memory of the calling process in kB.
long PeakKb() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    // A high-water mark that never falls, so only its growth between two calls says something
    // about the work in between.
    return usage.ru_maxrss;
}

// Puts the count and the first three ids into one line, such as \"65535 images: 1,2,3,...\", so
// that a case with tens of thousands of images can be compared and printed. The images' bytes play
// no part in it.
std::string Outcome(const std::vector<ExeIconImage>& images) {
    if (images.empty()) return "no icon";
    std::string ids;
    for (std::size_t i = 0; i < images.size() && i < 3; ++i) ids += (i ? "," : "") + std::to_string(images[i].Id);
    return std::to_string(images.size()) + " images: " + ids + (images.size() > 3 ? ",..." : "");
}

// A limit of 0 means that time or memory is not checked for the case.
struct HostileCase {
    std::string Name;
    std::function<Bytes()> Make;
    std::string Outcome;
    // Where time or memory is the fault: loose bounds, orders of magnitude below what it took.
    double MaxSeconds = 0;
    long MaxExtraMb = 0;
};

// Runs each case twice, through the path and through the bytes, and expects the same answer from
// both.
TEST(ExeIconsHostile, EachConvertsOrGivesNoIconInBoundedTimeAndMemory) {
    const std::vector<HostileCase> cases = {
        // Each group entry read the whole language directory again: 5.7 s for 1.4 MB.
        {"65,535 icons sharing one language directory of 65,535 entries",
         [] { return SharedLanguageDirectoryPe(65535, 65535); }, "65535 images: 1,2,3,...", 2.0, 0},
        // Every RT_ICON record was kept and sorted: 200 MB of table took 983 MB and 7 s.
        {"NE icon table of 4 million records", [] { return LongIconTableNe(4'000'000); }, "1 images: 1", 2.0, 32},
        // Read once and shared by every entry: 50,000 copies took 13 GB.
        {"one large image named 50,000 times", [] { return OneImageNamedOverAndOver(50000); },
         "50000 images: 1,1,1,...", 2.0, 32},
        {"section claims more raw bytes than the file holds",
         [] {
             // The group first, so the file ends inside the second image.
             Bytes pe = MakePe(BuildResources({{14, {{7, "", Group({1, 2})}}}, {3, {{1, "", Icon1()}, {2, "", Icon2()}}}}).Section);
             // Takes 52 bytes off the end, half of icon 2. The headers still claim the full
             // section, so icon 1 must come out and icon 2 must not.
             pe.resize(pe.size() - Icon2().size() / 2);
             return pe;
         },
         "1 images: 1", 0, 0},
        {"file ends inside the resource tree",
         [] {
             Bytes pe = MakePe(BuildResources(TwoIcons()).Section);
             // Keeps the root directory of 32 bytes and 8 bytes of the next one, so neither type
             // can be followed to its data.
             pe.resize(kSectionFileOffset + 40);
             return pe;
         },
         "no icon", 0, 0},
    };
    test::ScratchDir dir;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes bytes = c.Make();
        const std::string path = dir / "hostile.exe";
        test::WriteBytes(path, bytes);
        for (bool fromFile : {false, true}) {
            SCOPED_TRACE(fromFile ? "from the file" : "from bytes");
            // In a child process, so that its peak memory is this read's own.
            const std::string answer = test::InChildProcess(
                [&] {
                    // The child starts out with the memory of the test process, input bytes
                    // included, so only growth beyond this peak is put down to the read.
                    const long before = PeakKb();
                    const auto start = std::chrono::steady_clock::now();
                    const std::vector<ExeIconImage> images = fromFile ? ReadFirstIconGroup(path) : ReadFirstIconGroup(bytes);
                    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                    const long extraMb = (PeakKb() - before) / 1024;
                    std::string answer = Outcome(images);
                    // A limit that is passed is added to the text, so the comparison in the parent
                    // fails and its message shows the measured value.
                    if (c.MaxSeconds > 0 && seconds > c.MaxSeconds) answer += "; took " + std::to_string(seconds) + " s";
                    if (c.MaxExtraMb > 0 && extraMb > c.MaxExtraMb) answer += "; took " + std::to_string(extraMb) + " MB more";
                    return answer;
                },
                false);
            EXPECT_EQ(answer, c.Outcome);
        }
    }
}

TEST(ExeIconsHostile, NamedImageIsReadWholeOrNotAtAll) {
    // Must list all 50,000 entries, and each must share the first one's bytes instead of holding a
    // copy.
    std::vector<ExeIconImage> images = ReadFirstIconGroup(OneImageNamedOverAndOver(50000));
    ASSERT_FALSE(images.empty());
    for (const ExeIconImage& i : images) EXPECT_TRUE(i.Data.SameAs(images.front().Data));
    EXPECT_EQ(images.size(), 50000u);
}

TEST(ExeIconsHostile, EveryCutOfAFileOnDiskReadsAsTheSameBytes) {
    // A file shorter than its headers claim, read from disk, gives what its bytes give.
    Bytes pe = MakePe(BuildResources(TwoIcons()).Section);
    test::ScratchDir dir;
    // Steps of 7 bytes keep the number of files written low, 130 for this file of 908 bytes, while
    // the cuts still fall on odd and even offsets.
    for (std::size_t size = 0; size <= pe.size(); size += 7) {
        test::WriteBytes(dir / "cut.exe", Bytes(pe.begin(), pe.begin() + static_cast<std::ptrdiff_t>(size)));
        EXPECT_EQ(Outcome(ReadFirstIconGroup(dir / "cut.exe")), Outcome(ReadFirstIconGroup(std::span(pe).first(size))))
            << "cut at " << size;
    }
}

// A process that cuts the file short and writes it whole again, over and over, until stopped.
class Truncator {
public:
    // The parent returns at once with the child's id, or with -1 if the fork failed. The child
    // never leaves this constructor: it loops until it is killed or a call fails and then ends by
    // _exit, so it runs neither the rest of the test nor the exit handlers.
    Truncator(const std::string& path, const Bytes& content, std::vector<off_t> cuts) {
        pid_ = ::fork();
        if (pid_ != 0) return;
        // Ends with the test, also when a crash ends the test first.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would ever come.
        // An orphan is handed to process 1, which is what this looks for.
        if (::getppid() == 1) ::_exit(1);
        int fd = ::open(path.c_str(), O_WRONLY);
        // If the file could not be opened, the loop is skipped and the child ends. Otherwise i
        // goes through the cuts in turn.
        for (std::size_t i = 0; fd >= 0; ++i) {
            // Rewrites the file from offset 0, which also restores its full length after a cut.
            if (::pwrite(fd, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size())) break;
            // Whole for a moment, so that some reads find it so.
            ::usleep(3000);
            if (::ftruncate(fd, cuts[i % cuts.size()]) != 0) break;
        }
        ::_exit(1);
    }
    ~Truncator() {
        // The guard matters: kill with -1 would signal every process the user may signal. Waiting
        // afterwards reaps the child, so the file is no longer changing when the test cleans up.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and wait for the same child a second time.
    Truncator(const Truncator&) = delete;
    Truncator& operator=(const Truncator&) = delete;
    bool Started() const { return pid_ > 0; }

private:
    // Also the value that fork returns on failure, so Started() covers both.
    pid_t pid_ = -1;
};

TEST(ExeIconsHostile, FileCutShortWhileItIsReadGivesNoIconOrTheWholeImage) {
    // An 8 MB image last in the file: a mapping of it died of SIGBUS when the file was cut short
    // during the copy.
    const std::size_t imageSize = 8u << 20;
    // The 40 bytes taken off the pixels make room for the header, so the resource is exactly
    // imageSize long.
    const Bytes pe = MakePe(BuildResources({{3, {{1, "", Dib(1448, 1448, 32, imageSize - 40)}}},
                                            {14, {{1, "", Group({1})}}}})
                                .Section);
    test::ScratchDir dir;
    const std::string path = dir / "racing.exe";
    test::WriteBytes(path, pe);
    const off_t end = static_cast<off_t>(pe.size());
    // In turn the file is cut inside the resource tree, halfway through the image, one byte before
    // its end, and to nothing. The object must live through the reads below, as its destructor
    // stops the child.
    Truncator truncator(path, pe, {static_cast<off_t>(kSectionFileOffset + 40), end - off_t(imageSize / 2), end - 1, 0});
    ASSERT_TRUE(truncator.Started());
    int whole = 0;
    for (int i = 0; i < 300; ++i) {
        std::vector<ExeIconImage> images = ReadFirstIconGroup(path);
        ASSERT_LE(images.size(), 1u);
        // No icon is a correct answer whenever the read met a cut file; what may not happen is an
        // image of the wrong length.
        if (images.empty()) continue;
        ASSERT_EQ(images[0].Data.size(), imageSize - 40 + 40) << "an image cut short was kept";
        ++whole;
    }
    // Only recorded: how many of the 300 reads find the file whole depends on timing, so a minimum
    // would make the test unreliable.
    RecordProperty("whole reads", whole);
}

TEST(ExeIconsHostile, NonRegularSourcesGiveNoIconPromptly) {
    test::ScratchDir dir;
    const std::string fifo = dir / "fifo.exe";
    // Nobody writes to this pipe, so an ordinary open for reading would wait forever. /dev/zero is
    // the opposite trap: it opens at once and never ends.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.exe");
    for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null"), dir / "folder.exe"}) {
        SCOPED_TRACE(path);
        // Reads on another thread so that the test can notice a hang. The future of std::async
        // waits for its thread when destroyed, so giving up on it is not enough and the reader has
        // to be released.
        auto read = std::async(std::launch::async, [path] { return ReadFirstIconGroup(path); });
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // A writer lets a reader stuck in open() go, so that the failure ends the test.
            int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            // Closing the only writer gives the reader an end of file, which lets get() below
            // return.
            if (fd >= 0) ::close(fd);
            ADD_FAILURE() << "still reading after 10 s";
        }
        EXPECT_TRUE(read.get().empty());
    }
}


// ---- every icon group ------------------------------------------------------------------------

std::string GroupNames(const std::vector<ExeIconGroup>& groups) {
    // A group is written as its name, or # and its id, with its image ids in brackets, such as
    // \"#5[1 2 ] \". A group without images shows as \"#9[] \".
    std::string text;
    for (const ExeIconGroup& g : groups) {
        text += g.Named ? g.Name : "#" + std::to_string(g.Id);
        text += "[";
        for (const ExeIconImage& image : g.Images) text += std::to_string(image.Id) + " ";
        text += "] ";
    }
    return text;
}

TEST(ExeIconGroups, EveryGroupInTheShellsOrderWithItsImages) {
    // Named groups first, then by id, as the directory stores them; a group whose bytes are
    // gone is still counted, without images.
    Resources pe = BuildResources({{3, {{1, "", Icon1()}, {2, "", Icon2()}}},
                                   {14, {{0, "MAIN", Group({2})}, {5, "", Group({1, 2})}, {9, "", Group({44})}, {12, "", Group({1})}}}});
    // Index 1 is the group type and 3 its fourth leaf. #9 is empty for another reason: its bytes
    // are there, but the icon 44 they name is not.
    Poke32(pe.Section, pe.DataEntry[1][3], 0x00900000);  // #12's bytes lie outside the file
    const Bytes file = MakePe(pe.Section);
    const std::vector<ExeIconGroup> groups = ReadIconGroups(file);
    EXPECT_EQ(GroupNames(groups), "MAIN[2 ] #5[1 2 ] #9[] #12[] ");
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_EQ(groups[0].Language, 0x409);
    // Counts what the group directory lists, so #9 has one entry although no image was found for
    // it.
    EXPECT_EQ(groups[2].Entries, 1u);
    // Group 0 is the one the first-group reader takes.
    const std::vector<ExeIconImage> first = ReadFirstIconGroup(file);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].Data, groups[0].Images[0].Data);

    // 16-bit: names from the resource table, in table order.
    const Bytes ne = MakeNe({{0x800E, 0, "ICONX", Group({1, 2})},
                             {0x8003, 0x8001, "", Dib(16, 16, 4)},
                             {0x8003, 0x8002, "", Dib(32, 32, 8)},
                             {0x800E, 0x8007, "", Group({2})}}).File;
    // The groups stand apart in the list above, but MakeNe gathers resources by type, so #7
    // directly follows ICONX in the table.
    EXPECT_EQ(GroupNames(ReadIconGroups(ne)), "ICONX[1 2 ] #7[2 ] ");
}

TEST(ExeIconGroups, NamesAreUtf16InTheFileAndUtf8Here) {
    struct Case {
        std::vector<std::uint16_t> units;
        std::string utf8;
    };
    // Each case has four units, the length of the placeholder name below. A surrogate pair becomes
    // one character, D83D DE00 giving U+1F600 in four bytes, and a lone half becomes U+FFFD. Some
    // literals are split because a following letter such as b would otherwise be read as part of
    // the hex escape.
    const std::vector<Case> cases = {
        {{'I', 'C', 'O', 'N'}, "ICON"},
        {{0x00DC, 'b', 0x00E9, 'r'}, "\xC3\x9C" "b\xC3\xA9r"},
        {{0x65E5, 0xD83D, 0xDE00, '!'}, "\xE6\x97\xA5\xF0\x9F\x98\x80!"},
        {{0xD83D, 'a', 0xDE00, 'b'}, "\xEF\xBF\xBD" "a\xEF\xBF\xBD" "b"},  // unpaired surrogates
    };
    for (const Case& c : cases) {
        Resources pe = BuildResources({{3, {{1, "", Icon1()}}}, {14, {{0, "XXXX", Group({1})}}}});
        // Reads the low 16 bits of the entry's name field, which leaves out the kSub flag in its
        // top byte. The offset fits, as the section is small.
        const std::uint32_t name = (pe.Section[pe.NameEntry[1][0]] | pe.Section[pe.NameEntry[1][0] + 1] << 8);
        // Skips the 16-bit length, which stays at 4.
        for (std::size_t i = 0; i < c.units.size(); ++i) Poke16(pe.Section, name + 2 + 2 * i, c.units[i]);
        const std::vector<ExeIconGroup> groups = ReadIconGroups(MakePe(pe.Section));
        ASSERT_EQ(groups.size(), 1u);
        EXPECT_TRUE(groups[0].Named);
        EXPECT_EQ(groups[0].Name, c.utf8);
    }
}

TEST(ExeIconGroups, ManyGroupsNamingOneLargeImageShareOneCopy) {
    // 5,000 groups each naming the same 1 MB image: all listed, each with the one copy read.
    std::vector<Leaf> groups;
    // Each leaf has its own group directory, but they all name icon 1.
    for (std::uint32_t id = 1; id <= 5000; ++id) groups.push_back({id, "", Group({1})});
    const Bytes file = MakePe(BuildResources({{3, {{1, "", Dib(512, 512, 32, 512 * 512)}}}, {14, groups}}).Section);
    const std::vector<ExeIconGroup> read = ReadIconGroups(file);
    ASSERT_EQ(read.size(), 5000u);
    for (const ExeIconGroup& g : read) {
        ASSERT_EQ(g.Images.size(), 1u);
        EXPECT_TRUE(g.Images[0].Data.SameAs(read.front().Images[0].Data));
    }
}

TEST(ExeIconGroups, NamesOfAllGroupsTogetherAreBounded) {
    // Twenty groups named by 65,535 units each: the names that fit the bound are read whole, the
    // rest come named but with an empty name, and every group keeps its images.
    constexpr std::size_t kLongest = 65535;
    std::vector<Leaf> groups;
    // 65,535 is the longest name its 16-bit length can state.
    for (std::uint32_t id = 1; id <= 20; ++id) groups.push_back({id, std::string(kLongest, 'N'), Group({1})});
    const Bytes file = MakePe(BuildResources({{3, {{1, "", Icon1()}}}, {14, groups}}).Section);
    std::size_t whole = 0, empty = 0;
    // The first callback picks groups by index, here all of them. The second receives each group
    // as it is read and returns true to go on.
    VisitIconGroups(file, [](std::size_t) { return true; }, [&](ExeIconGroup&& g) {
        EXPECT_TRUE(g.Named);
        EXPECT_EQ(g.Images.size(), 1u);
        (g.Name.size() == kLongest ? whole : empty) += 1;
        if (!g.Name.empty()) {
            EXPECT_EQ(g.Name.size(), kLongest);
        }
        return true;
    });
    // The division rounds down because a name that no longer fits is left out whole, not cut. It
    // holds only while the bound has room for at most 20 such names.
    EXPECT_EQ(whole, kMaxAllGroupsNameUnits / kLongest);
    EXPECT_EQ(whole + empty, 20u);
}

TEST(ExeIconGroups, EntriesOfAllGroupsTogetherAreBoundedAndGroupsComeOneAtATime) {
    // Three groups of 65,535 entries naming one image: the first whole, the second with what is
    // left of the bound, the third listed without images.
    const Bytes file = MakePe(BuildResources({{3, {{1, "", Icon1()}}},
                                              {14, {{1, "", Group(std::vector<std::uint16_t>(65535, 1))},
                                                    {2, "", Group(std::vector<std::uint16_t>(65535, 1))},
                                                    {3, "", Group(std::vector<std::uint16_t>(65535, 1))}}}})
                                  .Section);
    std::vector<std::size_t> sizes;
    std::vector<bool> cut;
    VisitIconGroups(file, [](std::size_t) { return true; }, [&](ExeIconGroup&& g) {
        sizes.push_back(g.Images.size());
        cut.push_back(g.Cut);
        return true;
    });
    // Expects a bound between 65,535 and 131,070 entries; outside that range the three sizes would
    // have to be worked out anew.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{65535, kMaxAllGroupsEntries - 65535, 0}));
    EXPECT_EQ(cut, (std::vector<bool>{false, true, true}));
    // Only the groups asked for are read, and a false ends the walk.
    sizes.clear();
    // Group 0 is not asked for but still reaches the visitor, without images, and uses up nothing
    // of the bound, so group 1 now comes whole. The visitor returns false at its second call, so
    // group 2 never arrives.
    VisitIconGroups(file, [](std::size_t i) { return i == 1; }, [&](ExeIconGroup&& g) {
        sizes.push_back(g.Images.size());
        return sizes.size() < 2;
    });
    EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 65535}));
    // What the visitor throws reaches the caller.
    EXPECT_THROW(VisitIconGroups(file, [](std::size_t) { return false; }, [](ExeIconGroup&&) -> bool { throw EAbort(""); }),
                 EAbort);
}

}  // namespace
}  // namespace vardello
