#pragma once

#include "shell/AppServices.h"
#include "shell/RootAccess.h"

#include <QObject>
#include <QQmlEngine>
#include <functional>

namespace lumivesta {

class AuthProvider;
class CurriculumProvider;

// What a course screen's controller works with. QML-made controllers find it through the
// root attached to their engine; tests fill it in themselves.
struct ScreenContext {
    CurriculumProvider *curriculum = nullptr;
    AuthProvider *auth = nullptr;
    PreferenceStore *preferences = nullptr;
    UrlOpener *urlOpener = nullptr;
    QUrl siteUrl; // the service site: the API and the web checkout live under it

    // The root's holders and services for a controller made by engine. The root is reached
    // by name so that this library does not link the shell that links it.
    static ScreenContext fromEngine(QQmlEngine *engine);

    // Refreshes the entitlements and then, if screen still exists, calls done, whatever the
    // refresh's outcome (the screens show their notice either way).
    void refreshAccessThen(QObject *screen, std::function<void()> done) const;
};

} // namespace lumivesta
