// The app library's entry points. The Linux program loads data/app.so and runs
// lumivesta_app_main, which owns the event loop. The Windows program runs its own message loop
// and drives the app through the engine interface of host/lumivesta_engine.h: the engine is
// the app's runtime, the view is the app's Qt Quick window inside the program's window.
#define LV_ENGINE_IMPLEMENTATION
#include "lumivesta_engine.h"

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
#include <QPointer>
#include <QProcessEnvironment>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#if defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX // std::min below, not the macro
#endif
#include <windows.h>
#endif

Q_DECLARE_LOGGING_CATEGORY(lcLumivestaApp)

namespace {

using namespace lumivesta;

// The app inside a process whose QGuiApplication exists: the one-app-per-store claim, then the
// runtime, started. Without a runtime, the claim says why.
struct StartedApp {
    SingleInstance::Claim claim = SingleInstance::Claim::Unavailable;
    QString error;
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<AppRuntime> runtime;
};

// embedded: the window is placed into another program's view before it is first shown, so
// it starts hidden instead of flashing up as a window of its own.
StartedApp startApp(QGuiApplication &app, bool embedded, std::function<void(bool shown)> started)
{
    QGuiApplication::setApplicationName(QStringLiteral("Lumivesta"));
    QGuiApplication::setOrganizationName(QStringLiteral("Lumivesta"));

    // Before anything reads or writes the store: a second start for the same account and store
    // only brings the running window to the front.
    const AppConfig config = AppConfig::load(QProcessEnvironment::systemEnvironment(),
                                             QGuiApplication::applicationDirPath());
    // The desktop matches the window to its entry (and its icon) by this name on Wayland; the
    // window also carries the icon itself for task bars that read it from the window.
    QGuiApplication::setDesktopFileName(config.applicationId);
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/lumivesta/assets/app_icon_hd.png")));
    StartedApp result;
    result.instance = SingleInstance::forPreferenceStore(
        config.preferencesFile.isEmpty() ? IniPreferenceStore::defaultPath() : config.preferencesFile,
        config.documentsFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)
                                         : config.documentsFolder);
    result.claim = result.instance->claim(QCoreApplication::arguments().mid(1));
    switch (result.claim) {
    case SingleInstance::Claim::First:
        break;
    case SingleInstance::Claim::HandedOver:
        qCInfo(lcLumivestaApp) << "Lumivesta is already running for this account: its window is brought to the front";
        return result;
    case SingleInstance::Claim::Unavailable:
        result.error = result.instance->errorString();
        qCCritical(lcLumivestaApp).noquote() << "Lumivesta cannot start:" << result.error;
        return result;
    }
    AppRuntime::prepareApplication();
    result.runtime = std::make_unique<AppRuntime>(config);
    result.runtime->setStartsHidden(embedded);
    result.runtime->acceptActivationsFrom(*result.instance);
    detach(result.runtime->start(), &app, lcLumivestaApp(), "Start-up", std::move(started));
    return result;
}

} // namespace

extern "C" LV_EXPORT int lumivesta_app_main(int argc, char **argv)
{
    AppRuntime::prepareProcess();
    QGuiApplication app(argc, argv);
    StartedApp started = startApp(app, false, [](bool shown) {
        if (!shown)
            QCoreApplication::exit(1);
    });
    if (!started.runtime)
        return started.claim == SingleInstance::Claim::HandedOver ? 0 : 1;
    return app.exec();
}

// The engine interface. Qt's own windows receive their messages through the program's
// message loop, so Qt's event processing needs no loop of its own here.
struct LvEngine {
    std::vector<QByteArray> argumentData;
    std::vector<char *> argv;
    int argc = 0;
    std::unique_ptr<QGuiApplication> app;
    StartedApp started;
    LvFrameCallback frameCallback = nullptr;
    void *frameUserData = nullptr;
    // Set once the runtime's window has been placed into a view.
    std::function<void()> windowReady;

    ~LvEngine()
    {
        started.runtime.reset();
        started.instance.reset();
        app.reset();
    }
};

struct LvViewController {
    std::unique_ptr<LvEngine> engine;
    // The program's window as Qt sees it, once the program has adopted the view.
    std::unique_ptr<QWindow> programWindow;
    // The native child window the program adopts; the app's window is placed inside it.
    std::unique_ptr<QWindow> view;
    QPointer<QQuickWindow> content;

    void adoptContent()
    {
        QQuickWindow *window = engine->started.runtime ? engine->started.runtime->window() : nullptr;
        if (!window || content == window)
            return;
        content = window;
        window->setFlags(Qt::FramelessWindowHint);
        window->setParent(view.get());
        window->setPosition(0, 0);
        window->resize(view->size());
        QObject::connect(view.get(), &QWindow::widthChanged, window, [this] { fillView(); });
        QObject::connect(view.get(), &QWindow::heightChanged, window, [this] { fillView(); });
        window->show();
        armFrameCallback();
    }

    void fillView()
    {
        if (content)
            content->resize(view->size());
    }

    void armFrameCallback()
    {
        if (!content || !engine->frameCallback)
            return;
        const auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(
            content, &QQuickWindow::frameSwapped, content,
            [this, connection] {
                QObject::disconnect(*connection);
                if (auto callback = std::exchange(engine->frameCallback, nullptr))
                    callback(engine->frameUserData);
            },
            Qt::QueuedConnection);
        content->update();
    }
};

namespace {

void writeMessage(const QString &text, char *message, size_t size)
{
    if (!message || size == 0)
        return;
    const QByteArray utf8 = text.toUtf8();
    const size_t n = std::min(size - 1, static_cast<size_t>(utf8.size()));
    std::memcpy(message, utf8.constData(), n);
    message[n] = '\0';
}

} // namespace

extern "C" {

LV_ENGINE_API LvEngine *LV_ENGINE_CALL LvEngineCreate(const LvEngineProject *project, LvEngineStatus *status,
                                                      char *message, size_t messageSize)
{
    *status = LV_ENGINE_FAILED;
    if (!project || project->struct_size < sizeof(LvEngineProject) || project->argument_count < 0) {
        writeMessage(QStringLiteral("The program gave the app an unreadable project."), message, messageSize);
        return nullptr;
    }
    if (QCoreApplication::instance()) {
        writeMessage(QStringLiteral("The app runs once per process."), message, messageSize);
        return nullptr;
    }
    auto engine = std::make_unique<LvEngine>();
    engine->argumentData.emplace_back("lumivesta_app");
    for (int i = 0; i < project->argument_count; ++i)
        engine->argumentData.emplace_back(project->arguments[i] ? project->arguments[i] : "");
    for (QByteArray &argument : engine->argumentData)
        engine->argv.push_back(argument.data());
    engine->argv.push_back(nullptr);
    engine->argc = static_cast<int>(engine->argumentData.size());

    AppRuntime::prepareProcess();
    engine->app = std::make_unique<QGuiApplication>(engine->argc, engine->argv.data());
    LvEngine *self = engine.get();
    engine->started = startApp(*engine->app, true, [self](bool shown) {
        if (!shown) {
            QCoreApplication::exit(1);
#if defined(Q_OS_WIN)
            PostQuitMessage(1); // the program's loop ends with the failure
#endif
            return;
        }
        if (self->windowReady)
            self->windowReady();
    });
    if (!engine->started.runtime) {
        *status = engine->started.claim == SingleInstance::Claim::HandedOver ? LV_ENGINE_HANDED_OVER : LV_ENGINE_FAILED;
        writeMessage(engine->started.error, message, messageSize);
        return nullptr;
    }
    *status = LV_ENGINE_CREATED;
    return engine.release();
}

LV_ENGINE_API void LV_ENGINE_CALL LvEngineDestroy(LvEngine *engine)
{
    delete engine;
}

LV_ENGINE_API int LV_ENGINE_CALL LvEngineSetNextFrameCallback(LvEngine *engine, LvFrameCallback callback,
                                                              void *userData)
{
    if (!engine)
        return 0;
    engine->frameCallback = callback;
    engine->frameUserData = userData;
    return 1;
}

LV_ENGINE_API void LV_ENGINE_CALL LvEngineReloadSystemFonts(LvEngine *)
{
    // Qt reads the system's fonts as it lays text out; the app's own typeface is bundled.
    qCDebug(lcLumivestaApp) << "The system's fonts changed";
}

LV_ENGINE_API void LV_ENGINE_CALL LvEngineReloadOutputStreams(void)
{
    // The library shares the C runtime's standard streams with the program, which reopened them.
    std::fflush(stdout);
    std::fflush(stderr);
}

LV_ENGINE_API LvViewController *LV_ENGINE_CALL LvViewControllerCreate(int width, int height, LvEngine *engine)
{
    if (!engine || width < 0 || height < 0)
        return nullptr;
    auto controller = new LvViewController;
    controller->engine.reset(engine);
    controller->view = std::make_unique<QWindow>();
    controller->view->setFlags(Qt::FramelessWindowHint);
    // The program sizes the view in physical pixels.
    controller->view->resize(QSize(width, height) / controller->view->devicePixelRatio());
    controller->view->create();
    engine->windowReady = [controller] { controller->adoptContent(); };
    controller->adoptContent();
    return controller;
}

LV_ENGINE_API void LV_ENGINE_CALL LvViewControllerDestroy(LvViewController *controller)
{
    if (!controller)
        return;
    // The app's window belongs to its runtime, which the engine ends with itself; the windows
    // go before the application object that the engine ends.
    if (controller->content)
        controller->content->setParent(nullptr);
    controller->view.reset();
    controller->programWindow.reset();
    controller->engine.reset();
    delete controller;
}

LV_ENGINE_API LvEngine *LV_ENGINE_CALL LvViewControllerGetEngine(LvViewController *controller)
{
    return controller ? controller->engine.get() : nullptr;
}

LV_ENGINE_API void *LV_ENGINE_CALL LvViewControllerGetNativeWindow(LvViewController *controller)
{
    return controller ? reinterpret_cast<void *>(controller->view->winId()) : nullptr;
}

LV_ENGINE_API int LV_ENGINE_CALL LvViewControllerHandleTopLevelMessage(LvViewController *, void *, unsigned int,
                                                                       uintptr_t, intptr_t, intptr_t *)
{
    // Qt's windows get their own messages; the top-level window's are the program's.
    return 0;
}

LV_ENGINE_API void LV_ENGINE_CALL LvViewControllerForceRedraw(LvViewController *controller)
{
    if (!controller)
        return;
#if defined(Q_OS_WIN)
    // The program has made the view its child by now: Qt is told about the foreign parent, so
    // it maps positions and focus through it.
    if (HWND parent = GetParent(reinterpret_cast<HWND>(controller->view->winId()));
        parent && !controller->programWindow) {
        controller->programWindow.reset(QWindow::fromWinId(reinterpret_cast<WId>(parent)));
        controller->view->setParent(controller->programWindow.get());
    }
#endif
    controller->view->show();
    controller->armFrameCallback();
}

} // extern "C"
