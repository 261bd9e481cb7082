#include "formats/exe_icons.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "formats/bytes.h"
#include "formats/records.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace vardello {
namespace {

using Bytes = std::span<const std::uint8_t>;

// A read past the end of the bytes at hand, or cut short because the file shrank while we read
// it. It never leaves this file: whoever can do without the part being read catches it, the rest
// ends at the public functions.
struct Truncated {
    Truncated() = default;
    explicit Truncated(const char*) {}
};

using View = ByteReader<Truncated>;

// The file being read: bytes in memory, or an open file read at offsets, so that another process
// cutting the file short gives a short read (Truncated) where a mapping would give SIGBUS. The
// headers and the resource directories are read a few bytes at a time, from a few places at
// once (a name's language directory, its data entry, the next name), so small reads come from a
// handful of cached blocks.
class Source {
public:
    explicit Source(Bytes memory) : memory_(memory), size_(memory.size()) {}
    explicit Source(TReadFile& file) : file_(&file), size_(file.Size()) {}

    // The size the file had when it was opened; it may shrink under us.
    std::uint64_t Size() const { return size_; }
    bool Has(std::uint64_t offset, std::uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
    std::uint64_t Available(std::uint64_t offset) const { return offset <= size_ ? size_ - offset : 0; }

    // Exactly length bytes at offset, or Truncated; nothing is allocated for a range the file
    // does not hold.
    std::vector<std::uint8_t> Read(std::uint64_t offset, std::uint64_t length) const {
        if (!Has(offset, length)) throw Truncated{};
        std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
        if (!file_) {
            std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
        } else if (ReadAt(offset, out.data(), out.size()) != out.size()) {
            throw Truncated{};
        }
        return out;
    }

    template <typename T>
    T Read(std::uint64_t offset) const {
        constexpr std::size_t size = [] {
            if constexpr (std::is_integral_v<T>) return sizeof(T);
            else return T::kSize;
        }();
        return View(Bytes(Small(offset, size), size)).template Read<T>(0);
    }

private:
    static constexpr std::size_t kBlockSize = 4096;
    static constexpr std::size_t kBlocks = 4;

    struct Block {
        std::uint64_t Start = 0;
        std::size_t Length = 0;  // what the file held of it when it was read
        std::uint8_t Data[kBlockSize];
    };

    // length (at most a block) bytes at offset, from memory or from a cached block.
    const std::uint8_t* Small(std::uint64_t offset, std::size_t length) const {
        if (!Has(offset, length)) throw Truncated{};
        if (!file_) return memory_.data() + offset;
        for (const Block& b : blocks_)
            if (offset >= b.Start && offset + length <= b.Start + b.Length) return b.Data + (offset - b.Start);
        // A value across a block boundary starts a block of its own.
        std::uint64_t start = offset - offset % kBlockSize;
        if (offset + length > start + kBlockSize) start = offset;
        Block& b = blocks_[next_];
        next_ = (next_ + 1) % kBlocks;
        b.Start = start;
        b.Length = ReadAt(start, b.Data, static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size_ - start)));
        if (offset + length > b.Start + b.Length) throw Truncated{};
        return b.Data + (offset - b.Start);
    }

    // As many of length bytes at offset as the file still holds.
    std::size_t ReadAt(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
        return file_->ReadInto(offset, out, length);
    }

    Bytes memory_;
    TReadFile* file_ = nullptr;
    std::uint64_t size_ = 0;
    mutable std::array<Block, kBlocks> blocks_{};
    mutable std::size_t next_ = 0;
};

// The group directory, the same in PE and NE.
constexpr std::uint64_t kMaxGroupSize = ICONDIR::kSize + 65535 * GRPICONDIRENTRY::kSize;
// The NE header's table offsets are 16-bit, so no resource table of a real file is larger.
constexpr std::uint64_t kNeMaxTableSize = 65536;
// Beyond this shift an NE offset no longer fits any file we could read.
constexpr std::uint16_t kNeMaxAlignShift = 30;

// Reads the group directory's entries; idCount is capped by the bytes the group holds.
// The entries come without Data.
std::uint64_t GroupEntryCount(const View& group) {
    if (!group.Holds(0, ICONDIR::kSize)) return 0;
    const auto header = group.Read<ICONDIR>(0);
    if (header.idType != kIconType) return 0;
    return std::min<std::uint64_t>(header.idCount, (group.Size() - ICONDIR::kSize) / GRPICONDIRENTRY::kSize);
}

std::vector<ExeIconImage> ParseGroup(const View& group) {
    std::vector<ExeIconImage> entries;
    const std::uint64_t count = GroupEntryCount(group);
    entries.reserve(static_cast<std::size_t>(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto g = group.Read<GRPICONDIRENTRY>(ICONDIR::kSize + i * GRPICONDIRENTRY::kSize);
        ExeIconImage e;
        e.Width = g.bWidth;
        e.Height = g.bHeight;
        e.ColorCount = g.bColorCount;
        e.BitCount = g.wBitCount;
        e.Id = g.nId;
        entries.push_back(std::move(e));
    }
    return entries;
}

// The distinct ids the group names, ascending: only icons of these are worth looking at.
std::vector<std::uint16_t> NamedIds(const std::vector<ExeIconImage>& entries) {
    std::vector<std::uint16_t> ids;
    ids.reserve(entries.size());
    for (const ExeIconImage& e : entries) ids.push_back(e.Id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// Where an image's bytes lie in the file.
struct Extent {
    std::uint64_t Offset = 0;
    std::uint64_t Length = 0;
};

// Images of all groups together stay within this many distinct bytes, so that thousands of
// groups naming large images cost no more than a few; groups past it come without their images.
constexpr std::uint64_t kMaxAllGroupsBytes = 256u << 20;

// What the groups of one file have taken: each image read once, whichever groups and entries
// name it, and the distinct bytes and the entries of all groups together bounded.
class ImageStore {
public:
    // The bytes at `where`, read at their first use; nothing when they cannot be read or the
    // file's share of bytes is spent.
    std::optional<SharedBytes> Get(const Source& file, Extent where) {
        const auto key = std::pair(where.Offset, where.Length);
        if (auto it = read_.find(key); it != read_.end()) return it->second;
        if (where.Length > kMaxAllGroupsBytes - bytes_) {
            cut_ = true;
            return std::nullopt;
        }
        std::optional<SharedBytes> bytes;
        try {
            bytes = SharedBytes(file.Read(where.Offset, where.Length));
            bytes_ += where.Length;
        } catch (const Truncated&) {
        }
        read_.emplace(key, bytes);
        return bytes;
    }
    bool TakeEntry() { return entries_ < kMaxAllGroupsEntries && ++entries_; }
    // Called before each entry is taken: once spent, every entry left out is the bound's doing.
    bool Spent() {
        if (entries_ < kMaxAllGroupsEntries) return false;
        cut_ = true;
        return true;
    }
    // Whether the bound has left out an image since the last call.
    bool TakeCut() { return std::exchange(cut_, false); }

private:
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::optional<SharedBytes>> read_;
    std::uint64_t bytes_ = 0, entries_ = 0;
    bool cut_ = false;
};

// Joins the group's entries with their image bytes. locate gives where an id's image lies, or
// nothing (or Truncated) when it is missing or out of bounds; it is asked once per distinct id.
// The group's distinct images count against MaxGroupBytes once, however many entries name them.
std::vector<ExeIconImage> CollectImages(const Source& file, const std::vector<ExeIconImage>& entries,
                                        const ExeIconLimits& limits, ImageStore& store,
                                        const std::function<std::optional<Extent>(std::uint16_t)>& locate) {
    struct Known {
        bool Located = false;
        bool Counted = false;              // its bytes are in the group's total
        std::optional<Extent> Where;       // nothing: missing, unreadable or too large
    };
    const std::vector<std::uint16_t> ids = NamedIds(entries);
    std::vector<Known> known(ids.size());
    std::vector<ExeIconImage> images;
    std::uint64_t total = 0;
    for (const ExeIconImage& entry : entries) {
        if (store.Spent()) break;
        Known& k = known[static_cast<std::size_t>(std::lower_bound(ids.begin(), ids.end(), entry.Id) - ids.begin())];
        if (!k.Located) {
            k.Located = true;
            try {
                k.Where = locate(entry.Id);
            } catch (const Truncated&) {
            }
            if (k.Where && (k.Where->Length == 0 || k.Where->Length > limits.MaxImageBytes)) k.Where.reset();
        }
        if (!k.Where) continue;
        if (!k.Counted && k.Where->Length > limits.MaxGroupBytes - std::min(total, limits.MaxGroupBytes)) continue;
        std::optional<SharedBytes> data = store.Get(file, *k.Where);
        if (!data) continue;
        if (!k.Counted) total += data->size();
        k.Counted = true;
        store.TakeEntry();
        ExeIconImage image = entry;
        image.Data = std::move(*data);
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
    PeImage(const Source& file, std::vector<Section> sections, std::uint64_t headerSize)
        : file_(file), sections_(std::move(sections)), headerSize_(headerSize) {
        std::stable_sort(sections_.begin(), sections_.end(),
                         [](const Section& a, const Section& b) { return a.Address < b.Address; });
        // The headers end where the first section begins, whatever SizeOfHeaders claims.
        if (!sections_.empty()) headerSize_ = std::min(headerSize_, sections_.front().Address);
    }

    // The file offset of rva and how many bytes from there the file backs (0 when none).
    Extent Locate(std::uint64_t rva) const {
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

    // The file offset of length bytes at rva, or Truncated when the file does not back them all.
    std::uint64_t Offset(std::uint64_t rva, std::uint64_t length) const {
        Extent e = Locate(rva);
        if (e.Length < length) throw Truncated{};
        return e.Offset;
    }
    template <typename Record>
    Record Read(std::uint64_t rva) const {
        return file_.Read<Record>(Offset(rva, Record::kSize));
    }
    const Source& File() const { return file_; }
    // Whether the file holds all that its section table says of the section holding rva.
    bool HoldsSectionOf(std::uint64_t rva) const {
        auto it = std::upper_bound(sections_.begin(), sections_.end(), rva,
                                   [](std::uint64_t r, const Section& s) { return r < s.Address; });
        if (it == sections_.begin() || rva - std::prev(it)->Address >= std::prev(it)->Backed) return true;
        return file_.Has(std::prev(it)->Offset, std::prev(it)->Backed);
    }

private:
    Extent Clip(std::uint64_t offset, std::uint64_t length) const {
        return {offset, std::min(length, file_.Available(offset))};
    }

    const Source& file_;
    std::vector<Section> sections_;
    std::uint64_t headerSize_;
};

using ResourceEntry = IMAGE_RESOURCE_DIRECTORY_ENTRY;

// The resource tree, read only along the three fixed levels (type, name, language), so an
// entry that points back at a directory above it cannot make us loop. Each directory is read
// once; of a name's languages only the first is read.
class ResourceTree {
public:
    ResourceTree(const PeImage& image, std::uint64_t rootRva, const ExeIconLimits& limits)
        : image_(image), root_(rootRva), limits_(limits) {}

    // The directory's entries in file order, as many as the file holds up to the limit.
    std::vector<ResourceEntry> Entries(std::uint64_t directory) const {
        std::uint64_t count = std::min<std::uint64_t>(Count(directory), limits_.MaxDirectoryEntries);
        Extent at = image_.Locate(root_ + directory + IMAGE_RESOURCE_DIRECTORY::kSize);
        count = std::min(count, at.Length / ResourceEntry::kSize);
        if (count == 0) return {};
        std::vector<std::uint8_t> bytes = image_.File().Read(at.Offset, count * ResourceEntry::kSize);
        View entries(bytes);
        std::vector<ResourceEntry> result(static_cast<std::size_t>(count));
        for (std::uint64_t i = 0; i < count; ++i) result[i] = entries.Read<ResourceEntry>(i * ResourceEntry::kSize);
        return result;
    }

    // The directory's first entry in file order, or nothing when it has none.
    std::optional<ResourceEntry> First(std::uint64_t directory) const {
        if (Count(directory) == 0) return std::nullopt;
        return image_.Read<ResourceEntry>(root_ + directory + IMAGE_RESOURCE_DIRECTORY::kSize);
    }

    static std::optional<std::uint64_t> Subdirectory(const ResourceEntry& e) {
        if (!(e.OffsetToData & kResourceHighBit)) return std::nullopt;
        return e.OffsetToData & ~kResourceHighBit;
    }

    // The RVA and size of a name's first language's data, or Truncated.
    Extent FirstLanguageData(std::uint64_t nameDirectory) const {
        std::optional<ResourceEntry> language = First(nameDirectory);
        if (!language || (language->OffsetToData & kResourceHighBit)) throw Truncated{};
        const auto data = image_.Read<IMAGE_RESOURCE_DATA_ENTRY>(root_ + language->OffsetToData);
        return {data.OffsetToData, data.Size};
    }

private:
    std::uint64_t Count(std::uint64_t directory) const {
        const auto d = image_.Read<IMAGE_RESOURCE_DIRECTORY>(root_ + directory);
        return std::uint64_t{d.NumberOfNamedEntries} + d.NumberOfIdEntries;
    }

    const PeImage& image_;
    std::uint64_t root_;
    const ExeIconLimits& limits_;
};

struct PeResources {
    PeImage Image;
    std::uint64_t Root = 0;
};

// The image's sections and where its resource tree begins; nothing when it has none.
std::optional<PeResources> OpenPeResources(const Source& file, std::uint64_t peHeader) {
    const std::uint64_t coff = peHeader + 4;  // after "PE\0\0"
    const auto fileHeader = file.Read<IMAGE_FILE_HEADER>(coff);
    const std::uint64_t optional = coff + IMAGE_FILE_HEADER::kSize;
    std::uint64_t directories = 0;
    std::uint64_t directoryCount = 0;
    std::uint64_t headerSize = 0;
    const std::uint16_t magic = file.Read<std::uint16_t>(optional);
    if (magic == kOptionalMagicPe32) {
        const auto header = file.Read<IMAGE_OPTIONAL_HEADER32>(optional);
        directoryCount = header.NumberOfRvaAndSizes;
        directories = optional + IMAGE_OPTIONAL_HEADER32::kSize;
        headerSize = header.SizeOfHeaders;
    } else if (magic == kOptionalMagicPe32Plus) {
        const auto header = file.Read<IMAGE_OPTIONAL_HEADER64>(optional);
        directoryCount = header.NumberOfRvaAndSizes;
        directories = optional + IMAGE_OPTIONAL_HEADER64::kSize;
        headerSize = header.SizeOfHeaders;
    } else {
        return std::nullopt;
    }
    if (directoryCount <= kResourceDirectoryIndex) return std::nullopt;
    const std::uint64_t resourceRva =
        file.Read<IMAGE_DATA_DIRECTORY>(directories + IMAGE_DATA_DIRECTORY::kSize * kResourceDirectoryIndex)
            .VirtualAddress;
    // The directory's size is not checked: hand-made files leave it 0 and Windows does not care.
    if (resourceRva == 0) return std::nullopt;

    const std::uint64_t table = optional + fileHeader.SizeOfOptionalHeader;
    const std::uint64_t sectionCount =
        std::min<std::uint64_t>(fileHeader.NumberOfSections, file.Available(table) / IMAGE_SECTION_HEADER::kSize);
    std::vector<std::uint8_t> tableBytes = file.Read(table, sectionCount * IMAGE_SECTION_HEADER::kSize);
    View sectionTable(tableBytes);
    std::vector<Section> sections;
    sections.reserve(static_cast<std::size_t>(sectionCount));
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
        const auto s = sectionTable.Read<IMAGE_SECTION_HEADER>(i * IMAGE_SECTION_HEADER::kSize);
        // A VirtualSize of 0 means the raw size; past the raw size the memory is zeros, not file.
        const std::uint64_t memorySize = s.VirtualSize ? s.VirtualSize : s.SizeOfRawData;
        sections.push_back({s.VirtualAddress, std::min<std::uint64_t>(memorySize, s.SizeOfRawData), s.PointerToRawData});
    }
    return PeResources{PeImage(file, std::move(sections), headerSize), resourceRva};
}

// A resource name, UTF-16 in the file, as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const std::vector<std::uint16_t>& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t c = units[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
        else if (c >= 0xD800 && c < 0xE000)
            c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Joins one group's bytes with its images.
void FillGroup(ExeIconGroup& group, const Source& file, Bytes groupBytes, const ExeIconLimits& limits,
               ImageStore& store, const std::function<std::optional<Extent>(std::uint16_t)>& locate) {
    store.TakeCut();
    // Past the bound nothing of the group is taken: its entries are counted, not parsed and
    // sorted, a hundred times 65535 of them.
    if (store.Spent()) {
        group.Entries = static_cast<std::size_t>(GroupEntryCount(View(groupBytes)));
        group.Cut = group.Entries > 0;
        store.TakeCut();
        return;
    }
    std::vector<ExeIconImage> entries = ParseGroup(View(groupBytes));
    group.Entries = entries.size();
    group.Images = CollectImages(file, entries, limits, store, locate);
    group.Cut = store.TakeCut();
}

// What the walk hands each group to, and which groups it reads the images of.
struct Walk {
    const IconGroupFilter& Images;
    const IconGroupVisitor& Visit;
};

// Every group in turn, with its images where the walk wants them.
void ReadPeGroups(const Source& file, std::uint64_t peHeader, const ExeIconLimits& limits, const Walk& walk) {
    std::optional<PeResources> resources = OpenPeResources(file, peHeader);
    if (!resources) return;
    const PeImage& image = resources->Image;
    const std::uint64_t root = resources->Root;
    ResourceTree tree(image, root, limits);

    // Of each type only the first entry with its id counts, even when it leads nowhere.
    std::optional<ResourceEntry> groupType, iconType;
    for (const ResourceEntry& e : tree.Entries(0)) {
        if (e.Name == kRtGroupIcon && !groupType) groupType = e;
        if (e.Name == kRtIcon && !iconType) iconType = e;
    }
    std::optional<std::uint64_t> groups = groupType ? ResourceTree::Subdirectory(*groupType) : std::nullopt;
    std::optional<std::uint64_t> icons = iconType ? ResourceTree::Subdirectory(*iconType) : std::nullopt;
    if (!groups) return;
    // The icons by id, the first in file order for each id, so that a long group costs one
    // search per entry rather than a walk of the icon directory.
    std::vector<std::pair<std::uint16_t, std::uint64_t>> found;
    if (icons) {
        for (const ResourceEntry& e : tree.Entries(*icons))
            if (e.Name <= 0xFFFF)
                if (std::optional<std::uint64_t> sub = ResourceTree::Subdirectory(e))
                    found.emplace_back(static_cast<std::uint16_t>(e.Name), *sub);
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    auto locate = [&](std::uint16_t id) -> std::optional<Extent> {
        auto it = std::lower_bound(found.begin(), found.end(), id,
                                   [](const auto& icon, std::uint16_t key) { return icon.first < key; });
        if (it == found.end() || it->first != id) return std::nullopt;
        Extent data = tree.FirstLanguageData(it->second);
        // Too large to be read anyway: its place need not be looked up.
        if (data.Length > limits.MaxImageBytes) return std::nullopt;
        return Extent{image.Offset(data.Offset, data.Length), data.Length};
    };
    ImageStore store;
    std::size_t index = 0;
    std::uint64_t nameUnitsLeft = kMaxAllGroupsNameUnits;
    for (const ResourceEntry& e : tree.Entries(*groups)) {
        ExeIconGroup group;
        group.Named = (e.Name & kResourceHighBit) != 0;
        group.Id = group.Named ? 0 : static_cast<std::uint16_t>(e.Name);
        if (group.Named) {
            try {
                // IMAGE_RESOURCE_DIR_STRING_U: a count of UTF-16 units, then the units.
                const std::uint64_t at = root + (e.Name & ~kResourceHighBit);
                const auto length = image.File().Read<std::uint16_t>(image.Offset(at, 2));
                if (length <= nameUnitsLeft) {
                    nameUnitsLeft -= length;
                    const std::vector<std::uint8_t> bytes = image.File().Read(image.Offset(at + 2, 2ull * length), 2ull * length);
                    std::vector<std::uint16_t> units(length);
                    for (std::size_t i = 0; i < units.size(); ++i)
                        units[i] = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
                    group.Name = Utf8FromUtf16(units);
                }
            } catch (const Truncated&) {
                // A name cut off leaves the group with none; its icons are still there.
            }
        }
        try {
            if (std::optional<std::uint64_t> sub = ResourceTree::Subdirectory(e)) {
                if (std::optional<ResourceEntry> language = tree.First(*sub)) group.Language = static_cast<std::uint16_t>(language->Name);
                if (walk.Images(index)) {
                    Extent groupData = tree.FirstLanguageData(*sub);
                    Extent groupAt = image.Locate(groupData.Offset);
                    std::vector<std::uint8_t> groupBytes =
                        file.Read(groupAt.Offset, std::min({groupData.Length, groupAt.Length, kMaxGroupSize}));
                    FillGroup(group, file, groupBytes, limits, store, locate);
                }
            }
        } catch (const Truncated&) {
            // Listed, without images: the shell counts it all the same.
        }
        ++index;
        if (!walk.Visit(std::move(group))) return;
    }
}

// ---- NE ----------------------------------------------------------------------------------------

constexpr std::uint16_t kNeRtIcon = kNeIntegerId | kRtIcon;
constexpr std::uint16_t kNeRtGroupIcon = kNeIntegerId | kRtGroupIcon;

void ReadNeGroups(const Source& file, std::uint64_t neHeader, const ExeIconLimits& limits, const Walk& walk) {
    const auto header = file.Read<IMAGE_OS2_HEADER>(neHeader);
    const std::uint16_t resourceTable = header.ne_rsrctab, residentNames = header.ne_restab;
    // The resource table runs up to the resident-name table; with none between them there is none.
    if (resourceTable == residentNames) return;
    const std::uint64_t table = neHeader + resourceTable;
    std::uint64_t at = table;
    std::uint64_t end = residentNames > resourceTable ? neHeader + residentNames : at + kNeMaxTableSize;
    const auto shift = file.Read<std::uint16_t>(at);  // rscAlignShift
    if (shift > kNeMaxAlignShift) return;
    at += 2;

    std::vector<std::pair<ExeIconGroup, Extent>> groups;
    std::vector<std::pair<std::uint16_t, Extent>> icons;
    const std::size_t maxListed = limits.MaxDirectoryEntries;
    // Every step moves forward through the table, which is small, so the walk ends at the latest
    // at its end; a table cut short keeps what was read before the cut.
    try {
        while (at + 2 <= end) {
            // The table ends with a type of 0 alone, without the rest of a NE_TYPEINFO.
            if (file.Read<std::uint16_t>(at) == 0) break;
            const auto type = file.Read<NE_TYPEINFO>(at);
            at += NE_TYPEINFO::kSize;
            for (std::uint64_t i = 0; i < type.rtResourceCount && at + NE_NAMEINFO::kSize <= end;
                 ++i, at += NE_NAMEINFO::kSize) {
                if (type.rtTypeID != kNeRtIcon && type.rtTypeID != kNeRtGroupIcon) continue;
                const auto name = file.Read<NE_NAMEINFO>(at);
                Extent r{std::uint64_t{name.rnOffset} << shift, std::uint64_t{name.rnLength} << shift};
                if (type.rtTypeID == kNeRtIcon && (name.rnID & kNeIntegerId))
                    icons.emplace_back(static_cast<std::uint16_t>(name.rnID & ~kNeIntegerId), r);
                if (type.rtTypeID != kNeRtGroupIcon || groups.size() >= maxListed) continue;
                ExeIconGroup group;
                group.Named = !(name.rnID & kNeIntegerId);
                if (group.Named) {
                    // A name: its length byte and its characters, from the start of the table.
                    try {
                        const auto length = file.Read<std::uint8_t>(table + name.rnID);
                        const std::vector<std::uint8_t> chars = file.Read(table + name.rnID + 1, length);
                        group.Name.assign(chars.begin(), chars.end());
                    } catch (const Truncated&) {
                    }
                } else {
                    group.Id = static_cast<std::uint16_t>(name.rnID & ~kNeIntegerId);
                }
                groups.emplace_back(std::move(group), r);
            }
        }
    } catch (const Truncated&) {
    }
    std::stable_sort(icons.begin(), icons.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto locate = [&](std::uint16_t id) -> std::optional<Extent> {
        auto it = std::lower_bound(icons.begin(), icons.end(), id,
                                   [](const auto& icon, std::uint16_t key) { return icon.first < key; });
        if (it == icons.end() || it->first != id) return std::nullopt;
        return it->second;
    };
    ImageStore store;
    for (std::size_t index = 0; index < groups.size(); ++index) {
        auto& [group, where] = groups[index];
        try {
            if (walk.Images(index)) {
                std::vector<std::uint8_t> groupBytes = file.Read(
                    std::min(where.Offset, file.Size()), std::min({where.Length, file.Available(where.Offset), kMaxGroupSize}));
                FillGroup(group, file, groupBytes, limits, store, locate);
            }
        } catch (const Truncated&) {
        }
        if (!walk.Visit(std::move(group))) return;
    }
}

void ReadGroups(const Source& file, const ExeIconLimits& limits, const Walk& walk) {
    if (!file.Has(0, IMAGE_DOS_HEADER::kSize)) return;
    const auto dos = file.Read<IMAGE_DOS_HEADER>(0);
    if (dos.e_magic != kDosSignature) return;
    const std::uint64_t header = dos.e_lfanew;
    const auto signature = file.Read<std::uint16_t>(header);
    if (signature == kPeSignature) {
        if (file.Read<std::uint16_t>(header + 2) != 0) return;
        ReadPeGroups(file, header, limits, walk);
    } else if (signature == kNeSignature) {
        ReadNeGroups(file, header, limits, walk);
    }
}

// Runs the walk over the file that `open` gives, keeping what `visit` throws apart from what the
// walk meets: the reader's own failures end the walk quietly, the visitor's go through.
void GuardedWalk(const std::function<void(const std::function<void(const Source&)>&)>& open, const ExeIconLimits& limits,
                 const IconGroupFilter& images, const IconGroupVisitor& visit) {
    std::exception_ptr thrown;
    const IconGroupVisitor guarded = [&](ExeIconGroup&& group) {
        try {
            return visit(std::move(group));
        } catch (...) {
            thrown = std::current_exception();
            return false;
        }
    };
    const Walk walk{images, guarded};
    try {
        open([&](const Source& file) { ReadGroups(file, limits, walk); });
    } catch (const Truncated&) {
    } catch (const std::bad_alloc&) {
        // Every size is held to the file's before it is allocated, so a length_error would be
        // ours and goes through.
    }
    if (thrown) std::rethrow_exception(thrown);
}

void InMemory(std::span<const std::uint8_t> bytes, const std::function<void(const Source&)>& read) { read(Source(bytes)); }

// The regular file at path, read at offsets; nothing is read of any other kind of file, which
// is refused before anything is read (a FIFO or a device has no end), nor of one the system
// cannot open or read.
void FromFile(const std::string& path, const std::function<void(const Source&)>& read) {
    try {
        TReadFile file(path);
        read(Source(file));
    } catch (const EStreamError&) {
    }
}

std::vector<ExeIconGroup> Collect(const std::function<void(const IconGroupFilter&, const IconGroupVisitor&)>& walk,
                                  bool firstOnly) {
    std::vector<ExeIconGroup> groups;
    walk([&](std::size_t index) { return !firstOnly || index == 0; },
         [&](ExeIconGroup&& group) {
             groups.push_back(std::move(group));
             return !firstOnly;
         });
    return groups;
}

std::vector<ExeIconImage> FirstImages(std::vector<ExeIconGroup> groups) {
    return groups.empty() ? std::vector<ExeIconImage>{} : std::move(groups.front().Images);
}

}  // namespace

void VisitIconGroups(std::span<const std::uint8_t> file, const IconGroupFilter& images, const IconGroupVisitor& visit,
                     const ExeIconLimits& limits) {
    GuardedWalk([&](const auto& read) { InMemory(file, read); }, limits, images, visit);
}

void VisitIconGroups(const std::string& path, const IconGroupFilter& images, const IconGroupVisitor& visit) {
    GuardedWalk([&](const auto& read) { FromFile(path, read); }, ExeIconLimits{}, images, visit);
}

std::vector<ExeIconImage> ReadFirstIconGroup(std::span<const std::uint8_t> file, const ExeIconLimits& limits) {
    // A file cut short, or not enough memory for its images: no icon, as the shell gives.
    return FirstImages(Collect([&](const auto& images, const auto& visit) { VisitIconGroups(file, images, visit, limits); }, true));
}

std::vector<ExeIconImage> ReadFirstIconGroup(std::span<const std::uint8_t> file) {
    return ReadFirstIconGroup(file, ExeIconLimits{});
}

std::vector<ExeIconImage> ReadFirstIconGroup(const std::string& path) {
    return FirstImages(Collect([&](const auto& images, const auto& visit) { VisitIconGroups(path, images, visit); }, true));
}

std::vector<ExeIconGroup> ReadIconGroups(std::span<const std::uint8_t> file, const ExeIconLimits& limits) {
    return Collect([&](const auto& images, const auto& visit) { VisitIconGroups(file, images, visit, limits); }, false);
}

std::vector<ExeIconGroup> ReadIconGroups(const std::string& path) {
    return Collect([&](const auto& images, const auto& visit) { VisitIconGroups(path, images, visit); }, false);
}

namespace {

// Past the signature only: an "MZ" file whose e_lfanew points past its end is a DOS program.
bool CutShort(const Source& file) {
    if (!file.Has(0, IMAGE_DOS_HEADER::kSize)) return false;
    const std::uint64_t header = file.Read<IMAGE_DOS_HEADER>(0).e_lfanew;
    if (!file.Has(header, 2)) return false;
    const auto signature = file.Read<std::uint16_t>(header);
    if (signature != kPeSignature && signature != kNeSignature) return false;
    try {
        if (signature == kPeSignature) {
            const std::optional<PeResources> resources = OpenPeResources(file, header);
            if (resources && !resources->Image.HoldsSectionOf(resources->Root)) return true;
        }
        const IconGroupFilter every = [](std::size_t) { return true; };
        const IconGroupVisitor onward = [](ExeIconGroup&&) { return true; };
        ReadGroups(file, ExeIconLimits{}, Walk{every, onward});
    } catch (const Truncated&) {
        return true;
    }
    return false;
}

// Not enough memory for an image is no answer either way: not cut short, as far as is known.
bool CutShortOf(const std::function<void(const std::function<void(const Source&)>&)>& open) {
    bool cut = false;
    try {
        open([&](const Source& file) { cut = CutShort(file); });
    } catch (const Truncated&) {
    } catch (const std::bad_alloc&) {
    }
    return cut;
}

}  // namespace

bool IconResourcesCutShort(std::span<const std::uint8_t> file) {
    return CutShortOf([&](const auto& read) { InMemory(file, read); });
}

bool IconResourcesCutShort(const std::string& path) {
    return CutShortOf([&](const auto& read) { FromFile(path, read); });
}

}  // namespace vardello
