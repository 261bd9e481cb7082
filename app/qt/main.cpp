// The window program: shows the main window, converts the file it is given as a drop would, and
// runs until the window closes.

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLibraryInfo>
#include <QPixmap>
#include <QResource>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "app/command_line.h"
#include "app/display_choice.h"
#include "app/error_report.h"
#include "app/form_layout.h"
#include "app/qt/main_form.h"
#include "app/qt/translations.h"
#include "app/qt/previews.h"
#include "imaging/icon.h"
#include "platform/errors.h"

namespace {

bool HasPlatformPlugin(const char* pattern) {
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QString::fromLatin1(pattern)}, QDir::Files).isEmpty();
}

// Asks Qt for the platform the session offers; false when there is none, the reason printed.
bool ChoosePlatform() {
    const vardello::TSessionFacts facts{
        qEnvironmentVariableIsSet("QT_QPA_PLATFORM"), !qEnvironmentVariableIsEmpty("DISPLAY"),
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"), HasPlatformPlugin("libqxcb*"), HasPlatformPlugin("libqwayland*")};
    switch (vardello::ChooseDisplay(facts)) {
    case vardello::TDisplayChoice::AsChosen:
        return true;
    case vardello::TDisplayChoice::Xcb:
        qputenv("QT_QPA_PLATFORM", "xcb");
        return true;
    case vardello::TDisplayChoice::Wayland:
        qputenv("QT_QPA_PLATFORM", "wayland");
        return true;
    case vardello::TDisplayChoice::NoDisplay:
        std::fputs(vardello::NoDisplayText, stderr);
        return false;
    case vardello::TDisplayChoice::NoWaylandPlugin:
        std::fputs(vardello::NoWaylandPluginText, stderr);
        return false;
    }
    return false;
}

// Prints a text for --help or --version; 1 when it could not be written, as to a closed stdout.
int Print(const std::string& text) {
    const bool written = std::fputs(text.c_str(), stdout) >= 0;
    return std::fflush(stdout) == 0 && written ? EXIT_SUCCESS : EXIT_FAILURE;
}

// The path the convert command is given: a file: URI as a local path, a relative one from here.
std::string SourcePath(const std::string& arg) {
    std::string path = arg;
    if (arg.starts_with("file:")) path = QFile::encodeName(QUrl(QString::fromUtf8(arg)).toLocalFile()).toStdString();
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.string();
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
    const std::vector<std::string> args(argv + 1, argv + argc);
    const vardello::TCommandLine line = vardello::ParseCommandLine(args);
    switch (line.Action) {
    case vardello::TCommandLine::TAction::Help:
        return Print(vardello::HelpText());
    case vardello::TCommandLine::TAction::Version:
        return Print(vardello::VersionText());
    case vardello::TCommandLine::TAction::UsageError:
        std::fputs(vardello::UsageErrorText(line.Problem).c_str(), stderr);
        return 2;
    case vardello::TCommandLine::TAction::Run:
        break;
    }
    if (!ChoosePlatform()) return EXIT_FAILURE;

    // Qt sees no argument of ours: a file named like one of its options stays a file.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    // The application name gives the window class "Vardello". No display name is set: Qt would
    // append it to the window's caption.
    QApplication::setApplicationName(QString::fromLatin1(vardello::ApplicationTitle));
    QApplication::setApplicationVersion(QString::fromLatin1(vardello::ProductVersion));
    QApplication::setDesktopFileName(QStringLiteral("vardello"));
    QApplication::setWindowIcon(ProgramIcon());
    vardello::LoadQtTranslations(QLocale());

    vardello::TFrmMain form;
    form.SetExitAfterFirstFrame(qEnvironmentVariable("VARDELLO_EXIT_AFTER_FIRST_FRAME") == QLatin1String("1"));
    QObject::connect(&form, &vardello::TFrmMain::Closed, &app, [] { QCoreApplication::exit(0); });
    form.show();
    // Once the window is up, so the save dialogs are placed over it, as after a drop.
    if (line.File) QTimer::singleShot(0, &form, [&form, path = SourcePath(*line.File)] { form.OpenFile(path); });
    app.exec();
    return EXIT_SUCCESS;
}
