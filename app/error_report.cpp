#include "app/error_report.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <new>

#include "platform/errors.h"
#include "platform/qt/message_box.h"

namespace vardello {

bool ReportText(std::exception_ptr error, std::string& text) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const EAbort&) {
            return false;
        } catch (const Exception& e) {
            text = e.Message();
        } catch (const std::bad_alloc&) {
            text = msg::OutOfMemory;
        } catch (const std::exception& e) {
            text = e.what();
        } catch (...) {
            text = "Unknown error";
        }
        text = WithFullStop(text);
        return true;
    } catch (...) {
        text.clear();
        return true;
    }
}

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
    } catch (...) {
        // Nothing is left to tell the user with.
    }
}

void RunHandler(const std::function<void()>& handler) noexcept {
    try {
        handler();
    } catch (...) {
        ReportError(std::current_exception());
    }
}

}  // namespace vardello
