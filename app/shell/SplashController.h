#pragma once

#include <QCoroTask>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

class LumivestaApp;

// The start-up sequence behind the splash: capture exclusion, the update check, the session
// restore; then it tells the screen where to go. It is a child of the splash, so it goes
// away with it, and every step after a wait first checks that it still exists.
class SplashController : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit SplashController(QObject *parent = nullptr);

    // Runs _initializeApp once; the root is the one of this object's QML engine.
    Q_INVOKABLE void start();

    QCoro::Task<> _initializeApp(LumivestaApp *root);

signals:
    // Where the splash goes: the signed-in frame when a session was restored, else sign-in.
    void finished(bool signedIn);

private:
    bool m_started = false;
};

} // namespace lumivesta
