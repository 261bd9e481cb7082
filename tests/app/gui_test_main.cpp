// The widget tests' entry: one QApplication for all, on the offscreen platform unless told.

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("XDG_CONFIG_HOME", VARDELLO_GUI_TEST_HOME "/config");
    qputenv("XDG_STATE_HOME", VARDELLO_GUI_TEST_HOME "/state");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vardello"));
    return RUN_ALL_TESTS();
}
