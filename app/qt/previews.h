#pragma once
// The two previews of the main window: a picture at its own size in device pixels from the
// top-left corner, clipped to the control, over the window's face colour; each keeps its own copy. Each shows its
// hint while the pointer rests on it.

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <optional>

#include "app/form_layout.h"
#include "convert/convert_command.h"

namespace vardello {

// A control whose hint appears 500 ms after the pointer comes to rest on it and goes 2500 ms later.
class THintedWidget : public QWidget {
public:
    explicit THintedWidget(QWidget* parent);
    QString Hint() const { return hint_; }
    void SetHint(const QString& hint) { hint_ = hint; }

    static constexpr int HintPause = HintPauseMs;
    static constexpr int HintHidePause = HintHidePauseMs;

protected:
    bool event(QEvent* event) override;

private:
    void ShowHint();

    QString hint_;
    QTimer pause_;
    bool shown_ = false;
};

class TIconPreview : public THintedWidget, public IIconPreview {
public:
    explicit TIconPreview(QWidget* parent);
    void ShowIcon(const TIcon& icon) override;
    // What is painted, in device pixels: the icon drawn over the face colour, or nothing for an
    // empty preview or an icon that could not be decoded. Decodes the icon at the first call after
    // ShowIcon; a failure is reported once, after the call.
    QImage Picture();

protected:
    // A bug that escapes it ends the program here, never unwinding through Qt's painting.
    void paintEvent(QPaintEvent*) noexcept override;

private:
    std::optional<TIcon> icon_;
    QImage picture_;
    bool failed_ = false;
};

class TBitmapPreview : public THintedWidget, public IBitmapPreview {
public:
    explicit TBitmapPreview(QWidget* parent);
    void ShowBitmap(const TBitmap& bitmap) override;
    QImage Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent*) noexcept override;

private:
    QImage picture_;
};

// A bitmap's pixels as an image of the same size.
QImage ImageOf(const TBitmap& bitmap);

// An icon's picture with its transparency, decoded first (its failure raised): by alpha where the
// image has it, otherwise by the mask, an inverting pixel showing as transparent. A null image for
// an empty icon.
QImage TransparentImageOf(const TIcon& icon);

}  // namespace vardello
