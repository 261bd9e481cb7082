#include "cli/source.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "convert/convert_command.h"
#include "platform/errors.h"

namespace vardello {

std::string WithReason(const std::string& message, const std::string& reason) {
    return reason.empty() ? message : message + ": " + reason;
}

void Fail(const std::string& text) { throw TFailure{text}; }

namespace {

// An executable by its first two bytes, as the loader tells them.
constexpr std::uint8_t kExecutableMagic[] = {'M', 'Z'};

// Icons are small: such a file is read whole at once and its first bytes looked at there; a
// larger one is looked at first, so that of an executable or an icon file only the parts that
// make its icon are read.
constexpr std::uint64_t kReadAtOnce = 256u << 10;
// Standard input has no size to check: past this it is refused. The buffer grows to at most
// this, so its last growth holds half of it beside it: 192 MB at the peak.
constexpr std::size_t kMaxStandardInput = 128u << 20;
constexpr const char* kStandardInputTooLarge = "is too large: standard input is read up to 128 MB";

Bytes ReadStandardInput(std::FILE* in) {
    // A stream that is no executable must start as an icon file before the rest is waited for.
    Bytes bytes(6);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
    if (bytes.size() == 6 && !IsExecutable(bytes)) LoadIconBytes(bytes, TDisplay{});
    std::uint8_t buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
        if (bytes.size() + n > kMaxStandardInput) Fail(kStandardInputTooLarge);
        // Doubling, but never past the limit: a doubling to twice it would cost its own budget.
        if (bytes.size() + n > bytes.capacity())
            bytes.reserve(std::min(kMaxStandardInput, std::max<std::size_t>(bytes.capacity() * 2, 1u << 20)));
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    if (std::ferror(in)) throw EReadError(msg::StreamRead);
    return bytes;
}

}  // namespace

bool IsExecutable(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && head[0] == kExecutableMagic[0] && head[1] == kExecutableMagic[1];
}

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool ParseInt(const std::string& text, int low, int high, int& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

TSource::TSource(const std::string& path, std::FILE* in) : path_(path) {
    if (path == "-") {
        bytes_ = ReadStandardInput(in);
        whole_ = true;
        executable_ = IsExecutable(bytes_);
    } else {
        try {
            file_ = std::make_unique<TReadFile>(path);
        } catch (const EFOpenError& e) {
            Fail(WithReason(e.Message(), OpenReason(path)));
        }
        if (file_->Size() <= kReadAtOnce) {
            bytes_ = file_->ReadAll();
            whole_ = true;
            executable_ = IsExecutable(bytes_);
        } else {
            executable_ = file_->StartsWith(kExecutableMagic);
        }
    }
    if (executable_) return;
    // The header of an icon file, checked before more of it is read: six bytes, idType 0 or 1.
    const Bytes head = whole_ ? Bytes(bytes_.begin(), bytes_.begin() + std::min<std::size_t>(bytes_.size(), 6))
                              : file_->ReadAt(0, 6);
    try {
        LoadIconBytes(head, TDisplay{});
    } catch (const EReadError& e) {
        // Too short for a header: the window's text, and what is wrong with the file.
        Fail(WithReason(e.Message(), head.empty() ? (path == "-" ? "the input is empty" : "the file is empty")
                                                  : "shorter than an icon file's header of 6 bytes"));
    }
    standard_ = head[2] == 0 && head[3] == 0;
}

void TSource::NoImageOutsideTheFile() const {
    std::unique_ptr<TIconFileSource> file = IconFile();
    for (const TIconFileEntry& entry : ReadIconDirectory(*file))
        if (std::uint64_t(entry.Offset) + entry.BytesInRes > file->Size())
            Fail(WithReason(msg::IconInvalid, "an image's data lies outside the file"));
}

bool TSource::CutShort() const { return whole_ ? IconResourcesCutShort(bytes_) : IconResourcesCutShort(path_); }

void TSource::VisitGroups(const IconGroupFilter& images, const IconGroupVisitor& visit) const {
    if (whole_)
        VisitIconGroups(bytes_, images, visit);
    else
        VisitIconGroups(path_, images, visit);
}

std::vector<ExeIconGroup> TSource::GroupNames() const {
    std::vector<ExeIconGroup> groups;
    VisitGroups([](std::size_t) { return false; }, [&](ExeIconGroup&& group) {
        groups.push_back(std::move(group));
        return true;
    });
    return groups;
}

std::vector<ExeIconImage> TSource::GroupImages(std::size_t index) const {
    std::vector<ExeIconImage> images;
    std::size_t at = 0;
    VisitGroups([&](std::size_t i) { return i == index; }, [&](ExeIconGroup&& group) {
        if (at++ < index) return true;
        images = std::move(group.Images);
        return false;
    });
    return images;
}

std::vector<ExeIconImage> TSource::FirstGroup() const {
    return whole_ ? ReadFirstIconGroup(bytes_) : ReadFirstIconGroup(path_);
}

std::unique_ptr<TIconFileSource> TSource::IconFile() const {
    if (whole_) return std::make_unique<TMemoryIconSource>(bytes_);
    return std::make_unique<TReadFileIconSource>(*file_);
}

TIcon TSource::Icon(const TDisplay& display, TImageChoice choice, TShrink shrink) const {
    if (whole_) return LoadIconBytes(bytes_, display, choice, shrink);
    return DecodeIconOfOpenFile(*file_, display, choice, shrink);
}

std::optional<std::size_t> FindGroup(const std::vector<ExeIconGroup>& groups, const std::string& wanted) {
    int number = 0;
    if (ParseInt(wanted, 0, 65535, number)) {
        if (std::size_t(number) < groups.size()) return number;
        return std::nullopt;
    }
    if (wanted.size() > 1 && wanted[0] == '#' && ParseInt(wanted.substr(1), 0, 65535, number)) {
        for (std::size_t i = 0; i < groups.size(); ++i)
            if (!groups[i].Named && groups[i].Id == number) return i;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups[i].Named && AsciiLower(groups[i].Name) == AsciiLower(wanted)) return i;
    return std::nullopt;
}

}  // namespace vardello
