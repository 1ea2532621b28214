/*
 * Sends requests to the course service and turns how they end into an ApiReply. send() builds the
 * request, open() follows redirects by hand and hands back an Exchange as soon as the final
 * answer's headers are in, and send() then waits for the body and sorts out the failures. The
 * Exchange owns its network reply and aborts it on destruction, so whatever is needed from the
 * reply must be read before that. The session token is read from storage for each request and
 * attached on hops to the service's own origin. An answer that marks the session as ended runs
 * onSessionExpired before the caller gets its reply.
 */
#include "core/ApiService.h"

#include "core/AppConfig.h"
#include "core/AwaitSignals.h"
#include "core/NetworkAccess.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslError>
#include <coroutine>

Q_LOGGING_CATEGORY(lcApiService, "ApiService")

namespace lumivesta {

namespace {

ApiService *s_instance = nullptr;

// Fills in the port an address leaves out, so that an https address without a port equals the same
// one with 443. Schemes other than https count as 80.
int defaultPort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

std::optional<QJsonValue> parseJsonValue(const QByteArray &text)
{
    // Wrapped in an array so that any top-level JSON value parses, a bare string included.
    QJsonParseError error{};
    // The text "abc" with its quotes becomes ["abc"] and yields the string. The size test refuses
    // an empty body, which becomes [], and a text such as 1,2, which would otherwise pass as two
    // elements.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

// Other 3xx codes, such as 304, go back to the caller as ordinary answers.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

// Kept on the heap so that its address survives a move of the Exchange: the sslErrors handler
// holds a raw pointer to it.
struct Exchange::State {
    QPointer<QNetworkReply> reply;
    std::unique_ptr<ConnectLimit> limit;
    QStringList certificateProblems;
    // Set by fail(). Once it holds text, status() gives 0 even if the reply has an HTTP status.
    QString failure;
    bool insecure = false;
};

Exchange::Exchange(QNetworkReply *reply, std::chrono::milliseconds connectLimit) : d(std::make_unique<State>())
{
    d->reply = reply;
    d->limit = std::make_unique<ConnectLimit>(reply, connectLimit);
    // Qt reports what it found wrong with the certificate before it fails the handshake; the
    // reply's own error text then only says that the handshake failed.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [state = d.get()](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            if (!state->certificateProblems.contains(error.errorString()))
                state->certificateProblems << error.errorString();
    });
}

Exchange::Exchange() = default;

Exchange::~Exchange()
{
    if (d && d->reply) {
        d->limit.reset();
        // Before abort(), which emits signals at once: handlers must not run while the Exchange is
        // being taken apart, and the certificate handler must not outlive the State it points to.
        d->reply->disconnect();
        d->reply->abort();
        d->reply->deleteLater();
    }
}

// The source is left without a State, so its destructor aborts nothing.
Exchange::Exchange(Exchange &&) noexcept = default;
Exchange &Exchange::operator=(Exchange &&other) noexcept
{
    if (this != &other) {
        // The old content goes into a local whose destructor aborts its reply. Moving other.d
        // straight over d would free the State but leave the old request running, with a handler
        // pointing at freed memory.
        Exchange dropped(std::move(*this));
        d = std::move(other.d);
    }
    return *this;
}

QNetworkReply *Exchange::reply() const
{
    return d ? d->reply.data() : nullptr;
}

// Gives 0 when there is no request, when fail() was called, when the reply is gone and when no
// HTTP status has arrived yet.
int Exchange::status() const
{
    if (!d || !d->failure.isEmpty() || !d->reply)
        return 0;
    return d->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool Exchange::insecure() const
{
    if (!d)
        return false;
    // One sign is enough: the flag from fail(), a recorded certificate problem, or a failed
    // handshake for which no certificate problem was listed.
    if (d->insecure || !d->certificateProblems.isEmpty())
        return true;
    return d->reply && d->reply->error() == QNetworkReply::SslHandshakeFailedError;
}

QString Exchange::failure() const
{
    if (!d)
        return QStringLiteral("No request was made");
    if (!d->failure.isEmpty())
        return d->failure;
    QNetworkReply *reply = d->reply;
    if (!reply)
        return QStringLiteral("The request was dropped");
    // An HTTP status counts as an answer. Qt sets an error on the reply for a 404 too, but here
    // that gives an empty text and leaves the status to the caller.
    if (reply->error() == QNetworkReply::NoError || status() != 0)
        return {};
    // From the most specific cause to the least: the connect limit's own text, then the
    // certificate problems, then Qt's general text.
    if (d->limit && d->limit->expired())
        return d->limit->errorText();
    if (insecure())
        return d->certificateProblems.isEmpty() ? reply->errorString()
                                                : d->certificateProblems.join(QStringLiteral("; "));
    return reply->errorString();
}

void Exchange::fail(QString reason, bool insecure)
{
    // Lets an empty Exchange carry a failure too. An existing reply stays owned and is still
    // aborted on destruction.
    if (!d)
        d = std::make_unique<State>();
    d->failure = std::move(reason);
    d->insecure = insecure;
}

// A transport error comes first, then a missing status, then the 5xx codes. A 503 with the body
// {"error":"busy"} gives "The server failed (HTTP 503): busy". Statuses from 1 to 499 give an
// empty text.
QString ApiReply::errorDescription() const
{
    if (!transportError.isEmpty())
        return transportError;
    if (status == 0)
        return QStringLiteral("No answer from the server");
    if (status >= 500) {
        QString text = QStringLiteral("The server failed (HTTP %1)").arg(status);
        if (const auto answer = object()) {
            const QString reason = answer->value(QLatin1String("error")).toString();
            if (!reason.isEmpty())
                text += QStringLiteral(": ") + reason;
        }
        return text;
    }
    return {};
}

std::optional<QJsonObject> ApiReply::object() const
{
    auto value = parseJsonValue(body);
    // The object may arrive as JSON text inside a JSON string, as in "{\"a\":1}" with its outer
    // quotes. One such layer is unwrapped; a second one gives nullopt.
    if (value && value->isString())
        value = parseJsonValue(value->toString().toUtf8());
    if (!value || !value->isObject())
        return std::nullopt;
    return value->toObject();
}

ApiService::ApiService(SecureStorageService &storage, Options options, QObject *parent)
    : QObject(parent), m_storage(storage), m_options(std::move(options))
{
    setUpNetworkAccess(m_network);
    setUpNetworkAccess(m_transfers);
    s_instance = this;
}

ApiService::~ApiService()
{
    // If a later service has registered itself meanwhile, destroying this one must not clear that
    // registration.
    if (s_instance == this)
        s_instance = nullptr;
}

ApiService *ApiService::instance()
{
    return s_instance;
}

QUrl ApiService::resolve(const QString &pathOrUrl, const QUrlQuery &query) const
{
    QUrl url;
    if (pathOrUrl.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || pathOrUrl.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        url = QUrl(pathOrUrl);
    } else {
        // The slash is stripped here and put back below if the path lacks one: a base ending in
        // /api/ gives /api/lessons for both "lessons" and "/lessons".
        QString base = m_options.baseUrl.toString(QUrl::StripTrailingSlash);
        url = QUrl(base + (pathOrUrl.startsWith(QLatin1Char('/')) ? pathOrUrl : QLatin1Char('/') + pathOrUrl));
    }
    if (!query.isEmpty()) {
        // Parameters already in the address are kept. A key present in both appears twice, since
        // items are added and not replaced.
        QUrlQuery merged(url);
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
            merged.addQueryItem(key, value);
        url.setQuery(merged);
    }
    return url;
}

// Decides where the session token may go. Scheme, host and port must all match, so plain http on
// the same host does not count when the base is https; the path plays no part.
bool ApiService::isServiceOrigin(const QUrl &url) const
{
    const QUrl &base = m_options.baseUrl;
    return url.scheme().compare(base.scheme(), Qt::CaseInsensitive) == 0
           && url.host().compare(base.host(), Qt::CaseInsensitive) == 0 && defaultPort(url) == defaultPort(base);
}

QCoro::Task<std::optional<QByteArray>> ApiService::authorizationHeader()
{
    // A named key: g++ 12 may destroy a temporary argument of a co_await call twice.
    const QString key = QString::fromLatin1(keys::authToken);
    const std::optional<QString> token = co_await m_storage.read(key);
    // A missing and an empty token are alike: the request goes out without the header.
    if (!token || token->isEmpty())
        co_return std::nullopt;
    co_return QByteArray("Bearer ") + token->toUtf8();
}

// Returns at the headers of the last hop, so the body may still be on its way. The request, verb
// and body are taken by value because they are changed between hops and must outlive the
// suspensions. onEachReply sees the reply of every hop, redirects included.
QCoro::Task<Exchange> ApiService::open(QNetworkAccessManager &manager, QNetworkRequest request, QByteArray verb,
                                       QByteArray body, bool withToken,
                                       std::function<void(QNetworkReply *)> onEachReply)
{
    // Qt's own policies send every header again to wherever a redirect points, the token
    // included: hops are followed here instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The outer optional says whether storage was asked, the inner one whether it had a token. A
    // failed read is stored as "asked, none", so later hops do not try again.
    std::optional<std::optional<QByteArray>> token; // read once, at the first hop that may carry it
    QUrl url = request.url();
    for (int hop = 0;; ++hop) {
        request.setUrl(url);
        // The same request object serves every hop. A null value removes the header, so a token
        // set for the service does not travel on to another host.
        request.setRawHeader("Authorization", QByteArray());
        if (withToken && isServiceOrigin(url)) {
            if (!token) {
                try {
                    token = co_await authorizationHeader();
                } catch (const std::exception &e) {
                    qCWarning(lcApiService).noquote() << "Could not read the session token:" << e.what();
                    token = std::optional<QByteArray>();
                }
            }
            if (*token)
                request.setRawHeader("Authorization", **token);
        }
        QNetworkReply *reply = manager.sendCustomRequest(request, verb, body);
        // Takes ownership at once. When a redirect is followed, the end of the loop's pass
        // destroys this Exchange and drops that hop's reply.
        Exchange exchange(reply, m_options.connectTimeout);
        if (onEachReply)
            onEachReply(reply);
        // The manager may go meanwhile (its owner closed), and its replies with it.
        const QPointer<QNetworkReply> guarded(reply);
        // A signal can arrive before there is a status, so the condition is tested again after
        // each one. guarded comes first, because reply dangles once the manager has deleted it.
        while (guarded && !reply->isFinished()
               && !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            // Named: g++ 12 destroys temporaries made inside a co_await expression twice.
            AnySignal head(reply, -1, &QNetworkReply::metaDataChanged, &QNetworkReply::readyRead,
                           &QNetworkReply::finished);
            co_await head;
        }
        if (!guarded) {
            // The manager went with its owner (the app closing, a player screen left), and
            // whoever awaits this answer may be gone with it: like a reply that never
            // finishes, the request ends here and resumes no one.
            co_await std::suspend_always{};
        }
        // A transport failure has status 0, so it is returned below like a final answer, and the
        // caller learns the cause from failure().
        const int status = exchange.status();
        if (!isRedirect(status))
            co_return std::move(exchange);

        const QByteArray location = reply->rawHeader("Location");
        // A relative Location is resolved against the current hop, not the first address. An empty
        // one would resolve to the current address again, hence its own test below.
        const QUrl target = url.resolved(QUrl::fromEncoded(location));
        const QString scheme = target.scheme().toLower();
        if (location.isEmpty() || !target.isValid() || (scheme != u"https" && scheme != u"http")) {
            exchange.fail(QStringLiteral("The server redirected to an address that cannot be followed"));
            co_return std::move(exchange);
        }
        // A step down from https to http is refused even on the same host, and marked insecure so
        // that send() reports it as such. Going from http to https is allowed.
        if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 && scheme != u"https") {
            exchange.fail(QStringLiteral("The server redirected to an address that is not secure (%1)")
                              .arg(AppConfig::loggableAddress(target)),
                          true);
            co_return std::move(exchange);
        }
        // hop is 0 for the first request, so with a limit of 5 five redirects are followed and the
        // sixth is refused.
        if (hop >= kMaxRedirects) {
            exchange.fail(QStringLiteral("Too many redirects"));
            co_return std::move(exchange);
        }
        // 303 turns the request into a GET, as 301 and 302 do for a POST; the body and its content
        // type go with it. 307 and 308 repeat the verb and body, and so does a 302 answering a
        // PUT.
        if (status == 303 || ((status == 301 || status == 302) && verb == "POST")) {
            verb = "GET";
            body.clear();
            request.setHeader(QNetworkRequest::ContentTypeHeader, QVariant());
        }
        if (!isServiceOrigin(target))
            qCDebug(lcApiService).noquote() << QStringLiteral("Redirected to %1; the session token stays behind")
                                                   .arg(AppConfig::loggableAddress(target.adjusted(QUrl::RemoveQuery)));
        url = target;
    }
}

QString ApiService::errorText(const QJsonObject &answer, const QString &fallback)
{
    const QJsonValue error = answer.value(QLatin1String("error"));
    if (error.isString() && !error.toString().isEmpty())
        return error.toString();
    return fallback;
}

// A 401 counts whatever its body says. With other statuses, even 200, the body must be an object
// whose deviceRevoked is the boolean true; the string "true" or the number 1 does not count.
bool ApiService::marksEndedSession(int status, const QByteArray &body) const
{
    if (status == 401)
        return true;
    const ApiReply probe{status, body, {}};
    const auto answer = probe.object();
    return answer && answer->value(QLatin1String("deviceRevoked")) == QJsonValue(true);
}

void ApiService::reportEndedSession(const char *line)
{
    qCDebug(lcApiService).noquote() << line;
    // Runs inside send(), before its caller is resumed, so the caller gets its reply after the
    // handler has done its work.
    if (onSessionExpired)
        onSessionExpired();
}

QCoro::Task<ApiReply> ApiService::send(const char *method, QString path, QJsonObject body, QUrlQuery query)
{
    // Copied before the first suspension: the pointer belongs to the caller.
    const QByteArray verb(method);
    // A body passed along with one of these verbs is dropped.
    const bool carriesBody = verb != "GET" && verb != "HEAD" && verb != "DELETE";
    const QUrl url = resolve(path, query);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    // Limits the silence between bytes, not the whole transfer. open() reuses the request, so each
    // hop gets the limit afresh.
    request.setTransferTimeout(int(m_options.receiveTimeout.count()));
    QByteArray payload;
    if (carriesBody) {
        payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }

    // The token is read anew for each request, and sent only to the service itself.
    Exchange exchange = co_await open(m_network, request, verb, payload, true);
    QNetworkReply *reply = exchange.reply();
    // open() returned at the headers; reading before the reply has finished would give a body cut
    // short.
    if (exchange.failure().isEmpty() && reply && !reply->isFinished())
        co_await qCoro(reply).waitForFinished();

    ApiReply result;
    result.status = exchange.status();
    // Read while exchange still owns the reply. Without a status the body stays empty.
    result.body = result.status && reply ? reply->readAll() : QByteArray();
    if (result.status == 0) {
        const QString failure = exchange.failure();
        if (exchange.insecure()) {
            result.insecure = true;
            result.transportError =
                QStringLiteral("The connection to the Lumivesta service is not secure: %1").arg(failure);
        } else if (reply
                   && (reply->error() == QNetworkReply::OperationCanceledError
                       || reply->error() == QNetworkReply::TimeoutError)
                   && failure == reply->errorString()) {
            result.transportError =
                QStringLiteral("Receive timeout: no data within %1 s").arg(m_options.receiveTimeout.count() / 1000.0);
        } else {
            result.transportError = failure.isEmpty() ? QStringLiteral("No answer from the server") : failure;
        }
    }

    if (result.isError()) {
        qCDebug(lcApiService).noquote() << QStringLiteral("HTTP Error: %1 %2")
                                               .arg(result.status ? QString::number(result.status) : QString(),
                                                    AppConfig::withoutUserInfo(result.errorDescription()));
        // Status 0 means that no answer was accepted, which says nothing about the session.
        if (result.status != 0 && marksEndedSession(result.status, result.body))
            reportEndedSession("Session expired or device revoked on error.");
    } else if (marksEndedSession(result.status, result.body)) {
        reportEndedSession("Session expired or device revoked.");
    }
    co_return result;
}

} // namespace lumivesta
