#pragma once
// Previews for the convert command without a window: each keeps its own copy of what it is given,
// as the window's previews do, and counts the showings.

#include <functional>
#include <vector>

#include "convert/convert_command.h"

namespace vardello::test {

template <typename Picture>
struct PreviewRecord {
    // Every picture given is kept too unless told otherwise: a long run keeps only the last one,
    // as the window does, so its memory stays steady.
    explicit PreviewRecord(bool keepAll = true) : keepAll(keepAll) {}

    void Take(const Picture& picture) {
        if (onShow) onShow();
        last = picture;
        ++shown;
        if (keepAll) given.push_back(picture);
    }

    bool keepAll;
    Picture last;
    int shown = 0;
    std::vector<Picture> given;
    // Runs at each showing, before the picture is taken.
    std::function<void()> onShow;
};

class RecordingIconPreview : public IIconPreview, public PreviewRecord<TIcon> {
public:
    using PreviewRecord::PreviewRecord;
    void ShowIcon(const TIcon& icon) override { Take(icon); }
};

class RecordingBitmapPreview : public IBitmapPreview, public PreviewRecord<TBitmap> {
public:
    using PreviewRecord::PreviewRecord;
    void ShowBitmap(const TBitmap& bitmap) override { Take(bitmap); }
};

}  // namespace vardello::test
