#include "shell/SplashController.h"

#include "account/AuthProvider.h"
#include "core/Tasks.h"
#include "course/CurriculumProvider.h"
#include "offline/DownloadManager.h"
#include "shell/LumivestaApp.h"
#include "playback/SecurityService.h"
#include "updates/InAppUpdateService.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcSplashScreen, "SplashScreen")

namespace lumivesta {

SplashController::SplashController(QObject *parent) : QObject(parent) {}

void SplashController::start()
{
    if (m_started)
        return;
    m_started = true;
    LumivestaApp *root = LumivestaApp::fromEngine(qmlEngine(this));
    if (!root) {
        qCWarning(lcSplashScreen) << "No application root: the start-up sequence cannot run";
        return;
    }
    detach(_initializeApp(root), this, lcSplashScreen(), "Start-up");
}

QCoro::Task<> SplashController::_initializeApp(LumivestaApp *root)
{
    QPointer<SplashController> self(this);
    QPointer<LumivestaApp> app(root);
    bool signedIn = false;
    try {
        // Before anything but the brand is on screen.
        co_await app->securityService().enableAntiCapture();
        if (!self || !app)
            co_return;

        // Runs on in the background; its own dialog or notice, if any, comes later. The
        // splash passes no screen, so it only fetches and logs.
        app->inAppUpdateService()->check(nullptr, false);

        // The stored lessons are known before any screen asks about them.
        co_await app->downloadManager()->init();
        if (!self || !app)
            co_return;

        signedIn = co_await app->authProvider()->checkAuthSession();
        if (!self || !app)
            co_return;

        if (signedIn)
            app->curriculumProvider()->load(); // not awaited: the lists fill in as it arrives
    } catch (const std::exception &e) {
        // A step that failed outright: the student signs in again rather than waiting here.
        qCWarning(lcSplashScreen).noquote() << "The start-up sequence failed:" << e.what();
        signedIn = false;
        if (!self)
            co_return;
    }
    emit finished(signedIn);
}

} // namespace lumivesta
