#include "cli/convert_cli.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <map>
#include <optional>
#include <thread>
#include <sys/stat.h>

#include "convert/convert_command.h"
#include "imaging/bitmap.h"
#include "imaging/bitmap_of_icon.h"
#include "imaging/icon.h"
#include "platform/errors.h"
#include "platform/file_names.h"
#include "platform/files.h"

namespace vardello {

namespace {

constexpr const char* kUsage =
    "Usage: vardello-convert [--depth D] [--icon-size N] [--pick RULE] [--ico] [-o PATH] SOURCE...\n"
    "Converts each icon file (.ico) or executable SOURCE to a Windows bitmap (.bmp) of the icon\n"
    "size, its transparent parts white. An executable (a file starting with \"MZ\") gives its first\n"
    "icon.\n"
    "\n"
    "  --depth D       bits per pixel of the bitmap: 1, 4, 8, 16, 24 or 32 (default 32)\n"
    "  --icon-size N   width and height of the icon and the bitmap, 1 to 256 (default 32)\n"
    "  --pick RULE     which image of an icon file is taken: size (default: the one nearest the\n"
    "                  icon size, then nearest the depth, as for an executable's icon) or\n"
    "                  colours (by the directory's colour counts against the depth's)\n"
    "  --ico           for an executable, also write its first icon as an .ico file beside the\n"
    "                  bitmap, before the bitmap\n"
    "  -o PATH         write into the folder PATH, or, for one SOURCE, to the file PATH\n"
    "                  (default: beside each source)\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "The bitmap is named after the source with its extension replaced by \".bmp\".\n"
    "Exit status: 0 when every source converted, 1 when one failed, 2 on a usage error.\n";

struct Options {
    TDisplay display;
    TImageChoice choice = TImageChoice::BySize;
    bool writeIco = false;
    std::string output;
    std::vector<std::string> sources;
};

bool ParseInt(const std::string& text, int low, int high, int& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An executable by its first two bytes, as the loader tells them.
constexpr std::uint8_t kExecutableMagic[] = {'M', 'Z'};

bool IsExecutable(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && head[0] == kExecutableMagic[0] && head[1] == kExecutableMagic[1];
}

// Icons are small: such a file is read whole at once and its first bytes looked at there; a
// larger one is looked at first, so that of an executable or an icon file only the parts that
// make its icon are read.
constexpr std::uint64_t kReadAtOnce = 256u << 10;

std::string WithExtension(const std::string& bitmapPath, const char* extension) {
    return bitmapPath.substr(0, bitmapPath.size() - 4) + extension;
}

void ConvertOne(const std::string& source, const std::string& bitmapPath, const Options& options) {
    TIcon icon(options.display);
    TReadFile file(source);
    bool executable = false;
    if (file.Size() <= kReadAtOnce) {
        Bytes bytes = file.ReadAll();
        executable = IsExecutable(bytes);
        icon = executable ? ExtractFirstIcon(bytes, options.display) : LoadIconBytes(std::move(bytes), options.display, options.choice);
    } else if (file.StartsWith(kExecutableMagic)) {
        executable = true;
        icon = ExtractFirstIcon(source, options.display);
    } else {
        icon = DecodeIconOfOpenFile(file, options.display, options.choice);
    }
    if (executable && options.writeIco) {
        const bool bmpSuffix = bitmapPath.size() >= 4 && bitmapPath.compare(bitmapPath.size() - 4, 4, ".bmp") == 0;
        SaveIconFile(icon, bmpSuffix ? WithExtension(bitmapPath, ".ico") : bitmapPath + ".ico");
    }
    BitmapOfIcon(icon).SaveToFile(bitmapPath);
}

// The message of a failed conversion, with the report's full stop; empty on success.
std::string ConvertReportingFailure(const std::string& source, const std::string& target, const Options& options) {
    try {
        ConvertOne(source, target, options);
        return {};
    } catch (const Exception& e) {
        return WithFullStop(e.Message());
    } catch (const std::bad_alloc&) {
        return WithFullStop(msg::OutOfMemory);
    }
}

// Below this many sources, starting threads costs more than it gains.
constexpr std::size_t kBatchForThreads = 16;

}  // namespace

std::string BitmapNameFor(const std::string& source) {
    auto slash = LastDelimiter(source);
    std::string name = slash == std::string::npos ? source : source.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name + ".bmp";
}

int RunConvertCli(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    Options options;
    auto usageError = [&](const std::string& problem) {
        std::fprintf(err, "vardello-convert: %s\n%s", problem.c_str(), kUsage);
        return 2;
    };
    bool optionsEnd = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        std::string text;
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            options.sources.push_back(arg);
        } else if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, out);
            return 0;
        } else if (arg == "--version") {
            std::fprintf(out, "vardello-convert %s\n", kProductVersion);
            return 0;
        } else if (arg == "--depth") {
            int depth = 0;
            if (!value(text) || !ParseInt(text, 1, 32, depth) || !IsSupportedDepth(depth))
                return usageError("--depth takes 1, 4, 8, 16, 24 or 32");
            options.display.BitsPerPixel = depth;
        } else if (arg == "--icon-size") {
            int size = 0;
            if (!value(text) || !ParseInt(text, 1, 256, size)) return usageError("--icon-size takes 1 to 256");
            options.display.IconWidth = options.display.IconHeight = size;
        } else if (arg == "--pick") {
            if (!value(text) || (text != "size" && text != "colours")) return usageError("--pick takes size or colours");
            options.choice = text == "size" ? TImageChoice::BySize : TImageChoice::ByColourCount;
        } else if (arg == "--ico") {
            options.writeIco = true;
        } else if (arg == "-o") {
            if (!value(options.output) || options.output.empty()) return usageError("-o takes a path");
        } else {
            return usageError("unknown option " + arg);
        }
    }
    if (options.sources.empty()) return usageError("no SOURCE given");
    const bool intoFolder = IsFolder(options.output);
    if (!options.output.empty() && !intoFolder && options.sources.size() > 1)
        return usageError("-o " + options.output + " is no folder, and several sources were given");

    // Sources are independent, so a batch is spread over the processor's cores. Sources that
    // write the same bitmap stay together, in their order, so the last one given still wins.
    const std::size_t count = options.sources.size();
    std::vector<std::string> targets(count), failures(count);
    std::map<std::string, std::vector<std::size_t>> byTarget;
    std::vector<std::vector<std::size_t>*> work;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& source = options.sources[i];
        if (options.output.empty())
            targets[i] = FolderPart(source) + BitmapNameFor(source);
        else if (intoFolder)
            targets[i] = options.output + (IsPathDelimiter(options.output.back()) ? "" : std::string(1, kPathSeparator)) + BitmapNameFor(source);
        else
            targets[i] = options.output;
        auto& group = byTarget[targets[i]];
        if (group.empty()) work.push_back(&group);
        group.push_back(i);
    }
    std::atomic<std::size_t> next{0};
    auto convertShare = [&] {
        for (std::size_t w; (w = next++) < work.size();)
            for (std::size_t i : *work[w]) failures[i] = ConvertReportingFailure(options.sources[i], targets[i], options);
    };
    const unsigned threads = work.size() < kBatchForThreads ? 1 : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // A batch syncs its outputs to disk once at its end rather than each one on its own.
    std::optional<FileSyncBatch> syncOnce;
    if (threads > 1) syncOnce.emplace();
    std::vector<std::thread> helpers;
    for (unsigned t = 1; t < threads; ++t) helpers.emplace_back(convertShare);
    convertShare();
    for (auto& helper : helpers) helper.join();
    syncOnce.reset();

    int status = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (!failures[i].empty()) {
            std::fprintf(err, "vardello-convert: %s: %s\n", options.sources[i].c_str(), failures[i].c_str());
            status = 1;
        }
    return status;
}

}  // namespace vardello
