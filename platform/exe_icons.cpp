#include "platform/exe_icons.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardello {
namespace {

using Bytes = std::span<const std::uint8_t>;

// A read past the end of the bytes at hand. It never leaves this file: whoever can do without the
// part being read catches it, the rest ends at the public functions.
struct Truncated {};

// Bounds-checked little-endian reads over a file; offsets and lengths are 64-bit so that no sum
// of two file values can wrap.
class View {
public:
    explicit View(Bytes bytes) : bytes_(bytes) {}

    std::uint64_t Size() const { return bytes_.size(); }
    bool Has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    // Bytes available from offset to the end, 0 when offset lies beyond it.
    std::uint64_t Available(std::uint64_t offset) const {
        return offset <= bytes_.size() ? bytes_.size() - offset : 0;
    }
    Bytes Slice(std::uint64_t offset, std::uint64_t length) const {
        if (!Has(offset, length)) throw Truncated{};
        return bytes_.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
    }
    std::uint8_t U8(std::uint64_t offset) const { return Slice(offset, 1)[0]; }
    std::uint16_t U16(std::uint64_t offset) const {
        Bytes b = Slice(offset, 2);
        return static_cast<std::uint16_t>(b[0] | b[1] << 8);
    }
    std::uint32_t U32(std::uint64_t offset) const {
        Bytes b = Slice(offset, 4);
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
               static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
    }

private:
    Bytes bytes_;
};

// The on-disk records, by their sizes and field offsets.
constexpr std::uint64_t kNewHeaderPointer = 0x3C;       // e_lfanew in the DOS header
constexpr std::uint64_t kCoffHeaderSize = 20;
constexpr std::uint64_t kSectionHeaderSize = 40;
constexpr std::uint64_t kResourceDirectorySize = 16;
constexpr std::uint64_t kResourceEntrySize = 8;
constexpr std::uint64_t kGroupHeaderSize = 6;            // idReserved, idType, idCount
constexpr std::uint64_t kGroupEntrySize = 14;            // GRPICONDIRENTRY, the same in PE and NE
constexpr std::uint64_t kNeTypeInfoSize = 8;
constexpr std::uint64_t kNeNameInfoSize = 12;
constexpr std::uint32_t kResourceHighBit = 0x80000000u;  // named entry / subdirectory
constexpr std::uint16_t kNeIntegerId = 0x8000;
constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::uint16_t kOptionalMagicPe32 = 0x10B;
constexpr std::uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr std::uint32_t kResourceDirectoryIndex = 2;
// Beyond this shift an NE offset no longer fits any file we could have mapped.
constexpr std::uint16_t kNeMaxAlignShift = 30;

// Reads the group directory's entries; idCount is capped by the bytes the group holds.
// The entries come without Data.
std::vector<ExeIconImage> ParseGroup(const View& group) {
    std::vector<ExeIconImage> entries;
    if (!group.Has(0, kGroupHeaderSize) || group.U16(2) != 1) return entries;
    std::uint64_t count = std::min<std::uint64_t>(group.U16(4), (group.Size() - kGroupHeaderSize) / kGroupEntrySize);
    entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t at = kGroupHeaderSize + i * kGroupEntrySize;
        ExeIconImage e;
        e.Width = group.U8(at);
        e.Height = group.U8(at + 1);
        e.ColorCount = group.U8(at + 2);
        e.BitCount = group.U16(at + 6);
        e.Id = group.U16(at + 12);
        entries.push_back(std::move(e));
    }
    return entries;
}

// Joins the group's entries with their image bytes; findImage gives an entry's bytes, or nothing
// when the image is missing or out of bounds.
std::vector<ExeIconImage> CollectImages(const std::vector<ExeIconImage>& entries, const ExeIconLimits& limits,
                                        const std::function<std::optional<Bytes>(std::uint16_t)>& findImage) {
    std::vector<ExeIconImage> images;
    std::uint64_t total = 0;
    for (const ExeIconImage& entry : entries) {
        std::optional<Bytes> data;
        try {
            data = findImage(entry.Id);
        } catch (const Truncated&) {
            continue;
        }
        if (!data || data->empty() || data->size() > limits.MaxImageBytes) continue;
        if (data->size() > limits.MaxGroupBytes - std::min(total, limits.MaxGroupBytes)) continue;
        total += data->size();
        ExeIconImage image = entry;
        image.Data.assign(data->begin(), data->end());
        images.push_back(std::move(image));
    }
    return images;
}

// ---- PE32 and PE32+ ----------------------------------------------------------------------------

struct Section {
    std::uint64_t Address = 0;  // VirtualAddress
    std::uint64_t Backed = 0;   // bytes of the section that the file holds
    std::uint64_t Offset = 0;   // PointerToRawData
};

// The image's address space as far as the file backs it.
class PeImage {
public:
    PeImage(const View& file, std::vector<Section> sections, std::uint64_t headerSize)
        : file_(file), sections_(std::move(sections)), headerSize_(headerSize) {
        std::stable_sort(sections_.begin(), sections_.end(),
                         [](const Section& a, const Section& b) { return a.Address < b.Address; });
        // The headers end where the first section begins, whatever SizeOfHeaders claims.
        if (!sections_.empty()) headerSize_ = std::min(headerSize_, sections_.front().Address);
    }

    // File bytes from rva to the end of what backs it, empty when nothing does.
    Bytes From(std::uint64_t rva) const {
        auto it = std::upper_bound(sections_.begin(), sections_.end(), rva,
                                   [](std::uint64_t r, const Section& s) { return r < s.Address; });
        if (it != sections_.begin()) {
            const Section& s = *std::prev(it);
            std::uint64_t into = rva - s.Address;
            if (into < s.Backed) return Clip(s.Offset + into, s.Backed - into);
        }
        // The headers are mapped as they are stored, so a low RVA is a file offset.
        if (rva < headerSize_) return Clip(rva, headerSize_ - rva);
        return {};
    }

    // Exactly length bytes at rva, or Truncated.
    Bytes At(std::uint64_t rva, std::uint64_t length) const {
        Bytes b = From(rva);
        if (b.size() < length) throw Truncated{};
        return b.first(static_cast<std::size_t>(length));
    }
    std::uint16_t U16(std::uint64_t rva) const { return View(At(rva, 2)).U16(0); }
    std::uint32_t U32(std::uint64_t rva) const { return View(At(rva, 4)).U32(0); }

private:
    Bytes Clip(std::uint64_t offset, std::uint64_t length) const {
        return file_.Slice(std::min(offset, file_.Size()), std::min(length, file_.Available(offset)));
    }

    View file_;
    std::vector<Section> sections_;
    std::uint64_t headerSize_;
};

struct ResourceEntry {
    std::uint32_t Name = 0;    // an id, or with the high bit the offset of a name string
    std::uint32_t Target = 0;  // with the high bit a subdirectory, else a data entry
};

// The resource tree, read only along the three fixed levels (type, name, language), so an
// entry that points back at a directory above it cannot make us loop.
class ResourceTree {
public:
    ResourceTree(const PeImage& image, std::uint64_t rootRva, const ExeIconLimits& limits)
        : image_(image), root_(rootRva), limits_(limits) {}

    // The directory's entries in file order, as many as the file holds up to the limit.
    std::vector<ResourceEntry> Entries(std::uint64_t directory) const {
        std::uint64_t at = root_ + directory;
        std::uint64_t count = std::uint64_t{image_.U16(at + 12)} + image_.U16(at + 14);
        count = std::min<std::uint64_t>(count, limits_.MaxDirectoryEntries);
        View entries(image_.From(at + kResourceDirectorySize));
        count = std::min(count, entries.Size() / kResourceEntrySize);
        std::vector<ResourceEntry> result(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i)
            result[i] = {entries.U32(i * kResourceEntrySize), entries.U32(i * kResourceEntrySize + 4)};
        return result;
    }

    // The subdirectory of the entry with this id, or nothing.
    std::optional<std::uint64_t> SubdirectoryOf(std::uint64_t directory, std::uint32_t id) const {
        for (const ResourceEntry& e : Entries(directory))
            if (e.Name == id) return Subdirectory(e);
        return std::nullopt;
    }

    static std::optional<std::uint64_t> Subdirectory(const ResourceEntry& e) {
        if (!(e.Target & kResourceHighBit)) return std::nullopt;
        return e.Target & ~kResourceHighBit;
    }

    // The data of a name's first language, at most maxLength bytes of it, or Truncated.
    Bytes FirstLanguageData(std::uint64_t nameDirectory, std::uint64_t maxLength, bool wholeOrNothing) const {
        std::vector<ResourceEntry> languages = Entries(nameDirectory);
        if (languages.empty() || (languages.front().Target & kResourceHighBit)) throw Truncated{};
        std::uint64_t entry = root_ + languages.front().Target;
        std::uint64_t rva = image_.U32(entry);
        std::uint64_t size = image_.U32(entry + 4);
        if (wholeOrNothing) {
            if (size > maxLength) throw Truncated{};
            return image_.At(rva, size);
        }
        Bytes b = image_.From(rva);
        return b.first(static_cast<std::size_t>(std::min<std::uint64_t>({size, maxLength, b.size()})));
    }

private:
    const PeImage& image_;
    std::uint64_t root_;
    const ExeIconLimits& limits_;
};

std::vector<ExeIconImage> ReadPe(const View& file, std::uint64_t peHeader, const ExeIconLimits& limits) {
    std::uint64_t coff = peHeader + 4;
    std::uint64_t sectionCount = file.U16(coff + 2);
    std::uint64_t optionalSize = file.U16(coff + 16);
    std::uint64_t optional = coff + kCoffHeaderSize;
    std::uint16_t magic = file.U16(optional);
    std::uint64_t directories = 0;
    std::uint64_t directoryCount = 0;
    if (magic == kOptionalMagicPe32) {
        directoryCount = file.U32(optional + 92);
        directories = optional + 96;
    } else if (magic == kOptionalMagicPe32Plus) {
        directoryCount = file.U32(optional + 108);
        directories = optional + 112;
    } else {
        return {};
    }
    if (directoryCount <= kResourceDirectoryIndex) return {};
    std::uint64_t resourceRva = file.U32(directories + 8 * kResourceDirectoryIndex);
    // The directory's size is not checked: hand-made files leave it 0 and Windows does not care.
    if (resourceRva == 0) return {};
    std::uint64_t headerSize = file.U32(optional + 60);

    std::vector<Section> sections;
    std::uint64_t table = optional + optionalSize;
    sectionCount = std::min(sectionCount, file.Available(table) / kSectionHeaderSize);
    sections.reserve(static_cast<std::size_t>(sectionCount));
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
        std::uint64_t at = table + i * kSectionHeaderSize;
        std::uint64_t virtualSize = file.U32(at + 8);
        std::uint64_t rawSize = file.U32(at + 16);
        // A VirtualSize of 0 means the raw size; past the raw size the memory is zeros, not file.
        std::uint64_t memorySize = virtualSize ? virtualSize : rawSize;
        sections.push_back({file.U32(at + 12), std::min(memorySize, rawSize), file.U32(at + 20)});
    }
    PeImage image(file, std::move(sections), headerSize);
    ResourceTree tree(image, resourceRva, limits);

    std::optional<std::uint64_t> groups = tree.SubdirectoryOf(0, kRtGroupIcon);
    if (!groups) return {};
    std::vector<ResourceEntry> groupNames = tree.Entries(*groups);
    if (groupNames.empty()) return {};
    std::optional<std::uint64_t> firstGroup = ResourceTree::Subdirectory(groupNames.front());
    if (!firstGroup) return {};
    std::vector<ExeIconImage> entries = ParseGroup(
        View(tree.FirstLanguageData(*firstGroup, kGroupHeaderSize + 65535 * kGroupEntrySize, false)));
    if (entries.empty()) return {};

    // The icons by id, the first in file order for each id, so that a long group costs one
    // search per entry rather than a walk of the icon directory.
    std::vector<std::pair<std::uint32_t, std::uint64_t>> icons;
    if (std::optional<std::uint64_t> iconDirectory = tree.SubdirectoryOf(0, kRtIcon)) {
        for (const ResourceEntry& e : tree.Entries(*iconDirectory))
            if (std::optional<std::uint64_t> sub = ResourceTree::Subdirectory(e)) icons.emplace_back(e.Name, *sub);
        std::stable_sort(icons.begin(), icons.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return CollectImages(entries, limits, [&](std::uint16_t id) -> std::optional<Bytes> {
        auto it = std::lower_bound(icons.begin(), icons.end(), std::uint32_t{id},
                                   [](const auto& icon, std::uint32_t key) { return icon.first < key; });
        if (it == icons.end() || it->first != id) return std::nullopt;
        return tree.FirstLanguageData(it->second, limits.MaxImageBytes, true);
    });
}

// ---- NE ----------------------------------------------------------------------------------------

constexpr std::uint16_t kNeRtIcon = kNeIntegerId | kRtIcon;
constexpr std::uint16_t kNeRtGroupIcon = kNeIntegerId | kRtGroupIcon;

struct NeResource {
    std::uint64_t Offset = 0;
    std::uint64_t Length = 0;
};

std::vector<ExeIconImage> ReadNe(const View& file, std::uint64_t neHeader, const ExeIconLimits& limits) {
    std::uint16_t resourceTable = file.U16(neHeader + 0x24);
    std::uint16_t residentNames = file.U16(neHeader + 0x26);
    // The resource table runs up to the resident-name table; with none between them there is none.
    if (resourceTable == residentNames) return {};
    std::uint64_t at = neHeader + resourceTable;
    std::uint16_t shift = file.U16(at);
    if (shift > kNeMaxAlignShift) return {};
    at += 2;

    std::optional<NeResource> group;
    std::vector<std::pair<std::uint16_t, NeResource>> icons;
    // Every step moves forward through the file, so the walk ends at the latest at its end; a
    // table cut short keeps what was read before the cut.
    try {
        for (;;) {
            std::uint16_t type = file.U16(at);
            if (type == 0) break;
            std::uint64_t count = file.U16(at + 2);
            at += kNeTypeInfoSize;
            for (std::uint64_t i = 0; i < count; ++i, at += kNeNameInfoSize) {
                if (type != kNeRtIcon && type != kNeRtGroupIcon) continue;
                NeResource r{std::uint64_t{file.U16(at)} << shift, std::uint64_t{file.U16(at + 2)} << shift};
                std::uint16_t id = file.U16(at + 6);
                if (type == kNeRtGroupIcon && !group) group = r;
                if (type == kNeRtIcon && (id & kNeIntegerId)) icons.emplace_back(static_cast<std::uint16_t>(id & ~kNeIntegerId), r);
            }
        }
    } catch (const Truncated&) {
    }
    if (!group) return {};
    std::vector<ExeIconImage> entries = ParseGroup(View(file.Slice(
        std::min(group->Offset, file.Size()),
        std::min({group->Length, file.Available(group->Offset), kGroupHeaderSize + 65535 * kGroupEntrySize}))));
    if (entries.empty()) return {};
    std::stable_sort(icons.begin(), icons.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return CollectImages(entries, limits, [&](std::uint16_t id) -> std::optional<Bytes> {
        auto it = std::lower_bound(icons.begin(), icons.end(), id,
                                   [](const auto& icon, std::uint16_t key) { return icon.first < key; });
        if (it == icons.end() || it->first != id) return std::nullopt;
        if (it->second.Length > limits.MaxImageBytes) return std::nullopt;
        return file.Slice(it->second.Offset, it->second.Length);
    });
}

std::vector<ExeIconImage> Read(Bytes bytes, const ExeIconLimits& limits) {
    View file(bytes);
    // Only "MZ": a "ZM" DOS program has no new header for us.
    if (!file.Has(0, kNewHeaderPointer + 4) || file.U8(0) != 'M' || file.U8(1) != 'Z') return {};
    std::uint64_t header = file.U32(kNewHeaderPointer);
    Bytes signature = file.Slice(header, 2);
    if (signature[0] == 'P' && signature[1] == 'E') {
        if (file.U16(header + 2) != 0) return {};
        return ReadPe(file, header, limits);
    }
    if (signature[0] == 'N' && signature[1] == 'E') return ReadNe(file, header, limits);
    return {};
}

// A read-only mapping of a whole file, so that only the pages we read are ever loaded.
class MappedFile {
public:
    explicit MappedFile(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data_ = p;
                size_ = static_cast<std::size_t>(st.st_size);
                // Reads jump about the file; read-ahead would load what we skip.
                ::madvise(data_, size_, MADV_RANDOM);
            }
        }
        ::close(fd);  // the mapping stays valid without the descriptor
    }
    ~MappedFile() {
        if (data_) ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    Bytes Contents() const { return data_ ? Bytes(static_cast<const std::uint8_t*>(data_), size_) : Bytes(); }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

std::vector<ExeIconImage> ReadFirstIconGroup(std::span<const std::uint8_t> file, const ExeIconLimits& limits) {
    try {
        return Read(file, limits);
    } catch (...) {
        // A file cut short, or not enough memory for its images: no icon, as the shell gives.
        return {};
    }
}

std::vector<ExeIconImage> ReadFirstIconGroup(std::span<const std::uint8_t> file) {
    return ReadFirstIconGroup(file, ExeIconLimits{});
}

std::vector<ExeIconImage> ReadFirstIconGroup(const std::string& path) {
    try {
        MappedFile mapped(path);
        return ReadFirstIconGroup(mapped.Contents(), ExeIconLimits{});
    } catch (...) {
        return {};
    }
}

}  // namespace vardello
