// The window program: takes no arguments, shows the main window and runs until it closes.

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>

#include <cstdlib>

#include "app/error_report.h"
#include "app/main_form.h"

namespace {

// Wayland lets no program place its own window, so the position memory needs X11 (XWayland).
void PreferX11OnWayland() {
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    if (!platforms.entryList({QStringLiteral("libqxcb*")}, QDir::Files).isEmpty()) qputenv("QT_QPA_PLATFORM", "xcb");
}

}  // namespace

int main(int argc, char* argv[]) {
    PreferX11OnWayland();
    QApplication app(argc, argv);
    // The application name gives the window class "Vardello". No display name is set: Qt would
    // append it to the window's caption.
    QApplication::setApplicationName(QString::fromLatin1(vardello::ApplicationTitle));
    QApplication::setApplicationVersion(QStringLiteral("1.02"));
    QApplication::setDesktopFileName(QStringLiteral("vardello"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/vardello/vardello.png")));

    vardello::TFrmMain form;
    QObject::connect(&form, &vardello::TFrmMain::Closed, &app, [] { QCoreApplication::exit(0); });
    form.show();
    app.exec();
    return EXIT_SUCCESS;
}
