// The main window as a person meets it: its geometry, texts, focus, keys, closing and the error
// report, on the offscreen platform.

#include <QApplication>
#include <QFileDialog>
#include <QFontInfo>
#include <QFrame>
#include <QLineEdit>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>
#include <QAbstractTextDocumentLayout>
#include <QTextLayout>
#include <QUrl>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "app/qt/error_box.h"
#include "app/qt/main_form.h"
#include "gui_test_support.h"
#include "platform/errors.h"
#include "support/test_support.h"
#include "support/visible_texts.h"

namespace vardello {
namespace {

using test::ModalAnswerer;
using test::ScratchDir;
namespace visible = test::visible;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Answers a file dialog as a person does: the name typed once the folder is listed, then Enter.
void TypeIntoFileDialog(QFileDialog* dialog, const QString& path) {
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    QTest::qWait(300);
    edit->setText(path);
    QTest::keyClick(edit, Qt::Key_Return);
}

class WindowTest : public testing::Test {
protected:
    void SetUp() override { form_ = std::make_unique<TFrmMain>(scratch_ / "state/vardello/registry.reg"); }

    void ShowActive() {
        form_->show();
        QApplication::setActiveWindow(form_.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    }

    int S(int v) const { return int(std::lround(v * form_->Scale())); }
    QRect S(int l, int t, int w, int h) const { return {S(l), S(t), S(w), S(h)}; }

    ScratchDir scratch_;
    std::unique_ptr<TFrmMain> form_;
};

TEST_F(WindowTest, DesignedGeometryInWindowCoordinates) {
    EXPECT_EQ(FrmMain, form_.get());
    // The font the layout was made for has a text height of 13; another one scales it all.
    EXPECT_DOUBLE_EQ(form_->Scale(), TextHeight(form_->font()) / 13.0);
    EXPECT_EQ(form_->font().pixelSize(), 11);
    EXPECT_EQ(form_->size(), QSize(S(299), S(185)));
    EXPECT_EQ(form_->minimumSize(), form_->maximumSize());

    struct Case {
        QWidget* Control;
        QWidget* Parent;
        QRect InWindow;
    };
    const Case cases[] = {
        {form_->Memo1, form_.get(), S(0, 0, 299, 144)},
        {form_->Panel1, form_.get(), S(0, 144, 299, 41)},
        {form_->Panel2, form_->Panel1, S(117, 148, 34, 34)},
        {form_->Panel3, form_->Panel1, S(155, 148, 34, 34)},
        {form_->ImageIco, form_->Panel2, S(117, 148, 33, 33)},
        {form_->ImageBmp, form_->Panel3, S(155, 148, 33, 33)},
        {form_->BtnOK, form_.get(), S(8, 151, 75, 25)},
        {form_->BtnExit, form_.get(), S(216, 151, 75, 25)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Control->objectName().toStdString());
        EXPECT_EQ(c.Control->parentWidget(), c.Parent);
        const QPoint corner = c.Control->mapTo(form_.get(), QPoint(0, 0));
        EXPECT_EQ(QRect(corner, c.Control->size()), c.InWindow);
    }
    // The buttons are drawn above the bottom panel they lie over.
    EXPECT_EQ(form_->childAt(S(10), S(153)), form_->BtnOK);
    EXPECT_EQ(form_->childAt(S(290), S(170)), form_->BtnExit);
}

TEST_F(WindowTest, FrameHasCloseBoxAndNoMinimiseOrMaximise) {
    const Qt::WindowFlags flags = form_->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
}

TEST_F(WindowTest, CaptionsAndAboutText) {
    EXPECT_EQ(form_->windowTitle(), QString::fromLatin1(visible::WindowCaption));
    for (const visible::ControlText& c : visible::Controls) {
        SCOPED_TRACE(c.Control);
        QWidget* control = form_->findChild<QWidget*>(QString::fromLatin1(c.Control));
        ASSERT_NE(control, nullptr);
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            EXPECT_EQ(button->text(), QString::fromLatin1(c.Caption));
        } else {
            EXPECT_EQ(c.Caption, nullptr);
        }
    }

    const QStringList lines = form_->Memo1->toPlainText().split(u'\n');
    ASSERT_EQ(lines.size(), std::ssize(visible::AboutLines));
    for (int i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], QString::fromLatin1(visible::AboutLines[i])) << i + 1;
    EXPECT_FALSE(lines.back().trimmed().isEmpty());
}

// The stand-in for "MS Sans Serif" that `make` installs: of its text height, and as narrow as the
// about text needs, so the layout stays as designed.
TEST_F(WindowTest, TheStandInFontKeepsTheDesignedLayout) {
    EXPECT_EQ(QFontInfo(form_->font()).family(), QStringLiteral("Liberation Sans Narrow"))
        << "fonts-liberation is not installed (make deps)";
    EXPECT_EQ(TextHeight(form_->font()), 13);
    EXPECT_DOUBLE_EQ(form_->Scale(), 1.0);
    // Line 1 was laid out to fit the memo's inner width in the original face.
    EXPECT_LE(QFontMetrics(form_->font()).horizontalAdvance(QString::fromLatin1(visible::AboutLines[0])), 293);
}

// Each of the ten lines shows as the one line it is, and all of them inside the memo.
TEST_F(WindowTest, AboutLinesShowWholeInsideTheMemo) {
    ShowActive();
    QPlainTextEdit* memo = form_->Memo1;
    QTextDocument* text = memo->document();
    ASSERT_EQ(text->blockCount(), 10);
    const QRectF inside = QRectF(memo->viewport()->rect());
    for (QTextBlock block = text->begin(); block.isValid(); block = block.next()) {
        SCOPED_TRACE(block.blockNumber() + 1);
        ASSERT_NE(block.layout(), nullptr);
        EXPECT_EQ(block.layout()->lineCount(), 1) << block.text().toStdString();
        const QRectF box = text->documentLayout()->blockBoundingRect(block);
        EXPECT_LE(box.bottom(), inside.bottom()) << "below the memo";
        EXPECT_LE(block.layout()->lineAt(0).naturalTextWidth(), inside.width());
    }
}

TEST_F(WindowTest, MemoIsReadOnlyWhiteWrappedAndOutOfTheTabCycle) {
    QPlainTextEdit* memo = form_->Memo1;
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(memo->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(memo->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(form_->Panel1->frameShadow(), QFrame::Raised);
    EXPECT_EQ(form_->Panel1->lineWidth(), 1);
    EXPECT_EQ(form_->Panel2->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(form_->Panel3->frameShadow(), QFrame::Sunken);
}

TEST_F(WindowTest, OnlyThePreviewsHaveHints) {
    for (const visible::ControlText& c : visible::Controls) {
        SCOPED_TRACE(c.Control);
        QWidget* control = form_->findChild<QWidget*>(QString::fromLatin1(c.Control));
        ASSERT_NE(control, nullptr);
        auto* hinted = dynamic_cast<THintedWidget*>(control);
        EXPECT_EQ(hinted ? hinted->Hint() : QString(), c.Hint ? QString::fromLatin1(c.Hint) : QString());
    }
    EXPECT_EQ(form_->ImageIco->Hint(), QStringLiteral("Icon"));
    EXPECT_EQ(form_->ImageBmp->Hint(), QStringLiteral("Bmp"));
    EXPECT_EQ(THintedWidget::HintPause, 500);
    EXPECT_EQ(THintedWidget::HintHidePause, 2500);
    for (QWidget* w : form_->findChildren<QWidget*>()) EXPECT_TRUE(w->toolTip().isEmpty()) << w->objectName().toStdString();
}

// The hint comes only after the pointer has rested on a preview for a while, and goes again.
TEST_F(WindowTest, PreviewHintComesAfterAPauseAndGoes) {
    ShowActive();
    for (THintedWidget* preview : {static_cast<THintedWidget*>(form_->ImageIco), static_cast<THintedWidget*>(form_->ImageBmp)}) {
        SCOPED_TRACE(preview->Hint().toStdString());
        QTest::mouseMove(form_->BtnOK);
        QToolTip::hideText();
        QTest::qWait(50);
        QTest::mouseMove(preview, QPoint(10, 10));
        QTest::qWait(100);
        EXPECT_FALSE(QToolTip::isVisible());
        QElapsedTimer clock;
        clock.start();
        while (!QToolTip::isVisible() && clock.elapsed() < 2000) QTest::qWait(20);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_EQ(QToolTip::text(), preview->Hint());
        while (QToolTip::isVisible() && clock.elapsed() < 6000) QTest::qWait(50);
        EXPECT_FALSE(QToolTip::isVisible());
    }
    // The buttons show none.
    QTest::mouseMove(form_->BtnExit, QPoint(5, 5));
    QTest::qWait(800);
    EXPECT_FALSE(QToolTip::isVisible());
}

TEST_F(WindowTest, FocusStartsOnOkAndTabCyclesTheTwoButtons) {
    ShowActive();
    EXPECT_EQ(QApplication::focusWidget(), form_->BtnOK);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form_->BtnExit);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form_->BtnOK);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), form_->BtnExit);

    // The memo takes the focus only when clicked, and Tab leaves it for a button.
    QTest::mouseClick(form_->Memo1->viewport(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), form_->Memo1);
    QTest::keyClick(form_->Memo1, Qt::Key_Tab);
    EXPECT_TRUE(QApplication::focusWidget() == form_->BtnOK || QApplication::focusWidget() == form_->BtnExit);
    EXPECT_EQ(form_->Memo1->toPlainText().split(u'\n').size(), 10);
}

// Which button a key clicks, by where the focus is. A click of "&O.K" opens the open dialog, which
// the answerer cancels; a click of "E&xit" runs the closing sequence.
TEST_F(WindowTest, KeysClickTheRightButton) {
    enum Focus { OnOK, OnExit, OnMemo };
    struct Case {
        const char* Name;
        Focus At;
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int OkClicks;
        int Closes;
    };
    const Case cases[] = {
        {"Enter on O.K", OnOK, Qt::Key_Return, Qt::NoModifier, 1, 0},
        {"keypad Enter on O.K", OnOK, Qt::Key_Enter, Qt::KeypadModifier, 1, 0},
        {"Enter on Exit", OnExit, Qt::Key_Return, Qt::NoModifier, 0, 1},
        {"Esc on O.K", OnOK, Qt::Key_Escape, Qt::NoModifier, 0, 0},
        {"Esc on Exit", OnExit, Qt::Key_Escape, Qt::NoModifier, 0, 0},
        {"Alt+O in the memo", OnMemo, Qt::Key_O, Qt::AltModifier, 1, 0},
        {"Alt+X in the memo", OnMemo, Qt::Key_X, Qt::AltModifier, 0, 1},
        {"Alt+X on O.K", OnOK, Qt::Key_X, Qt::AltModifier, 0, 1},
        {"X on O.K", OnOK, Qt::Key_X, Qt::NoModifier, 0, 1},
        {"O on Exit", OnExit, Qt::Key_O, Qt::NoModifier, 1, 0},
        {"O in the memo", OnMemo, Qt::Key_O, Qt::NoModifier, 0, 0},
        {"X in the memo", OnMemo, Qt::Key_X, Qt::NoModifier, 0, 0},
        {"Enter in the memo", OnMemo, Qt::Key_Return, Qt::NoModifier, 0, 0},
        {"Ctrl+O in the memo", OnMemo, Qt::Key_O, Qt::ControlModifier, 1, 0},
        {"Ctrl+O on Exit", OnExit, Qt::Key_O, Qt::ControlModifier, 1, 0},
        {"Ctrl+Q on O.K", OnOK, Qt::Key_Q, Qt::ControlModifier, 0, 1},
        {"Ctrl+Q in the memo", OnMemo, Qt::Key_Q, Qt::ControlModifier, 0, 1},
        {"Q on O.K", OnOK, Qt::Key_Q, Qt::NoModifier, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        form_ = std::make_unique<TFrmMain>(scratch_ / "state/vardello/registry.reg");
        ShowActive();
        QWidget* target = c.At == OnOK ? static_cast<QWidget*>(form_->BtnOK)
                          : c.At == OnExit ? static_cast<QWidget*>(form_->BtnExit)
                                           : static_cast<QWidget*>(form_->Memo1);
        target->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), target);
        QSignalSpy okClicks(form_->BtnOK, &QPushButton::clicked);
        QSignalSpy closes(form_.get(), &TFrmMain::Closed);
        int dialogs = 0;
        {
            ModalAnswerer answerer([&](QWidget* modal) {
                if (qobject_cast<QFileDialog*>(modal)) ++dialogs;
            });
            QTest::keyClick(target, c.Key, c.Modifiers);
            QTest::qWait(30);
        }
        EXPECT_EQ(okClicks.size(), c.OkClicks);
        EXPECT_EQ(dialogs, c.OkClicks);
        EXPECT_EQ(closes.size(), c.Closes);
        EXPECT_EQ(form_->isVisible(), c.Closes == 0);
    }
}

TEST_F(WindowTest, EveryCloseStoresThePositionOnce) {
    const std::string hive = scratch_ / "state/vardello/registry.reg";
    ShowActive();
    QSignalSpy closes(form_.get(), &TFrmMain::Closed);
    form_->move(-10, 40);
    form_->BtnExit->click();
    ASSERT_EQ(closes.size(), 1);
    const std::string text = ReadText(hive);
    EXPECT_NE(text.find("\"Screen Left\"=dword:fffffff6"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Screen Top\"=dword:00000028"), std::string::npos) << text;

    // The next window opens where this one was closed.
    TFrmMain next(hive);
    EXPECT_EQ(next.Left(), -10);
    EXPECT_EQ(next.Top(), 40);
    QSignalSpy nextCloses(&next, &TFrmMain::Closed);
    next.show();
    next.close();  // the close box and Alt+F4 end here too
    EXPECT_EQ(nextCloses.size(), 1);
}

TEST_F(WindowTest, MeasuringRunEndsAfterTheFirstFrameAndStoresNothing) {
    const std::string hive = scratch_ / "state/vardello/registry.reg";
    form_->SetExitAfterFirstFrame(true);
    form_->show();
    // The loop ends by itself once the window has been painted; the later exit only keeps a
    // broken hook from hanging the test.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(20000);
    EXPECT_EQ(QApplication::exec(), 0);
    QSignalSpy closes(form_.get(), &TFrmMain::Closed);
    form_->close();
    EXPECT_EQ(closes.size(), 1);
    EXPECT_FALSE(std::filesystem::exists(hive));
}

TEST_F(WindowTest, FailedStoreIsReportedAndTheWindowClosesAnyway) {
    // The hive's folder cannot be made: a file stands where it would go.
    std::ofstream(scratch_ / "blocked") << "x";
    TFrmMain form(scratch_ / "blocked/vardello/registry.reg");
    form.show();
    QSignalSpy closes(&form, &TFrmMain::Closed);
    ModalAnswerer answerer;
    form.close();
    EXPECT_EQ(closes.size(), 1);
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(answerer.Boxes().size(), 1u);
    EXPECT_EQ(answerer.Boxes()[0].Caption, QString::fromLatin1(visible::ErrorBoxCaption));
    EXPECT_EQ(answerer.Boxes()[0].Text, QStringLiteral("Failed to set data for 'Screen Left'"));
}

TEST_F(WindowTest, CentredWhenNothingIsStored) {
    // A fresh hive: the window is centred by its outer size on the primary screen.
    ShowActive();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QSize outer = form_->frameGeometry().size();
    EXPECT_EQ(form_->Left(), std::max(0, (screen.width() - outer.width()) / 2));
    EXPECT_EQ(form_->Top(), std::max(0, (screen.height() - outer.height()) / 2));
}

// A position stored on a screen that is gone: centred as when nothing is stored. One that any
// screen shows is restored exactly, also partly off the screen.
TEST_F(WindowTest, StoredPositionOutOfReachOpensCentred) {
    const std::string hive = scratch_ / "registry.reg";
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    struct Case {
        const char* Label;
        QPoint Stored;
        bool Restored;
    };
    const Case cases[] = {
        {"on the screen", screen.topLeft() + QPoint(20, 30), true},
        {"partly left of it", QPoint(screen.left() - 10, screen.top() + 40), true},
        {"beyond its right", QPoint(screen.right() + 200, screen.top() + 40), false},
        {"below it", QPoint(screen.left() + 20, screen.bottom() - 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        char stored[160];
        std::snprintf(stored, sizeof stored,
                      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Morlanth\\Vardello]\n"
                      "\"Screen Left\"=dword:%08x\n\"Screen Top\"=dword:%08x\n",
                      unsigned(c.Stored.x()), unsigned(c.Stored.y()));
        test::WriteText(hive, stored);
        TFrmMain form(hive);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        const QSize outer = form.frameGeometry().size();
        const QPoint centred(std::max(0, (screen.width() - outer.width()) / 2),
                             std::max(0, (screen.height() - outer.height()) / 2));
        EXPECT_EQ(QPoint(form.Left(), form.Top()), c.Restored ? c.Stored : centred);
        form.SetExitAfterFirstFrame(true);  // closes without storing
    }
}

// An icon whose images cannot be decoded: one box with the decoding error, and no save dialog.
TEST_F(WindowTest, UndecodableIconIsReportedOnceBeforeAnyOtherDialog) {
    const std::string broken = scratch_ / "broken.ico";
    // The header passes; the one entry's image lies beyond the end of the file.
    test::ByteWriter bytes;
    bytes.U16(0).U16(1).U16(1).U8(32).U8(32).U8(0).U8(0).U16(1).U16(8).U32(744).U32(4096);
    test::WriteBytes(broken, bytes.Data());
    ShowActive();
    QStringList dialogs;
    {
        ModalAnswerer answerer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            dialogs << dialog->windowTitle();
            if (dialogs.size() == 1) {
                TypeIntoFileDialog(dialog, QString::fromStdString(broken));
            } else {
                dialog->reject();
            }
        });
        form_->BtnOK->click();
        // Later paintings of the window bring no second box.
        form_->update();
        QTest::qWait(100);
        ASSERT_EQ(answerer.Boxes().size(), 1u);
        EXPECT_EQ(answerer.Boxes()[0].Caption, QString::fromLatin1(visible::ErrorBoxCaption));
        EXPECT_FALSE(answerer.Boxes()[0].Text.isEmpty());
    }
    EXPECT_EQ(dialogs, QStringList{QString::fromLatin1(visible::OpenDialog.Title)});
    EXPECT_TRUE(form_->ImageIco->Picture().isNull());
}

// Dropping files on the window runs the command on the first regular file among them, as if the
// open dialog had returned it: the .bmp dialog proposes its name beside it, and the bitmap is
// written. An executable is told by its first bytes, whatever its name.
TEST_F(WindowTest, DroppedFileRunsTheConvertCommand) {
    const std::string folder = scratch_ / "dropped";
    std::filesystem::create_directories(folder + "/a folder.ico");
    test::WriteBytes(folder + "/Llama.ico", test::ReadBytes(test::CorpusPath("ico/nsis-llama-blue.ico")));
    test::WriteBytes(folder + "/Other.ico", test::ReadBytes(test::CorpusPath("ico/nsis-llama-blue.ico")));
    test::WriteBytes(folder + "/SETUP.EXE", test::ReadBytes(test::CorpusPath("exe/wine32-winemine.exe")));
    test::WriteBytes(folder + "/comdlg32.dll", test::ReadBytes(test::CorpusPath("exe/wine32-comdlg32.dll")));
    struct Case {
        const char* Label;
        QStringList Dropped;
        QString Converted;  // empty: the drop is refused
        QStringList Proposals;
    };
    const QString at = QString::fromStdString(folder) + u'/';
    const Case cases[] = {
        {"one icon file", {at + "Llama.ico"}, "Llama.ico", {"Llama.bmp"}},
        {"a folder first, then two files", {at + "a folder.ico", at + "Other.ico", at + "Llama.ico"}, "Other.ico",
         {"Other.bmp"}},
        {"an executable in capitals", {at + "SETUP.EXE"}, "SETUP.EXE", {"SETUP.ico", "SETUP.bmp"}},
        {"a DLL", {at + "comdlg32.dll"}, "comdlg32.dll", {"comdlg32.ico", "comdlg32.bmp"}},
        {"a folder only", {at + "a folder.ico"}, {}, {}},
        {"a file that is not there", {at + "Missing.ico"}, {}, {}},
    };
    EXPECT_FALSE(form_->Memo1->acceptDrops());
    EXPECT_FALSE(form_->Memo1->viewport()->acceptDrops());
    ShowActive();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& path : c.Dropped) urls << QUrl::fromLocalFile(path);
        data.setUrls(urls);
        const QPoint inMemo = form_->Memo1->geometry().center();

        QStringList proposals;
        ModalAnswerer answerer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            proposals << (edit ? edit->text() : QString());
            EXPECT_EQ(dialog->directory().absolutePath() + u'/', at) << "not opened beside the source";
            TypeIntoFileDialog(dialog, at + "out." + dialog->defaultSuffix());
        });
        QDragEnterEvent enter(inMemo, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form_.get(), &enter);
        EXPECT_EQ(enter.isAccepted(), !c.Converted.isEmpty());
        QDropEvent drop(QPointF(inMemo), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form_.get(), &drop);
        EXPECT_EQ(drop.isAccepted(), !c.Converted.isEmpty());
        QTest::qWait(50);
        EXPECT_EQ(answerer.Boxes().size(), 0u);
        if (c.Converted.isEmpty()) {
            EXPECT_TRUE(proposals.isEmpty());
            continue;
        }
        EXPECT_EQ(proposals, c.Proposals);
        EXPECT_EQ(form_->ODialog.FileName, (at + c.Converted).toStdString());
        EXPECT_TRUE(std::filesystem::exists(folder + "/out.bmp"));
        EXPECT_EQ(std::filesystem::exists(folder + "/out.ico"), c.Proposals.size() == 2);
        EXPECT_FALSE(form_->ImageIco->Picture().isNull());
        std::filesystem::remove(folder + "/out.bmp");
        std::filesystem::remove(folder + "/out.ico");
    }
}

// The report: the full-stop rule, the caption, the stop icon and one OK button; EAbort silent.
TEST(ErrorReport, ShowsTheMessageUnderTheFullStopRule) {
    EXPECT_EQ(FormatMessage(msg::RegSetDataFailed, "Screen Left"), visible::Reports[1].Message);
    EXPECT_EQ(std::string(msg::IconInvalid), visible::Reports[0].Message);
    for (const visible::ReportedText& c : visible::Reports) {
        SCOPED_TRACE(c.Shown ? c.Shown : "EAbort");
        ModalAnswerer answerer;
        bool after = false;
        RunHandler([&] {
            Raise(c);
            after = true;
        });
        EXPECT_FALSE(after);
        if (!c.Shown) {
            EXPECT_EQ(answerer.Modals(), 0);
            continue;
        }
        ASSERT_EQ(answerer.Boxes().size(), 1u);
        const test::SeenBox& box = answerer.Boxes()[0];
        EXPECT_EQ(box.Caption, QString::fromLatin1(visible::ErrorBoxCaption));
        EXPECT_EQ(box.Text, QString::fromUtf8(c.Shown));
        EXPECT_EQ(box.Icon, QMessageBox::Critical);
        EXPECT_EQ(box.Buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
    }
}

// Errors the system raises outside the program's kinds are shown too; a broken promise of our
// own is no error for the user to act on: it ends the program, never unwinding through Qt.
TEST(ErrorReport, SystemErrorsAreShownAndBugsEndTheProgram) {
    {
        ModalAnswerer answerer;
        RunHandler([] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write"); });
        ASSERT_EQ(answerer.Boxes().size(), 1u);
        EXPECT_TRUE(answerer.Boxes()[0].Text.startsWith(QStringLiteral("write: "))) << answerer.Boxes()[0].Text.toStdString();
        EXPECT_TRUE(answerer.Boxes()[0].Text.endsWith(u'.'));
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(RunHandler([] { throw std::logic_error("a broken promise"); }), "a broken promise");
    EXPECT_DEATH(RunHandler([] { throw std::out_of_range("an index past the end"); }), "an index past the end");
}

TEST_F(WindowTest, WindowWorksOnAfterAnErrorBox) {
    ShowActive();
    {
        ModalAnswerer answerer;
        RunHandler([] { throw EInvalidGraphic(msg::IconInvalid); });
        EXPECT_EQ(answerer.Boxes().size(), 1u);
    }
    // The window that was active is active again, with its focus where it was.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
    EXPECT_EQ(form_->focusWidget(), form_->BtnOK);
    QSignalSpy okClicks(form_->BtnOK, &QPushButton::clicked);
    int dialogs = 0;
    ModalAnswerer answerer([&](QWidget* modal) { dialogs += qobject_cast<QFileDialog*>(modal) != nullptr; });
    QTest::keyClick(form_->BtnOK, Qt::Key_Return);
    EXPECT_EQ(okClicks.size(), 1);
    EXPECT_EQ(dialogs, 1);
}

}  // namespace
}  // namespace vardello
