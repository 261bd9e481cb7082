#pragma once
// Our reader of executables' icon resources, in place of the shell's ExtractIconA: PE32 and PE32+
// programs and DLLs, and 16-bit NE programs. It reads only the headers, the resource tree and the
// icons' bytes, with pread into buffers of their size, so its cost does not grow with the size of
// the executable, and a file cut short by another process while it is read gives no icon, not a
// crash.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vardello {

// One image of an icon group: what the group entry says of it, and the RT_ICON resource's bytes
// (a BITMAPINFOHEADER image with its mask, or a PNG stream). The entry's numbers may lie; the
// bytes are what counts.
struct ExeIconImage {
    std::uint16_t Id = 0;          // nID of the group entry: the RT_ICON resource's id
    std::uint8_t Width = 0;        // bWidth (0 means 256)
    std::uint8_t Height = 0;       // bHeight (0 means 256)
    std::uint8_t ColorCount = 0;   // bColorCount
    std::uint16_t BitCount = 0;    // wBitCount
    std::vector<std::uint8_t> Data;
};

// The images of the first RT_GROUP_ICON in resource-directory order as the file stores it (named
// entries first, then numeric ids ascending), in group order, leaving out entries whose RT_ICON
// is missing or unreadable. Empty when the file is no executable, holds no icon group, or cannot
// be read, or is no regular file (a FIFO, a device: refused before anything is read). Never
// throws; no input makes it read out of bounds, loop or recurse without end. An image named by
// several entries is read once; each of them gets its copy.
std::vector<ExeIconImage> ReadFirstIconGroup(const std::string& path);

// The same over the bytes of a whole file in memory.
std::vector<ExeIconImage> ReadFirstIconGroup(std::span<const std::uint8_t> file);

// What the reader accepts from a file before it gives up on a part of it: a hostile file can
// claim any size or count, and a group may name one large image many times over.
struct ExeIconLimits {
    std::uint64_t MaxImageBytes = 16u << 20;    // a larger RT_ICON is left out
    std::uint64_t MaxGroupBytes = 64u << 20;    // images past this total are left out
    std::uint32_t MaxDirectoryEntries = 65535;  // entries looked at in one resource directory
};

// The same with other limits than the defaults (the tests use small ones).
std::vector<ExeIconImage> ReadFirstIconGroup(std::span<const std::uint8_t> file, const ExeIconLimits& limits);

// One RT_GROUP_ICON of an executable: its id or name, the language of its first version, and its
// images as ReadFirstIconGroup gives them.
struct ExeIconGroup {
    bool Named = false;
    std::uint16_t Id = 0;       // for a numbered group
    std::string Name;           // for a named one, as UTF-8
    std::uint16_t Language = 0; // 0 in a 16-bit executable, which has none
    std::size_t Entries = 0;    // what the group directory lists, found or not
    std::vector<ExeIconImage> Images;
};

// Every icon group in the order the shell counts them (index 0 is ReadFirstIconGroup's), each
// with the images found; a group that cannot be read is listed without images. The images of
// all groups together are bounded, past which groups come without them. Never throws.
std::vector<ExeIconGroup> ReadIconGroups(const std::string& path);
std::vector<ExeIconGroup> ReadIconGroups(std::span<const std::uint8_t> file, const ExeIconLimits& limits = {});

// Whether a PE or NE executable's icon resources could not be read because the file ends first
// (cut short, or its resource tree names places past its end): what tells such a file from one
// that holds no icon, of which the readers above give the same nothing. Never throws.
bool IconResourcesCutShort(const std::string& path);
bool IconResourcesCutShort(std::span<const std::uint8_t> file);

}  // namespace vardello
