// The file dialogs as the convert command sees them, the placement rule, the previews and the
// screen facts.

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTranslator>
#include <QFileDialog>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/qt/main_form.h"
#include "app/qt/previews.h"
#include "app/qt/translations.h"
#include "gui_test_support.h"
#include "imaging/bitmap.h"
#include "imaging/icon.h"
#include "platform/qt/file_dialogs.h"
#include "platform/screen.h"
#include "support/test_support.h"
#include "support/visible_texts.h"

namespace vardello {
namespace {

using test::ModalAnswerer;
using test::ScratchDir;
namespace visible = test::visible;

// A dialog's filters as Qt's dialog lists them: "description (*.a *.b)".
QStringList ShownFilters(const visible::DialogText& dialog) {
    // The list ends at the first null Description, and null patterns are skipped. Patterns are
    // joined by spaces, so "*.ico" and "*.exe" under "Icon & Exe Files" give "Icon & Exe Files
    // (*.ico *.exe)".
    QStringList shown;
    for (const visible::Filter& filter : dialog.Filters) {
        if (!filter.Description) break;
        QStringList patterns;
        for (const char* pattern : filter.Patterns)
            if (pattern) patterns << QString::fromLatin1(pattern);
        shown << QString::fromLatin1(filter.Description) + " (" + patterns.join(u' ') + ")";
    }
    return shown;
}

TEST(NameFilters, BarSeparatedPairsBecomeQtFilters) {
    struct Case {
        const char* Filter;
        QStringList Expected;
    };
    // Descriptions and patterns alternate between bars, and a semicolon between patterns becomes a
    // space. A description with no pattern after it gives no filter, nor does an empty string.
    const Case cases[] = {
        {"Icon & Exe Files|*.ico;*.exe|Icon Files Only|*.ico|Exe Files Only|*.exe",
         {"Icon & Exe Files (*.ico *.exe)", "Icon Files Only (*.ico)", "Exe Files Only (*.exe)"}},
        {"Bmp Files|*.bmp", {"Bmp Files (*.bmp)"}},
        {"", {}},
        {"Lonely description", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(QtNameFilters(c.Filter), c.Expected) << c.Filter;
}

TEST(DialogPlacement, CentredAcrossAThirdDownTruncatingItsCornerOnTheMonitor) {
    struct Case {
        QRect Monitor;
        QSize Dialog;
        QPoint Expected;
    };
    // Across, half the free space; down, a third: (1024 - 500) / 2 = 262 and (768 - 400) / 3 =
    // 122.67, cut to 122. The cut comes before the monitor's corner is added: at top -200, (1024 -
    // 450) / 3 gives 191 and so -9, where cutting -8.67 itself would give -8. Each axis is held to
    // the monitor by itself: 1500 wide on 1280 starts at the left edge, yet its height of 300
    // still gets 500 / 3 = 166.
    const Case cases[] = {
        {{0, 0, 1024, 768}, {500, 400}, {262, 122}},
        {{0, 0, 1025, 769}, {500, 400}, {262, 123}},
        {{1024, 0, 1280, 1024}, {600, 450}, {1024 + 340, 191}},
        {{-1280, -200, 1280, 1024}, {600, 450}, {-1280 + 340, -200 + 191}},
        // Larger than the monitor (scale 3 on 1280 x 800): its top-left corner stays on the monitor.
        {{0, 0, 1000, 700}, {1101, 1001}, {0, 0}},
        {{0, 0, 1280, 800}, {1500, 1200}, {0, 0}},
        {{1280, -200, 1280, 800}, {1500, 300}, {1280, -200 + 166}},
        {{-1280, -200, 1280, 800}, {1000, 1200}, {-1280 + 140, -200}},
        {{0, 0, 1280, 800}, {1280, 800}, {0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(DialogPosition(c.Monitor, c.Dialog), c.Expected);
}

TEST(DialogPlacement, MonitorOfAWindowIsTheScreenShowingIt) {
    const QRect primary = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(MonitorOf(QRect(primary.topLeft() + QPoint(10, 10), QSize(100, 100))), primary);
    // Far away from every screen: the nearest one.
    EXPECT_EQ(MonitorOf(QRect(primary.right() + 5000, primary.top(), 100, 100)), primary);
}

// Shows a dialog component's Execute and answers it through the widgets a person would use.
struct DialogRun {
    // Title to ExpectedPosition are read while the dialog is up and before anything is typed;
    // Accepted and Questions are filled after Execute returns. The defaults stay if no file dialog
    // came up.
    bool Accepted = false;
    QString Title;
    QStringList Filters;
    QString SelectedFilter;
    QString DefaultSuffix;
    QString Directory;
    QString ProposedName;
    QFileDialog::FileMode Mode = QFileDialog::AnyFile;
    QFileDialog::AcceptMode AcceptMode = QFileDialog::AcceptOpen;
    bool NonNative = false;
    bool NoOverwriteQuestion = false;
    bool SizeGrip = false;
    QPoint Position;
    QPoint ExpectedPosition;
    int Questions = 0;
};

// Execute blocks until the dialog closes, so the answer is given from the answerer's timer inside
// the dialog's event loop. filterToSelect counts from 1 like FilterIndex, and 0 leaves the filter
// alone; with cancel set, typed is not used.
DialogRun RunDialog(TFileDialog& component, const QString& typed, int filterToSelect = 0, bool cancel = false) {
    DialogRun run;
    ModalAnswerer answerer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return;
        run.Title = dialog->windowTitle();
        run.Filters = dialog->nameFilters();
        run.SelectedFilter = dialog->selectedNameFilter();
        run.DefaultSuffix = dialog->defaultSuffix();
        run.Directory = dialog->directory().absolutePath();
        run.Mode = dialog->fileMode();
        run.AcceptMode = dialog->acceptMode();
        run.NonNative = dialog->testOption(QFileDialog::DontUseNativeDialog);
        run.NoOverwriteQuestion = dialog->testOption(QFileDialog::DontConfirmOverwrite);
        run.SizeGrip = dialog->isSizeGripEnabled();
        run.Position = dialog->frameGeometry().topLeft();
        QWidget* owner = dialog->parentWidget();
        // Computed from the frame size the dialog really has, which depends on style and fonts, so
        // the test checks the placement rule and not fixed coordinates.
        run.ExpectedPosition = DialogPosition(MonitorOf(owner ? owner->frameGeometry() : QRect()),
                                              dialog->frameGeometry().size());
        // The object name is that of Qt's own dialog, so a native one would not have this field.
        // Without it the answer returns early and the answerer's next poll rejects the dialog.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit) return;
        run.ProposedName = edit->text();
        if (cancel) {
            dialog->reject();
            return;
        }
        if (filterToSelect > 0) {
            // The combo box counts from 0, so filter 3 is index 2. setCurrentIndex does not send
            // activated, which Qt keeps for a user's choice, so the signal the dialog acts on is
            // emitted by hand.
            auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            if (types) types->setCurrentIndex(filterToSelect - 1);
            if (types) emit types->activated(filterToSelect - 1);
        }
        // A person types once the folder is listed, which Qt's dialog does in the background.
        QTest::qWait(300);
        edit->setText(typed);
        QTest::keyClick(edit, Qt::Key_Return);
    });
    run.Accepted = component.Execute();
    for (const test::SeenBox& box : answerer.Boxes()) (void)box, ++run.Questions;
    return run;
}

// Members are destroyed in reverse order, so the dialogs go before the owner whose address they
// were given, and the scratch folder goes last.
class DialogTest : public testing::Test {
protected:
    void SetUp() override {
        owner_.resize(299, 185);
        owner_.show();
        SetUpConvertDialogs(open_, iconSave_, bitmapSave_);
    }
    ScratchDir scratch_;
    QWidget owner_;
    TOpenDialog open_{&owner_};
    TSaveDialog iconSave_{&owner_};
    TSaveDialog bitmapSave_{&owner_};
};

TEST_F(DialogTest, OpenDialogShowsItsSettingsAndTakesTheAnswer) {
    const std::string folder = scratch_ / "icons";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/Disk.ico") << "x";
    open_.FileName = folder + "/Disk.ico";
    open_.FilterIndex = 2;

    const std::string missing = folder + "/Missing.ico";
    const DialogRun run = RunDialog(open_, QString::fromStdString(missing), 3);
    EXPECT_EQ(run.Title, QString::fromLatin1(visible::OpenDialog.Title));
    EXPECT_EQ(run.Filters, ShownFilters(visible::OpenDialog));
    EXPECT_EQ(run.Filters, (QStringList{"Icon & Exe Files (*.ico *.exe)", "Icon Files Only (*.ico)", "Exe Files Only (*.exe)"}));
    EXPECT_EQ(run.SelectedFilter, QStringLiteral("Icon Files Only (*.ico)"));
    // FileName is split: its folder becomes the dialog's directory and only the last part is
    // proposed as the name.
    EXPECT_EQ(run.Directory, QString::fromStdString(folder));
    EXPECT_EQ(run.ProposedName, QStringLiteral("Disk.ico"));
    EXPECT_EQ(run.AcceptMode, QFileDialog::AcceptOpen);
    EXPECT_EQ(run.Mode, QFileDialog::AnyFile);
    EXPECT_TRUE(run.NonNative);
    EXPECT_TRUE(run.SizeGrip);
    EXPECT_TRUE(run.DefaultSuffix.isEmpty());
    EXPECT_EQ(run.DefaultSuffix, QString::fromLatin1(visible::OpenDialog.DefaultExt));
    EXPECT_EQ(run.Position, run.ExpectedPosition);

    // A name of a file that does not exist is accepted as typed, with the filter then selected.
    ASSERT_TRUE(run.Accepted);
    EXPECT_EQ(open_.FileName, missing);
    EXPECT_EQ(open_.FilterIndex, 3);
}

TEST_F(DialogTest, CancelKeepsNameAndFilter) {
    open_.FileName = scratch_ / "Tool.exe";
    open_.FilterIndex = 3;
    // The answer rejects the dialog before typing, so the empty name is not entered and Execute
    // gives false with both properties untouched.
    const DialogRun run = RunDialog(open_, QString(), 0, true);
    EXPECT_FALSE(run.Accepted);
    EXPECT_EQ(run.SelectedFilter, QStringLiteral("Exe Files Only (*.exe)"));
    EXPECT_EQ(open_.FileName, scratch_ / "Tool.exe");
    EXPECT_EQ(open_.FilterIndex, 3);
}

TEST_F(DialogTest, SaveDialogAddsTheDefaultExtensionAndReplacesWithoutAQuestion) {
    const std::string folder = scratch_.Path().string();
    bitmapSave_.FileName = folder + "/Disk.bmp";
    // The typed name has neither folder nor extension: the folder comes from FileName and .bmp
    // from the default suffix, giving folder/Picture.bmp.
    DialogRun run = RunDialog(bitmapSave_, QStringLiteral("Picture"));
    EXPECT_EQ(run.Title, QString::fromLatin1(visible::BitmapSaveDialog.Title));
    EXPECT_EQ(run.Filters, ShownFilters(visible::BitmapSaveDialog));
    EXPECT_EQ(run.DefaultSuffix, QString::fromLatin1(visible::BitmapSaveDialog.DefaultExt));
    EXPECT_EQ(run.ProposedName, QStringLiteral("Disk.bmp"));
    EXPECT_EQ(run.AcceptMode, QFileDialog::AcceptSave);
    EXPECT_TRUE(run.NoOverwriteQuestion);
    ASSERT_TRUE(run.Accepted);
    EXPECT_EQ(bitmapSave_.FileName, folder + "/Picture.bmp");
    EXPECT_EQ(bitmapSave_.FilterIndex, 1);

    std::ofstream(folder + "/Old.ico") << "x";
    iconSave_.FileName = "Tool.ico";  // no folder yet: the dialog's own folder
    run = RunDialog(iconSave_, QString::fromStdString(folder + "/Old.ico"));
    EXPECT_EQ(run.Title, QString::fromLatin1(visible::IconSaveDialog.Title));
    EXPECT_EQ(run.Filters, ShownFilters(visible::IconSaveDialog));
    EXPECT_EQ(run.ProposedName, QStringLiteral("Tool.ico"));
    EXPECT_EQ(run.DefaultSuffix, QString::fromLatin1(visible::IconSaveDialog.DefaultExt));
    // A question would have been recorded and closed by the answerer, so Accepted alone could not
    // show that none was asked.
    EXPECT_EQ(run.Questions, 0);
    ASSERT_TRUE(run.Accepted);
    EXPECT_EQ(iconSave_.FileName, folder + "/Old.ico");
}

// Qt's own words in the dialogs follow the user's language; the program's titles and filters
// stay as they are.
TEST_F(DialogTest, QtsOwnTextsFollowTheLocaleOursStayEnglish) {
    struct Case {
        QLocale Locale;
        QString Cancel;
    };
    const Case cases[] = {{QLocale(QLocale::German, QLocale::Germany), QStringLiteral("Abbrechen")},
                          {QLocale(QLocale::French, QLocale::France), QStringLiteral("Annuler")},
                          {QLocale(QLocale::English, QLocale::UnitedStates), QStringLiteral("Cancel")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Locale.name().toStdString());
        QTranslator* translator = LoadQtTranslations(c.Locale);
        // English is Qt's own language, whether or not a catalogue of it is installed.
        if (c.Locale.language() != QLocale::English) {
            EXPECT_NE(translator, nullptr);
        }
        QString cancel, title;
        QStringList filters;
        ModalAnswerer answerer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return;
            // The cancel button is found through Qt's button box, and its text loses the & that
            // marks the keyboard shortcut, as in "&Cancel".
            auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
            if (buttons && buttons->button(QDialogButtonBox::Cancel))
                cancel = buttons->button(QDialogButtonBox::Cancel)->text().remove(u'&');
            title = dialog->windowTitle();
            filters = dialog->nameFilters();
            dialog->reject();
        });
        bitmapSave_.FileName = scratch_ / "Disk.bmp";
        EXPECT_FALSE(bitmapSave_.Execute());
        EXPECT_EQ(cancel, c.Cancel);
        EXPECT_EQ(title, QString::fromLatin1(visible::BitmapSaveDialog.Title));
        EXPECT_EQ(filters, ShownFilters(visible::BitmapSaveDialog));
        if (translator) {
            // The translator is installed on the application, so this test takes it off and
            // deletes it before the next row. A French one left in place would still supply the
            // texts in the English row.
            QCoreApplication::removeTranslator(translator);
            delete translator;
        }
    }
}

TEST(Previews, DrawAtOwnSizeFromTheTopLeftOverTheFaceColour) {
    QWidget window;
    TIconPreview icon(&window);
    TBitmapPreview bitmap(&window);
    icon.setGeometry(0, 0, 33, 33);
    bitmap.setGeometry(40, 0, 33, 33);
    const QColor face = window.palette().color(QPalette::Window);

    // Empty at start: the face colour only.
    EXPECT_TRUE(icon.Picture().isNull());
    EXPECT_EQ(icon.grab().toImage().pixelColor(16, 16), face);

    const TDisplay display{32, 32, 32};
    TBitmap white(display);
    white.SetWidth(32);
    white.SetHeight(32);
    bitmap.ShowBitmap(white);
    const QImage shown = bitmap.grab().toImage();
    EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(31, 31), QColor(Qt::white));
    EXPECT_EQ(shown.pixelColor(32, 5), face);  // a 32-pixel picture leaves a column of background
    EXPECT_EQ(shown.pixelColor(5, 32), face);

    // The preview keeps its own copy.
    white.Fill(0);
    // Fill(0) blackens the caller's bitmap after it was shown; a preview sharing its pixels would
    // now draw black.
    EXPECT_EQ(bitmap.grab().toImage().pixelColor(0, 0), QColor(Qt::white));

    // A real icon: its transparent corner shows the face colour, the rest its own pixels.
    const TIcon loaded = LoadIconFile(test::CorpusPath("ico/nsis-llama-blue.ico"), display);
    icon.ShowIcon(loaded);
    const QImage picture = icon.Picture();
    ASSERT_EQ(picture.size(), QSize(33, 33));
    EXPECT_EQ(picture.pixelColor(32, 32), face);
    // The expected image is the same icon drawn by DrawIconAt on a bitmap first filled with the
    // face colour. The mask 0xFFFFFF drops the alpha byte of Qt's ARGB value, leaving the RGB that
    // PixelFromRgb takes.
    TBitmap drawn(display);
    drawn.SetWidth(32);
    drawn.SetHeight(32);
    drawn.Fill(PixelFromRgb(32, face.rgb() & 0xFFFFFF));
    DrawIconAt(drawn.Canvas(), 0, 0, loaded);
    EXPECT_EQ(picture.copy(0, 0, 32, 32), ImageOf(drawn));
}

// The window's icon as our imaging decodes it, against a reader of Qt's own: the program icon's
// 4-bit masked form against the PNG drawn beside it, and a real 32-bit icon with alpha against
// Qt's icon reader. Fully transparent pixels may differ in colour only.
TEST(Previews, TransparentImageKeepsMaskAndAlpha) {
    struct Case {
        std::string Icon;
        QString Reference;
    };
    const Case cases[] = {
        {VARDELLO_APP_ICON_DIR "/vardello.ico", QStringLiteral(VARDELLO_APP_ICON_DIR "/vardello.png")},
        {test::CorpusPath("ico/imagers-bmp-32bpp-alpha.ico"),
         QString::fromStdString(test::CorpusPath("ico/imagers-bmp-32bpp-alpha.ico"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Icon);
        const QImage image = TransparentImageOf(LoadIconFile(c.Icon, TDisplay{}));
        // ARGB32 keeps alpha next to colour that is not multiplied by it, so pixels can be
        // compared as whole values, whatever format the reader produced.
        const QImage reference = QImage(c.Reference).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(reference.isNull());
        ASSERT_EQ(image.size(), reference.size());
        int transparent = 0, mismatches = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QRgb ours = image.pixel(x, y), theirs = reference.pixel(x, y);
                if (qAlpha(theirs) == 0) ++transparent;
                // Only a pixel transparent on both sides is skipped. One transparent on one side
                // alone still has different alpha and counts as a mismatch, so a wrong mask is
                // caught.
                if (qAlpha(ours) == 0 && qAlpha(theirs) == 0) continue;
                if (ours != theirs) ++mismatches;
            }
        }
        EXPECT_EQ(mismatches, 0);
        EXPECT_GT(transparent, 0);  // the case shows transparency at all
    }
    EXPECT_TRUE(TransparentImageOf(TIcon(TDisplay{})).isNull());
}

TEST(Previews, LargeIconIsClippedToThePreview) {
    QWidget window;
    TIconPreview icon(&window);
    icon.setGeometry(0, 0, 33, 33);
    const TDisplay large{48, 48, 32};
    icon.ShowIcon(LoadIconFile(test::CorpusPath("ico/nsis-llama-blue.ico"), large));
    EXPECT_EQ(icon.Picture().size(), QSize(33, 33));
}

TEST(Previews, UndecodableIconShowsEmptyAndIsReportedOncePerIcon) {
    // A header that passes, and a directory entry that points beyond the file.
    test::ByteWriter bytes;
    bytes.U16(0).U16(1).U16(1);
    // The entry says 32 x 32, 1 plane, 32 bits, then 4096 bytes of data at offset 22, which is the
    // 6-byte header plus this 16-byte entry. The file has only 22 + 16 = 38 bytes, while the data
    // would run to 4118.
    bytes.U8(32).U8(32).U8(0).U8(0).U16(1).U16(32).U32(4096).U32(22);
    bytes.Fill(16, 0xAB);
    QWidget window;
    TIconPreview icon(&window);
    icon.setGeometry(0, 0, 33, 33);
    // Loading is expected to pass; the fault comes to light when the preview draws the icon.
    const TIcon broken = LoadIconBytes(bytes.Data(), TDisplay{});

    ModalAnswerer answerer;
    icon.ShowIcon(broken);
    for (int paint = 0; paint < 3; ++paint) {
        EXPECT_TRUE(icon.Picture().isNull());
        icon.grab();
        // 30 ms lets the answerer, which polls at 10 ms intervals, find and close a box the
        // painting brought up.
        QTest::qWait(30);
    }
    // Three paints, one box: without a memory of the failure each repaint, including one after the
    // box closes, would bring up another.
    EXPECT_EQ(answerer.Boxes().size(), 1u);
    // Showing the same icon again counts as a new one, so the report is made once more.
    icon.ShowIcon(broken);
    icon.grab();
    QTest::qWait(30);
    EXPECT_EQ(answerer.Boxes().size(), 2u);
}

TEST(Screen, DepthOfTheScreenAsABitmapDepth) {
    // Depths that a bitmap does not use are raised to the next one it does: 15 to 16, 24 and 30 to
    // 32.
    const std::pair<int, int> cases[] = {{32, 32}, {24, 32}, {16, 16}, {15, 16}, {8, 8}, {4, 4}, {1, 1}, {30, 32}};
    for (auto [screen, bitmap] : cases) EXPECT_EQ(BitmapDepthOf(screen), bitmap) << screen;
    const TDisplay display = ScreenDisplay();
    const QScreen* primary = QGuiApplication::primaryScreen();
    // The icon size is 32 times the pixel ratio, rounded: 32 at ratio 1, 48 at 1.5, 64 at 2. Width
    // and height are equal.
    EXPECT_EQ(display.IconWidth, int(std::lround(32 * primary->devicePixelRatio())));
    EXPECT_EQ(display.IconHeight, display.IconWidth);
    EXPECT_EQ(display.BitsPerPixel, BitmapDepthOf(primary->depth()));
}

}  // namespace
}  // namespace vardello
