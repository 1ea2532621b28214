// Main of the UI tests: the process is prepared as the real program prepares it.
#include "shell/AppRuntime.h"

#include <QGuiApplication>
#include <gtest/gtest.h>
#ifdef LV_PRIVATE_SESSION_BUS
#include "support/PrivateSessionBus.h"
#endif

int main(int argc, char **argv)
{
#ifdef LV_PRIVATE_SESSION_BUS
    lumivesta::test::runOnPrivateSessionBus(argc, argv);
#endif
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
