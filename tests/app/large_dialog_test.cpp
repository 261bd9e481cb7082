// A file dialog larger than its screen (QT_SCALE_FACTOR=3, set before the application starts, on
// the offscreen platform's 800 x 600 screen): placed by the rule, then with its top-left corner
// moved onto the screen, so its title bar and first controls can be reached.

#include <QApplication>
#include <QFileDialog>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "app/qt/main_form.h"
#include "gui_test_support.h"
#include "support/test_support.h"

namespace vardello {
namespace {

// Before main makes the application, which reads it once.
const bool atThriceTheScale = qputenv("QT_SCALE_FACTOR", "3");

TEST(LargeDialog, KeepsItsTopLeftCornerOnTheScreen) {
    ASSERT_TRUE(atThriceTheScale);
    const test::ScratchDir scratch;
    TFrmMain form(scratch / "registry.reg");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();

    QRect seen;
    test::ModalAnswerer answerer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return;
        QTest::qWait(100);
        seen = dialog->frameGeometry();
        dialog->reject();
    });
    form.BSDialog.FileName = scratch / "Disk.bmp";
    EXPECT_FALSE(form.BSDialog.Execute());

    ASSERT_TRUE(seen.isValid());
    // Larger than the screen both ways, or the case shows nothing.
    ASSERT_GT(seen.width(), screen.width());
    ASSERT_GT(seen.height(), screen.height());
    EXPECT_EQ(seen.topLeft(), screen.topLeft());
}

}  // namespace
}  // namespace vardello
