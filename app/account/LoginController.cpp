/*
 * Runs the sign-in screen's operations as coroutines and turns what AuthProvider ends with into
 * signals for the screen. The starters that QML calls hand their coroutine to detach(), so they
 * return without a result. Both sign-ins end in reportOutcome(), which picks one signal at most.
 * The shared state is m_auth, which may be null, be replaced or go away during a wait, so each
 * coroutine works on its own guarded copy.
 */
#include "account/LoginController.h"

#include "account/AuthProvider.h"
#include "core/Tasks.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLoginScreen, "LoginScreen")

namespace lumivesta {

LoginController::LoginController(QObject *parent) : QObject(parent) {}

void LoginController::setAuth(AuthProvider *auth)
{
    if (m_auth == auth)
        return;
    m_auth = auth;
    emit authChanged();
}

void LoginController::signInWithEmail(const QString &email, const QString &password)
{
    detach(_handleEmailLogin(email, password), this, lcLoginScreen(), "Email sign-in");
}

void LoginController::unlinkDevice(const QString &deviceId)
{
    detach(_unlinkFromDialog(deviceId), this, lcLoginScreen(), "Unlinking a device");
}

QCoro::Task<> LoginController::_handleEmailLogin(QString email, QString password)
{
    // Taken before the first suspension: after the wait `this` may be gone, so self is tested
    // before a member is used.
    QPointer<LoginController> self(this);
    try {
        // The password too: a space copied along with it is never part of it.
        email = email.trimmed();
        password = password.trimmed();
        if (email.isEmpty() || password.isEmpty()) {
            emit notice(QStringLiteral("Please enter both email and password"), QStringLiteral("error"));
            co_return;
        }
        if (!m_auth)
            co_return;
        emit releaseFocus();
        // A copy, because setAuth() may swap m_auth during the wait; the outcome must be read from
        // the provider that ran the sign-in.
        QPointer<AuthProvider> auth = m_auth;
        const bool ok = co_await auth->loginWithEmail(email, password);
        if (self && auth)
            reportOutcome(ok, *auth);
    } catch (const std::exception &e) {
        qCWarning(lcLoginScreen).noquote() << "Sign-in failed:" << e.what();
    }
}

void LoginController::signInWithGoogle()
{
    detach(_handleGoogleLogin(), this, lcLoginScreen(), "Google sign-in");
}

QCoro::Task<> LoginController::_handleGoogleLogin()
{
    QPointer<LoginController> self(this);
    try {
        // A second press while the provider is busy ends here, without a notice.
        if (!m_auth || m_auth->isLoading())
            co_return;
        emit releaseFocus();
        QPointer<AuthProvider> auth = m_auth;
        const bool ok = co_await auth->loginWithGoogle();
        if (self && auth)
            reportOutcome(ok, *auth);
    } catch (const std::exception &e) {
        qCWarning(lcLoginScreen).noquote() << "Google sign-in failed:" << e.what();
    }
}

void LoginController::cancelGoogleSignIn()
{
    if (m_auth)
        m_auth->cancelGoogleSignIn();
}

void LoginController::copyBrowserAddress()
{
    if (!m_auth || !m_auth->waitingForBrowser())
        return;
    QGuiApplication::clipboard()->setText(m_auth->browserAddress());
    emit notice(QStringLiteral("Address copied: paste it into your browser to sign in."), QStringLiteral("success"));
}

void LoginController::useEmailForm()
{
    if (!m_auth)
        return;
    // The first call deals with a wait still running, the second with one that has already run
    // out.
    m_auth->cancelGoogleSignIn();
    m_auth->forgetTimedOutGoogleWait();
}

// The device limit is tested before the error text, because both can be set at once and the dialog
// then takes the place of the notice. A failure with neither shows nothing.
void LoginController::reportOutcome(bool ok, const AuthProvider &auth)
{
    if (ok) {
        // The screen's owner starts the curriculum load and shows the signed-in frame.
        emit signedIn();
    } else if (auth.deviceLimitReached()) {
        emit deviceLimitDialogRequested();
    } else if (auth.errorMessage() && !auth.errorMessage()->isEmpty()) {
        emit notice(*auth.errorMessage(), QStringLiteral("error"));
    }
}

QCoro::Task<> LoginController::_unlinkFromDialog(QString deviceId)
{
    QPointer<LoginController> self(this);
    try {
        if (!m_auth)
            co_return;
        QPointer<AuthProvider> auth = m_auth;
        // Only self is tested afterwards, since the notice reads nothing from the provider.
        const bool ok = co_await auth->unbindDevice(deviceId);
        // A failure shows nothing: the text waits in errorMessage, behind the device limit.
        if (ok && self)
            emit notice(QStringLiteral("Device unlinked. Please log in again."), QStringLiteral("success"));
    } catch (const std::exception &e) {
        qCWarning(lcLoginScreen).noquote() << "Unlinking failed:" << e.what();
    }
}

} // namespace lumivesta
