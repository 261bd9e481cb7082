#include "cli/listing.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cli/source.h"
#include "cli/terminal_text.h"
#include "imaging/icon_decode.h"
#include "platform/errors.h"

namespace vardello {

namespace {

// Fields in the order written, as the README documents them.
using json = nlohmann::ordered_json;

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

// A record's first fields: the source as given (what is no UTF-8 shows as U+FFFD), and for a
// name that is no UTF-8 its bytes.
json SourceRecord(const std::string& path) {
    json record = {{"source", path}};
    if (!IsUtf8(path)) record["source_bytes"] = PercentEncoded(path);
    return record;
}

// What one image is, by its own header where that can be read, else by its directory entry.
struct TImageFacts {
    std::size_t index = 0;
    int width = 0, height = 0, bitCount = 0;
    std::string format;
    std::uint64_t bytes = 0;
    bool taken = false;
};

TImageFacts ImageFacts(std::size_t index, const std::optional<TIconImageInfo>& info, std::uint64_t bytes,
                       const TDirectoryEntry& entry, bool taken) {
    return {index,
            info ? info->Width : entry.Width,
            info ? info->Height : entry.Height,
            info ? info->BitCount : entry.BitCount,
            !info ? "unknown" : info->Png ? "png" : "bmp",
            bytes,
            taken};
}

json ImageRecord(const TImageFacts& f) {
    return {{"index", f.index}, {"width", f.width},  {"height", f.height}, {"bit_count", f.bitCount},
            {"format", f.format}, {"bytes", f.bytes}, {"taken", f.taken}};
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
        images.push_back(ImageRecord(ImageFacts(i, ProbeIconImage(data), directory[i].BytesInRes, entries[i], i == taken)));
    }
    record["images"] = std::move(images);
    return record;
}

// A group as listed: its images' facts, made once for the text or the JSON record.
struct TGroupFacts {
    std::size_t index = 0;
    const ExeIconGroup& group;
    std::vector<TImageFacts> images;
    bool taken = false;
};

TGroupFacts GroupFacts(std::size_t index, const ExeIconGroup& group, const ListOptions& options, bool takenGroup) {
    std::vector<TDirectoryEntry> entries;
    entries.reserve(group.Images.size());
    for (const ExeIconImage& image : group.Images)
        entries.push_back({image.Width ? image.Width : 256, image.Height ? image.Height : 256, image.BitCount, image.ColorCount});
    std::optional<std::size_t> taken;
    if (!entries.empty()) taken = Taken(entries, options, TImageChoice::BySize);
    TGroupFacts facts{index, group, {}, takenGroup && !group.Images.empty()};
    facts.images.reserve(group.Images.size());
    // An image named by many entries is looked at once: a header that cannot be read costs an
    // exception's unwinding, 65535 times over in a hostile group.
    std::map<const std::uint8_t*, std::optional<TIconImageInfo>> probed;
    for (std::size_t i = 0; i < group.Images.size(); ++i) {
        const SharedBytes& data = group.Images[i].Data;
        auto it = probed.find(data.data());
        if (it == probed.end()) it = probed.emplace(data.data(), ProbeIconImage(data)).first;
        facts.images.push_back(ImageFacts(i, it->second, data.size(), entries[i], takenGroup && taken == i));
    }
    return facts;
}

json GroupRecord(const TGroupFacts& f) {
    json images = json::array();
    for (const TImageFacts& image : f.images) images.push_back(ImageRecord(image));
    return {{"index", f.index},
            {"id", f.group.Named ? json(nullptr) : json(f.group.Id)},
            {"name", f.group.Named ? json(f.group.Name) : json(nullptr)},
            {"language", f.group.Language},
            {"images", std::move(images)},
            {"taken", f.taken}};
}

std::string Counted(std::size_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string ImageLine(const TImageFacts& f) {
    std::string line = "  " + std::to_string(f.index) + ": " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                       ", " + std::to_string(f.bitCount) + "-bit " + f.format + ", " + std::to_string(f.bytes) + " bytes";
    return line + (f.taken ? " (taken)\n" : "\n");
}

std::string ImageLine(const json& image) {
    return ImageLine(TImageFacts{image["index"].get<std::size_t>(), image["width"].get<int>(), image["height"].get<int>(),
                      image["bit_count"].get<int>(), image["format"].get<std::string>(),
                      image["bytes"].get<std::uint64_t>(), image["taken"].get<bool>()});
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

std::string GroupText(const TGroupFacts& f) {
    std::string text = "  group " + std::to_string(f.index) + " " +
                       (f.group.Named ? ForTerminal(f.group.Name) : "#" + std::to_string(f.group.Id)) + ", language " +
                       std::to_string(f.group.Language) + ", " + Counted(f.images.size(), "image") +
                       (f.taken ? " (taken)\n" : "\n");
    for (const TImageFacts& image : f.images) text += "  " + ImageLine(image);
    return text;
}

// The listing as it is made, a source and of an executable a group at a time, so that what is
// written is not kept: text, or one JSON document as nlohmann's dump with an indent of 2 gives
// it whole.
class TListing {
public:
    TListing(std::FILE* out, bool json) : out_(out), json_(json) {
        // The document's version: raised when a field changes or goes, not when one is added.
        if (json_) Put("{\n  \"version\": 1,\n  \"sources\": [");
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
            std::string head = "{";
            const json names = SourceRecord(source);
            for (const auto& [key, value] : names.items()) head += "\n      \"" + key + "\": " + Dump(value, 0) + ",";
            Put(head + "\n      \"kind\": \"executable\",\n      \"groups\": [");
        } else {
            Put(ForTerminal(source) + ": executable, " + Counted(groups, "icon group") + "\n");
        }
    }
    void Group(const TGroupFacts& group) {
        if (json_) {
            Put(std::string(groups_ ? "," : "") + "\n        " + Dump(GroupRecord(group), 8));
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
            listing.Group(GroupFacts(index, group, options, takenGroup == index));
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
                json record = SourceRecord(path);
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
        if (!listed) {
            json record = SourceRecord(path);
            record["error"] = *error;
            listing.Record(record);
        }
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
