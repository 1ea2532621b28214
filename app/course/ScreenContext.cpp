#include "course/ScreenContext.h"

#include "account/AuthProvider.h"
#include "course/CurriculumProvider.h"
#include "shell/LumivestaApp.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcScreenContext, "ScreenContext")

namespace lumivesta {

ScreenContext ScreenContext::fromEngine(QQmlEngine *engine)
{
    ScreenContext context;
    if (!engine)
        return context;
    context.curriculum = holderFromEngine<CurriculumProvider>(engine, "CurriculumProvider");
    context.auth = holderFromEngine<AuthProvider>(engine, "AuthProvider");
    QObject *root = engine->property(kRootEngineProperty).value<QObject *>();
    if (root && root->inherits("lumivesta::LumivestaApp")) {
        // Only inline members of the root and of the services are used here.
        AppServices &services = static_cast<LumivestaApp *>(root)->services();
        context.preferences = services.platform.preferences.get();
        context.urlOpener = services.platform.urlOpener.get();
        context.siteUrl = services.config.baseUrl;
    }
    return context;
}

void ScreenContext::refreshAccessThen(QObject *screen, std::function<void()> done) const
{
    [](QPointer<QObject> screen, QPointer<AuthProvider> auth, std::function<void()> done) -> QCoro::Task<> {
        try {
            if (auth)
                co_await auth->refreshEntitlements();
        } catch (const std::exception &e) {
            qCWarning(lcScreenContext).noquote() << "Access refresh ended unexpectedly:" << e.what();
        }
        if (screen)
            done();
    }(screen, auth, std::move(done));
}

} // namespace lumivesta
