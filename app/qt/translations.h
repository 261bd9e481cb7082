#pragma once
// Qt's own texts (the file dialog's buttons and labels, a box's OK) in the user's language. The
// program's own texts stay as they are.

#include <QLocale>

class QTranslator;

namespace vardello {

// Installs Qt's translation for the locale, where one is installed, owned by the application;
// nullptr when there is none.
QTranslator* LoadQtTranslations(const QLocale& locale);

}  // namespace vardello
