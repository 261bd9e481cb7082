/*
 * Runs Qt's file dialog for the shared dialog components and places it by its outer frame. Execute
 * builds a QFileDialog, SetUp copies the component's fields into it, a TFramePlacer moves it once
 * it is shown, and TakeAnswer copies the choice back after acceptance. The placer starts from an
 * estimate, because the window manager may report the real frame only after the window is on
 * screen; a correction then asks the target for a corner again.
 */
#include "platform/qt/file_dialogs.h"

#include <QEvent>
#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <QScreen>

#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/placement.h"
#include "platform/qt/frame_extents.h"

namespace vardello {

namespace {

QString FromLocal(const std::string& text) { return QString::fromLocal8Bit(text.data(), qsizetype(text.size())); }
std::string ToLocal(const QString& text) { return text.toLocal8Bit().toStdString(); }

QStringList Split(const QString& text, QChar separator) { return text.split(separator, Qt::KeepEmptyParts); }

// The outer frame of the owner's top-level window; the frame margins of a dialog are taken to be
// the same, as the same window manager decorates both.
QMargins FrameMargins(const QWidget* window) {
    if (!window || !window->isVisible()) return {};
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

}  // namespace

TFramePlacer::TFramePlacer(QWidget* window, const QWidget* framedLike, Target target)
    : QObject(window), framedLike_(framedLike), target_(std::move(target)) {
    window->installEventFilter(this);
    WatchReportedFrame(window, [this, window] { Correct(window); });
}

bool TFramePlacer::eventFilter(QObject* object, QEvent* event) {
    auto* window = static_cast<QWidget*>(object);
    // placed_ lets just the first show place the window, so hiding and showing it again does not
    // move it back.
    if (event->type() == QEvent::Show && !placed_) {
        placed_ = true;
        // Where the platform knows the frame already, a move places the frame; otherwise it
        // places the client area, and the frame is taken to be the other window's.
        const bool frameKnown = window->frameGeometry() != window->geometry();
        const QMargins margins = frameKnown ? QMargins() : FrameMargins(framedLike_);
        estimate_ = window->frameGeometry().size().grownBy(margins);
        // target_ gives the outer corner; adding the left and top margins turns it into the client
        // corner that move sets while no frame is known. With a known frame the margins are zero.
        window->move(target_(estimate_) + QPoint(margins.left(), margins.top()));
    } else if (event->type() == QEvent::Move || event->type() == QEvent::WindowActivate) {
        Correct(window);
    }
    return false;
}

// Works out the outer size from the best frame known and moves the window if that size differs
// from the estimate. With a 600x400 client estimated without a frame and reported margins of 1,
// 30, 1, 1 (left, top, right, bottom), the outer size becomes 602x431 and the target is asked
// again.
void TFramePlacer::Correct(QWidget* window) {
    if (!placed_ || settled_) return;
    const std::optional<QMargins> reported = ReportedFrame(window);
    QMargins margins;
    if (reported) {
        margins = *reported;
        // What the window manager reports is its last word; later moves are the user's.
        settled_ = true;
    } else if (window->frameGeometry() != window->geometry()) {
        margins = FrameMargins(window);
    } else {
        return;
    }
    const QSize outer = window->size().grownBy(margins);
    if (outer == estimate_) return;
    // Stored before the move, since setGeometry can bring a Move event back here; the nested call
    // then finds the size unchanged and stops.
    estimate_ = outer;
    // The client area's place, so that a frame Qt has not learnt of yet counts.
    window->setGeometry(QRect(target_(outer) + QPoint(margins.left(), margins.top()), window->size()));
}

QPoint OuterCorner(const QWidget* window) {
    if (window->isVisible())
        if (const std::optional<QMargins> frame = ReportedFrame(window))
            return window->geometry().topLeft() - QPoint(frame->left(), frame->top());
    return window->pos();
}

QStringList QtNameFilters(const std::string& filter) {
    const QStringList parts = Split(FromLocal(filter), u'|');
    QStringList filters;
    // Parts go in pairs, so an odd last one is left over. "Text|*.txt;|All" has three parts and
    // gives one filter, "Text (*.txt)", the empty pattern after the semicolon being removed.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = Split(parts[i + 1], u';');
        patterns.removeAll(QString());
        filters << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return filters;
}

QPoint DialogPosition(const QRect& monitor, const QSize& dialog) {
    const TCorner at = DialogCorner({monitor.x(), monitor.y(), monitor.width(), monitor.height()}, dialog.width(),
                                    dialog.height());
    return {at.Left, at.Top};
}

QRect MonitorOf(const QRect& windowFrame) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* best = QGuiApplication::primaryScreen();
    long long bestArea = 0;
    for (QScreen* screen : screens) {
        const QRect shared = screen->geometry().intersected(windowFrame);
        const long long area = shared.isEmpty() ? 0 : (long long)shared.width() * shared.height();
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    // An invalid rectangle, as Execute passes without an owner, skips the search and leaves the
    // primary screen.
    if (bestArea == 0 && windowFrame.isValid()) {
        long long nearest = LLONG_MAX;
        const QPoint centre = windowFrame.center();
        for (QScreen* screen : screens) {
            const QRect g = screen->geometry();
            // Distance from the centre to the screen's edge along one axis, zero when the centre
            // lies within its span. Squared distances order the same as real ones, so no root is
            // needed.
            const long long dx = centre.x() < g.left() ? g.left() - centre.x() : centre.x() > g.right() ? centre.x() - g.right() : 0;
            const long long dy = centre.y() < g.top() ? g.top() - centre.y() : centre.y() > g.bottom() ? centre.y() - g.bottom() : 0;
            if (dx * dx + dy * dy < nearest) {
                nearest = dx * dx + dy * dy;
                best = screen;
            }
        }
    }
    return best ? best->geometry() : QRect();
}

void TQtFileDialog::SetUp(QFileDialog& dialog) const {
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // An existing file is replaced without a question; names of missing files are accepted.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !(Options & ofOverwritePrompt));
    dialog.setAcceptMode(save_ ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog.setFileMode((Options & ofFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(Options & ofEnableSizing);
    dialog.setWindowTitle(FromLocal(Title));
    dialog.setWindowModality(Qt::ApplicationModal);

    const QStringList filters = QtNameFilters(Filter);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty()) {
        // FilterIndex counts from 1; an index out of range falls back to the first filter.
        const qsizetype index = FilterIndex >= 1 && FilterIndex <= filters.size() ? FilterIndex - 1 : 0;
        dialog.selectNameFilter(filters[index]);
    }
    if (save_ && !DefaultExt.empty()) dialog.setDefaultSuffix(FromLocal(DefaultExt));

    // The folder of FileName is where the dialog starts, its name is proposed.
    const QString path = FromLocal(FileName);
    // Without a slash the index is -1: the directory is left alone and mid(0) proposes the whole
    // text. "/a/b.txt" gives the folder "/a/" and the name "b.txt".
    const qsizetype slash = path.lastIndexOf(u'/');
    if (slash >= 0) dialog.setDirectory(path.left(slash + 1));
    const QString name = path.mid(slash + 1);
    if (!name.isEmpty()) dialog.selectFile(name);
}

void TQtFileDialog::TakeAnswer(const QFileDialog& dialog) {
    const QStringList files = dialog.selectedFiles();
    if (!files.isEmpty()) FileName = ToLocal(files.first());
    const qsizetype index = dialog.nameFilters().indexOf(dialog.selectedNameFilter());
    if (index >= 0) FilterIndex = int(index) + 1;
}

bool TQtFileDialog::Execute() {
    QWidget* window = owner_ ? owner_->window() : nullptr;
    QFileDialog dialog(window);
    SetUp(dialog);
    // The dialog owns the placer and deletes it. The owner's monitor is looked up at each call, so
    // a correction uses the place that window has then.
    new TFramePlacer(&dialog, window, [window](const QSize& outer) {
        return DialogPosition(MonitorOf(window ? window->frameGeometry() : QRect()), outer);
    });
    // exec runs an event loop in which the active window may be destroyed; the QPointer turns null
    // then.
    const QPointer<QWidget> active = QApplication::activeWindow();
    const bool accepted = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    if (active && active->isVisible()) active->activateWindow();
    if (!accepted) return false;
    TakeAnswer(dialog);
    return true;
}

}  // namespace vardello
