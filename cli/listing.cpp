#include "cli/listing.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/source.h"
#include "imaging/icon_decode.h"
#include "platform/errors.h"

namespace vardello {

namespace {

// Fields in the order written, as the README documents them.
using json = nlohmann::ordered_json;

// Whether text is UTF-8 that JSON can carry as it is: no stray or missing continuation bytes,
// no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = code << 6 | (next & 0x3F);
        }
        constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

// A name's bytes as text: printable ASCII as it is, every other byte and '%' as %XX (upper-case
// hex), as in a URL, so that a name that is no UTF-8 survives a JSON document whole.
std::string PercentEncoded(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7F && c != '%') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// What one image is, by its own header where that can be read, else by its directory entry.
json ImageRecord(std::size_t index, std::span<const std::uint8_t> head, std::uint64_t bytes, const TDirectoryEntry& entry,
                 bool taken) {
    std::optional<TIconImageInfo> info = ProbeIconImage(head);
    json image = {{"index", index},
                  {"width", info ? info->Width : entry.Width},
                  {"height", info ? info->Height : entry.Height},
                  {"bit_count", info ? info->BitCount : entry.BitCount},
                  {"format", !info ? "unknown" : info->Png ? "png" : "bmp"},
                  {"bytes", bytes},
                  {"taken", taken}};
    return image;
}

// The image a conversion takes of these entries.
std::size_t Taken(const std::vector<TDirectoryEntry>& entries, const ListOptions& options, TImageChoice choice) {
    if (options.thumbnail) return ThumbnailPreferenceOrder(entries, options.thumbnail, kThumbnailBits).front();
    return ChooseImage(entries, options.display, choice);
}

json IconFileRecord(const TSource& source, const ListOptions& options) {
    json record = {{"kind", "icon"}};
    std::unique_ptr<TIconFileSource> file = source.IconFile();
    Bytes buffer;
    auto header = file->Read(0, 6, buffer);
    if (header.size() >= 4 && header[2] == 0 && header[3] == 0) {
        // idType 0: the system's standard application icon, nothing more is read.
        record["standard_icon"] = true;
        record["images"] = json::array();
        return record;
    }
    const std::vector<TIconFileEntry> directory = ReadIconDirectory(*file);
    std::vector<TDirectoryEntry> entries;
    for (const TIconFileEntry& e : directory) entries.push_back(e.Entry);
    const std::size_t taken = Taken(entries, options, options.choice);
    json images = json::array();
    for (std::size_t i = 0; i < directory.size(); ++i) {
        Bytes head;
        auto data = file->Read(directory[i].Offset, std::min<std::uint32_t>(directory[i].BytesInRes, 64), head);
        images.push_back(ImageRecord(i, data, directory[i].BytesInRes, entries[i], i == taken));
    }
    record["images"] = std::move(images);
    return record;
}

json ExecutableRecord(const TSource& source, const ListOptions& options) {
    json record = {{"kind", "executable"}};
    const std::vector<ExeIconGroup> groups = source.Groups();
    std::optional<std::size_t> takenGroup = options.group.empty() ? std::optional<std::size_t>(0) : FindGroup(groups, options.group);
    json list = json::array();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const ExeIconGroup& group = groups[g];
        std::vector<TDirectoryEntry> entries;
        for (const ExeIconImage& image : group.Images)
            entries.push_back({image.Width ? image.Width : 256, image.Height ? image.Height : 256, image.BitCount, image.ColorCount});
        const std::optional<std::size_t> taken =
            entries.empty() ? std::nullopt : std::optional<std::size_t>(Taken(entries, options, TImageChoice::BySize));
        json images = json::array();
        for (std::size_t i = 0; i < group.Images.size(); ++i)
            images.push_back(ImageRecord(i, group.Images[i].Data, group.Images[i].Data.size(), entries[i],
                                         takenGroup == g && taken == i));
        list.push_back({{"index", g},
                        {"id", group.Named ? json(nullptr) : json(group.Id)},
                        {"name", group.Named ? json(group.Name) : json(nullptr)},
                        {"language", group.Language},
                        {"images", std::move(images)},
                        {"taken", takenGroup == g && !group.Images.empty()}});
    }
    record["groups"] = std::move(list);
    if (!groups.empty() && !takenGroup) record["error"] = "holds no icon group " + options.group;
    return record;
}

std::string Counted(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string ImageLine(const json& image) {
    std::string line = "  " + std::to_string(image["index"].get<int>()) + ": " + std::to_string(image["width"].get<int>()) +
                       "x" + std::to_string(image["height"].get<int>()) + ", " +
                       std::to_string(image["bit_count"].get<int>()) + "-bit " + image["format"].get<std::string>() +
                       ", " + std::to_string(image["bytes"].get<std::uint64_t>()) + " bytes";
    return line + (image["taken"].get<bool>() ? " (taken)\n" : "\n");
}

// The text form: one heading line a source, one line a group and an image.
std::string Text(const json& record) {
    std::string text = record["source"].get<std::string>() + ": ";
    if (record["kind"] == "icon") {
        if (record.contains("standard_icon")) return text + "icon file of the standard application icon\n";
        text += "icon file, " + Counted(record["images"].size(), "image") + "\n";
        for (const json& image : record["images"]) text += ImageLine(image);
        return text;
    }
    text += "executable, " + Counted(record["groups"].size(), "icon group") + "\n";
    for (const json& group : record["groups"]) {
        text += "  group " + std::to_string(group["index"].get<int>()) + " " +
                (group["name"].is_null() ? "#" + std::to_string(group["id"].get<int>()) : group["name"].get<std::string>()) +
                ", language " + std::to_string(group["language"].get<int>()) + ", " +
                Counted(group["images"].size(), "image") + (group["taken"].get<bool>() ? " (taken)\n" : "\n");
        for (const json& image : group["images"]) text += "  " + ImageLine(image);
    }
    return text;
}

}  // namespace

int ListSources(const std::vector<std::string>& sources, const ListOptions& options, std::FILE* out, std::FILE* err,
                std::FILE* in) {
    int status = 0;
    // The document's version: raised when a field changes or goes, not when one is added.
    json document = {{"version", 1}, {"sources", json::array()}};
    for (const std::string& path : sources) {
        json record = {{"source", path}};
        // The display form above has U+FFFD for what is no UTF-8; these are the name's bytes.
        if (!IsUtf8(path)) record["source_bytes"] = PercentEncoded(path);
        try {
            const TSource source(path, in);
            record.update(source.Executable() ? ExecutableRecord(source, options) : IconFileRecord(source, options));
        } catch (const TFailure& f) {
            record["error"] = WithFullStop(f.text);
        } catch (const Exception& e) {
            record["error"] = WithFullStop(e.Message());
        } catch (const std::bad_alloc&) {
            record["error"] = WithFullStop(msg::OutOfMemory);
        }
        if (record.contains("error")) {
            std::string message = record["error"].get<std::string>();
            if (message.empty() || message.back() != '.') message = WithFullStop(message);
            record["error"] = message;
            std::fprintf(err, "vardello-convert: %s: %s\n", path.c_str(), message.c_str());
            status = 1;
        }
        if (options.json) {
            document["sources"].push_back(std::move(record));
        } else if (record.contains("kind")) {
            std::fputs(Text(record).c_str(), out);
            std::fflush(out);
        }
    }
    if (options.json)
        std::fputs((document.dump(2, ' ', false, json::error_handler_t::replace) + "\n").c_str(), out);
    if (std::fflush(out) != 0 || std::ferror(out)) {
        std::fprintf(err, "vardello-convert: cannot write the listing: %s\n", std::strerror(errno));
        return 1;
    }
    return status;
}

}  // namespace vardello
