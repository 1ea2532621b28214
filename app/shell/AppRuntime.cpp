#include "shell/AppRuntime.h"

#include "core/AppServices.h"
#include "shell/LumivestaApp.h"
#include "shell/VideoEngine.h"

#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

Q_LOGGING_CATEGORY(lcLumivestaApp, "LumivestaApp")

namespace lumivesta {

AppRuntime::AppRuntime(const AppConfig &config) : m_services(std::make_unique<AppServices>(config))
{
    // The screens show the running version (Qt.application.version); whoever hosts the
    // runtime, the program or a test, runs this version.
    QCoreApplication::setApplicationVersion(QString::fromLatin1(AppConfig::appVersion));
}

AppRuntime::~AppRuntime()
{
    // The engine goes first: its QML singletons belong to the root.
    m_engine.reset();
    m_root.reset();
    m_services.reset();
}

void AppRuntime::prepareProcess()
{
    // The video item renders through OpenGL; this must be chosen before the application exists.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    qSetMessagePattern(QStringLiteral("%{if-category}[%{category}] %{endif}%{message}"));
}

void AppRuntime::prepareApplication()
{
    QDirIterator fonts(QStringLiteral(":/lumivesta/fonts"), {QStringLiteral("*.otf")});
    while (fonts.hasNext()) {
        if (QFontDatabase::addApplicationFont(fonts.next()) < 0)
            qCWarning(lcLumivestaApp).noquote() << "Could not load the typeface" << fonts.filePath();
    }
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    initialiseVideoEngine();
}

QCoro::Task<bool> AppRuntime::start()
{
    // Nothing that reads or writes the encrypted store runs before it is open. A store that
    // cannot be opened is logged; the features that need it fail in their own place.
    try {
        co_await m_services->storage->init();
    } catch (const std::exception &e) {
        qCCritical(lcLumivestaApp).noquote() << "Could not open the encrypted store:" << e.what();
    }

    m_root = std::make_unique<LumivestaApp>(*m_services);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_root->attachTo(*m_engine);
    // The subsystems' QML modules live under qrc:/Lumivesta/<Name>; screens of one module
    // use those of another (the shell shows the login screen and the update dialog).
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    m_engine->load(QUrl(QStringLiteral("qrc:/Lumivesta/Shell/Main.qml")));
    if (m_engine->rootObjects().isEmpty()) {
        qCCritical(lcLumivestaApp) << "The application frame could not be loaded";
        co_return false;
    }
    qCDebug(lcLumivestaApp) << "Application frame shown";
    co_return true;
}

QQuickWindow *AppRuntime::window() const
{
    if (!m_engine || m_engine->rootObjects().isEmpty())
        return nullptr;
    return qobject_cast<QQuickWindow *>(m_engine->rootObjects().constFirst());
}

QObject *AppRuntime::root() const
{
    return m_root.get();
}

} // namespace lumivesta
