// The previews at a device pixel ratio of 2 (QT_SCALE_FACTOR=2, set before the application
// starts): the system
// icon size doubles to 64, and each preview shows all of its picture in device pixels within the
// 33 x 33 frame, not its top-left quarter magnified.

#include <QApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "app/qt/main_form.h"
#include "app/qt/previews.h"
#include "gui_test_support.h"
#include "imaging/bitmap.h"
#include "imaging/bitmap_of_icon.h"
#include "imaging/icon.h"
#include "platform/screen.h"
#include "support/test_support.h"

namespace vardello {
namespace {

// Before main makes the application, which reads it once.
const bool atTwiceTheScale = qputenv("QT_SCALE_FACTOR", "2");

// The icon drawn over the face colour on a surface of its own size: what the previews must show
// pixel for pixel.
QImage Expected(const TIcon& icon, QColor face) {
    TBitmap drawn(icon.Display());
    drawn.SetWidth(icon.Width());
    drawn.SetHeight(icon.Height());
    drawn.Fill(PixelFromRgb(32, face.rgb() & 0xFFFFFF));
    DrawIconAt(drawn.Canvas(), 0, 0, icon);
    return ImageOf(drawn);
}

TEST(HiDpiPreviews, ShowTheWholePictureInDevicePixels) {
    ASSERT_TRUE(atTwiceTheScale);
    ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), 2.0);
    const TDisplay display = ScreenDisplay();
    ASSERT_EQ(display.IconWidth, 64);

    TFrmMain form(test::ScratchDir() / "registry.reg");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.ImageIco->size(), QSize(33, 33));
    const QColor face = form.ImageIco->palette().color(QPalette::Window);

    const TIcon icon = LoadIconFile(test::CorpusPath("ico/nsis-llama-blue.ico"), display);
    form.ImageIco->ShowIcon(icon);
    const TBitmap bitmap = BitmapOfIcon(icon);
    form.ImageBmp->ShowBitmap(bitmap);

    const QImage iconPixels = Expected(icon, face);
    const QImage bitmapPixels = ImageOf(bitmap);
    struct Case {
        QWidget* Preview;
        QImage Picture;
    };
    for (const Case& c : {Case{form.ImageIco, iconPixels}, Case{form.ImageBmp, bitmapPixels}}) {
        SCOPED_TRACE(c.Preview->objectName().toStdString());
        const QImage shown = c.Preview->grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), QSize(66, 66));
        // The picture's 64 x 64 pixels one for one, then two rows and columns of background.
        EXPECT_EQ(shown.copy(0, 0, 64, 64), c.Picture.convertToFormat(QImage::Format_RGB32));
        for (int i = 0; i < 66; ++i) {
            EXPECT_EQ(shown.pixelColor(65, i), face);
            EXPECT_EQ(shown.pixelColor(i, 65), face);
        }
    }
    EXPECT_EQ(form.ImageIco->Picture().size(), QSize(66, 66));
}

}  // namespace
}  // namespace vardello
