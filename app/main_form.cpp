#include "app/main_form.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QStyle>
#include <QUrl>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QTimer>

#include <cmath>

#include "app/error_report.h"
#include "platform/screen.h"

namespace vardello {

TFrmMain* FrmMain = nullptr;

QStringList AboutLines() {
    return {
        QStringLiteral("This is a simple utility for converting ICON files into BMP files."),
        QStringLiteral("We always wanted those cute looking icons  actually  in bmp"),
        QStringLiteral("format for using on buttons etc.,"),
        QString(),
        QStringLiteral("This also allows to extract icons from executables and then"),
        QStringLiteral("save them as .ico or .bmp files (or both!)"),
        QStringLiteral(" "),
        QString(),
        QString(),
        QStringLiteral("Vardello 1.02 - report problems to the maintainers of your distribution"),
    };
}

QFont TextFace() {
    // "MS Sans Serif" at a height of 11 pixels, for which the layout was made. The about text was
    // set to fit the memo in that narrow face: Liberation Sans Narrow is as narrow at the same
    // text height, where a face of ordinary width wraps the longer lines.
    QFont face;
    face.setFamilies({QStringLiteral("Liberation Sans Narrow"), QStringLiteral("Sans Serif")});
    face.setStyleHint(QFont::SansSerif);
    face.setPixelSize(11);
    return face;
}

int TextHeight(const QFont& font) {
    // Whole pixel rows that hold the ascent and the descent together; the small allowance keeps
    // an exact height from counting one row more through rounding.
    return int(std::ceil(QFontMetricsF(font).height() - 1.0 / 64));
}

TFrmMain::TFrmMain(std::string hivePath)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      ODialog(this), BSDialog(this), ISDialog(this), hivePath_(std::move(hivePath)) {
    FrmMain = this;
    Build();
    // The designed settings are in place, so the restored position overrides the designed one.
    RunHandler([this] { FormCreate(); });
}

TFrmMain::~TFrmMain() {
    if (FrmMain == this) FrmMain = nullptr;
}

QRect TFrmMain::Scaled(int left, int top, int width, int height) const {
    auto s = [this](int v) { return int(std::lround(v * scale_)); };
    return {s(left), s(top), s(width), s(height)};
}

void TFrmMain::Build() {
    setWindowTitle(QStringLiteral("Vardello v1.02"));
    setObjectName(QStringLiteral("FrmMain"));

    const QFont face = TextFace();
    setFont(face);
    const int textHeight = TextHeight(face);
    scale_ = textHeight == DesignedTextHeight ? 1.0 : double(textHeight) / DesignedTextHeight;

    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);

    BtnOK = new QPushButton(QStringLiteral("&O.K"), this);
    BtnOK->setObjectName(QStringLiteral("BtnOK"));
    BtnExit = new QPushButton(QStringLiteral("E&xit"), this);
    BtnExit->setObjectName(QStringLiteral("BtnExit"));

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    Panel1->setGeometry(Scaled(0, 144, 299, 41));

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(Scaled(0, 0, 299, 144));
    Memo1->setReadOnly(true);
    Memo1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    Memo1->setFocusPolicy(Qt::ClickFocus);
    Memo1->setTabChangesFocus(true);
    Memo1->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->document()->setDocumentMargin(1);
    QPalette paper = Memo1->palette();
    paper.setColor(QPalette::Base, Qt::white);
    paper.setColor(QPalette::Text, Qt::black);
    Memo1->setPalette(paper);
    Memo1->setPlainText(AboutLines().join(u'\n'));
    // Drops on the memo are the window's: a file dropped there is converted, not read as text.
    Memo1->setAcceptDrops(false);
    Memo1->viewport()->setAcceptDrops(false);

    Panel2 = new QFrame(Panel1);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel2->setLineWidth(1);
    Panel2->setGeometry(Scaled(117, 4, 34, 34));

    Panel3 = new QFrame(Panel1);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel3->setLineWidth(1);
    Panel3->setGeometry(Scaled(155, 4, 34, 34));

    ImageIco = new TIconPreview(Panel2);
    ImageIco->setObjectName(QStringLiteral("ImageIco"));
    ImageIco->setGeometry(Scaled(0, 0, 33, 33));
    ImageBmp = new TBitmapPreview(Panel3);
    ImageBmp->setObjectName(QStringLiteral("ImageBmp"));
    ImageBmp->setGeometry(Scaled(0, 0, 33, 33));

    // The buttons belong to the window and lie over the bottom panel.
    for (QPushButton* button : {BtnOK, BtnExit}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setFocusPolicy(Qt::StrongFocus);
        button->installEventFilter(this);
        button->raise();
    }
    BtnOK->setGeometry(Scaled(8, 151, 75, 25));
    BtnExit->setGeometry(Scaled(216, 151, 75, 25));
    for (QWidget* passive : std::initializer_list<QWidget*>{Panel1, Panel2, Panel3, ImageIco, ImageBmp})
        passive->setFocusPolicy(Qt::NoFocus);
    setTabOrder(BtnOK, BtnExit);
    setTabOrder(BtnExit, BtnOK);

    const QRect client = Scaled(0, 0, DesignedClientWidth, DesignedClientHeight);
    setFixedSize(client.size());
    setAcceptDrops(true);
    move(247, 183);

    SetUpConvertDialogs(ODialog, ISDialog, BSDialog);
    command_ = std::make_unique<TConvertCommand>(ODialog, ISDialog, BSDialog, *ImageIco, *ImageBmp,
                                                 [] { return ScreenDisplay(); });

    connect(BtnOK, &QPushButton::clicked, this, [this] { RunHandler([this] { BtnOKClick(); }); });
    connect(BtnExit, &QPushButton::clicked, this, [this] { RunHandler([this] { BtnExitClick(); }); });
}

void TFrmMain::WhileConverting(const std::function<void()>& run) {
    converting_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{converting_};
    run();
}

void TFrmMain::BtnOKClick() {
    WhileConverting([this] { command_->BtnOKClick(); });
}

void TFrmMain::BtnExitClick() { close(); }

void TFrmMain::FormCreate() { ::vardello::FormCreate(*this, hivePath_); }

void TFrmMain::FormClose() { ::vardello::FormClose(*this, hivePath_); }

int TFrmMain::Left() const { return x(); }
int TFrmMain::Top() const { return y(); }
void TFrmMain::SetLeft(int left) { move(left, y()); }
void TFrmMain::SetTop(int top) { move(x(), top); }
void TFrmMain::SetCentred() { centred_ = true; }

std::optional<TReachFacts> TFrmMain::ReachFacts() const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty()) return std::nullopt;
    // The frame is not known before the window is first shown: a title bar as the style draws
    // one stands in for it.
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this);
    TReachFacts facts{width(), height() + titleBar, titleBar, {}};
    for (const QScreen* screen : screens) {
        const QRect area = screen->geometry();
        facts.Screens.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    return facts;
}

std::optional<QString> FirstRegularFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return std::nullopt;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).isFile()) return path;
    }
    return std::nullopt;
}

void TFrmMain::dragEnterEvent(QDragEnterEvent* event) {
    if (!converting_ && FirstRegularFile(event->mimeData())) event->acceptProposedAction();
}

void TFrmMain::dragMoveEvent(QDragMoveEvent* event) {
    if (!converting_ && FirstRegularFile(event->mimeData())) event->acceptProposedAction();
}

void TFrmMain::dropEvent(QDropEvent* event) {
    const std::optional<QString> path = FirstRegularFile(event->mimeData());
    if (converting_ || !path) return;
    event->acceptProposedAction();
    // The command's dialogs wait until the drop is over, so the program it came from is free.
    QTimer::singleShot(0, this, [this, file = QFile::encodeName(*path).toStdString()] {
        if (converting_) return;
        RunHandler([&] { WhileConverting([&] { command_->OpenDropped(file); }); });
    });
}

void TFrmMain::Centre() {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return;
    const QSize outer = frameGeometry().size();
    centredOuter_ = outer;
    const auto at = CentredPosition(primary->geometry().width(), primary->geometry().height(), outer.width(),
                                    outer.height());
    move(at.X, at.Y);
}

void TFrmMain::setVisible(bool visible) {
    // Placed before the window first exists, so the corner given is the outer frame's. The frame
    // is not known until the window is mapped: the size without it is the estimate, corrected
    // once the frame is known.
    if (visible && !shown_ && centred_) Centre();
    QWidget::setVisible(visible);
}

void TFrmMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    BtnOK->setFocus(Qt::ActiveWindowFocusReason);
}

void TFrmMain::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (painted_) return;
    painted_ = true;
    // The children are painted and the frame flushed within this same update; the exit comes on
    // the next turn of the event loop, after it.
    if (exitAfterFirstFrame_) QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
}

bool TFrmMain::event(QEvent* event) {
    // The window manager's frame becomes known after the first show, when it moves the client
    // into the frame or activates the window; the centring is then redone once for the real
    // outer size.
    const bool settling = event->type() == QEvent::Move || event->type() == QEvent::WindowActivate;
    if (settling && shown_ && centred_ && !recentred_ && frameGeometry().size() != centredOuter_) {
        recentred_ = true;
        Centre();
    }
    return QWidget::event(event);
}

void TFrmMain::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->ignore();
        return;
    }
    closing_ = true;
    if (exitAfterFirstFrame_) {
        // A measuring run leaves the position memory as it found it.
        event->accept();
        emit Closed();
        return;
    }
    // A failed store is reported and the window closes anyway, so the user can always quit.
    RunHandler([this] { FormClose(); });
    event->accept();
    emit Closed();
}

bool TFrmMain::OnButtonKey(QPushButton* button, QEvent* event) {
    if (event->type() == QEvent::Shortcut) {
        // An access key clicks its button wherever the focus is, without moving the focus.
        button->click();
        return true;
    }
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        button->click();
        return true;
    }
    if (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) {
        if (key->key() == Qt::Key_O) {
            BtnOK->click();
            return true;
        }
        if (key->key() == Qt::Key_X) {
            BtnExit->click();
            return true;
        }
    }
    return false;
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == BtnOK || watched == BtnExit) return OnButtonKey(static_cast<QPushButton*>(watched), event);
    return QWidget::eventFilter(watched, event);
}

}  // namespace vardello
