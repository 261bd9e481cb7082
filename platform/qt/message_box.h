#pragma once
// The error box: modal, with a caption, a text, the stop icon and one OK button.

#include <QString>

class QWidget;

namespace vardello {

// Shows the box over the given window (centred on its monitor) and returns when it is dismissed;
// the program's windows take no input meanwhile.
void ShowErrorBox(QWidget* parent, const QString& caption, const QString& text);

}  // namespace vardello
