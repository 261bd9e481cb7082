/*
 * Answers modal widgets from a repeating 10 ms timer, which goes on firing in the nested event
 * loop of a modal dialog, so a test blocked in that dialog's call is released from within.
 */
#include "gui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>

namespace vardello::test {

ModalAnswerer::ModalAnswerer(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { Poll(); });
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() { timer_.stop(); }

void ModalAnswerer::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    if (modal == last_) {
        // Answered but still up: the answer did not close it.
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        return;
    }
    last_ = modal;
    ++modals_;
    // Message boxes are recorded and closed here and do not reach answer_; OK is pressed where
    // there is one.
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        SeenBox seen{box->windowTitle(), box->text(), box->icon(), {}};
        for (QAbstractButton* button : box->buttons()) seen.Buttons << box->standardButton(button);
        boxes_.push_back(seen);
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
        else box->reject();
        return;
    }
    if (answer_) answer_(modal);
    // The answer may have closed the widget already, so it is rejected at once only if still
    // visible with no answer given.
    if (modal->isVisible())
        if (auto* dialog = qobject_cast<QDialog*>(modal); dialog && !answer_) dialog->reject();
}

}  // namespace vardello::test
