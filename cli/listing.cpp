#include "cli/listing.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/source.h"
#include "cli/terminal_text.h"
#include "imaging/icon_decode.h"
#include "platform/errors.h"

namespace vardello {

namespace {

// Fields in the order written, as the README documents them.
using json = nlohmann::ordered_json;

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

// A group's record with its images.
json GroupRecord(std::size_t index, const ExeIconGroup& group, const ListOptions& options, bool takenGroup) {
    std::vector<TDirectoryEntry> entries;
    entries.reserve(group.Images.size());
    for (const ExeIconImage& image : group.Images)
        entries.push_back({image.Width ? image.Width : 256, image.Height ? image.Height : 256, image.BitCount, image.ColorCount});
    const std::optional<std::size_t> taken =
        entries.empty() ? std::nullopt : std::optional<std::size_t>(Taken(entries, options, TImageChoice::BySize));
    json images = json::array();
    for (std::size_t i = 0; i < group.Images.size(); ++i)
        images.push_back(ImageRecord(i, group.Images[i].Data, group.Images[i].Data.size(), entries[i], takenGroup && taken == i));
    return {{"index", index},
            {"id", group.Named ? json(nullptr) : json(group.Id)},
            {"name", group.Named ? json(group.Name) : json(nullptr)},
            {"language", group.Language},
            {"images", std::move(images)},
            {"taken", takenGroup && !group.Images.empty()}};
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

// The text form: one heading line a source, one line a group and an image; names from outside
// escaped for the terminal.
std::string Text(const json& record) {
    std::string text = ForTerminal(record["source"].get<std::string>()) + ": ";
    if (record.contains("standard_icon")) return text + "icon file of the standard application icon\n";
    text += "icon file, " + Counted(record["images"].size(), "image") + "\n";
    for (const json& image : record["images"]) text += ImageLine(image);
    return text;
}

std::string GroupText(const json& group) {
    std::string text = "  group " + std::to_string(group["index"].get<int>()) + " " +
                       (group["name"].is_null() ? "#" + std::to_string(group["id"].get<int>())
                                                : ForTerminal(group["name"].get<std::string>())) +
                       ", language " + std::to_string(group["language"].get<int>()) + ", " +
                       Counted(group["images"].size(), "image") + (group["taken"].get<bool>() ? " (taken)\n" : "\n");
    for (const json& image : group["images"]) text += "  " + ImageLine(image);
    return text;
}

// The listing as it is made, a source and of an executable a group at a time, so that what is
// written is not kept: text, or one JSON document as nlohmann's dump with an indent of 2 gives
// it whole.
class TListing {
public:
    TListing(std::FILE* out, bool json) : out_(out), json_(json) {
        if (json_) Put("{\n  \"sources\": [");
    }

    // A record made whole: an icon file's, or a source that failed.
    void Record(const json& record) {
        if (json_) {
            NextSource();
            Put(Dump(record, 4));
        } else if (record.contains("kind")) {
            Put(Text(record));
        }
        Flush();
    }

    // An executable's record: its head, then its groups one by one, then its end.
    void BeginExecutable(const std::string& source, std::size_t groups) {
        groups_ = 0;
        if (json_) {
            NextSource();
            Put("{\n      \"source\": " + Dump(source, 0) + ",\n      \"kind\": \"executable\",\n      \"groups\": [");
        } else {
            Put(ForTerminal(source) + ": executable, " + Counted(groups, "icon group") + "\n");
        }
    }
    void Group(const json& group) {
        if (json_) {
            Put(std::string(groups_ ? "," : "") + "\n        " + Dump(group, 8));
        } else {
            Put(GroupText(group));
            Flush();
        }
        ++groups_;
    }
    void EndExecutable(const std::optional<std::string>& error) {
        if (json_) {
            Put(groups_ ? "\n      ]" : "]");
            if (error) Put(",\n      \"error\": " + Dump(*error, 0));
            Put("\n    }");
        }
        Flush();
    }

    // True when everything reached the stream; else Error() says why.
    bool End() {
        if (json_) Put(sources_ ? "\n  ]\n}\n" : "]\n}\n");
        Flush(true);
        return error_ == 0;
    }
    int Error() const { return error_; }

private:
    void NextSource() { Put(std::string(sources_++ ? "," : "") + "\n    "); }
    static std::string Dump(const json& value, int indent) {
        std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            out += c;
            if (c == '\n') out.append(std::size_t(indent), ' ');
        }
        return out;
    }
    // After the first failed write nothing more is written: its errno is the answer.
    void Put(const std::string& text) {
        if (error_) return;
        if (std::fwrite(text.data(), 1, text.size(), out_) != text.size()) Failed();
    }
    void Flush(bool always = false) {
        if (error_ || (json_ && !always)) return;
        if (std::fflush(out_) != 0 || std::ferror(out_)) Failed();
    }
    void Failed() { error_ = errno ? errno : EIO; }

    std::FILE* out_;
    bool json_;
    std::size_t sources_ = 0, groups_ = 0;
    int error_ = 0;
};

// An executable, its groups listed as they are read: first their names, for the count and the
// one --group takes, then each with its images.
std::optional<std::string> ListExecutable(const TSource& source, const ListOptions& options, TListing& listing) {
    const std::vector<ExeIconGroup> names = source.GroupNames();
    const std::optional<std::size_t> takenGroup =
        options.group.empty() ? std::optional<std::size_t>(0) : FindGroup(names, options.group);
    std::optional<std::string> error;
    if (!names.empty() && !takenGroup) error = WithFullStop("holds no icon group " + options.group);
    listing.BeginExecutable(source.Path(), names.size());
    std::size_t index = 0;
    try {
        source.VisitGroups([](std::size_t) { return true; }, [&](ExeIconGroup&& group) {
            listing.Group(GroupRecord(index, group, options, takenGroup == index));
            ++index;
            return true;
        });
    } catch (const std::bad_alloc&) {
        // Half listed already: the record ends here, saying why.
        error = WithFullStop(msg::OutOfMemory);
    }
    listing.EndExecutable(error);
    return error;
}

}  // namespace

int ListSources(const std::vector<std::string>& sources, const ListOptions& options, std::FILE* out, std::FILE* err,
                std::FILE* in) {
    int status = 0;
    TListing listing(out, options.json);
    for (const std::string& path : sources) {
        std::optional<std::string> error;
        bool listed = false;
        try {
            const TSource source(path, in);
            if (source.Executable()) {
                listed = true;
                error = ListExecutable(source, options, listing);
            } else {
                json record = {{"source", path}};
                record.update(IconFileRecord(source, options));
                listed = true;
                listing.Record(record);
            }
        } catch (const TFailure& f) {
            error = WithFullStop(f.text);
        } catch (const Exception& e) {
            error = WithFullStop(e.Message());
        } catch (const std::bad_alloc&) {
            error = WithFullStop(msg::OutOfMemory);
        }
        if (!error) continue;
        std::fprintf(err, "vardello-convert: %s: %s\n", ForTerminal(path).c_str(), ForTerminal(*error).c_str());
        status = 1;
        // Failed before any of it was listed: its record is the failure alone.
        if (!listed) listing.Record({{"source", path}, {"error", *error}});
    }
    if (!listing.End()) {
        // A reader that went away wants no more, not even a word on why.
        if (listing.Error() != EPIPE)
            std::fprintf(err, "vardello-convert: cannot write the listing: %s\n", std::strerror(listing.Error()));
        return 1;
    }
    return status;
}

}  // namespace vardello
