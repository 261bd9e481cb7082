#pragma once
// The converter's sources: opened once, told apart by their first bytes, read no further than
// needed; and the converter's own failures, which carry the system's reason.

#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "imaging/icon.h"
#include "imaging/icon_decode.h"
#include "formats/exe_icons.h"
#include "platform/files.h"
#include "platform/reasons.h"

namespace vardello {

// A failure with the text the converter prints (the window's texts stay in the exceptions).
struct TFailure {
    std::string text;
    bool quiet = false;  // a reader that went away: exit 1 without a word, as filters do
};
[[noreturn]] void Fail(const std::string& text);

inline constexpr const char* kHoldsNoIcon = "holds no icon";

std::string WithReason(const std::string& message, const std::string& reason);

bool ParseInt(const std::string& text, int low, int high, int& value);
// The text with ASCII capitals made small, the rest as it is.
std::string AsciiLower(std::string text);
bool IsExecutable(std::span<const std::uint8_t> head);

// A source opened once: an executable ("MZ") or an icon file, which must start as one (idType 0
// or 1) before more of it is read. Small files and standard input ("-") are read whole; of a
// large one only what is needed. TFailure "Cannot open file %s: reason", and the header errors
// of LoadIconFile.
class TSource {
public:
    TSource(const std::string& path, std::FILE* in);

    const std::string& Path() const { return path_; }
    bool Executable() const { return executable_; }
    // An icon file of idType 0: it asks for the system's standard icon and holds no image.
    bool StandardIcon() const { return standard_; }

    // Every icon group in turn, as VisitIconGroups gives them, none kept.
    void VisitGroups(const IconGroupFilter& images, const IconGroupVisitor& visit) const;
    // The groups with their ids, names and languages, without images: what --group looks for.
    std::vector<ExeIconGroup> GroupNames() const;
    // The images of the group at this index (of GroupNames), or of the first.
    std::vector<ExeIconImage> GroupImages(std::size_t index) const;
    std::vector<ExeIconImage> FirstGroup() const;
    std::unique_ptr<TIconFileSource> IconFile() const;
    // An icon file's icon as the window takes it.
    TIcon Icon(const TDisplay& display, TImageChoice choice, TShrink shrink) const;
    // Of an icon file: TFailure "Icon image is not valid: ..." when an entry's data lies outside
    // the file, which the window takes for an image too large for memory.
    void NoImageOutsideTheFile() const;
    // Of an executable that gave no icon: whether its icon resources lie past its end.
    bool CutShort() const;

private:
    std::string path_;
    std::unique_ptr<TReadFile> file_;
    Bytes bytes_;
    bool whole_ = false;
    bool executable_ = false;
    bool standard_ = false;
};

// The group that --group names: N (index from 0), #ID or NAME (ASCII case ignored, as Windows
// compares resource names); nothing when there is none.
std::optional<std::size_t> FindGroup(const std::vector<ExeIconGroup>& groups, const std::string& wanted);

}  // namespace vardello
