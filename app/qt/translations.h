#pragma once
// Qt's own texts (the file dialog's buttons and labels, a box's OK) in the user's language. The
// program's own texts stay as they are.

#include <QLocale>

namespace vardello {

// Installs Qt's translation for the locale, where one is installed; false when there is none.
bool LoadQtTranslations(const QLocale& locale);

}  // namespace vardello
