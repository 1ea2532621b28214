#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

class AuthProvider;

// The sign-in screen's logic: the Google and e-mail sign-ins and the device-limit dialog's
// unlink. It is a
// child of the screen, so it goes away with it; after every wait it checks that it still
// exists before it tells the screen anything.
class LoginController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(lumivesta::AuthProvider *auth READ auth WRITE setAuth NOTIFY authChanged)

public:
    explicit LoginController(QObject *parent = nullptr);

    AuthProvider *auth() const { return m_auth; }
    void setAuth(AuthProvider *auth);

    // For QML: start the operation; its outcome arrives as signals.
    Q_INVOKABLE void signInWithEmail(const QString &email, const QString &password);
    Q_INVOKABLE void signInWithGoogle();
    Q_INVOKABLE void unlinkDevice(const QString &deviceId);
    // While the Google sign-in waits for the browser: stop waiting (Cancel, Escape), or put
    // the consent address on the clipboard for a browser that did not open.
    Q_INVOKABLE void cancelGoogleSignIn();
    Q_INVOKABLE void copyBrowserAddress();
    // The student turns to the e-mail form: a Google sign-in still waiting for the browser
    // ends, and its time-out is not left there as if it were news.
    Q_INVOKABLE void useEmailForm();

    QCoro::Task<> _handleEmailLogin(QString email, QString password);
    QCoro::Task<> _handleGoogleLogin();
    QCoro::Task<> _unlinkFromDialog(QString deviceId);

signals:
    void authChanged();
    // kind: "error" (red), "success" (green) or "hint" (amber).
    void notice(const QString &text, const QString &kind);
    // The form is valid and being sent: the screen lets go of the keyboard focus.
    void releaseFocus();
    void signedIn();
    void deviceLimitDialogRequested();

private:
    // What the screen shows once a sign-in has ended.
    void reportOutcome(bool ok, const AuthProvider &auth);

    QPointer<AuthProvider> m_auth;
};

} // namespace lumivesta
