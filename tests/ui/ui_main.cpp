// Main of the UI tests: the process is prepared as the real program prepares it.
#include "shell/AppRuntime.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef LV_SCALE_PERCENT
    // A display scale is read once, when the application object is made.
    qputenv("QT_SCALE_FACTOR", QByteArray::number(LV_SCALE_PERCENT / 100.0));
#endif
    lumivesta::AppRuntime::prepareProcess();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Lumivesta"));
    lumivesta::AppRuntime::prepareApplication();
    return RUN_ALL_TESTS();
}
