// The app library's entry point: the host program loads data/app.so (app.dll) and runs it.
#include "core/AppConfig.h"
#include "core/Tasks.h"
#include "platform/IniPreferenceStore.h"
#include "shell/AppRuntime.h"
#include "shell/Export.h"
#include "shell/SingleInstance.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <QStandardPaths>

Q_DECLARE_LOGGING_CATEGORY(lcLumivestaApp)

extern "C" LV_EXPORT int lumivesta_app_main(int argc, char **argv)
{
    using namespace lumivesta;
    AppRuntime::prepareProcess();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Lumivesta"));
    QGuiApplication::setOrganizationName(QStringLiteral("Lumivesta"));

    // Before anything reads or writes the store: a second start for the same account and store
    // only brings the running window to the front.
    const AppConfig config = AppConfig::load(QProcessEnvironment::systemEnvironment(), QGuiApplication::applicationDirPath());
    // The desktop matches the window to its entry (and its icon) by this name on Wayland; the
    // window also carries the icon itself for task bars that read it from the window.
    QGuiApplication::setDesktopFileName(config.applicationId);
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/lumivesta/assets/app_icon_hd.png")));
    const auto instance = SingleInstance::forPreferenceStore(
        config.preferencesFile.isEmpty() ? IniPreferenceStore::defaultPath() : config.preferencesFile,
        config.documentsFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                         : config.documentsFolder);
    switch (instance->claim(QCoreApplication::arguments().mid(1))) {
    case SingleInstance::Claim::First:
        break;
    case SingleInstance::Claim::HandedOver:
        qCInfo(lcLumivestaApp) << "Lumivesta is already running for this account: its window is brought to the front";
        return 0;
    case SingleInstance::Claim::Unavailable:
        qCCritical(lcLumivestaApp).noquote() << "Lumivesta cannot start:" << instance->errorString();
        return 1;
    }
    AppRuntime::prepareApplication();

    AppRuntime runtime(config);
    runtime.acceptActivationsFrom(*instance);
    detach(runtime.start(), &app, lcLumivestaApp(), "Start-up", [](bool shown) {
        if (!shown)
            QCoreApplication::exit(1);
    });
    return app.exec();
}
