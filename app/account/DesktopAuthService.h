#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace lumivesta {

class UrlOpener;
struct AppConfig;

// What the browser sign-in came to.
struct DesktopAuthResult {
    bool success = false;
    std::optional<QString> idToken;
    std::optional<QString> accessToken;
    std::optional<QString> error; // set on failure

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

        static Settings from(const AppConfig &config);
    };

    // network is used for the token request only; opener shows the consent page.
    DesktopAuthService(Settings settings, UrlOpener *opener, QNetworkAccessManager &network, QObject *parent = nullptr);
    ~DesktopAuthService() override;

    // Never throws; the listener is closed before the result comes back.
    QCoro::Task<DesktopAuthResult> signInWithGoogle();

    // The failure page for message (escaped into the page).
    static QByteArray _buildHtmlResponse(const QString &message);
    static QByteArray successPage();
    static QByteArray relayPage();

    // The redirect's path; the consent page sends the browser to "/?code=...". The relay page
    // sends what it finds after "#" to the relay path.
    static constexpr auto kRedirectPath = "/";
    static constexpr auto kRelayPath = "/callback";

private:
    Settings m_settings;
    UrlOpener *m_opener;
    QNetworkAccessManager &m_network;
};

} // namespace lumivesta
