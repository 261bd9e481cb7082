// An executable's first icon from real PE bytes: which image of the group is taken, what a group
// entry naming a missing RT_ICON gives, and how much of a section the file is taken to back.

#include <gtest/gtest.h>

#include "formats/exe_icons.h"
#include "imaging/icon.h"
#include "support/ico_builder.h"
#include "support/pe_builder.h"

namespace vardello {
namespace {

using test::Bytes;
using test::PeFile;
using test::PeGroupEntry;
using test::PeIcon;
using test::PeIconFile;

constexpr Rgb kRed = MakeRgb(255, 0, 0);
constexpr Rgb kGreen = MakeRgb(0, 255, 0);
constexpr Rgb kBlue = MakeRgb(0, 0, 255);

// A square image of one colour, really of the size and depth a group entry can claim for it.
Bytes Solid(int size, int bits, Rgb colour) {
    if (bits <= 8) return test::DibBytes(test::SolidImage(size, bits, 0, false, {colour}));
    return test::DibBytes(test::SolidImage(size, bits, bits == 32 ? 0xFF000000u | colour : colour));
}

// One usable image: what the group says of it, and its colour.
struct Usable {
    std::uint8_t size;  // 0 means 256
    std::uint16_t bits;
    Rgb colour;
};

// The group in the given order, each image an RT_ICON of its own.
Bytes GroupOf(const std::vector<Usable>& images) {
    PeIconFile pe;
    std::uint16_t id = 1;
    for (const Usable& u : images) {
        pe.group.push_back({u.size, u.size, u.bits, id});
        pe.icons.push_back({id, Solid(u.size ? u.size : 256, u.bits, u.colour)});
        ++id;
    }
    return PeFile(pe);
}

std::string Hex(Rgb colour) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", colour);
    return text;
}

// The colour of the first icon at the display, or "empty".
std::string FirstIconColour(const Bytes& exe, const TDisplay& display) {
    const TIcon icon = ExtractFirstIcon(exe, display);
    return icon.Empty() ? "empty" : Hex(icon.Image().At(0, 0) & 0xFFFFFF);
}

TEST(FirstIconImage, NearestSizeThenNearestDepthThenTheFirstOfEquals) {
    struct Case {
        const char* name;
        std::vector<Usable> images;
        TDisplay display;
        Rgb expected;
    };
    const TDisplay at32{32, 32, 32};
    const std::vector<Case> cases = {
        {"the icon size over a smaller one", {{16, 32, kRed}, {32, 32, kBlue}}, at32, kBlue},
        {"the icon size over a larger one", {{48, 32, kRed}, {32, 32, kBlue}}, at32, kBlue},
        {"the nearer of two other sizes", {{16, 32, kRed}, {24, 32, kBlue}}, at32, kBlue},
        {"the display's depth over a shallower one", {{32, 8, kRed}, {32, 32, kBlue}}, at32, kBlue},
        {"the nearer depth at 8", {{32, 32, kRed}, {32, 4, kGreen}, {32, 24, kBlue}}, TDisplay{32, 32, 8}, kGreen},
        {"size before depth", {{16, 32, kRed}, {32, 4, kBlue}}, at32, kBlue},
        {"equal entries: the first", {{32, 32, kRed}, {32, 32, kBlue}}, at32, kRed},
        {"equally far sizes: the first, larger", {{48, 32, kRed}, {16, 32, kBlue}}, at32, kRed},
        {"equally far depths: the first, shallower", {{32, 8, kRed}, {32, 24, kBlue}}, TDisplay{32, 32, 16}, kRed},
        {"three sizes and depths at 16 x 16 x 4", {{32, 4, kRed}, {16, 32, kGreen}, {16, 8, kBlue}}, TDisplay{16, 16, 4}, kBlue},
        {"a stored 0 is 256", {{48, 32, kRed}, {0, 32, kBlue}, {32, 32, kGreen}}, TDisplay{256, 256, 32}, kBlue},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirstIconColour(GroupOf(c.images), c.display), Hex(c.expected)) << c.name;
}

TEST(FirstIconImage, EntryNamingAMissingIconIsPassedOver) {
    struct Case {
        const char* name;
        std::vector<PeGroupEntry> group;  // size, size, bits, id
        std::vector<PeIcon> icons;
        std::vector<std::uint16_t> ids;  // of the images read
        std::string colour;
    };
    const Bytes red16 = Solid(16, 32, kRed), blue32 = Solid(32, 32, kBlue), green48 = Solid(48, 32, kGreen);
    const std::vector<Case> cases = {
        // The missing 3 lies between the ids present: no neighbour stands in for it.
        {"the preferred entry's icon is missing",
         {{32, 32, 32, 3}, {16, 16, 32, 1}}, {{1, red16}, {4, blue32}}, {1}, Hex(kRed)},
        {"missing below every id present", {{32, 32, 32, 1}, {48, 48, 32, 5}}, {{2, blue32}, {5, green48}}, {5}, Hex(kGreen)},
        {"missing above every id present", {{16, 16, 32, 1}, {32, 32, 32, 9}}, {{1, red16}, {4, blue32}}, {1}, Hex(kRed)},
        {"every entry's icon missing", {{32, 32, 32, 2}, {16, 16, 32, 4}}, {{1, blue32}, {3, red16}, {5, green48}}, {}, "empty"},
    };
    for (const auto& c : cases) {
        PeIconFile pe;
        pe.group = c.group;
        pe.icons = c.icons;
        const Bytes exe = PeFile(pe);
        std::vector<std::uint16_t> ids;
        for (const ExeIconImage& image : ReadFirstIconGroup(exe)) ids.push_back(image.Id);
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(FirstIconColour(exe, TDisplay{}), c.colour) << c.name;
    }
}

// The last icon's bytes end the section, so its VirtualSize and SizeOfRawData decide whether it is
// there: the file backs the lesser of the two, and a VirtualSize of 0 stands for the raw size.
TEST(FirstIconSection, TheFileBacksTheLesserOfVirtualAndRawSize) {
    PeIconFile base;
    base.group = {{16, 16, 32, 1}, {32, 32, 32, 2}};
    base.icons = {{1, Solid(16, 32, kRed)}, {2, Solid(32, 32, kBlue)}};
    const std::uint32_t size = static_cast<std::uint32_t>(test::PeResourceSection(base).size());
    struct Case {
        const char* name;
        std::optional<std::uint32_t> virtualSize, rawSize;
        std::size_t trailing;
        std::vector<std::uint16_t> ids;
    };
    const std::vector<Case> cases = {
        {"both the section's length", size, size, 0, {1, 2}},
        {"virtual size one short", size - 1, size, 0, {1}},
        {"virtual size 0: the raw size", 0, size, 0, {1, 2}},
        {"virtual size 0, raw size one short", 0, size - 1, 16, {1}},
        {"raw size one short under a larger virtual size", size + 0x1000, size - 1, 16, {1}},
        {"raw size larger than the file, virtual size the section's", size, size + 0x100, 0, {1, 2}},
        {"virtual size larger, raw size the section's", size + 0x1000, size, 16, {1, 2}},
    };
    for (const auto& c : cases) {
        PeIconFile pe = base;
        pe.virtualSize = c.virtualSize;
        pe.rawSize = c.rawSize;
        pe.trailing = c.trailing;
        const Bytes exe = PeFile(pe);
        std::vector<std::uint16_t> ids;
        for (const ExeIconImage& image : ReadFirstIconGroup(exe)) ids.push_back(image.Id);
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(FirstIconColour(exe, TDisplay{}), Hex(c.ids.size() == 2 ? kBlue : kRed)) << c.name;
    }
}

}  // namespace
}  // namespace vardello
