#include "core/ApiService.h"

#include "core/AppConfig.h"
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

Q_LOGGING_CATEGORY(lcApiService, "ApiService")

namespace lumivesta {

namespace {

ApiService *s_instance = nullptr;

int defaultPort(const QUrl &url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

std::optional<QJsonValue> parseJsonValue(const QByteArray &text)
{
    // Wrapped in an array so that any top-level JSON value parses, a bare string included.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().at(0);
}

} // namespace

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
        QString base = m_options.baseUrl.toString(QUrl::StripTrailingSlash);
        url = QUrl(base + (pathOrUrl.startsWith(QLatin1Char('/')) ? pathOrUrl : QLatin1Char('/') + pathOrUrl));
    }
    if (!query.isEmpty()) {
        QUrlQuery merged(url);
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
            merged.addQueryItem(key, value);
        url.setQuery(merged);
    }
    return url;
}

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
    if (!token || token->isEmpty())
        co_return std::nullopt;
    co_return QByteArray("Bearer ") + token->toUtf8();
}

QString ApiService::errorText(const QJsonObject &answer, const QString &fallback)
{
    const QJsonValue error = answer.value(QLatin1String("error"));
    if (error.isString() && !error.toString().isEmpty())
        return error.toString();
    return fallback;
}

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
    if (onSessionExpired)
        onSessionExpired();
}

QCoro::Task<ApiReply> ApiService::send(const char *method, QString path, QJsonObject body, QUrlQuery query)
{
    // Copied before the first suspension: the pointer belongs to the caller.
    const QByteArray verb(method);
    const bool carriesBody = verb != "GET" && verb != "HEAD" && verb != "DELETE";
    const QUrl url = resolve(path, query);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(int(m_options.receiveTimeout.count()));
    // The token is read anew for each request, and sent only to the service itself.
    if (isServiceOrigin(url)) {
        std::optional<QByteArray> authorization;
        try {
            authorization = co_await authorizationHeader();
        } catch (const std::exception &e) {
            qCWarning(lcApiService).noquote() << "Could not read the session token:" << e.what();
        }
        if (authorization)
            request.setRawHeader("Authorization", *authorization);
    }
    QByteArray payload;
    if (carriesBody) {
        payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }

    QNetworkReply *reply = m_network.sendCustomRequest(request, verb, payload);
    ConnectLimit connectLimit(reply, m_options.connectTimeout);
    co_await qCoro(reply).waitForFinished();

    ApiReply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    if (result.status == 0) {
        if (connectLimit.expired())
            result.transportError = connectLimit.errorText();
        else if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
            result.transportError = QStringLiteral("Receive timeout: no data within %1 s")
                                        .arg(m_options.receiveTimeout.count() / 1000.0);
        else
            result.transportError = reply->errorString();
    }
    reply->deleteLater();

    if (result.isError()) {
        qCDebug(lcApiService).noquote() << QStringLiteral("HTTP Error: %1 %2")
                                               .arg(result.status ? QString::number(result.status) : QString(),
                                                    AppConfig::withoutUserInfo(result.errorDescription()));
        if (result.status != 0 && marksEndedSession(result.status, result.body))
            reportEndedSession("Session expired or device revoked on error.");
    } else if (marksEndedSession(result.status, result.body)) {
        reportEndedSession("Session expired or device revoked.");
    }
    co_return result;
}

} // namespace lumivesta
