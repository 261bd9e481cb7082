#include "cli/convert_cli.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <thread>

#include "cli/batch_threads.h"
#include "cli/listing.h"
#include "cli/source.h"
#include "cli/terminal_text.h"
#include "convert/convert_command.h"
#include "imaging/bitmap.h"
#include "imaging/bitmap_of_icon.h"
#include "imaging/icon.h"
#include "imaging/icon_decode.h"
#include "imaging/icon_group_write.h"
#include "imaging/png_encode.h"
#include "imaging/shrink.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/file_identity.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/folder_walk.h"
#include "platform/processors.h"
#include "platform/resolved_path.h"

namespace vardello {

namespace {

constexpr const char* kTryHelp = "Try 'vardello-convert --help'.\n";

constexpr const char* kUsage =
    "Usage: vardello-convert [OPTION]... SOURCE...\n"
    "Converts each icon file (.ico) or executable SOURCE to a Windows bitmap (.bmp)\n"
    "of the icon size, its transparent parts white, or to a PNG with its\n"
    "transparency. An executable (a file starting with \"MZ\") gives its first icon\n"
    "group, or the one --group names. A SOURCE of - is standard input.\n"
    "\n"
    "  --format F       bmp (default) or png (8-bit RGBA, transparency kept)\n"
    "  --depth D        bits per pixel of the bitmap: 1, 4, 8, 16, 24 or 32\n"
    "                   (default 32)\n"
    "  --icon-size N    width and height of the icon and the output, 1 to 256\n"
    "                   (default 32)\n"
    "  --pick RULE      which image of an icon file is taken: size (default: the\n"
    "                   one nearest the icon size, then nearest the depth, as for\n"
    "                   an executable's icon) or colours (by the directory's colour\n"
    "                   counts against the depth's)\n"
    "  --group G        of an executable, the icon group G instead of the first:\n"
    "                   N (its index from 0), #ID (its resource id) or NAME\n"
    "  --all            of an executable, every icon group, each to STEM-G.EXT\n"
    "                   (G its index)\n"
    "  --ico            for an executable, also write its icon as a 16-colour .ico\n"
    "                   file beside the output, before it\n"
    "  --ico=whole      the same, with the whole icon group unchanged (every image)\n"
    "  --shrink RULE    how an image larger than the icon size is brought down:\n"
    "                   average (default: the mean of the area each pixel covers,\n"
    "                   weighted by alpha) or and (the bitwise AND of the pixel\n"
    "                   values, as the first version's platform did)\n"
    "  --thumbnail S    a PNG no larger than S x S (1 to 1024), its shape kept,\n"
    "                   never enlarged: of the smallest image at least S x S, else\n"
    "                   the largest, shrunk by averaging; written into the -o file\n"
    "                   itself\n"
    "  --list           write nothing; show what each source holds and which image\n"
    "                   is taken\n"
    "  --json           the same as --list, as one JSON document\n"
    "  -r, --recursive  walk folder SOURCEs, converting every icon file and\n"
    "                   executable in them\n"
    "  -o PATH          write into the folder PATH (made when missing), or, for one\n"
    "                   SOURCE, to the file PATH; -o - writes the one output to\n"
    "                   standard output (default: beside each source)\n"
    "  -h, --help       show this text\n"
    "  --version        show the version\n"
    "\n"
    "The output is named after the source with its extension replaced by \".bmp\"\n"
    "or \".png\". Exit status: 0 when every source converted, 1 when one failed,\n"
    "2 on a usage error.\n";

enum class TFormat { Bmp, Png };
enum class TIcoMode { None, Single, Whole };

struct Options {
    TDisplay display;
    bool depthGiven = false;
    bool sizeGiven = false;
    bool formatGiven = false;
    TImageChoice choice = TImageChoice::BySize;
    TShrink shrink = TShrink::Average;
    TFormat format = TFormat::Bmp;
    TIcoMode ico = TIcoMode::None;
    std::string output;
    std::string group;  // empty: the first
    bool all = false;
    bool list = false;
    bool json = false;
    bool recursive = false;
    int thumbnail = 0;
    std::vector<const char*> sources;  // into the arguments, which outlive the call, or into `respelled`
    std::list<std::string> respelled;   // the sources the system spells otherwise than they were given
};

// The options that only an executable gives meaning to, as the user wrote the first of them.
std::string ExecutableOnlyOption(const Options& options) {
    if (!options.group.empty()) return "--group";
    if (options.all) return "--all";
    if (options.ico == TIcoMode::Single) return "--ico";
    if (options.ico == TIcoMode::Whole) return "--ico=whole";
    return {};
}

// The images of one group of an executable: the group --group names, or the first; none when it
// holds no icon group.
std::vector<ExeIconImage> ChosenGroup(const TSource& source, const Options& options) {
    if (options.group.empty()) return source.FirstGroup();
    // Found by the names alone; only its images are read.
    const std::vector<ExeIconGroup> groups = source.GroupNames();
    if (groups.empty()) return {};
    std::optional<std::size_t> found = FindGroup(groups, options.group);
    if (!found) Fail("holds no icon group " + options.group);
    return source.GroupImages(*found);
}

// ---- pictures --------------------------------------------------------------------------------

// After this many images of one source fail to decode, the source is taken to hold no icon.
constexpr int kMaxDecodeFailures = 4;

// The image a thumbnail of side x side is made of, at its own size: the smallest that needs no
// enlarging, else the largest.
TIconImage ThumbnailImage(const TSource& source, const std::vector<ExeIconImage>* group, int side) {
    std::vector<TDirectoryEntry> entries;
    std::vector<TIconFileEntry> directory;
    std::unique_ptr<TIconFileSource> file;
    if (group) {
        for (const ExeIconImage& image : *group)
            entries.push_back({image.Width ? image.Width : 256, image.Height ? image.Height : 256, image.BitCount, image.ColorCount});
    } else {
        file = source.IconFile();
        directory = ReadIconDirectory(*file);
        for (const TIconFileEntry& e : directory) entries.push_back(e.Entry);
    }
    std::optional<Exception> first;
    int failures = 0;
    for (std::size_t i : ThumbnailPreferenceOrder(entries, side, kThumbnailBits)) {
        try {
            return group ? DecodeIconImage((*group)[i].Data) : DecodeIconFileImage(*file, directory[i]);
        } catch (const Exception& e) {
            if (!first) first = e;
            if (++failures == kMaxDecodeFailures) break;
        }
    }
    if (group || !first) Fail(kHoldsNoIcon);
    throw *first;
}

// The icon at the icon size: of an icon file as the window takes it, of an executable from the
// group's images.
TIcon IconAtSize(const TSource& source, const std::vector<ExeIconImage>* group, const Options& options) {
    if (!group) return source.Icon(options.display, options.choice, options.shrink);
    TIcon icon = IconOfGroup(*group, options.display, options.shrink);
    if (icon.Empty()) Fail(kHoldsNoIcon);
    return icon;
}

Bytes MainOutput(const TSource& source, const std::vector<ExeIconImage>* group, const Options& options) {
    if (options.thumbnail) return EncodePng(ShrinkToFit(ThumbnailImage(source, group, options.thumbnail), options.thumbnail));
    TIcon icon = IconAtSize(source, group, options);
    if (options.format == TFormat::Png) {
        icon.Decode();
        return EncodePng(icon.Image());
    }
    return BmpOfIcon(icon);
}

Bytes IcoOutput(const std::vector<ExeIconImage>& group, const Options& options) {
    if (options.ico == TIcoMode::Whole) return WholeGroupIconFile(group);
    TIcon icon = IconOfGroup(group, options.display, options.shrink);
    if (icon.Empty()) Fail(kHoldsNoIcon);
    return IconFileBytes(icon);
}

// ---- outputs ---------------------------------------------------------------------------------

// Where a name's extension begins: its last dot, unless that is its first character (".hidden"
// has none, so that two dotfiles do not both become ".bmp").
std::size_t ExtensionDot(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == 0 ? std::string::npos : dot;
}

std::string StemOf(const std::string& path) {
    if (path == "-") return "stdin";
    std::string name = NamePart(path);
    auto dot = ExtensionDot(name);
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// A file name with its extension (if any) replaced.
std::string Replaced(const std::string& path, const std::string& extension) {
    const std::string name = NamePart(path);
    auto dot = ExtensionDot(name);
    return path.substr(0, path.size() - name.size()) + (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

// Where a source's outputs go: a name to which extensions and group numbers are added, or the
// one exact -o file.
struct TTarget {
    std::string base;   // folder and stem
    std::string exact;  // -o FILE for one source; "-" for standard output
    std::string Main(const std::string& ext, std::optional<std::size_t> group) const {
        const std::string g = group ? "-" + std::to_string(*group) : "";
        if (exact.empty()) return base + g + ext;
        if (!group) return exact;
        const std::string name = NamePart(exact);
        auto dot = ExtensionDot(name);
        const std::string head = exact.substr(0, exact.size() - name.size()) + (dot == std::string::npos ? name : name.substr(0, dot));
        return head + g + (dot == std::string::npos ? "" : name.substr(dot));
    }
    std::string Ico(std::optional<std::size_t> group) const {
        if (exact.empty()) return base + (group ? "-" + std::to_string(*group) : "") + ".ico";
        const std::string main = Main("", group);
        const std::string name = NamePart(main);
        const bool known = name.size() >= 4 && (name.ends_with(".bmp") || name.ends_with(".png"));
        return known ? Replaced(main, ".ico") : main + ".ico";
    }
};

constexpr std::uint32_t kNone = ~std::uint32_t{0};
constexpr std::size_t kNobody = ~std::size_t{0};  // no source owns the path yet

// What a batch keeps of each source: its name, into the arguments or, for a walked folder's
// file, into blocks of its own; where its outputs go is derived again whenever needed.
struct TPlan {
    std::vector<const char*> sources;
    std::vector<std::uint32_t> folderOf;  // after the first walked file: its output folder, or kNone
    std::vector<std::string> folders;
    // A walked file's outputs stay within their target: the -o folder, or the walked folder.
    struct TBase {
        std::string shown, resolved;
    };
    std::vector<std::uint32_t> baseOf;  // of each output folder
    std::vector<TBase> bases;
    bool intoFolder = false;
    std::string outFolder;  // -o DIR with its separator
    std::string output;     // -o PATH as given

    std::uint32_t Folder(std::size_t i) const { return i < folderOf.size() ? folderOf[i] : kNone; }
    TTarget Target(std::size_t i) const {
        const char* source = sources[i];
        TTarget target;
        if (Folder(i) != kNone)
            target.base = folders[Folder(i)] + StemOf(source);
        else if (output.empty())
            target.base = FolderPart(source) + StemOf(source);
        else if (intoFolder)
            target.base = outFolder + StemOf(source);
        else
            target.exact = output;
        return target;
    }
    bool MakeFolders(std::size_t i) const { return Folder(i) != kNone && intoFolder; }
    const TBase* Base(std::size_t i) const { return Folder(i) == kNone ? nullptr : &bases[baseOf[Folder(i)]]; }

    // Keeps a walked file's name for the rest of the call, in blocks that never move.
    const char* Keep(const std::string& name) {
        const std::size_t size = name.size() + 1;
        if (size > kBlock - used_ || blocks_.empty()) {
            blocks_.push_back(std::make_unique<char[]>(std::max(size, kBlock)));
            used_ = 0;
        }
        char* kept = blocks_.back().get() + used_;
        std::memcpy(kept, name.c_str(), size);
        used_ += size;
        return kept;
    }

private:
    static constexpr std::size_t kBlock = 64 << 10;
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;
};

// A multimap of 64-bit hashes to values, open addressing, at most three quarters full. A hash is
// no proof: its user compares what the value points back to.
template <class Value> class THashIndex {
public:
    void Reserve(std::size_t count) {
        if (count * 4 / 3 + 1 > hashes_.size()) Rehash(count * 4 / 3 + 1);
    }
    void Add(std::uint64_t hash, Value value) {
        if ((size_ + 1) * 4 > hashes_.size() * 3) Rehash(std::max<std::size_t>(16, hashes_.size() * 2));
        Place(hash ? hash : 1, value);
        ++size_;
    }
    // Calls found(value) for each value of `hash` until it returns true.
    template <class F> bool Find(std::uint64_t hash, F found) const {
        if (hashes_.empty()) return false;
        if (!hash) hash = 1;
        for (std::size_t i = hash % hashes_.size(); hashes_[i]; i = i + 1 == hashes_.size() ? 0 : i + 1)
            if (hashes_[i] == hash && found(values_[i])) return true;
        return false;
    }

private:
    void Place(std::uint64_t hash, Value value) {
        std::size_t i = hash % hashes_.size();
        while (hashes_[i]) i = i + 1 == hashes_.size() ? 0 : i + 1;
        hashes_[i] = hash;
        values_[i] = value;
    }
    void Rehash(std::size_t size) {
        std::vector<std::uint64_t> hashes(size);
        std::vector<Value> values(size);
        hashes.swap(hashes_);
        values.swap(values_);
        for (std::size_t i = 0; i < hashes.size(); ++i)
            if (hashes[i]) Place(hashes[i], values[i]);
    }
    std::vector<std::uint64_t> hashes_;  // 0: empty
    std::vector<Value> values_;
    std::size_t size_ = 0;
};

std::uint64_t Mix(std::uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9u;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebu;
    return x ^ (x >> 31);
}

std::uint64_t HashOf(std::string_view text) { return Mix(std::hash<std::string_view>{}(text)); }
std::uint64_t HashOf(const TFileIdentity& id) { return Mix(Mix(id.volume) ^ id.file); }

// Whether the path's last character is a delimiter (a double-byte character's second byte may be
// a backslash's, and is none).
bool EndsWithDelimiter(std::string_view path) { return !path.empty() && LastDelimiter(path) == path.size() - 1; }

// The ends of the prefixes of a path that end at a delimiter, then its whole length.
std::vector<std::size_t> PrefixEnds(const std::string& path) {
    std::vector<std::size_t> ends;
    if (!EndsWithDelimiter(path)) ends.push_back(path.size());
    for (std::string_view rest = path; !rest.empty();) {
        const std::size_t at = LastDelimiter(rest);
        if (at == std::string_view::npos) break;
        ends.push_back(at + 1);
        rest = rest.substr(0, at);
    }
    std::reverse(ends.begin(), ends.end());
    return ends;
}

// The end of the longest of those prefixes for which `there` holds (0 for none), found by
// halving: a missing folder's sub-folders are missing too, so a deep path costs a few walks of
// it, not one a level.
template <class There> std::size_t LongestThere(const std::string& path, const std::vector<std::size_t>& ends, There there) {
    std::size_t low = 0, high = ends.size(), found = 0;
    while (low < high) {
        const std::size_t mid = (low + high) / 2;
        if (there(path.substr(0, ends[mid]))) {
            found = ends[mid];
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return found;
}

// A path as the system resolves it: its deepest part that is there, every link followed, with
// the rest as written (made plain).
std::string Resolved(const std::string& path) {
    std::string found;
    const std::size_t end = LongestThere(path, PrefixEnds(path), [&](const std::string& prefix) {
        std::string resolved = ResolvedPath(prefix);
        if (resolved.empty()) return false;
        found = std::move(resolved);
        return true;
    });
    if (end == 0) found = ResolvedPath(".");
    if (end == path.size()) return found;
    const std::string rest = NameOf(PathOf(path.substr(end)).lexically_normal());
    return found + (found.empty() || EndsWithDelimiter(found) ? "" : std::string(1, kPathSeparator)) + rest;
}

std::string MainExtension(const Options& options) {
    return options.thumbnail || options.format == TFormat::Png ? ".png" : ".bmp";
}

// One output of a source: its main output or its .ico, of one group under --all.
struct TOutput {
    std::string path;
    bool ico = false;
    std::optional<std::size_t> group;
};

// The outputs of this call so far, by where they land, and the sources' own files: a later
// output onto either fails, so nothing this call wrote or reads is replaced. Kept as hashes with
// the source's number; on a match the earlier path is derived again and compared.
class TClaims {
public:
    TClaims(const TPlan& plan, const Options& options)
        : plan_(plan), ext_(MainExtension(options)), ends_(plan.sources.size(), TEnd::Running) {
        owners_.Reserve(plan.sources.size());
    }

    // How source number `job` ended; one passed by (an executable of a walk without an icon)
    // leaves its paths to the sources after it.
    void Finished(std::size_t job, bool passedBy) {
        {
            std::lock_guard guard(mutex_);
            ends_[job] = passedBy ? TEnd::PassedBy : TEnd::Done;
        }
        finished_.notify_all();
    }

    // The sources' files are looked up once an output is found there already: writing into a new
    // folder needs none of them. Called before anything is written, unless every claim that can
    // stat a path comes before the first write.
    void AddSources() {
        sourcesAdded_ = true;
        sources_.Reserve(plan_.sources.size());
        for (std::size_t job = 0; job < plan_.sources.size(); ++job) {
            const char* path = plan_.sources[job];
            if (std::string_view(path) == "-") continue;
            if (const std::optional<TFileIdentity> id = FileIdentity(path)) sources_.Add(HashOf(*id), std::uint32_t(job));
        }
    }

    // Claims every path for source number `job`, or none: the message names who has one already.
    // When `running`, a walked file that has a path first is waited for, as it may be passed by.
    std::optional<std::string> Claim(const std::vector<TOutput>& outputs, std::size_t job, bool running = false) {
        std::unique_lock guard(mutex_);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
        for (const TOutput& output : outputs) {
            const std::string& path = output.path;
            if (path == "-") continue;
            const std::string key = Key(path);
            const std::uint64_t hash = HashOf(key);
            // A sentinel, not an optional: GCC misreads an optional read inside the wait loop as unset.
            std::size_t owner = kNobody;
            const std::uint64_t mine = std::uint64_t(job) << 32 | Tag(output);
            for (;;) {
                owner = kNobody;
                owners_.Find(hash, [&](std::uint64_t value) {
                    const std::size_t j = value >> 32;
                    if (ends_[j] == TEnd::PassedBy) return false;
                    // The same source's same output is this very path; another is derived again.
                    if (value != mine && Key(OutputPath(j, value & 0xffffffffu)) != key) return false;
                    owner = j;
                    return true;
                });
                // Sources are taken in order, so an earlier one is under way or done: no cycle.
                if (!running || owner == kNobody || owner == job || plan_.Folder(owner) == kNone || ends_[owner] != TEnd::Running)
                    break;
                finished_.wait(guard, [&] { return ends_[owner] != TEnd::Running; });
            }
            if (owner != kNobody) {
                if (owner == job) continue;
                return path + " is already the output of " + plan_.sources[owner];
            }
            if (const std::optional<TFileIdentity> id = FileIdentity(path)) {
                if (!sourcesAdded_) AddSources();
                // Of one file given twice, the name given last.
                std::optional<std::size_t> source;
                sources_.Find(HashOf(*id), [&](std::uint64_t j) {
                    if ((!source || j > *source) && std::string_view(plan_.sources[j]) != "-" &&
                        FileIdentity(plan_.sources[j]) == id)
                        source = j;
                    return false;
                });
                if (source) {
                    const std::string_view name = plan_.sources[*source];
                    return path + " is " +
                           (name == plan_.sources[job] ? "the source itself" : "the source " + std::string(name));
                }
            }
            keys.emplace_back(hash, mine);
        }
        for (const auto& [hash, value] : keys) owners_.Add(hash, value);
        return std::nullopt;
    }

private:
    // The group number and whether it is the .ico, in 32 bits; all ones: no group.
    static std::uint32_t Tag(const TOutput& output) {
        const std::uint32_t group = output.group ? std::uint32_t(*output.group) : 0x7fffffffu;
        return group << 1 | (output.ico ? 1 : 0);
    }
    std::string OutputPath(std::size_t job, std::uint32_t tag) const {
        const std::optional<std::size_t> group = (tag >> 1) == 0x7fffffffu ? std::nullopt : std::optional<std::size_t>(tag >> 1);
        const TTarget target = plan_.Target(job);
        return tag & 1 ? target.Ico(group) : target.Main(ext_, group);
    }

    // The folder as the system resolves it, so that two spellings of one place meet.
    std::string Key(const std::string& path) {
        std::string folder = FolderPart(path);
        if (folder.empty()) folder = ".";
        auto it = folders_.find(folder);
        if (it == folders_.end()) it = folders_.emplace(folder, Resolved(folder)).first;
        return it->second + "/" + NamePart(path);
    }

    enum class TEnd : std::uint8_t { Running, Done, PassedBy };

    const TPlan& plan_;
    const std::string ext_;
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<TEnd> ends_;  // of each source
    THashIndex<std::uint64_t> owners_;   // the output's key -> source << 32 | Tag
    THashIndex<std::uint32_t> sources_;  // the source file's identity -> source
    std::map<std::string, std::string> folders_;
    bool sourcesAdded_ = false;
};

// Writes one output: to standard output, into the file a client made and holds (a thumbnail's -o
// file), or by the program's one replacing write. The CLI's messages add the system's reason.
void WriteOutput(const std::string& path, const Bytes& data, bool inPlace, std::FILE* out) {
    try {
        if (path == "-") {
            if (std::fwrite(data.data(), 1, data.size(), out) != data.size() || std::fflush(out) != 0) {
                if (errno == EPIPE) throw TFailure{"", true};
                throw EWriteError(msg::StreamWrite);
            }
        } else if (inPlace) {
            WriteFileInPlace(path, data);
        } else {
            WriteFileReplacing(path, data);
        }
    } catch (const EFCreateError& e) {
        Fail(WithReason(e.Message(), CreateReason(path)));
    } catch (const EWriteError& e) {
        Fail(WithReason(e.Message(), WriteReason(errno)));
    }
}

// A walked file's output may not be led out of its target by a link standing in it (a link of
// that name, or a folder on the way that is one): the deepest part of the path that is there
// must resolve inside the target.
void CheckInside(const std::string& path, const TPlan::TBase* base) {
    if (!base || base->resolved.empty()) return;
    const std::string resolved = Resolved(path);
    const std::string& root = base->resolved;
    const bool inside = resolved.starts_with(root) &&
                        (resolved.size() == root.size() || EndsWithDelimiter(std::string_view(resolved).substr(0, root.size() + 1)) ||
                         EndsWithDelimiter(root));
    if (!inside) Fail(FormatMessage(msg::CannotCreateFile, path) + ": a link leads out of " + base->shown);
}

// The folders of an output path that are missing, made one by one from the deepest that is
// there (create_directories keeps every missing ancestor's parts: the depth squared).
void MakeFolders(bool make, const std::string& path) {
    const std::string folder = FolderPart(path);
    if (!make || folder.empty()) return;
    namespace fs = std::filesystem;
    const std::vector<std::size_t> ends = PrefixEnds(folder);
    const std::size_t there = LongestThere(folder, ends, [](const std::string& prefix) {
        std::error_code ec;
        return fs::is_directory(PathOf(prefix), ec);
    });
    for (std::size_t end : ends) {
        if (end <= there) continue;
        std::error_code ec;
        if (!fs::create_directory(PathOf(folder.substr(0, end)), ec) && ec) return;  // the write says why
    }
}

// What --all writes of one source at most: a hostile file names one image in 65535 groups, and
// 65535 bitmaps of 256 x 256 are 16 GB.
constexpr std::size_t kMaxAllOutputs = 4096;
constexpr std::uint64_t kMaxAllOutputBytes = 128u << 20;
constexpr const char* kTooManyImages = "names more images than are read of one file: 65536 entries or 256 MB";
constexpr const char* kTooManyOutputs = "has more icon groups than --all writes of one source: 4096 files or 128 MB";

// What the last few groups of an executable were made into, by what they hold: groups naming
// the same images (the same bytes read once, under the same entries) give the same outputs, so
// a file naming one large image in thousands of groups has it decoded once, not once a group.
class TMadeGroups {
public:
    const std::vector<Bytes>* Find(const std::vector<ExeIconImage>& images) const {
        for (const TMade& m : made_)
            if (Same(m.images, images)) return &m.data;
        return nullptr;
    }
    const std::vector<Bytes>& Add(const std::vector<ExeIconImage>& images, std::vector<Bytes> data) {
        if (made_.size() == kKept) made_.pop_front();
        made_.push_back({images, std::move(data)});
        return made_.back().data;
    }

private:
    static constexpr std::size_t kKept = 4;
    struct TMade {
        std::vector<ExeIconImage> images;
        std::vector<Bytes> data;
    };
    static bool Same(const std::vector<ExeIconImage>& a, const std::vector<ExeIconImage>& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const ExeIconImage& x, const ExeIconImage& y) {
            return x.Id == y.Id && x.Width == y.Width && x.Height == y.Height && x.ColorCount == y.ColorCount &&
                   x.BitCount == y.BitCount && x.Data.SameAs(y.Data);
        });
    }
    std::deque<TMade> made_;
};

// Converts one source; true when it was passed by (a walked executable without an icon).
bool ConvertJob(const TPlan& plan, std::size_t job, const Options& options, TClaims& claims, std::FILE* in, std::FILE* out) {
    const TSource source(plan.sources[job], in);
    const TTarget target = plan.Target(job);
    const bool makeFolders = plan.MakeFolders(job);
    const std::string ext = MainExtension(options);
    if (!source.Executable()) {
        // Standard input alone is known for an icon file only now; a usage error otherwise.
        if (plan.sources.size() == 1 && source.Path() == "-" && !ExecutableOnlyOption(options).empty())
            Fail(ExecutableOnlyOption(options) + " is for executables, and - is an icon file");
        // The standard icon is the system's, not the file's: there is no picture of it to write.
        if (source.StandardIcon()) Fail(kHoldsNoIcon);
        const std::string path = target.Main(ext, std::nullopt);
        // Without --all the batch claimed it before it ran.
        if (options.all)
            if (auto clash = claims.Claim({{path, false, std::nullopt}}, job)) Fail(*clash);
        Bytes data;
        try {
            data = MainOutput(source, nullptr, options);
        } catch (const Exception& e) {
            // Said of an image larger than any icon's (the thumbnail's choice passes it on by its
            // text): it is no lack of memory when the file is smaller than what the image claims.
            if (e.Message() == msg::OutOfMemory) source.NoImageOutsideTheFile();
            throw;
        }
        CheckInside(path, plan.Base(job));
        MakeFolders(makeFolders, path);
        WriteOutput(path, data, options.thumbnail && path == target.exact, out);
        return false;
    }
    // One without an icon is passed by in a walk, as a file that is no icon is; named, it fails,
    // saying so when its icon resources lie past its end.
    auto noIcon = [&] {
        if (source.CutShort()) Fail(std::string(kHoldsNoIcon) + ": the file is cut short, its icon resources lie past its end");
        if (plan.Folder(job) != kNone) return true;
        Fail(kHoldsNoIcon);
    };
    // An executable: one group, or each in turn; a group's outputs are made, claimed and written
    // before the next group is read, so that nothing done is kept.
    TMadeGroups made;
    auto convertGroup = [&](const std::vector<ExeIconImage>& images, std::optional<std::size_t> number) {
        std::vector<TOutput> outputs;
        if (options.ico != TIcoMode::None) outputs.push_back({target.Ico(number), true, number});
        outputs.push_back({target.Main(ext, number), false, number});
        const std::vector<Bytes>* data = made.Find(images);
        if (!data) {
            std::vector<Bytes> fresh;
            if (options.ico != TIcoMode::None) fresh.push_back(IcoOutput(images, options));
            fresh.push_back(MainOutput(source, &images, options));
            data = &made.Add(images, std::move(fresh));
        }
        if (auto clash = claims.Claim(outputs, job)) Fail(*clash);
        std::uint64_t bytes = 0;
        for (std::size_t o = 0; o < outputs.size(); ++o) {
            CheckInside(outputs[o].path, plan.Base(job));
            MakeFolders(makeFolders, outputs[o].path);
            WriteOutput(outputs[o].path, (*data)[o], options.thumbnail && outputs[o].path == target.exact, out);
            bytes += (*data)[o].size();
        }
        return bytes;
    };
    if (!options.all) {
        const std::vector<ExeIconImage> images = ChosenGroup(source, options);
        if (images.empty()) return noIcon();
        convertGroup(images, std::nullopt);
        return false;
    }
    // Thousands of outputs of one source are synced once at the end, as a batch's are.
    FileSyncBatch syncOnce;
    std::size_t groups = 0, written = 0;
    std::uint64_t bytes = 0;
    source.VisitGroups([](std::size_t) { return true; }, [&](ExeIconGroup&& group) {
        const std::size_t number = groups++;
        // Past the bound of what is read of one file: not converted, and not silently so.
        if (group.Cut) Fail(kTooManyImages);
        // Listed by the file, with nothing in it: no output.
        if (group.Images.empty()) return true;
        if (written == kMaxAllOutputs || bytes > kMaxAllOutputBytes) Fail(kTooManyOutputs);
        bytes += convertGroup(group.Images, number);
        ++written;
        return true;
    });
    if (groups == 0) return noIcon();
    return false;
}

// What a failure that says nothing reports: no message is a line break alone.
constexpr const char* kQuietFailure = "\n";

// The message of a failed conversion, with the report's full stop; empty on success.
std::string ConvertReportingFailure(const TPlan& plan, std::size_t job, const Options& options, TClaims& claims,
                                    std::FILE* in, std::FILE* out, bool& passedBy) {
    try {
        passedBy = ConvertJob(plan, job, options, claims, in, out);
        return {};
    } catch (const TFailure& f) {
        return f.quiet ? kQuietFailure : WithFullStop(f.text);
    } catch (const Exception& e) {
        return WithFullStop(e.Message());
    } catch (const std::bad_alloc&) {
        return WithFullStop(msg::OutOfMemory);
    }
}

// ---- the batch -------------------------------------------------------------------------------

// Prints each source's message as soon as it and all before it are done, and on a terminal a
// progress line once the batch runs longer than a second. The messages wait in a ring of a few
// thousand sources: a source that far ahead of the first unfinished one waits its turn to start.
class TReporter {
public:
    static constexpr std::size_t kWindow = 4096;

    TReporter(std::size_t total, std::FILE* err)
        : window_(std::min(total, kWindow)), total_(total), err_(err),
          terminal_(total > 1 && IsTerminal(err)), start_(Clock::now()) {
        if (terminal_) ticker_ = std::thread([this] { Tick(); });
    }
    ~TReporter() {
        {
            std::lock_guard guard(mutex_);
            finished_ = true;
        }
        wake_.notify_all();
        if (ticker_.joinable()) ticker_.join();
        Erase();
    }

    // Until source i has its place in the ring.
    void Start(std::size_t i) {
        if (i < next_.load(std::memory_order_acquire) + window_.size()) return;
        std::unique_lock lock(mutex_);
        moved_.wait(lock, [&] { return i < next_ + window_.size(); });
    }

    void Done(std::size_t i, const char* source, std::string message) {
        std::lock_guard guard(mutex_);
        TSlot& slot = window_[i % window_.size()];
        slot = {std::move(message), source, true};
        ++count_;
        const std::size_t first = next_;
        for (std::size_t n = next_; n < total_ && window_[n % window_.size()].done; next_ = ++n) {
            TSlot& ready = window_[n % window_.size()];
            ready.done = false;
            if (ready.message.empty()) continue;
            failed_ = true;
            if (ready.message == kQuietFailure) continue;
            Erase();
            std::fprintf(err_, "vardello-convert: %s: %s\n", ForTerminal(ready.source).c_str(), ForTerminal(ready.message).c_str());
            std::fflush(err_);
            std::string().swap(ready.message);
        }
        if (next_ != first) moved_.notify_all();
        Draw(false);
    }
    bool Failed() const { return failed_; }

private:
    using Clock = std::chrono::steady_clock;

    void Tick() {
        std::unique_lock lock(mutex_);
        while (!finished_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            if (!finished_) Draw(true);
        }
    }
    // Under the lock.
    void Draw(bool always) {
        if (!terminal_) return;
        const auto now = Clock::now();
        const double seconds = std::chrono::duration<double>(now - start_).count();
        if (seconds < 1.0 || (!always && now - drawn_ < std::chrono::milliseconds(100))) return;
        drawn_ = now;
        const double rate = static_cast<double>(count_) / seconds;
        std::fprintf(err_, "\r\033[K%zu/%zu, %.*f a second", count_, total_, rate < 10 ? 1 : 0, rate);
        std::fflush(err_);
        shown_ = true;
    }
    void Erase() {
        if (!shown_) return;
        std::fputs("\r\033[K", err_);
        std::fflush(err_);
        shown_ = false;
    }

    struct TSlot {
        std::string message;
        const char* source = nullptr;
        bool done = false;
    };

    std::mutex mutex_;
    std::condition_variable wake_, moved_;
    std::vector<TSlot> window_;
    std::size_t total_;
    std::atomic<std::size_t> next_{0};
    std::size_t count_ = 0;
    std::FILE* err_;
    bool terminal_;
    bool shown_ = false, finished_ = false;
    std::atomic<bool> failed_{false};
    Clock::time_point start_, drawn_{};
    std::thread ticker_;
};

// An icon file or an executable by its first bytes, for a walk of a folder: the icon file's
// header (reserved 0, type 1, at least one image), or "MZ".
bool LooksConvertible(const std::string& path) {
    TReadFile file(path);
    const Bytes head = file.ReadAt(0, 6);
    if (IsExecutable(head)) return true;
    return head.size() == 6 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0 && (head[4] | head[5]) != 0;
}

// Usage problems, which end the call before anything is read.
struct TUsageError {
    std::string text;
};

// Parses the arguments; the value of --help or --version ends it early with `early` set.
Options ParseOptions(std::span<const char* const> args, std::optional<int>& early, std::FILE* out) {
    Options options;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (!optionsEnd && IsHelpSwitch(arg)) arg = "--help";
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            std::string path = CommandLinePath(arg);
            options.sources.push_back(path == arg ? args[i] : options.respelled.emplace_back(std::move(path)).c_str());
            continue;
        }
        std::optional<std::string> inlineValue;
        if (arg.starts_with("--")) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg.erase(eq);
            }
        } else if (arg.size() > 2 && arg[1] == 'o') {
            inlineValue = arg.substr(2);
            arg = "-o";
        }
        auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw TUsageError{"option " + arg + " needs a value"};
            return args[++i];
        };
        auto flag = [&] {
            if (inlineValue) throw TUsageError{"option " + arg + " takes no value"};
        };
        int number = 0;
        if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--help" || arg == "-h") {
            flag();
            std::fputs(kUsage, out);
            early = 0;
            return options;
        } else if (arg == "--version") {
            flag();
            std::fprintf(out, "vardello-convert %s\n", kProductVersion);
            early = 0;
            return options;
        } else if (arg == "--depth") {
            if (!ParseInt(value(), 1, 32, number) || !IsSupportedDepth(number))
                throw TUsageError{"--depth takes 1, 4, 8, 16, 24 or 32"};
            options.display.BitsPerPixel = number;
            options.depthGiven = true;
        } else if (arg == "--icon-size") {
            if (!ParseInt(value(), 1, 256, number)) throw TUsageError{"--icon-size takes 1 to 256"};
            options.display.IconWidth = options.display.IconHeight = number;
            options.sizeGiven = true;
        } else if (arg == "--pick") {
            // Values are words, taken in any case ("--format PNG").
            const std::string text = AsciiLower(value());
            if (text != "size" && text != "colours" && text != "colors") throw TUsageError{"--pick takes size or colours"};
            options.choice = text == "size" ? TImageChoice::BySize : TImageChoice::ByColourCount;
        } else if (arg == "--shrink") {
            const std::string text = value();
            if (text != "average" && text != "and") throw TUsageError{"--shrink takes average or and"};
            options.shrink = text == "and" ? TShrink::And : TShrink::Average;
        } else if (arg == "--format") {
            const std::string text = AsciiLower(value());
            if (text != "bmp" && text != "png") throw TUsageError{"--format takes bmp or png"};
            options.format = text == "png" ? TFormat::Png : TFormat::Bmp;
            options.formatGiven = true;
        } else if (arg == "--thumbnail") {
            if (!ParseInt(value(), 1, 1024, number)) throw TUsageError{"--thumbnail takes 1 to 1024"};
            options.thumbnail = number;
        } else if (arg == "--group") {
            options.group = value();
            if (options.group.empty()) throw TUsageError{"--group takes N, #ID or NAME"};
        } else if (arg == "--ico") {
            if (inlineValue && *inlineValue != "whole") throw TUsageError{"--ico takes no value but =whole"};
            options.ico = inlineValue ? TIcoMode::Whole : TIcoMode::Single;
        } else if (arg == "--all") {
            flag();
            options.all = true;
        } else if (arg == "--list") {
            flag();
            options.list = true;
        } else if (arg == "--json") {
            flag();
            options.json = options.list = true;
        } else if (arg == "-r" || arg == "--recursive") {
            flag();
            options.recursive = true;
        } else if (arg == "-o") {
            options.output = CommandLinePath(value());
            if (options.output.empty()) throw TUsageError{"-o takes a path"};
        } else {
            throw TUsageError{"unknown option " + arg};
        }
    }
    if (options.sources.empty()) throw TUsageError{"no SOURCE given"};
    if (options.depthGiven && (options.format == TFormat::Png || options.thumbnail))
        throw TUsageError{"--depth is for bmp output only"};
    if (options.thumbnail && options.ico != TIcoMode::None)
        throw TUsageError{"--thumbnail writes one PNG, without --ico"};
    if (options.thumbnail && options.formatGiven && options.format != TFormat::Png)
        throw TUsageError{"--thumbnail writes a PNG, not --format bmp"};
    if (options.thumbnail && options.sizeGiven) throw TUsageError{"--thumbnail S sets the size: no --icon-size"};
    if (options.thumbnail && options.choice != TImageChoice::BySize)
        throw TUsageError{"--thumbnail takes the image nearest S by size: no --pick colours"};
    if (options.all && !options.group.empty()) throw TUsageError{"--all and --group exclude each other"};
    if (std::count_if(options.sources.begin(), options.sources.end(), [](const char* s) { return std::string_view(s) == "-"; }) > 1)
        throw TUsageError{"standard input can be read once"};
    if (options.output == "-") {
        if (options.ico != TIcoMode::None || options.all) throw TUsageError{"-o - writes one output: no --ico or --all"};
        if (options.sources.size() > 1 || options.recursive) throw TUsageError{"-o - takes one SOURCE"};
    }
    if (!options.list && options.output.empty() && std::string_view(options.sources.front()) == "-")
        throw TUsageError{"standard input needs -o PATH"};
    return options;
}

// -o names a folder when it ends with a delimiter, or when the call writes several outputs into
// it (-r, --all, several sources); one that is not there is made, with its parents. TUsageError
// when it is there and no folder, TFailure when it cannot be made.
void MakeOutputFolder(const Options& options) {
    namespace fs = std::filesystem;
    const std::string& output = options.output;
    if (output.empty() || output == "-") return;
    std::string bare = output;
    while (bare.size() > 1 && EndsWithDelimiter(bare)) bare.pop_back();
    std::string why;
    if (bare != output)
        why = "-o " + output + " names a folder, and " + bare + " is no folder";
    else if (options.recursive)
        why = "-o " + output + " is no folder, and -r writes into one";
    else if (options.all)
        why = "-o " + output + " is no folder, and --all writes into one";
    else if (options.sources.size() > 1)
        why = "-o " + output + " is no folder, and " + std::to_string(options.sources.size()) + " sources were given";
    if (why.empty()) return;
    std::error_code ec;
    const fs::file_status there = fs::symlink_status(PathOf(bare), ec);
    if (fs::exists(there)) {
        if (!IsFolder(bare)) throw TUsageError{why};
        return;
    }
    if (!fs::create_directories(PathOf(bare), ec) && ec)
        Fail(WithReason("cannot create folder " + bare, ec.message()));
}

// --group, --all and --ico say nothing of an icon file: a call whose sources are all icon files
// would pass the option over without a word, so it is a usage error. Among executables they
// apply to those (a walk's icon files, or icon files named beside an executable, are converted
// as they are); a source that cannot be read yet (standard input, one unreadable) says nothing.
void RefuseIconFilesForExecutableOptions(const Options& options) {
    const std::string option = ExecutableOnlyOption(options);
    if (option.empty()) return;
    for (const char* source : options.sources) {
        if (std::string_view(source) == "-" || (options.recursive && IsFolder(source))) return;
        try {
            TReadFile file(source);
            if (file.Size() < 2 || IsExecutable(file.ReadAt(0, 2))) return;
        } catch (const Exception&) {
            return;
        }
    }
    const std::string what = options.sources.size() == 1 ? std::string(options.sources[0]) + " is an icon file"
                                                         : "every source is an icon file";
    throw TUsageError{option + " is for executables, and " + what};
}

// The files below a folder in name order, each a folder's files and folders by name (a folder's
// files at its place): regular files and links to them; links to folders are not followed. The
// paths are the folder's as given with the names found appended, so that an output mirrors the
// walked path, never where a link leads. One folder is open at a time, reached from the one
// before, and what is kept on the way down is each folder's names still to see: a deep tree costs
// its depth, not one open folder a level nor a walk of the whole path a level. A folder that
// cannot be read is reported and passed by.
template <class Found>
void WalkFolder(const std::string& root, Found found, std::vector<std::pair<std::string, std::string>>& unreadable) {
    struct TLevel {
        std::vector<TFolderEntry> entries;
        std::size_t next = 0;
        std::size_t pathLength = 0, relativeLength = 0;  // to cut back to when done
    };
    auto report = [&](const std::string& folder, const std::string& error) {
        unreadable.emplace_back(folder, WithFullStop(WithReason("Cannot open folder " + folder, error)));
    };
    std::string error;
    TFolderWalk walk(root, error);
    if (!error.empty()) return report(root, error);
    std::vector<TLevel> levels(1);
    levels.back().entries = walk.Read(error);
    if (!error.empty()) report(root, error);
    std::sort(levels.back().entries.begin(), levels.back().entries.end());
    std::string path = root, relative;
    while (!levels.empty()) {
        TLevel& level = levels.back();
        if (level.next == level.entries.size()) {
            path.resize(level.pathLength);
            relative.resize(level.relativeLength);
            levels.pop_back();
            if (!levels.empty()) walk.Leave();
            continue;
        }
        const TFolderEntry entry = std::move(level.entries[level.next++]);
        const std::size_t pathLength = path.size(), relativeLength = relative.size();
        if (!path.empty() && !EndsWithDelimiter(path)) path += kPathSeparator;
        path += entry.name;
        if (!entry.error.empty()) {
            unreadable.emplace_back(path, WithFullStop(WithReason("Cannot open file " + path, entry.error)));
            path.resize(pathLength);
            continue;
        }
        if (!entry.folder) {
            found(path, relative);
            path.resize(pathLength);
            continue;
        }
        TLevel next;
        if (!walk.Enter(entry.name, path, error)) {
            report(path, error);
            path.resize(pathLength);
            continue;
        }
        // What a folder that fails midway gave is still walked, and the failure reported.
        next.entries = walk.Read(error);
        if (!error.empty()) report(path, error);
        if (next.entries.empty()) {
            walk.Leave();
            path.resize(pathLength);
            continue;
        }
        std::sort(next.entries.begin(), next.entries.end());
        relative += entry.name;
        relative += kPathSeparator;
        next.pathLength = pathLength;
        next.relativeLength = relativeLength;
        levels.push_back(std::move(next));
    }
}

// The sources of the call with where their outputs go; a folder walked with -r gives its files.
TPlan PlanJobs(const Options& options, std::vector<std::pair<std::string, std::string>>& unreadable) {
    TPlan plan;
    plan.output = options.output;
    plan.intoFolder = IsFolder(options.output);
    plan.outFolder = options.output.empty() || EndsWithDelimiter(options.output) ? options.output
                                                                                        : options.output + kPathSeparator;
    std::map<std::string, std::uint32_t> folders;
    std::optional<std::uint32_t> outBase;
    for (const char* source : options.sources) {
        if (options.recursive && IsFolder(source)) {
            // Where this walk's outputs must stay: the -o folder for all walks, else this folder.
            if (!plan.intoFolder || !outBase) {
                plan.bases.push_back({plan.intoFolder ? options.output : std::string(source),
                                      ResolvedPath(plan.intoFolder ? options.output : std::string(source))});
                if (plan.intoFolder) outBase = std::uint32_t(plan.bases.size() - 1);
            }
            const std::uint32_t base = std::uint32_t(plan.bases.size() - 1);
            WalkFolder(source, [&](const std::string& path, const std::string& relative) {
                try {
                    if (!LooksConvertible(path)) return;
                } catch (const Exception& e) {
                    unreadable.emplace_back(path, WithFullStop(WithReason(e.Message(), OpenReason(path))));
                    return;
                }
                const std::string folder = plan.intoFolder ? plan.outFolder + relative : FolderPart(path);
                auto [it, added] = folders.emplace(folder, std::uint32_t(plan.folders.size()));
                if (added) {
                    plan.folders.push_back(folder);
                    plan.baseOf.push_back(base);
                }
                plan.folderOf.resize(plan.sources.size(), kNone);
                plan.folderOf.push_back(it->second);
                plan.sources.push_back(plan.Keep(path));
            }, unreadable);
            continue;
        }
        plan.sources.push_back(source);
        if (!plan.folderOf.empty()) plan.folderOf.push_back(kNone);
    }
    return plan;
}

}  // namespace

std::string BitmapNameFor(const std::string& source) {
    auto slash = LastDelimiter(source);
    std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    auto dot = ExtensionDot(name);
    if (dot != std::string::npos) name.erase(dot);
    return name + ".bmp";
}

int RunConvertCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, std::FILE* in) {
    std::vector<const char*> pointers;
    for (const std::string& arg : args) pointers.push_back(arg.c_str());
    return RunConvertCli(std::span<const char* const>(pointers), out, err, in);
}

int RunConvertCli(std::span<const char* const> args, std::FILE* out, std::FILE* err, std::FILE* in) {
    Options options;
    try {
        std::optional<int> early;
        options = ParseOptions(args, early, out);
        if (early) {
            if (std::fflush(out) != 0 || std::ferror(out)) {
                if (errno != EPIPE) std::fprintf(err, "vardello-convert: cannot write the output: %s\n", std::strerror(errno));
                return 1;
            }
            return *early;
        }
    } catch (const TUsageError& e) {
        std::fprintf(err, "vardello-convert: %s\n%s", ForTerminal(e.text).c_str(), kTryHelp);
        return 2;
    }
    if (!options.list) {
        try {
            RefuseIconFilesForExecutableOptions(options);
            MakeOutputFolder(options);
        } catch (const TUsageError& e) {
            std::fprintf(err, "vardello-convert: %s\n%s", ForTerminal(e.text).c_str(), kTryHelp);
            return 2;
        } catch (const TFailure& f) {
            std::fprintf(err, "vardello-convert: %s\n", ForTerminal(WithFullStop(f.text)).c_str());
            return 1;
        }
    }
    std::vector<std::pair<std::string, std::string>> unreadable;
    const TPlan plan = PlanJobs(options, unreadable);
    options.sources = {};
    const std::size_t count = plan.sources.size();
    for (const auto& [path, message] : unreadable)
        std::fprintf(err, "vardello-convert: %s: %s\n", ForTerminal(path).c_str(), ForTerminal(message).c_str());

    if (options.list) {
        std::vector<std::string> paths;
        for (const char* source : plan.sources) paths.push_back(source);
        const ListOptions list{options.display, options.choice, options.group, options.thumbnail, options.json};
        return ListSources(paths, list, out, err, in) | (unreadable.empty() ? 0 : 1);
    }

    // Each source's one output is claimed in source order before any runs, so that of two onto
    // one path the later source's is refused whichever thread gets there first; the refusal is
    // found again when its turn comes. The outputs found only while converting (--ico, --all)
    // keep the batch on one thread, in order, and need the sources' files known from the start.
    TClaims claims(plan, options);
    const bool ordered = options.ico != TIcoMode::None || options.all;
    if (ordered) claims.AddSources();
    const std::string ext = MainExtension(options);
    if (!options.all)
        for (std::size_t i = 0; i < count; ++i) claims.Claim({{plan.Target(i).Main(ext, std::nullopt), false, std::nullopt}}, i);

    TReporter reporter(count, err);
    std::atomic<std::size_t> next{0};
    auto convertShare = [&] {
        for (std::size_t i; (i = next++) < count;) {
            reporter.Start(i);
            std::optional<std::string> refused;
            if (!options.all) refused = claims.Claim({{plan.Target(i).Main(ext, std::nullopt), false, std::nullopt}}, i, true);
            bool passedBy = false;
            std::string message =
                refused ? WithFullStop(*refused) : ConvertReportingFailure(plan, i, options, claims, in, out, passedBy);
            claims.Finished(i, passedBy);
            reporter.Done(i, plan.sources[i], std::move(message));
        }
    };
    const unsigned threads = ordered ? 1 : BatchThreads(count, UsableProcessors());
    // A batch syncs its outputs to disk once at its end rather than each one on its own, on one
    // processor as on many.
    std::optional<FileSyncBatch> syncOnce;
    if (count >= kBatchSources) syncOnce.emplace();
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(convertShare);
    convertShare();
    for (auto& helper : helpers) helper.join();
    syncOnce.reset();
    return reporter.Failed() || !unreadable.empty() ? 1 : 0;
}

}  // namespace vardello
