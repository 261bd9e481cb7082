// The window program: takes no arguments, shows the main window and runs until it closes.

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QPixmap>
#include <QResource>

#include <cstdlib>
#include <new>

#include "app/error_report.h"
#include "app/form_layout.h"
#include "app/qt/main_form.h"
#include "app/qt/previews.h"
#include "imaging/icon.h"
#include "platform/errors.h"

namespace {

// Wayland lets no program place its own window, so the position memory needs X11 (XWayland).
void PreferX11OnWayland() {
    if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    if (!platforms.entryList({QStringLiteral("libqxcb*")}, QDir::Files).isEmpty()) qputenv("QT_QPA_PLATFORM", "xcb");
}

// The program's icon, decoded by our own imaging: Qt's image reader would first load every
// image-format plugin it has, which costs the start-up more than the whole icon.
QIcon ProgramIcon() {
    try {
        const QByteArray data = QResource(QStringLiteral(":/vardello/vardello.ico")).uncompressedData();
        const vardello::TIcon icon = vardello::LoadIconBytes(vardello::Bytes(data.begin(), data.end()), vardello::TDisplay{});
        return QIcon(QPixmap::fromImage(vardello::TransparentImageOf(icon)));
    } catch (const vardello::Exception&) {
        // A window without its icon still works.
        return {};
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    PreferX11OnWayland();
    QApplication app(argc, argv);
    // The application name gives the window class "Vardello". No display name is set: Qt would
    // append it to the window's caption.
    QApplication::setApplicationName(QString::fromLatin1(vardello::ApplicationTitle));
    QApplication::setApplicationVersion(QString::fromLatin1(vardello::ProductVersion));
    QApplication::setDesktopFileName(QStringLiteral("vardello"));
    QApplication::setWindowIcon(ProgramIcon());

    vardello::TFrmMain form;
    form.SetExitAfterFirstFrame(qEnvironmentVariable("VARDELLO_EXIT_AFTER_FIRST_FRAME") == QLatin1String("1"));
    QObject::connect(&form, &vardello::TFrmMain::Closed, &app, [] { QCoreApplication::exit(0); });
    form.show();
    app.exec();
    return EXIT_SUCCESS;
}
