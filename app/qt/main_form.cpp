#include "app/qt/main_form.h"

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
#include <QShortcut>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>

#include "app/qt/error_box.h"
#include "platform/screen.h"

namespace vardello {

TFrmMain* FrmMain = nullptr;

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

namespace {

// Qt gives a plain widget the role of a client area, which readers announce as a "filler", and a
// plain frame that of a window's frame: the window is a frame, a preview a picture, a bevelled
// panel a panel.
QAccessibleInterface* AccessibleOf(const QString&, QObject* object) {
    if (auto* form = qobject_cast<TFrmMain*>(object)) return new QAccessibleWidget(form, QAccessible::Window);
    if (auto* preview = dynamic_cast<THintedWidget*>(object)) return new QAccessibleWidget(preview, QAccessible::Graphic);
    if (object->metaObject() == &QFrame::staticMetaObject && object->parent() && qobject_cast<TFrmMain*>(static_cast<QWidget*>(object)->window()))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Pane);
    return nullptr;
}

}  // namespace

TFrmMain::TFrmMain(std::string hivePath)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint),
      ODialog(this), BSDialog(this), ISDialog(this), hivePath_(std::move(hivePath)) {
    FrmMain = this;
    static const bool roles = (QAccessible::installFactory(AccessibleOf), true);
    (void)roles;
    Build();
    // The designed settings are in place, so the restored position overrides the designed one.
    RunHandler([this] { FormCreate(); });
}

TFrmMain::~TFrmMain() {
    if (FrmMain == this) FrmMain = nullptr;
}

QRect TFrmMain::Scaled(const TBounds& bounds) const {
    const TBounds b = ::vardello::Scaled(bounds, scale_);
    return {b.Left, b.Top, b.Width, b.Height};
}

namespace {

QString Text(const char* text) { return QString::fromLatin1(text); }

void SetBorder(QFrame* frame, TBorder border) {
    switch (border) {
    case TBorder::None:
        frame->setFrameStyle(QFrame::NoFrame);
        break;
    case TBorder::Raised:
        frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
        frame->setLineWidth(1);
        break;
    case TBorder::Lowered:
        frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        frame->setLineWidth(1);
        break;
    case TBorder::Sunken:
        frame->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
        break;
    }
}

QPlainTextEdit* MakeMemo(const TControlRow& row, QWidget* parent) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setReadOnly(true);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    memo->setTabChangesFocus(true);
    SetBorder(memo, row.Border);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memo->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->document()->setDocumentMargin(1);
    QPalette paper = memo->palette();
    paper.setColor(QPalette::Base, Qt::white);
    paper.setColor(QPalette::Text, Qt::black);
    memo->setPalette(paper);
    QStringList lines;
    for (const char* line : row.Lines) lines << Text(line);
    memo->setPlainText(lines.join(u'\n'));
    // Drops on the memo are the window's: a file dropped there is converted, not read as text.
    memo->setAcceptDrops(false);
    memo->viewport()->setAcceptDrops(false);
    return memo;
}

}  // namespace

QWidget* TFrmMain::Make(const TControlRow& row) {
    QWidget* parent = row.Parent ? findChild<QWidget*>(Text(row.Parent)) : this;
    Q_ASSERT(parent);
    QWidget* control = nullptr;
    switch (row.Kind) {
    case TControlKind::Memo:
        control = MakeMemo(row, parent);
        break;
    case TControlKind::Panel: {
        auto* panel = new QFrame(parent);
        SetBorder(panel, row.Border);
        control = panel;
        break;
    }
    case TControlKind::IconPreview:
        control = new TIconPreview(parent);
        break;
    case TControlKind::BitmapPreview:
        control = new TBitmapPreview(parent);
        break;
    case TControlKind::Button: {
        auto* button = new QPushButton(Text(row.Caption), parent);
        button->setAutoDefault(false);
        button->setDefault(false);
        button->installEventFilter(this);
        accessKeys_.emplace_back(button, AccessKey(row.Caption));
        control = button;
        break;
    }
    }
    control->setObjectName(Text(row.Name));
    if (row.AccessibleName) control->setAccessibleName(Text(row.AccessibleName));
    if (row.AccessibleDescription) control->setAccessibleDescription(Text(row.AccessibleDescription));
    if (auto* hinted = dynamic_cast<THintedWidget*>(control)) hinted->SetHint(row.Hint ? Text(row.Hint) : QString());
    control->setFocusPolicy(row.TabStop                         ? Qt::StrongFocus
                            : row.Kind == TControlKind::Memo ? Qt::ClickFocus
                                                               : Qt::NoFocus);
    control->setGeometry(Scaled(row.Bounds));
    return control;
}

void TFrmMain::Build() {
    const TFormDescription& form = MainForm;
    setWindowTitle(Text(form.Caption));
    setObjectName(Text(form.Name));

    const QFont face = TextFace();
    setFont(face);
    scale_ = LayoutScale(TextHeight(face), form.DesignedTextHeight);

    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);

    std::vector<std::pair<int, QWidget*>> tabStops;
    std::vector<QWidget*> onTop;
    for (const TControlRow& row : form.Controls) {
        QWidget* control = Make(row);
        if (row.TabStop) tabStops.emplace_back(row.TabOrder, control);
        if (row.OnTop) onTop.push_back(control);
    }
    for (QWidget* control : onTop) control->raise();
    std::stable_sort(tabStops.begin(), tabStops.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Tab goes round the stops, from the last back to the first.
    for (std::size_t i = 0; i + 1 < tabStops.size(); ++i) setTabOrder(tabStops[i].second, tabStops[i + 1].second);
    if (tabStops.size() > 1) setTabOrder(tabStops.back().second, tabStops.front().second);

    BtnOK = findChild<QPushButton*>(QStringLiteral("BtnOK"));
    BtnExit = findChild<QPushButton*>(QStringLiteral("BtnExit"));
    Panel1 = findChild<QFrame*>(QStringLiteral("Panel1"));
    Memo1 = findChild<QPlainTextEdit*>(QStringLiteral("Memo1"));
    Panel2 = findChild<QFrame*>(QStringLiteral("Panel2"));
    Panel3 = findChild<QFrame*>(QStringLiteral("Panel3"));
    ImageIco = findChild<TIconPreview*>(QStringLiteral("ImageIco"));
    ImageBmp = findChild<TBitmapPreview*>(QStringLiteral("ImageBmp"));

    setFixedSize(Scaled({0, 0, form.Designed.Width, form.Designed.Height}).size());
    setAcceptDrops(true);
    move(form.Designed.Left, form.Designed.Top);

    SetUpConvertDialogs(ODialog, ISDialog, BSDialog);
    command_ = std::make_unique<TConvertCommand>(ODialog, ISDialog, BSDialog, *ImageIco, *ImageBmp,
                                                 [] { return ScreenDisplay(); });

    connect(BtnOK, &QPushButton::clicked, this, [this] { RunHandler([this] { BtnOKClick(); }); });
    connect(BtnExit, &QPushButton::clicked, this, [this] { RunHandler([this] { BtnExitClick(); }); });
    // The keys a Linux desktop's programs share, beside the designed access keys; nothing shows them.
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this), &QShortcut::activated, BtnOK, &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this), &QShortcut::activated, BtnExit, &QPushButton::click);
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

// The outer corner by the frame the window manager reports: Qt's own idea of it can lag.
int TFrmMain::Left() const { return OuterCorner(this).x(); }
int TFrmMain::Top() const { return OuterCorner(this).y(); }
void TFrmMain::SetLeft(int left) { move(left, y()); }
void TFrmMain::SetTop(int top) { move(x(), top); }
void TFrmMain::SetCentred() {
    if (centred_) return;
    centred_ = true;
    // Centred by the outer size on the primary screen, never past its top-left corner.
    new TFramePlacer(this, nullptr, [this](const QSize& outer) {
        const QScreen* primary = QGuiApplication::primaryScreen();
        if (!primary) return pos();
        const Point at = CentredPosition(primary->geometry().width(), primary->geometry().height(), outer.width(),
                                         outer.height());
        return QPoint(at.X, at.Y);
    });
}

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
    QTimer::singleShot(0, this, [this, file = QFile::encodeName(*path).toStdString()] { OpenFile(file); });
}

void TFrmMain::OpenFile(const std::string& path) {
    if (converting_) return;
    RunHandler([&] { WhileConverting([&] { command_->OpenDropped(path); }); });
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

namespace {

// Wayland lets no program place its windows or learn where they are: a position read there is
// made up, and stored it would move the window at the next start on X11.
bool PositionIsKnown() { return !QGuiApplication::platformName().startsWith(QLatin1String("wayland")); }

}  // namespace

void TFrmMain::closeEvent(QCloseEvent* event) {
    // A measuring run leaves the position memory as it found it.
    const bool closes = closing_.Run(
        !exitAfterFirstFrame_ && PositionIsKnown(), [this] { RunHandler([this] { FormClose(); }); },
        [this, event] {
            event->accept();
            emit Closed();
        });
    if (!closes) event->ignore();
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
        // A button's access key without Alt clicks it while a button has the focus.
        for (const auto& [target, accessKey] : accessKeys_) {
            if (accessKey != 0 && key->key() == accessKey) {
                target->click();
                return true;
            }
        }
    }
    return false;
}

bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    for (const auto& [button, accessKey] : accessKeys_)
        if (watched == button) return OnButtonKey(button, event);
    return QWidget::eventFilter(watched, event);
}

}  // namespace vardello
