// The main of every test that drives widgets: GoogleTest first (it may consume its own flags),
// then the one QApplication of the run. Test discovery runs the binary outside the tests'
// environment, so the headless platform is the default here, not only in ctest's settings.

#include <QApplication>
#include <QtGlobal>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
