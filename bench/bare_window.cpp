// The yardstick of the window program: a bare Qt 6 Widgets window of the same client size
// (299x185) showing one line of text in the same 11-pixel sans font, since any window with words
// in it pays for the font set-up. With VARDELLO_EXIT_AFTER_FIRST_FRAME=1 it quits as soon as its
// first frame is painted, the same hook the window program has, so both are timed to the same point.

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace {

class BareWindow : public QWidget {
public:
    BareWindow() {
        setWindowTitle(QStringLiteral("Bare Qt 6 window"));
        setFixedSize(299, 185);
        QFont face(QStringLiteral("Sans Serif"));
        face.setStyleHint(QFont::SansSerif);
        face.setPixelSize(11);
        setFont(face);
        auto* line = new QLabel(QStringLiteral("This is a simple utility for converting ICON files into BMP files."), this);
        line->move(4, 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (painted_) return;
        painted_ = true;
        // The frame reaches the screen when this paint returns; quit on the next turn of the loop.
        if (qEnvironmentVariable("VARDELLO_EXIT_AFTER_FIRST_FRAME") == QLatin1String("1"))
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    }

private:
    bool painted_ = false;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    BareWindow window;
    window.show();
    return app.exec();
}
