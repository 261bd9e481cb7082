#pragma once
// Helpers for the widget tests: answering modal boxes and dialogs as a person would.

#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

namespace vardello::test {

// What a modal box showed when it was answered.
struct SeenBox {
    QString Caption;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> Buttons;
};

// While it lives, every modal widget that comes up is handed to the answer (once each); a modal
// with no answer given, or after the answer, is rejected, so no test ever hangs on one.
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::function<void(QWidget*)> answer = {});
    ~ModalAnswerer();
    // The message boxes answered so far, each with OK.
    const std::vector<SeenBox>& Boxes() const { return boxes_; }
    int Modals() const { return modals_; }

private:
    void Poll();

    std::function<void(QWidget*)> answer_;
    QTimer timer_;
    QPointer<QWidget> last_;
    std::vector<SeenBox> boxes_;
    int modals_ = 0;
};

}  // namespace vardello::test
