/*
 * Gathers the holders and services a course screen needs from the engine's application context,
 * and runs the access refresh these screens share. The pointers are borrowed and may be null, so
 * controllers test each one before use.
 */
#include "course/ScreenContext.h"

#include "account/AuthProvider.h"
#include "core/AppContext.h"
#include "core/Tasks.h"
#include "course/CurriculumProvider.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcScreenContext, "ScreenContext")

namespace lumivesta {

ScreenContext ScreenContext::fromEngine(QQmlEngine *engine)
{
    ScreenContext context;
    if (!engine)
        return context;
    AppContext &app = AppContext::fromEngine(engine);
    context.curriculum = app.holder<CurriculumProvider>();
    context.auth = app.holder<AuthProvider>();
    context.preferences = app.platform().preferences.get();
    context.urlOpener = app.platform().urlOpener.get();
    context.siteUrl = app.config().baseUrl;
    return context;
}

void ScreenContext::refreshAccessThen(QObject *screen, std::function<void()> done) const
{
    // With nothing to refresh, done runs synchronously, before this call returns, so the screen
    // still gets its notice.
    if (!auth) {
        done();
        return;
    }
    detach(auth->refreshEntitlements(), screen, lcScreenContext(), "Access refresh", evenAfterFailure(std::move(done)));
}

} // namespace lumivesta
