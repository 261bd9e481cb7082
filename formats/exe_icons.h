#pragma once
// Our reader of executables' icon resources, in place of the shell's ExtractIconA: PE32 and PE32+
// programs and DLLs, and 16-bit NE programs. It reads only the headers, the resource tree and the
// icons' bytes, with pread into buffers of their size, so its cost does not grow with the size of
// the executable, and a file cut short by another process while it is read gives no icon, not a
// crash.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vardello {

// An image's bytes as read from the file once: every entry of every group that names the image
// holds the same copy, so a file naming one image thousands of times costs one read of it.
class SharedBytes {
public:
    SharedBytes() = default;
    SharedBytes(std::vector<std::uint8_t> bytes)
        : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}

    const std::uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
    std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
    bool empty() const { return size() == 0; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size(); }
    operator std::span<const std::uint8_t>() const { return {data(), size()}; }
    // Whether both are the one copy read, so that what was made of one serves the other.
    bool SameAs(const SharedBytes& other) const { return bytes_ == other.bytes_; }
    friend bool operator==(const SharedBytes& a, const SharedBytes& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

// One image of an icon group: what the group entry says of it, and the RT_ICON resource's bytes
// (a BITMAPINFOHEADER image with its mask, or a PNG stream). The entry's numbers may lie; the
// bytes are what counts.
struct ExeIconImage {
    std::uint16_t Id = 0;          // nID of the group entry: the RT_ICON resource's id
    std::uint8_t Width = 0;        // bWidth (0 means 256)
    std::uint8_t Height = 0;       // bHeight (0 means 256)
    std::uint8_t ColorCount = 0;   // bColorCount
    std::uint16_t BitCount = 0;    // wBitCount
    SharedBytes Data;
};

// The images of the first RT_GROUP_ICON in resource-directory order as the file stores it (named
// entries first, then numeric ids ascending), in group order, leaving out entries whose RT_ICON
// is missing or unreadable. Empty when the file is no executable, holds no icon group, or cannot
// be read, or is no regular file (a FIFO, a device: refused before anything is read). Never
// throws; no input makes it read out of bounds, loop or recurse without end. An image named by
// several entries is read once, and they all share its bytes.
std::vector<ExeIconImage> ReadFirstIconGroup(const std::string& path);

// The same over the bytes of a whole file in memory.
std::vector<ExeIconImage> ReadFirstIconGroup(std::span<const std::uint8_t> file);

// What the reader accepts from a file before it gives up on a part of it: a hostile file can
// claim any size or count, and a group may name one large image many times over.
struct ExeIconLimits {
    std::uint64_t MaxImageBytes = 16u << 20;    // a larger RT_ICON is left out
    std::uint64_t MaxGroupBytes = 64u << 20;    // distinct images past this total are left out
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
    bool Cut = false;           // images left out by the bound over all groups, not by the file
};

// Every icon group in the order the shell counts them (index 0 is ReadFirstIconGroup's), each
// with the images found; a group that cannot be read is listed without images. The images of
// all groups together are bounded, by their distinct bytes and by their entries, past which
// groups come without them. Never throws.
std::vector<ExeIconGroup> ReadIconGroups(const std::string& path);
std::vector<ExeIconGroup> ReadIconGroups(std::span<const std::uint8_t> file, const ExeIconLimits& limits = {});

// Entries of all groups together that come with their images: far past any real file, where a
// hostile one names one image 65535 times in each of thousands of groups.
inline constexpr std::uint64_t kMaxAllGroupsEntries = 1u << 16;

// UTF-16 units of group names read over all groups together: real names are a few dozen units,
// but a hostile file has thousands of groups name one string of 65535 units. Past this, a group
// is still named but its name is left empty, as a name cut off by the file's end is.
inline constexpr std::uint64_t kMaxAllGroupsNameUnits = 1u << 20;

// The same groups handed to `visit` one at a time, in order, none kept here: the images are
// read only for the groups whose index `images` takes, and a false from `visit` ends the walk.
// What the walk itself meets (a file cut short, no memory for an image) ends it quietly; what
// `visit` throws goes through to the caller.
using IconGroupVisitor = std::function<bool(ExeIconGroup&&)>;
using IconGroupFilter = std::function<bool(std::size_t index)>;
void VisitIconGroups(const std::string& path, const IconGroupFilter& images, const IconGroupVisitor& visit);
void VisitIconGroups(std::span<const std::uint8_t> file, const IconGroupFilter& images, const IconGroupVisitor& visit,
                     const ExeIconLimits& limits = {});

// Whether a PE or NE executable's icon resources could not be read because the file ends first
// (cut short, or its resource tree names places past its end): what tells such a file from one
// that holds no icon, of which the readers above give the same nothing. Never throws.
bool IconResourcesCutShort(const std::string& path);
bool IconResourcesCutShort(std::span<const std::uint8_t> file);

}  // namespace vardello
