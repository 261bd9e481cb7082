#pragma once
// vardello-convert --list: what each source holds and which image a conversion takes.

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/image_choice.h"
#include "platform/display.h"

namespace vardello {

// A thumbnail is a PNG with alpha: of images of one size, the deepest is preferred.
inline constexpr int kThumbnailBits = 32;

struct ListOptions {
    TDisplay display;
    TImageChoice choice = TImageChoice::BySize;
    std::string group;  // --group, empty for the first
    int thumbnail = 0;  // with --thumbnail the image a thumbnail of that size is made of is the one taken
    bool json = false;
};

// Lists each source to `out` (text, or one JSON document), failures to `err`; returns the exit
// status: 1 when a source failed or `out` could not be written.
int ListSources(const std::vector<std::string>& sources, const ListOptions& options, std::FILE* out, std::FILE* err,
                std::FILE* in);

}  // namespace vardello
