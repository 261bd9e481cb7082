#pragma once
// TOpenDialog and TSaveDialog: the convert command's dialog components shown as Qt's own file
// dialog, so that titles, filters, the proposed name and the placement behave alike everywhere.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QStringList>

#include <functional>

#include "platform/file_dialog.h"

class QFileDialog;
class QWidget;

namespace vardello {

// "desc|*.a;*.b|desc2|*.c" as Qt's name filters: "desc (*.a *.b)", "desc2 (*.c)". A trailing
// description without patterns is dropped.
QStringList QtNameFilters(const std::string& filter);

// Where a dialog of the given outer size goes on a monitor: centred across, a third down.
QPoint DialogPosition(const QRect& monitor, const QSize& dialog);

// The whole geometry of the monitor that shows most of the window's outer frame, or the nearest
// one when none shows any of it.
QRect MonitorOf(const QRect& windowFrame);

// Places a top-level window at the corner that `target` gives for its outer size: when it is first
// shown, once its size is settled, and again when the window manager's frame turns out other
// than estimated, until the window manager has reported it, however late that comes. Until the
// frame is known it is taken to be the frame of `framedLike` (none when that is null), as the
// same window manager decorates both. Owned by the window.
class TFramePlacer : public QObject {
public:
    using Target = std::function<QPoint(const QSize& outer)>;
    TFramePlacer(QWidget* window, const QWidget* framedLike, Target target);
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    void Correct(QWidget* window);

    const QWidget* framedLike_;
    Target target_;
    QSize estimate_;
    bool placed_ = false;
    bool settled_ = false;  // placed by the frame that the window manager reported
};

// The corner of a top-level window's outer frame, by the frame the window manager reports where
// it has reported one, else as Qt knows it.
QPoint OuterCorner(const QWidget* window);

// Execute shows the dialog modal over its owner's window; a dialog that is cancelled, closed or
// cannot be shown leaves FileName and FilterIndex as they were.
class TQtFileDialog : public TFileDialog {
public:
    bool Execute() override;

protected:
    TQtFileDialog(QWidget* owner, bool save) : owner_(owner), save_(save) {}

private:
    void SetUp(QFileDialog& dialog) const;
    void TakeAnswer(const QFileDialog& dialog);

    QWidget* owner_;
    bool save_;
};

class TOpenDialog : public TQtFileDialog {
public:
    explicit TOpenDialog(QWidget* owner) : TQtFileDialog(owner, false) {}
};

class TSaveDialog : public TQtFileDialog {
public:
    explicit TSaveDialog(QWidget* owner) : TQtFileDialog(owner, true) {}
};

}  // namespace vardello
