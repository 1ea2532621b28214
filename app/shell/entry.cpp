// The app library's entry point: the host program loads data/app.so (app.dll) and runs it.
#include "core/AppConfig.h"
#include "core/Tasks.h"
#include "shell/AppRuntime.h"
#include "shell/Export.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QProcessEnvironment>

Q_DECLARE_LOGGING_CATEGORY(lcLumivestaApp)

extern "C" LV_EXPORT int lumivesta_app_main(int argc, char **argv)
{
    using namespace lumivesta;
    AppRuntime::prepareProcess();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Lumivesta"));
    QGuiApplication::setOrganizationName(QStringLiteral("Lumivesta"));
    AppRuntime::prepareApplication();

    AppRuntime runtime(AppConfig::load(QProcessEnvironment::systemEnvironment(), QGuiApplication::applicationDirPath()));
    detach(runtime.start(), &app, lcLumivestaApp(), "Start-up", [](bool shown) {
        if (!shown)
            QCoreApplication::exit(1);
    });
    return app.exec();
}
