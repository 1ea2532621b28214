#include "account/DesktopAuthService.h"

#include "core/AppConfig.h"
#include "core/Crypto.h"
#include "core/JsonFields.h"
#include "core/LoopbackCallbackServer.h"
#include "platform/SystemServices.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <stdexcept>
#include <utility>

Q_LOGGING_CATEGORY(lcDesktopAuth, "DesktopAuthService")

namespace lumivesta {

namespace {

const QString kBrowserText = QStringLiteral(
    "Could not open system browser for Google sign-in. Please use Email login.");
const QString kTimeoutText = QStringLiteral("Google Sign-In timed out. Please try again or log in with Email.");
const QString kCancelledText = QStringLiteral("Google sign-in was cancelled.");
const QString kCancelledInAppText = QStringLiteral("Google sign-in was cancelled in the app.");
const QString kNoTokensText = QStringLiteral("Failed to exchange authorization code for tokens.");
// A callback whose state is not this sign-in's: it may come from another page or program.
const QString kForeignAnswerText = QStringLiteral(
    "This sign-in answer does not belong to the sign-in the app started, so it was ignored.");
const QString kAlreadyAnsweredText = QStringLiteral(
    "This sign-in is already being completed. You can close this tab and return to the Lumivesta app.");

// Unpadded and free of '+', '/' and '=', so the result can stand in a query without
// percent-encoding. 32 bytes become 43 characters.
QByteArray base64Url(QByteArrayView bytes)
{
    return bytes.toByteArray().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Keeps a value from breaking the name=value&name=value form: '&', '=' and '+' are escaped, and a
// space becomes %20, so the scope is sent as email%20profile%20openid.
QByteArray encoded(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

// Google's token answer: a member of another kind reads as empty.
QString text(const QJsonObject &object, const char *key)
{
    return JsonFields(object, "token answer").textOr(key);
}

QByteArray htmlPage(const QByteArray &html)
{
    return LoopbackCallbackServer::httpAnswer("200 OK", "text/html; charset=utf-8", html);
}

QByteArray page(const QString &title, const QString &badge, const QString &heading, const QString &message,
                const QString &small, const QString &script = {})
{
    return LoopbackCallbackServer::cardPage(title, badge, heading, message, small, script);
}

} // namespace

namespace detail {

// One sign-in: its listener, state, PKCE verifier, result slot and time limit. Shared by the
// waiting sign-in and the requests being answered, so a request that outlives the sign-in
// finds it still there, closed.
class GoogleSignInFlow : public QObject, public std::enable_shared_from_this<GoogleSignInFlow> {
    Q_OBJECT

public:
    GoogleSignInFlow(const DesktopAuthService::Settings &settings, QNetworkAccessManager &network, QObject *socketOwner)
        : m_settings(settings), m_network(network), m_server(socketOwner, this)
    {
        // 256 bits each from the secure source: the state is not guessable by a page that
        // sends the browser to this listener, the verifier not by whoever sees the code.
        m_state = base64Url(crypto::randomBytes(32));
        m_verifier = base64Url(crypto::randomBytes(32));
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, [this] {
            DesktopAuthResult timedOut = DesktopAuthResult::failure(kTimeoutText);
            timedOut.timedOut = true;
            fill(std::move(timedOut));
        });
    }

    // Empty while the sign-in runs. It is written once, by fill(), and read by the waiting sign-in
    // after done().
    std::optional<DesktopAuthResult> result;

    // The flow must already be owned by a shared_ptr here. Otherwise weak_from_this() is empty and
    // every connection would be aborted.
    void listen()
    {
        // The handler belongs to a listener that is itself a member of the flow, so a strong
        // pointer in it would let the flow keep itself alive. Each request takes its own strong
        // pointer instead, which handle() holds across its suspension. The returned task is not
        // awaited; the coroutine runs on by itself.
        std::weak_ptr<GoogleSignInFlow> weak = weak_from_this();
        m_server.listen([weak](QPointer<QTcpSocket> socket, const loopback::HttpRequest &request) {
            if (auto self = weak.lock())
                handle(std::move(self), socket, request);
            else if (socket)
                socket->abort();
        });
        // Known only once the listener is up. The authorization request and the token exchange
        // must name the identical address, so both read this copy.
        m_redirectUri = m_server.address();
    }

    const QString &redirectUri() const { return m_redirectUri; }

    QUrl authorizationAddress() const
    {
        // The hash is taken over the verifier's 43-character text, not over the 32 random bytes
        // behind it, because that text is what the token request later sends for Google to hash
        // and compare.
        const QByteArray challenge = base64Url(crypto::sha256(m_verifier));
        QUrl url = m_settings.authorizationEndpoint;
        // Parameters already present in the configured endpoint are kept: a query of a=b becomes
        // a=b&client_id=... and so on.
        QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        const QList<QPair<const char *, QByteArray>> items{
            {"client_id", encoded(m_settings.clientId)},
            {"redirect_uri", encoded(m_redirectUri)},
            {"response_type", "code"},
            {"scope", encoded(QStringLiteral("email profile openid"))},
            {"state", m_state},
            {"code_challenge", challenge},
            {"code_challenge_method", "S256"},
            {"prompt", "select_account"},
        };
        for (const auto &[name, value] : items) {
            if (!query.isEmpty())
                query += '&';
            query += QByteArray(name) + '=' + value;
        }
        // The values are percent-encoded by now, so QUrl is told to take the query as it is rather
        // than correct it.
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
        return url;
    }

    // Called after the browser has opened, so the time spent opening it does not count against the
    // student.
    void startWaiting() { m_limit.start(m_settings.waitLimit); }

    // The first outcome decides; later ones, and any after the sign-in has ended, change nothing.
    void fill(DesktopAuthResult outcome)
    {
        if (result || m_closed)
            return;
        // Stored before the signal, because the waiting sign-in reads the slot as soon as it
        // resumes.
        result = std::move(outcome);
        emit done();
    }

    // Stops listening, abandons a token request still running and drops connections that
    // have had no answer; answers already written are still delivered.
    void close()
    {
        // Set before the replies are aborted: an exchange that wakes up from the abort checks this
        // flag to learn that the sign-in is over, and the failure it then reports is ignored by
        // fill().
        m_closed = true;
        m_limit.stop();
        m_server.close();
        // The list is emptied before the loop because abort() finishes a reply, and the exchange
        // waiting on it removes its entry from m_pendingReplies. Looping over the member itself
        // could see it change underway. A second close() finds nothing to abort.
        for (const QPointer<QNetworkReply> &reply : std::exchange(m_pendingReplies, {})) {
            if (reply)
                reply->abort();
        }
    }

signals:
    void done();
    // The browser came back with an answer of this sign-in's: it is no longer waited for.
    void answered();

private:
    void answerPage(QTcpSocket *socket, const QByteArray &html) { m_server.answerPage(socket, html); }

    // The tokens came: the browser waits for what the app then makes of them.
    DesktopAuthResult signedIn(QTcpSocket *socket, QString idToken, QString accessToken)
    {
        m_server.hold(socket);
        DesktopAuthResult ok;
        ok.success = true;
        ok.idToken = std::move(idToken);
        ok.accessToken = std::move(accessToken);
        ok.page = std::make_shared<GoogleSignInPage>(socket, m_settings.pageLimit);
        return ok;
    }

    // An absent state counts as a mismatch.
    bool isThisSignIn(const std::optional<QString> &state) const
    {
        return state && crypto::constantTimeEquals(state->toUtf8(), m_state);
    }

    // The callback handler: every request the listener receives, whatever its path.
    static QCoro::Task<> handle(std::shared_ptr<GoogleSignInFlow> flow, QPointer<QTcpSocket> socket,
                                loopback::HttpRequest request)
    {
        try {
            const QByteArray path = request.target.left(request.target.indexOf('?'));
            const bool redirect = path == DesktopAuthService::kRedirectPath;
            const bool relay = path == DesktopAuthService::kRelayPath;
            const auto code = request.queryValue(QStringLiteral("code"));
            const auto error = request.queryValue(QStringLiteral("error"));
            const auto idToken = request.queryValue(QStringLiteral("id_token"));
            const auto accessToken = request.queryValue(QStringLiteral("access_token"));
            // Any other path (a favicon, say) is no answer to the sign-in, whatever it carries.
            if (!redirect && !relay) {
                flow->answerPage(socket, DesktopAuthService::relayPage());
                co_return;
            }
            if ((code || error || idToken) && !flow->isThisSignIn(request.queryValue(QStringLiteral("state")))) {
                flow->answerPage(socket, DesktopAuthService::_buildHtmlResponse(kForeignAnswerText));
                co_return;
            }
            // The browser may send the answer twice (a retry, a reload during the exchange):
            // the first one is completed, the others are refused. Two exchanges of one code
            // would have the loser ("already used") decide the sign-in.
            if (code || error || idToken) {
                if (flow->m_answering) {
                    flow->answerPage(socket, DesktopAuthService::_buildHtmlResponse(kAlreadyAnsweredText));
                    co_return;
                }
                flow->m_answering = true;
                emit flow->answered();
            }
            if (error && !error->isEmpty()) {
                flow->answerPage(socket,
                                 DesktopAuthService::_buildHtmlResponse(DesktopAuthService::refusalText(*error)));
                flow->fill(DesktopAuthResult::failure(*error));
            } else if (redirect && code && !code->isEmpty()) {
                QJsonObject tokens;
                const QString received = *code;
                try {
                    tokens = co_await flow->exchangeCode(received);
                } catch (const std::exception &e) {
                    const QString reason = QString::fromUtf8(e.what());
                    flow->answerPage(socket, DesktopAuthService::_buildHtmlResponse(
                                                 QStringLiteral("Error communicating with Google: %1").arg(reason)));
                    flow->fill(
                        DesktopAuthResult::failure(QStringLiteral("Token exchange request failed: %1").arg(reason)));
                    co_return;
                }
                const QString id = text(tokens, "id_token");
                if (!id.isEmpty()) {
                    flow->fill(flow->signedIn(socket, id, text(tokens, "access_token")));
                } else {
                    QString reason = text(tokens, "error_description");
                    if (reason.isEmpty())
                        reason = text(tokens, "error");
                    flow->answerPage(socket,
                                     DesktopAuthService::_buildHtmlResponse(
                                         QStringLiteral("Could not obtain tokens from Google: %1").arg(reason)));
                    flow->fill(DesktopAuthResult::failure(reason.isEmpty() ? kNoTokensText : reason));
                }
            } else if (idToken && !idToken->isEmpty()) {
                // Tokens the relay page found after "#".
                flow->fill(flow->signedIn(socket, *idToken, accessToken.value_or(QString())));
            } else {
                flow->answerPage(socket, DesktopAuthService::relayPage());
            }
        } catch (const std::exception &e) {
            qCDebug(lcDesktopAuth).noquote()
                << QStringLiteral("Error handling request: %1").arg(QString::fromUtf8(e.what()));
            flow->m_server.drop(socket);
        }
    }

    // Google's token endpoint: the code with the verifier that only this sign-in knows.
    // Throws when no readable answer comes within the limit or before the sign-in ends.
    QCoro::Task<QJsonObject> exchangeCode(QString code)
    {
        QByteArray body;
        const QList<QPair<const char *, QString>> fields{
            {"code", code},
            {"client_id", m_settings.clientId},
            {"client_secret", m_settings.clientSecret},
            {"redirect_uri", m_redirectUri},
            {"grant_type", QStringLiteral("authorization_code")},
            {"code_verifier", QString::fromLatin1(m_verifier)},
        };
        for (const auto &[name, value] : fields)
            body += (body.isEmpty() ? "" : "&") + QByteArray(name) + '=' + encoded(value);
        QNetworkRequest request(m_settings.tokenEndpoint);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
        request.setRawHeader("Accept", "application/json");
        // The client secret goes to the configured endpoint and nowhere it might redirect.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = m_network.post(request, body);
        m_pendingReplies.append(reply);
        // What was wrong with Google's certificate, said as such rather than as a failed
        // handshake: the code and the client secret were not sent.
        auto certificateProblems = std::make_shared<QStringList>();
        connect(reply, &QNetworkReply::sslErrors, reply, [certificateProblems](const QList<QSslError> &errors) {
            for (const QSslError &error : errors)
                *certificateProblems << error.errorString();
        });
        auto timedOut = std::make_shared<bool>(false);
        QTimer::singleShot(m_settings.tokenLimit, reply, [reply, timedOut] {
            *timedOut = true;
            reply->abort();
        });
        co_await qCoro(reply).waitForFinished();
        reply->deleteLater();
        m_pendingReplies.removeAll(reply);
        if (*timedOut)
            throw std::runtime_error(QStringLiteral("Google did not answer within %1 s")
                                         .arg(m_settings.tokenLimit.count() / 1000.0)
                                         .toStdString());
        if (m_closed)
            throw std::runtime_error("the sign-in ended before Google answered");
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 0
            && (!certificateProblems->isEmpty() || reply->error() == QNetworkReply::SslHandshakeFailedError))
            throw std::runtime_error(QStringLiteral("the connection to Google is not secure: %1")
                                         .arg(certificateProblems->isEmpty()
                                                  ? reply->errorString()
                                                  : certificateProblems->join(QStringLiteral("; ")))
                                         .toStdString());
        if (status == 0)
            throw std::runtime_error(reply->errorString().toStdString());
        const QJsonDocument answer = QJsonDocument::fromJson(reply->readAll());
        if (!answer.isObject())
            throw std::runtime_error(
                QStringLiteral("the token answer is not a JSON object (HTTP %1)").arg(status).toStdString());
        co_return answer.object();
    }

    DesktopAuthService::Settings m_settings;
    // Not owned: the manager must outlive the flow, which can itself outlast the sign-in while a
    // request is being answered.
    QNetworkAccessManager &m_network;
    LoopbackCallbackServer m_server;
    QTimer m_limit{this};
    bool m_answering = false; // an answer with this sign-in's state is being completed
    QString m_redirectUri;
    QByteArray m_state;
    // Only its hash goes through the browser; the text itself is sent in the token request.
    QByteArray m_verifier;
    // Not set back by anything, so a flow serves one sign-in and cannot be reused.
    bool m_closed = false;
    QList<QPointer<QNetworkReply>> m_pendingReplies;
};

} // namespace detail

GoogleSignInPage::GoogleSignInPage(QTcpSocket *socket, std::chrono::milliseconds limit) : m_socket(socket)
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] { answer(DesktopAuthService::continueInAppPage()); });
    m_limit.start(limit);
}

GoogleSignInPage::~GoogleSignInPage()
{
    answer(DesktopAuthService::continueInAppPage());
}

void GoogleSignInPage::finish(Outcome outcome, const QString &reason)
{
    answer(DesktopAuthService::outcomePage(outcome, reason));
}

void GoogleSignInPage::answer(const QByteArray &html)
{
    if (std::exchange(m_answered, true))
        return;
    m_limit.stop();
    LoopbackCallbackServer::write(m_socket, htmlPage(html));
}

// Takes the endpoints and client credentials from the configuration. The two time limits are not
// read from it and keep the values Settings starts with.
DesktopAuthService::Settings DesktopAuthService::Settings::from(const AppConfig &config)
{
    Settings s;
    s.authorizationEndpoint = config.googleAuthEndpoint;
    s.tokenEndpoint = config.googleTokenEndpoint;
    s.clientId = config.googleClientId;
    s.clientSecret = config.googleClientSecret;
    return s;
}

DesktopAuthService::DesktopAuthService(Settings settings, UrlOpener *opener, QNetworkAccessManager &network,
                                       QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_opener(opener), m_network(network)
{}

DesktopAuthService::~DesktopAuthService() = default;

QCoro::Task<DesktopAuthResult> DesktopAuthService::signInWithGoogle()
{
    std::shared_ptr<detail::GoogleSignInFlow> flow;
    try {
        // Released from the event loop: the last owner may let go while the flow is still
        // emitting (its time limit, a request's answer).
        flow = std::shared_ptr<detail::GoogleSignInFlow>(new detail::GoogleSignInFlow(m_settings, m_network, this),
                                                         [](detail::GoogleSignInFlow *f) { f->deleteLater(); });
        flow->listen();
        qCDebug(lcDesktopAuth).noquote()
            << QStringLiteral("Listening on %1 for Google OAuth callback").arg(flow->redirectUri());
        const QUrl address = flow->authorizationAddress();
        if (!m_opener || !m_opener->open(address)) {
            flow->close();
            co_return DesktopAuthResult::failure(kBrowserText);
        }
        flow->startWaiting();
        m_waiting = flow;
        connect(flow.get(), &detail::GoogleSignInFlow::answered, this, &DesktopAuthService::browserAnswered);
        // Also for a browser that says it opened and did not: the student can copy it.
        emit waitingForBrowser(address);
        if (!flow->result)
            co_await qCoro(flow.get(), &detail::GoogleSignInFlow::done);
        flow->close();
        // Moved out: the browser's page belongs to the caller now, not to a flow that may
        // linger until its requests end.
        DesktopAuthResult result = std::move(*flow->result);
        co_return result;
    } catch (const std::exception &e) {
        const QString reason = QString::fromUtf8(e.what());
        qCDebug(lcDesktopAuth).noquote() << QStringLiteral("Desktop OAuth exception: %1").arg(reason);
        if (flow)
            flow->close();
        co_return DesktopAuthResult::failure(
            QStringLiteral("Desktop Google sign-in error: %1. You can also sign in using Email & Password.")
                .arg(reason));
    }
}

void DesktopAuthService::cancel()
{
    const std::shared_ptr<detail::GoogleSignInFlow> flow = m_waiting.lock();
    if (!flow)
        return;
    qCDebug(lcDesktopAuth).noquote() << "Sign-in cancelled in the app";
    DesktopAuthResult cancelled = DesktopAuthResult::failure(kCancelledInAppText);
    cancelled.cancelled = true;
    flow->fill(std::move(cancelled));
    // Now, not when the waiting sign-in next runs: nothing may reach the port after Cancel.
    flow->close();
}

QString DesktopAuthService::refusalText(const QString &error)
{
    if (error == u"access_denied")
        return kCancelledText;
    return QStringLiteral("Authentication cancelled or failed: %1").arg(error);
}

QByteArray DesktopAuthService::outcomePage(GoogleSignInPage::Outcome outcome, const QString &reason)
{
    switch (outcome) {
    case GoogleSignInPage::Outcome::SignedIn:
        return successPage();
    case GoogleSignInPage::Outcome::NoCourseAccount:
        return _buildHtmlResponse(QStringLiteral("This Google account has no course account"));
    case GoogleSignInPage::Outcome::DeviceLimitReached:
        return page(QStringLiteral("Lumivesta Masterclass - Sign In Notice"),
                    QStringLiteral("<div class=\"badge fail\">&#10005;</div>"), QStringLiteral("Sign In Notice"),
                    QStringLiteral("Device limit reached: continue in the app"),
                    QStringLiteral("The Lumivesta app lists the devices of this account: unlink an older one there, "
                                   "then sign in again."));
    case GoogleSignInPage::Outcome::Failed:
        break;
    }
    return _buildHtmlResponse(reason.isEmpty() ? QStringLiteral("Desktop Google authentication failed") : reason);
}

QByteArray DesktopAuthService::continueInAppPage()
{
    return page(QStringLiteral("Lumivesta Masterclass - Continue in the App"),
                QStringLiteral("<div class=\"badge note\">!</div>"), QStringLiteral("Continue in the Lumivesta app"),
                QStringLiteral("Google confirmed your account. Please return to the app to see whether you are "
                               "signed in."),
                QStringLiteral("You may close this browser window."));
}

// The message can contain text from the request's query or from Google, so it is escaped: <b>
// arrives as &lt;b&gt; and is shown, not interpreted.
QByteArray DesktopAuthService::_buildHtmlResponse(const QString &message)
{
    return page(QStringLiteral("Lumivesta Masterclass - Sign In Notice"),
                QStringLiteral("<div class=\"badge fail\">&#10005;</div>"), QStringLiteral("Sign In Notice"),
                message.toHtmlEscaped(),
                QStringLiteral("Please return to the Lumivesta app to try again or sign in with email."));
}

QByteArray DesktopAuthService::successPage()
{
    return page(QStringLiteral("Lumivesta Masterclass - Sign In Successful"),
                QStringLiteral("<div class=\"badge ok\">&#10003;</div>"), QStringLiteral("Sign In Successful"),
                QStringLiteral("Authentication successful! You can return to Lumivesta App."),
                QStringLiteral("You may safely close this browser window and continue learning in the Lumivesta "
                               "application."));
}

QByteArray DesktopAuthService::relayPage()
{
    // Tokens after "#" never reach a server: the page hands them to the relay path. On the
    // relay path itself it stops, so a query without an answer cannot send it round forever.
    const QString script = QStringLiteral(
                               "<script>(function(){"
                               "var data=window.location.hash?window.location.hash.substring(1):'';"
                               "if(!data)data=window.location.search?window.location.search.substring(1):'';"
                               "if(data&&window.location.pathname!=='%1'){window.location.replace('%1?'+data);return;}"
                               "document.getElementById('heading').textContent='No authentication data found.';"
                               "document.getElementById('message').textContent='Please close this tab and try again.';"
                               "})();</script>")
                               .arg(QLatin1String(kRelayPath));
    return page(QStringLiteral("Lumivesta Authentication"), QStringLiteral("<div class=\"ring\"></div>"),
                QStringLiteral("Connecting Lumivesta..."),
                QStringLiteral("Completing secure authentication with Google"), QString(), script);
}

} // namespace lumivesta

#include "DesktopAuthService.moc"
