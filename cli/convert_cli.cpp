#include "cli/convert_cli.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/batch_threads.h"
#include "cli/listing.h"
#include "cli/source.h"
#include "convert/convert_command.h"
#include "imaging/bitmap.h"
#include "imaging/bitmap_of_icon.h"
#include "imaging/icon.h"
#include "imaging/icon_decode.h"
#include "imaging/icon_group_write.h"
#include "imaging/png_encode.h"
#include "imaging/shrink.h"
#include "platform/errors.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "platform/processors.h"

namespace vardello {

namespace {

constexpr const char* kTryHelp = "Try 'vardello-convert --help'.\n";

constexpr const char* kUsage =
    "Usage: vardello-convert [OPTION]... SOURCE...\n"
    "Converts each icon file (.ico) or executable SOURCE to a Windows bitmap (.bmp) of the icon\n"
    "size, its transparent parts white, or to a PNG with its transparency. An executable (a file\n"
    "starting with \"MZ\") gives its first icon group, or the one --group names. A SOURCE of - is\n"
    "standard input.\n"
    "\n"
    "  --format F       bmp (default) or png (8-bit RGBA, transparency kept)\n"
    "  --depth D        bits per pixel of the bitmap: 1, 4, 8, 16, 24 or 32 (default 32)\n"
    "  --icon-size N    width and height of the icon and the output, 1 to 256 (default 32)\n"
    "  --pick RULE      which image of an icon file is taken: size (default: the one nearest the\n"
    "                   icon size, then nearest the depth, as for an executable's icon) or\n"
    "                   colours (by the directory's colour counts against the depth's)\n"
    "  --group G        of an executable, the icon group G instead of the first: N (its index\n"
    "                   from 0), #ID (its resource id) or NAME\n"
    "  --all            of an executable, every icon group, each to STEM-G.EXT (G its index)\n"
    "  --ico            for an executable, also write its icon as a 16-colour .ico file beside\n"
    "                   the output, before it\n"
    "  --ico=whole      the same, with the whole icon group unchanged (every image)\n"
    "  --thumbnail S    a PNG no larger than S x S (1 to 1024) of the image nearest S, shrunk by\n"
    "                   averaging when larger, written into the -o file itself\n"
    "  --list           write nothing; show what each source holds and which image is taken\n"
    "  --json           the same as --list, as one JSON document\n"
    "  -r, --recursive  walk folder SOURCEs, converting every icon file and executable in them\n"
    "  -o PATH          write into the folder PATH, or, for one SOURCE, to the file PATH;\n"
    "                   -o - writes the one output to standard output\n"
    "                   (default: beside each source)\n"
    "  --help           show this text\n"
    "  --version        show the version\n"
    "\n"
    "The output is named after the source with its extension replaced by \".bmp\" or \".png\".\n"
    "Exit status: 0 when every source converted, 1 when one failed, 2 on a usage error.\n";

enum class TFormat { Bmp, Png };
enum class TIcoMode { None, Single, Whole };

struct Options {
    TDisplay display;
    bool depthGiven = false;
    TImageChoice choice = TImageChoice::BySize;
    TFormat format = TFormat::Bmp;
    TIcoMode ico = TIcoMode::None;
    std::string output;
    std::string group;  // empty: the first
    bool all = false;
    bool list = false;
    bool json = false;
    bool recursive = false;
    int thumbnail = 0;
    std::vector<std::string> sources;
};

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The images of one group of an executable: the group --group names, or the first.
std::vector<ExeIconImage> ChosenGroup(const TSource& source, const Options& options) {
    if (options.group.empty()) return source.FirstGroup();
    std::vector<ExeIconGroup> groups = source.Groups();
    if (groups.empty()) Fail(kHoldsNoIcon);
    std::optional<std::size_t> found = FindGroup(groups, options.group);
    if (!found) Fail("holds no icon group " + options.group);
    return std::move(groups[*found].Images);
}

// ---- pictures --------------------------------------------------------------------------------

// After this many images of one source fail to decode, the source is taken to hold no icon.
constexpr int kMaxDecodeFailures = 4;

// The image nearest side x side by the size rule, at its own size.
TIconImage NearestImage(const TSource& source, const std::vector<ExeIconImage>* group, int side) {
    TDisplay display;
    display.IconWidth = display.IconHeight = side;
    std::vector<TDirectoryEntry> entries;
    std::vector<TIconFileEntry> directory;
    std::unique_ptr<TIconFileSource> file;
    if (group) {
        for (const ExeIconImage& image : *group)
            entries.push_back({image.Width ? image.Width : 256, image.Height ? image.Height : 256, image.BitCount, image.ColorCount});
    } else {
        file = source.IconFile();
        Bytes buffer;
        auto header = file->Read(0, 6, buffer);
        if (header.size() == 6 && header[2] == 0 && header[3] == 0)
            return StandardApplicationIcon(std::min(side, 32), std::min(side, 32));
        directory = ReadIconDirectory(*file);
        for (const TIconFileEntry& e : directory) entries.push_back(e.Entry);
    }
    std::optional<Exception> first;
    int failures = 0;
    for (std::size_t i : SizePreferenceOrder(entries, display)) {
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
    if (!group) return source.Icon(options.display, options.choice);
    TIcon icon = IconOfGroup(*group, options.display);
    if (icon.Empty()) Fail(kHoldsNoIcon);
    return icon;
}

Bytes MainOutput(const TSource& source, const std::vector<ExeIconImage>* group, const Options& options) {
    if (options.thumbnail) return EncodePng(ShrinkToFit(NearestImage(source, group, options.thumbnail), options.thumbnail));
    TIcon icon = IconAtSize(source, group, options);
    if (options.format == TFormat::Png) {
        icon.Decode();
        return EncodePng(icon.Image());
    }
    return EncodeBmp(BitmapOfIcon(icon));
}

Bytes IcoOutput(const std::vector<ExeIconImage>& group, const Options& options) {
    if (options.ico == TIcoMode::Whole) return WholeGroupIconFile(group);
    TIcon icon = IconOfGroup(group, options.display);
    if (icon.Empty()) Fail(kHoldsNoIcon);
    return IconFileBytes(icon);
}

// ---- outputs ---------------------------------------------------------------------------------

std::string StemOf(const std::string& path) {
    if (path == "-") return "stdin";
    std::string name = NamePart(path);
    auto dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// A file name with its extension (if any) replaced.
std::string Replaced(const std::string& path, const std::string& extension) {
    const std::string name = NamePart(path);
    auto dot = name.rfind('.');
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
        auto dot = name.rfind('.');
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

// The outputs of this call so far, by where they land, and the sources' own files: a later
// output onto either fails, so nothing this call wrote or reads is replaced.
class TClaims {
public:
    void AddSource(const std::string& path) {
        struct stat st {};
        if (path != "-" && ::stat(path.c_str(), &st) == 0) sources_[{st.st_dev, st.st_ino}] = path;
    }

    // Claims every path for source number `job`, or none: the message names who has one already.
    std::optional<std::string> Claim(const std::vector<std::string>& paths, std::size_t job, const std::string& source) {
        std::lock_guard guard(mutex_);
        std::vector<std::string> keys;
        for (const std::string& path : paths) {
            if (path == "-") continue;
            std::string key = Key(path);
            if (auto it = owners_.find(key); it != owners_.end()) {
                if (it->second.first == job) continue;
                return path + " is already the output of " + it->second.second;
            }
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0)
                if (auto it = sources_.find({st.st_dev, st.st_ino}); it != sources_.end())
                    return path + " is " + (it->second == source ? "the source itself" : "the source " + it->second);
            keys.push_back(std::move(key));
        }
        for (std::string& key : keys) owners_.emplace(std::move(key), std::make_pair(job, source));
        return std::nullopt;
    }

private:
    // The folder as the system resolves it, so that two spellings of one place meet.
    std::string Key(const std::string& path) {
        std::string folder = FolderPart(path);
        if (folder.empty()) folder = ".";
        auto it = folders_.find(folder);
        if (it == folders_.end()) {
            std::error_code ec;
            std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(folder, ec), ec);
            it = folders_.emplace(folder, ec ? folder : resolved.string()).first;
        }
        return it->second + "/" + NamePart(path);
    }

    std::mutex mutex_;
    std::map<std::string, std::pair<std::size_t, std::string>> owners_;
    std::map<std::string, std::string> folders_;
    std::map<std::pair<dev_t, ino_t>, std::string> sources_;
};

// Writes one output: to standard output, into the file a client made and holds (a thumbnail's -o
// file), or by the program's one replacing write. The CLI's messages add the system's reason.
void WriteOutput(const std::string& path, const Bytes& data, bool inPlace, std::FILE* out) {
    try {
        if (path == "-") {
            if (std::fwrite(data.data(), 1, data.size(), out) != data.size() || std::fflush(out) != 0)
                throw EWriteError(msg::StreamWrite);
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

// One source of the call, with where its outputs go.
struct TJob {
    std::string source;
    TTarget target;
    std::size_t index = 0;
    bool makeFolders = false;  // the mirror of a walked folder under -o DIR
};

void MakeFolders(const TJob& job, const std::string& path) {
    const std::string folder = FolderPart(path);
    if (!job.makeFolders || folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
}

std::string MainExtension(const Options& options) {
    return options.thumbnail || options.format == TFormat::Png ? ".png" : ".bmp";
}

void ConvertJob(const TJob& job, const Options& options, TClaims& claims, std::FILE* in, std::FILE* out) {
    const TSource source(job.source, in);
    const std::string ext = MainExtension(options);
    if (!source.Executable()) {
        const std::string path = job.target.Main(ext, std::nullopt);
        if (auto clash = claims.Claim({path}, job.index, job.source)) Fail(*clash);
        Bytes data = MainOutput(source, nullptr, options);
        MakeFolders(job, path);
        WriteOutput(path, data, options.thumbnail && path == job.target.exact, out);
        return;
    }
    // An executable: one group, or all of them; every output is made before the first is written.
    std::vector<std::vector<ExeIconImage>> groups;
    if (options.all) {
        for (ExeIconGroup& g : source.Groups()) groups.push_back(std::move(g.Images));
        if (groups.empty()) Fail(kHoldsNoIcon);
    } else {
        groups.push_back(ChosenGroup(source, options));
        if (groups.front().empty()) Fail(kHoldsNoIcon);
    }
    std::vector<std::pair<std::string, Bytes>> outputs;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::optional<std::size_t> number = options.all ? std::optional<std::size_t>(g) : std::nullopt;
        if (groups[g].empty()) continue;  // listed by the file, with nothing in it
        if (options.ico != TIcoMode::None) outputs.emplace_back(job.target.Ico(number), IcoOutput(groups[g], options));
        outputs.emplace_back(job.target.Main(ext, number), MainOutput(source, &groups[g], options));
    }
    std::vector<std::string> paths;
    for (const auto& [path, data] : outputs) paths.push_back(path);
    if (auto clash = claims.Claim(paths, job.index, job.source)) Fail(*clash);
    for (const auto& [path, data] : outputs) {
        MakeFolders(job, path);
        WriteOutput(path, data, options.thumbnail && path == job.target.exact, out);
    }
}

// The message of a failed conversion, with the report's full stop; empty on success.
std::string ConvertReportingFailure(const TJob& job, const Options& options, TClaims& claims, std::FILE* in, std::FILE* out) {
    try {
        ConvertJob(job, options, claims, in, out);
        return {};
    } catch (const TFailure& f) {
        return WithFullStop(f.text);
    } catch (const Exception& e) {
        return WithFullStop(e.Message());
    } catch (const std::bad_alloc&) {
        return WithFullStop(msg::OutOfMemory);
    }
}

// ---- the batch -------------------------------------------------------------------------------

// Prints each source's message as soon as it and all before it are done, and on a terminal a
// progress line once the batch runs longer than a second.
class TReporter {
public:
    TReporter(std::size_t total, std::FILE* err)
        : messages_(total), sources_(total), done_(total, false), err_(err),
          terminal_(total > 1 && ::isatty(::fileno(err))), start_(Clock::now()) {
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

    void Done(std::size_t i, const std::string& source, std::string message) {
        std::lock_guard guard(mutex_);
        messages_[i] = std::move(message);
        done_[i] = true;
        sources_[i] = source;
        ++count_;
        for (; next_ < done_.size() && done_[next_]; ++next_) {
            if (messages_[next_].empty()) continue;
            Erase();
            failed_ = true;
            std::fprintf(err_, "vardello-convert: %s: %s\n", sources_[next_].c_str(), messages_[next_].c_str());
            std::fflush(err_);
        }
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
        const double rate = count_ / seconds;
        std::fprintf(err_, "\r\033[K%zu/%zu, %.*f a second", count_, done_.size(), rate < 10 ? 1 : 0, rate);
        std::fflush(err_);
        shown_ = true;
    }
    void Erase() {
        if (!shown_) return;
        std::fputs("\r\033[K", err_);
        std::fflush(err_);
        shown_ = false;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::string> messages_;
    std::vector<std::string> sources_;
    std::vector<bool> done_;
    std::size_t next_ = 0, count_ = 0;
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
Options ParseOptions(const std::vector<std::string>& args, std::optional<int>& early, std::FILE* out) {
    Options options;
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            options.sources.push_back(arg);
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
        } else if (arg == "--pick") {
            const std::string text = value();
            if (text != "size" && text != "colours") throw TUsageError{"--pick takes size or colours"};
            options.choice = text == "size" ? TImageChoice::BySize : TImageChoice::ByColourCount;
        } else if (arg == "--format") {
            const std::string text = value();
            if (text != "bmp" && text != "png") throw TUsageError{"--format takes bmp or png"};
            options.format = text == "png" ? TFormat::Png : TFormat::Bmp;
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
            options.output = value();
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
    if (options.all && !options.group.empty()) throw TUsageError{"--all and --group exclude each other"};
    if (std::count(options.sources.begin(), options.sources.end(), "-") > 1)
        throw TUsageError{"standard input can be read once"};
    if (options.output == "-") {
        if (options.ico != TIcoMode::None || options.all) throw TUsageError{"-o - writes one output: no --ico or --all"};
        if (options.sources.size() > 1 || options.recursive) throw TUsageError{"-o - takes one SOURCE"};
    }
    if (!options.list && options.output.empty() && options.sources.front() == "-")
        throw TUsageError{"standard input needs -o PATH"};
    return options;
}

// The regular files below a folder, symbolic links to folders not followed; a folder that
// cannot be read is reported and passed by.
void WalkFolder(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files,
                std::vector<std::pair<std::string, std::string>>& unreadable) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        unreadable.emplace_back(folder.string(), WithFullStop(WithReason("Cannot open folder " + folder.string(), ec.message())));
        return;
    }
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_symlink(typeError)) {
            if (it->is_regular_file(typeError)) files.push_back(it->path());
        } else if (it->is_directory(typeError)) {
            WalkFolder(it->path(), files, unreadable);
        } else if (it->is_regular_file(typeError)) {
            files.push_back(it->path());
        }
    }
}

// The sources of the call with where their outputs go; a folder walked with -r gives its files.
std::vector<TJob> PlanJobs(const Options& options, std::vector<std::pair<std::string, std::string>>& unreadable) {
    const bool intoFolder = IsFolder(options.output);
    const std::string outFolder = options.output.empty() || IsPathDelimiter(options.output.back())
                                      ? options.output
                                      : options.output + kPathSeparator;
    std::vector<TJob> jobs;
    for (const std::string& source : options.sources) {
        if (options.recursive && IsFolder(source)) {
            namespace fs = std::filesystem;
            std::vector<fs::path> files;
            WalkFolder(source, files, unreadable);
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                const std::string path = file.string();
                try {
                    if (!LooksConvertible(path)) continue;
                } catch (const Exception& e) {
                    unreadable.emplace_back(path, WithFullStop(WithReason(e.Message(), OpenReason(path))));
                    continue;
                }
                const std::string relative = fs::relative(file, source).parent_path().string();
                const std::string folder =
                    intoFolder ? outFolder + (relative.empty() ? "" : relative + kPathSeparator) : FolderPart(path);
                jobs.push_back({path, {folder + StemOf(path), ""}, 0, intoFolder});
            }
            continue;
        }
        TTarget target;
        if (options.output.empty())
            target.base = FolderPart(source) + StemOf(source);
        else if (intoFolder)
            target.base = outFolder + StemOf(source);
        else
            target.exact = options.output;
        jobs.push_back({source, target});
    }
    return jobs;
}

}  // namespace

std::string BitmapNameFor(const std::string& source) {
    auto slash = LastDelimiter(source);
    std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name + ".bmp";
}

int RunConvertCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err, std::FILE* in) {
    Options options;
    try {
        std::optional<int> early;
        options = ParseOptions(args, early, out);
        if (early) {
            if (std::fflush(out) != 0 || std::ferror(out)) {
                std::fprintf(err, "vardello-convert: cannot write the output: %s\n", std::strerror(errno));
                return 1;
            }
            return *early;
        }
    } catch (const TUsageError& e) {
        std::fprintf(err, "vardello-convert: %s\n%s", e.text.c_str(), kTryHelp);
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> unreadable;
    std::vector<TJob> jobs = PlanJobs(options, unreadable);
    const bool intoFolder = IsFolder(options.output);
    if (!options.output.empty() && options.output != "-" && !intoFolder && jobs.size() > 1) {
        std::fprintf(err, "vardello-convert: -o %s is no folder, and several sources were given\n%s", options.output.c_str(), kTryHelp);
        return 2;
    }
    for (const auto& [path, message] : unreadable) std::fprintf(err, "vardello-convert: %s: %s\n", path.c_str(), message.c_str());

    if (options.list) {
        std::vector<std::string> paths;
        for (const TJob& job : jobs) paths.push_back(job.source);
        const ListOptions list{options.display, options.choice, options.group, options.thumbnail, options.json};
        return ListSources(paths, list, out, err, in) | (unreadable.empty() ? 0 : 1);
    }

    const std::size_t count = jobs.size();
    TClaims claims;
    for (std::size_t i = 0; i < count; ++i) {
        jobs[i].index = i;
        claims.AddSource(jobs[i].source);
    }
    // Each source's one output is claimed in source order before any runs, so that of two onto
    // one path the later source's is refused whichever thread gets there first. The outputs
    // found only while converting (--ico, --all) keep the batch on one thread, in order.
    std::vector<std::string> refused(count);
    if (!options.all)
        for (std::size_t i = 0; i < count; ++i)
            if (auto clash = claims.Claim({jobs[i].target.Main(MainExtension(options), std::nullopt)}, i, jobs[i].source))
                refused[i] = WithFullStop(*clash);
    const bool ordered = options.ico != TIcoMode::None || options.all;

    TReporter reporter(count, err);
    std::atomic<std::size_t> next{0};
    auto convertShare = [&] {
        for (std::size_t i; (i = next++) < count;)
            reporter.Done(i, jobs[i].source,
                          refused[i].empty() ? ConvertReportingFailure(jobs[i], options, claims, in, out) : refused[i]);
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
