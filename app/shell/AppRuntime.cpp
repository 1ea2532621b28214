#include "shell/AppRuntime.h"

#include "core/AppServices.h"
#include "platform/PreferenceStore.h"
#include "platform/SystemServices.h"
#include "shell/LumivestaApp.h"
#include "offline/DownloadManager.h"
#include "platform/DesktopNotifier.h"
#include "ui/Navigator.h"

#include <QPointer>
#include "shell/SingleInstance.h"
#include "shell/WindowPlacement.h"
#include "playback/VideoEngine.h"

#include <QDirIterator>
#include <QFont>
#include <QFontDatabase>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>

#ifdef __GLIBC__
#include <malloc.h>
#endif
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
    saveWindowPlace();
    // Nothing is announced into a window that is going.
    for (const auto &c : std::as_const(m_announcements))
        QObject::disconnect(c);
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
#ifdef __GLIBC__
    // Every lesson starts the engine's decoding threads afresh, and glibc gives new threads
    // heaps of their own that keep what they once held: resident memory grew by 4 MiB a
    // lesson with nothing leaked. One heap keeps it flat, at no measurable cost in playback
    // (docs/performance.md). An explicit MALLOC_ARENA_MAX still wins.
    if (qEnvironmentVariableIsEmpty("MALLOC_ARENA_MAX"))
        ::mallopt(M_ARENA_MAX, 1);
#endif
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
    QElapsedTimer took;
    took.start();
    try {
        co_await m_services->storage->init();
    } catch (const std::exception &e) {
        qCCritical(lcLumivestaApp).noquote() << "Could not open the encrypted store:" << e.what();
    }

    const qint64 storeMs = took.restart();
    m_root = std::make_unique<LumivestaApp>(*m_services);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_root->attachTo(*m_engine);
    const qint64 rootMs = took.restart();
    // The subsystems' QML modules live under qrc:/Lumivesta/<Name>; screens of one module
    // use those of another (the shell shows the login screen and the update dialog).
    m_engine->addImportPath(QStringLiteral("qrc:/"));
    // The window opens where it was left, set before it is first shown so it does not jump.
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    const QRect primary = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                           : QRect(QPoint(), defaultWindowSize);
    const PreferenceStore *preferences = m_services->platform.preferences.get();
    const WindowPlacement place = preferences
                                      ? WindowPlacement::choose(*preferences, screens, primary, defaultWindowSize)
                                      : WindowPlacement::centred(primary, defaultWindowSize);
    m_normalPlace = place.geometry;
    QVariantMap initial{{QStringLiteral("x"), place.geometry.x()},
                        {QStringLiteral("y"), place.geometry.y()},
                        {QStringLiteral("width"), place.geometry.width()},
                        {QStringLiteral("height"), place.geometry.height()}};
    if (m_startsHidden)
        initial.insert(QStringLiteral("visible"), false);
    else if (place.maximised)
        initial.insert(QStringLiteral("visibility"), QWindow::Maximized);
    m_engine->setInitialProperties(initial);
    m_engine->load(QUrl(QStringLiteral("qrc:/Lumivesta/Shell/Main.qml")));
    if (m_engine->rootObjects().isEmpty()) {
        qCCritical(lcLumivestaApp) << "The application frame could not be loaded";
        co_return false;
    }
    if (QQuickWindow *shown = window())
        followWindowPlace(*shown);
    announceDownloads();
    // Start-up's two costs, for profiling it (docs/performance.md).
    qCDebug(lcLumivestaApp).noquote()
        << QStringLiteral(
               "Application frame shown (store opened in %1 ms, holders made in %2 ms, frame loaded in %3 ms)")
               .arg(storeMs)
               .arg(rootMs)
               .arg(took.elapsed());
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

void AppRuntime::bringToFront()
{
    QQuickWindow *shown = window();
    if (!shown)
        return; // still starting: the window comes up in front by itself
    if (shown->windowStates() & Qt::WindowMinimized)
        shown->setWindowStates(shown->windowStates() & ~Qt::WindowMinimized);
    shown->show();
    shown->raise();
    shown->requestActivate();
}

void AppRuntime::announceDownloads()
{
    const int navigatorType = qmlTypeId("Lumivesta.Ui", 1, 0, "Navigator");
    Navigator *navigator = navigatorType >= 0 ? m_engine->singletonInstance<Navigator *>(navigatorType) : nullptr;
    DownloadManager *downloads = m_root->downloadManager();
    if (!navigator || !downloads)
        return;
    // Without the desktop's service the notice in the window still says it.
    QPointer<DesktopNotifier> notifier = m_services->platform.notifier.get();
    const QString storedLessons = QStringLiteral("storedLessons");
    const auto announce = [navigator, notifier, storedLessons](const QString &text, const QString &kind) {
        navigator->notify(text, kind);
        if (notifier)
            notifier->show(QStringLiteral("Lumivesta"), text, storedLessons);
    };
    m_announcements << QObject::connect(
        downloads, &DownloadManager::chapterReady, navigator, [announce](const QString &chapter, int count) {
            announce(DownloadManager::chapterReadyText(chapter, count), QStringLiteral("success"));
        });
    m_announcements << QObject::connect(downloads, &DownloadManager::chapterFailed, navigator,
                                        [announce](const QString &, const QString &lesson, const QString &reason) {
                                            announce(DownloadManager::chapterFailedText(lesson, reason),
                                                     QStringLiteral("error"));
                                        });
    if (notifier)
        m_announcements << QObject::connect(notifier, &DesktopNotifier::activated, navigator,
                                            [this, navigator, storedLessons](const QString &action) {
                                                bringToFront();
                                                if (action == storedLessons)
                                                    navigator->push(Navigator::StoredLessons);
                                            });
}

void AppRuntime::acceptActivationsFrom(SingleInstance &instance)
{
    QObject::connect(&instance, &SingleInstance::activationRequested, &instance, [this] { bringToFront(); });
}

void AppRuntime::followWindowPlace(QQuickWindow &window)
{
    const auto follow = [this, &window] {
        if (window.windowStates() == Qt::WindowNoState && window.isVisible())
            m_normalPlace = window.geometry();
    };
    QObject::connect(&window, &QWindow::xChanged, &window, follow);
    QObject::connect(&window, &QWindow::yChanged, &window, follow);
    QObject::connect(&window, &QWindow::widthChanged, &window, follow);
    QObject::connect(&window, &QWindow::heightChanged, &window, follow);
    QObject::connect(&window, &QWindow::windowStateChanged, &window, follow);
}

void AppRuntime::saveWindowPlace()
{
    const QQuickWindow *shown = window();
    if (!shown || !m_services || !m_services->platform.preferences)
        return;
    // A move the window system reported but whose signal has not been handled yet still counts.
    if (shown->windowStates() == Qt::WindowNoState && shown->isVisible())
        m_normalPlace = shown->geometry();
    if (!m_normalPlace.isValid())
        return;
    try {
        WindowPlacement{m_normalPlace, bool(shown->windowStates() & Qt::WindowMaximized)}.save(
            *m_services->platform.preferences);
    } catch (const std::exception &e) {
        qCWarning(lcLumivestaApp).noquote() << "Could not remember the window's place:" << e.what();
    }
}

} // namespace lumivesta
