#include "course/ScreenContext.h"

#include "account/AuthProvider.h"
#include "core/Tasks.h"
#include "course/CurriculumProvider.h"
#include "shell/LumivestaApp.h"

#include <QLoggingCategory>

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
    if (!auth) {
        done();
        return;
    }
    detach(auth->refreshEntitlements(), screen, lcScreenContext(), "Access refresh", evenAfterFailure(std::move(done)));
}

} // namespace lumivesta
