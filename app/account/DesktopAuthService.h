#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QTcpSocket;

namespace lumivesta {

class UrlOpener;
struct AppConfig;

namespace detail {
class GoogleSignInFlow;
}

// The browser's request that brought Google's tokens, held open so that the page the student
// reads there says what the sign-in came to in the app (Google agreeing is not the student
// being signed in). Answered once: by finish(), or, when the app has said nothing within the
// limit or lets go of it first, with a page that sends the student back to the app.
class GoogleSignInPage : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        SignedIn,
        NoCourseAccount,    // the service knows no course account for that Google account
        DeviceLimitReached, // the app offers to unlink a device
        Failed,             // for the reason given
    };

    GoogleSignInPage(QTcpSocket *socket, std::chrono::milliseconds limit);
    ~GoogleSignInPage() override;

    void finish(Outcome outcome, const QString &reason = {});

private:
    void answer(const QByteArray &html);

    QPointer<QTcpSocket> m_socket;
    QTimer m_limit;
    bool m_answered = false;
};

// What the browser sign-in came to.
struct DesktopAuthResult {
    bool success = false;
    std::optional<QString> idToken;
    std::optional<QString> accessToken;
    std::optional<QString> error; // set on failure
    // The student ended the wait in the app: there is nothing to tell them.
    bool cancelled = false;
    // Nobody answered in the browser within the wait's limit.
    bool timedOut = false;
    // On success: the browser, waiting to be told what the sign-in came to.
    std::shared_ptr<GoogleSignInPage> page;

    static DesktopAuthResult failure(QString message)
    {
        DesktopAuthResult r;
        r.error = std::move(message);
        return r;
    }
};

// Google sign-in in the system browser: the authorization-code flow for installed
// applications with a loopback redirect (RFC 8252). Each sign-in listens on 127.0.0.1 on a
// port the system picks, opens the consent page, receives the redirect, exchanges the code
// for tokens and shows a result page in the browser. `state` (256 random bits, compared in
// constant time) ties the redirect to this sign-in; PKCE (S256) ties the code to it, so a
// code that another program on this computer intercepts is worth nothing.
class DesktopAuthService : public QObject {
    Q_OBJECT

public:
    struct Settings {
        QUrl authorizationEndpoint;
        QUrl tokenEndpoint;
        QString clientId;
        QString clientSecret;
        // How long the student has to answer in the browser.
        std::chrono::milliseconds waitLimit{180000};
        // How long the token endpoint has to answer; the wait's own end abandons it earlier.
        std::chrono::milliseconds tokenLimit{30000};
        // How long the browser's page waits for the app to say what the sign-in came to: the
        // course service's answer, which has its own time limit of 30 s.
        std::chrono::milliseconds pageLimit{30000};

        static Settings from(const AppConfig &config);
    };

    // network is used for the token request only; opener shows the consent page.
    DesktopAuthService(Settings settings, UrlOpener *opener, QNetworkAccessManager &network, QObject *parent = nullptr);
    ~DesktopAuthService() override;

    // Never throws; the listener is closed before the result comes back.
    QCoro::Task<DesktopAuthResult> signInWithGoogle();
    // Ends the sign-in waiting for the browser at once: the listener closes and the result is
    // a cancelled one. Nothing happens when no sign-in waits.
    void cancel();

    // The failure page for message (escaped into the page).
    static QByteArray _buildHtmlResponse(const QString &message);
    static QByteArray successPage();
    static QByteArray relayPage();
    // What the browser shows for what the sign-in came to in the app.
    static QByteArray outcomePage(GoogleSignInPage::Outcome outcome, const QString &reason);
    // What the browser shows when the app did not say in time.
    static QByteArray continueInAppPage();
    // Google's refusal code in the student's words ("access_denied": they said no).
    static QString refusalText(const QString &error);

    // The redirect's path; the consent page sends the browser to "/?code=...". The relay page
    // sends what it finds after "#" to the relay path.
    static constexpr auto kRedirectPath = "/";
    static constexpr auto kRelayPath = "/callback";

signals:
    // The consent page is open in the browser and the sign-in waits for it to come back.
    void waitingForBrowser(const QUrl &address);
    // The browser brought this sign-in's answer; the app now completes it.
    void browserAnswered();

private:
    Settings m_settings;
    UrlOpener *m_opener;
    QNetworkAccessManager &m_network;
    std::weak_ptr<detail::GoogleSignInFlow> m_waiting;
};

} // namespace lumivesta
