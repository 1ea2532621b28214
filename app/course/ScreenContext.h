#pragma once

#include "platform/SystemServices.h"

#include <QObject>
#include <QQmlEngine>
#include <QUrl>
#include <functional>

namespace lumivesta {

class AuthProvider;
class CurriculumProvider;

// What a course screen's controller works with. QML-made controllers take it from the
// application context of their engine; tests fill it in themselves.
struct ScreenContext {
    CurriculumProvider *curriculum = nullptr;
    AuthProvider *auth = nullptr;
    PreferenceStore *preferences = nullptr;
    UrlOpener *urlOpener = nullptr;
    QUrl siteUrl; // the service site: the API and the web checkout live under it

    // The holders and services of the application context, for a controller made by engine.
    static ScreenContext fromEngine(QQmlEngine *engine);

    // Refreshes the entitlements and then, if screen still exists, calls done, whatever the
    // refresh's outcome (the screens show their notice either way).
    void refreshAccessThen(QObject *screen, std::function<void()> done) const;
};

} // namespace lumivesta
