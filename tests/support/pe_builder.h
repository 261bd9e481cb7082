#pragma once
// Builds a small PE32 executable whose one section holds an icon group and its RT_ICON images,
// record by record, so that a test shows exactly the resource it is about.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace vardello::test {

// One entry of the group directory (GRPICONDIR's GRPICONDIRENTRY).
struct PeGroupEntry {
    std::uint8_t width = 32;  // 0 means 256
    std::uint8_t height = 32;
    std::uint16_t bitCount = 32;
    std::uint16_t id = 1;  // nID: the RT_ICON it names
};

// An RT_ICON resource.
struct PeIcon {
    std::uint16_t id = 1;
    Bytes data;
};

struct PeIconFile {
    std::vector<PeGroupEntry> group;
    std::vector<PeIcon> icons;                  // their bytes lie in this order, the last ends the section
    std::optional<std::uint32_t> virtualSize;   // the section's VirtualSize; default its bytes' length
    std::optional<std::uint32_t> rawSize;       // SizeOfRawData; default its bytes' length
    std::size_t trailing = 0;                   // file bytes after the section's
    std::uint32_t groupCopies = 1;              // groups listed, all over the one group's bytes
    std::string groupName;                      // ASCII: the first group's name instead of its id
};

inline constexpr std::uint32_t kPeSectionRva = 0x1000;
inline constexpr std::uint32_t kPeSectionOffset = 0x200;

// The resource section: the root directory (RT_ICON, RT_GROUP_ICON), one name directory per type,
// one language directory per resource, the data entries, then the group's bytes and the icons'.
inline Bytes PeResourceSection(const PeIconFile& pe) {
    constexpr std::uint32_t kSubdirectory = 0x80000000u;
    const std::uint32_t n = static_cast<std::uint32_t>(pe.icons.size());
    auto directoryHeader = [](ByteWriter& w, std::uint32_t ids) { w.U32(0).U32(0).U16(0).U16(0).U16(0).U16(ids); };
    const std::uint32_t iconNames = 16 + 2 * 8;
    const std::uint32_t groupNames = iconNames + 16 + 8 * n;
    const std::uint32_t copies = std::max<std::uint32_t>(1, pe.groupCopies);
    const std::uint32_t languages = groupNames + 16 + 8 * copies;  // the icons' (n), then the group's
    const std::uint32_t dataEntries = languages + 24 * (n + 1);
    // IMAGE_RESOURCE_DIR_STRING_U of the name, if any: a count of UTF-16 units, then the units.
    const std::uint32_t nameAt = dataEntries + 16 * (n + 1);
    const std::uint32_t nameSize = pe.groupName.empty() ? 0 : (2 + 2 * static_cast<std::uint32_t>(pe.groupName.size()) + 3) & ~3u;
    const std::uint32_t blobs = nameAt + nameSize;

    ByteWriter group;
    group.U16(0).U16(1).U16(static_cast<std::uint32_t>(pe.group.size()));
    for (const PeGroupEntry& e : pe.group)
        group.U8(e.width).U8(e.height).U8(0).U8(0).U16(1).U16(e.bitCount).U32(0).U16(e.id);
    std::vector<const Bytes*> data;
    for (const PeIcon& icon : pe.icons) data.push_back(&icon.data);
    data.push_back(&group.Data());
    std::vector<std::uint32_t> at(n + 1);
    std::uint32_t next = blobs;
    at[n] = next;  // the group first, so the last icon ends the section
    next += static_cast<std::uint32_t>(group.Size() + 3) & ~3u;
    for (std::uint32_t i = 0; i < n; ++i) {
        at[i] = next;
        next += static_cast<std::uint32_t>(pe.icons[i].data.size() + 3) & ~3u;
    }

    ByteWriter w;
    directoryHeader(w, 2);
    w.U32(3).U32(kSubdirectory | iconNames);
    w.U32(14).U32(kSubdirectory | groupNames);
    directoryHeader(w, n);
    for (std::uint32_t i = 0; i < n; ++i) w.U32(pe.icons[i].id).U32(kSubdirectory | (languages + 24 * i));
    const bool named = !pe.groupName.empty();
    w.U32(0).U32(0).U16(0).U16(0).U16(named ? 1 : 0).U16(copies - (named ? 1 : 0));
    for (std::uint32_t k = 0; k < copies; ++k)
        w.U32(named && k == 0 ? kSubdirectory | nameAt : k + 1).U32(kSubdirectory | (languages + 24 * n));
    for (std::uint32_t i = 0; i <= n; ++i) {
        directoryHeader(w, 1);
        w.U32(0x409).U32(dataEntries + 16 * i);
    }
    for (std::uint32_t i = 0; i <= n; ++i)
        w.U32(kPeSectionRva + at[i]).U32(static_cast<std::uint32_t>(data[i]->size())).U32(0).U32(0);
    if (named) {
        w.U16(static_cast<std::uint32_t>(pe.groupName.size()));
        for (char c : pe.groupName) w.U16(static_cast<unsigned char>(c));
        w.Fill(nameAt + nameSize - w.Size());
    }
    w.Raw(group.Data()).Fill(at[0] - at[n] - group.Size());
    for (std::uint32_t i = 0; i < n; ++i) w.Raw(pe.icons[i].data).Fill(i + 1 < n ? at[i + 1] - at[i] - pe.icons[i].data.size() : 0);
    return w.Data();
}

// An MZ stub, the PE headers (PE32, one section ".rsrc" at file offset 0x200) and the section.
inline Bytes PeFile(const PeIconFile& pe) {
    const Bytes section = PeResourceSection(pe);
    const std::uint32_t size = static_cast<std::uint32_t>(section.size());
    ByteWriter w;
    w.Text("MZ").Fill(0x3A).U32(0x40);                       // e_lfanew
    w.Text("PE").U16(0);
    w.U16(0x14C).U16(1).U32(0).U32(0).U32(0).U16(224).U16(0x102);  // COFF header
    w.U16(0x10B).Fill(58).U32(kPeSectionOffset).Fill(28).U32(16);  // magic, SizeOfHeaders, NumberOfRvaAndSizes
    w.Fill(16).U32(kPeSectionRva).U32(size).Fill(13 * 8);          // data directories: the resource one
    w.Text(".rsrc").Fill(3).U32(pe.virtualSize.value_or(size)).U32(kPeSectionRva);
    w.U32(pe.rawSize.value_or(size)).U32(kPeSectionOffset).Fill(16);
    w.Fill(kPeSectionOffset - w.Size());
    w.Raw(section).Fill(pe.trailing);
    return w.Data();
}

}  // namespace vardello::test
