#include "app/qt/error_box.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <new>

#include "platform/qt/message_box.h"

namespace vardello {

void ReportError(std::exception_ptr error) noexcept {
    std::string text;
    if (!ReportText(error, text)) return;
    try {
        // A pending press or drag ends, as the box takes the input.
        if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
        const QPointer<QWidget> active = QApplication::activeWindow();
        QWidget* parent = QApplication::activeModalWidget();
        if (!parent) parent = active;
        ShowErrorBox(parent, QString::fromLatin1(ApplicationTitle), QString::fromLocal8Bit(text.data(), qsizetype(text.size())));
        if (active && active->isVisible()) active->activateWindow();
    } catch (const std::bad_alloc&) {
        // Nothing is left to tell the user with.
    }
}

void RunHandler(const std::function<void()>& handler) noexcept { RunReportable(handler, ReportError); }

}  // namespace vardello
