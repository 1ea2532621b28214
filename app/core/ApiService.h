#pragma once

#include "core/ApiResponse.h"
#include "core/JsonFields.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>
#include <QUrlQuery>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkReply;
class QNetworkRequest;

namespace lumivesta {

class SecureStorageService;

// What came back for one request, before an operation reads it.
struct ApiReply {
    int status = 0; // 0: no answer at all
    QByteArray body;
    QString transportError; // set when the request failed below HTTP (connection, time limit)
    // The server's certificate was not trusted (or TLS failed): transportError says why. Such
    // an answer is never taken for "no connection": nothing was sent to that server.
    bool insecure = false;

    // No status, a transport failure or a status of 500 or more: the operation fails with
    // errorDescription().
    bool isError() const { return status == 0 || status >= 500 || !transportError.isEmpty(); }
    QString errorDescription() const;

    // The body as a JSON object; a body holding JSON text that itself holds an object is
    // decoded twice. Nothing when it does not yield an object.
    std::optional<QJsonObject> object() const;
};

// A body that does not have the shape an operation needs; its message is the failure text.
// The record readers raise it through JsonFields.
using ApiFormatError = JsonFormatError;

// One request on its way, at the head of its final answer (redirects followed). The reply is
// the caller's to read; it is aborted and deleted with this object.
class Exchange {
public:
    Exchange();
    Exchange(QNetworkReply *reply, std::chrono::milliseconds connectLimit);
    ~Exchange();
    Exchange(Exchange &&) noexcept;
    Exchange &operator=(Exchange &&) noexcept;

    QNetworkReply *reply() const;
    // The HTTP status of the final answer, 0 when there is none.
    int status() const;
    // Why the request failed below HTTP, empty when it did not: the connect limit, the
    // certificate ("not secure"), too many redirects, or the network's own words.
    QString failure() const;
    bool insecure() const;

    // Set by the redirect loop.
    void fail(QString reason, bool insecure = false);

private:
    struct State;
    std::unique_ptr<State> d;
};

// The one client of the course service's REST API. It adds the student's bearer token to
// every request for the service's own origin, notices an ended session in any answer and
// gives every operation the same result shape.
class ApiService : public QObject {
    Q_OBJECT

public:
    struct Options {
        QUrl baseUrl;
        std::chrono::milliseconds connectTimeout{15000};
        std::chrono::milliseconds receiveTimeout{30000};
    };

    ApiService(SecureStorageService &storage, Options options, QObject *parent = nullptr);
    ~ApiService() override;

    // The process's instance (the one the root made), or null before it exists.
    static ApiService *instance();

    // Called once for each answer that says the session has ended (401 or deviceRevoked).
    std::function<void()> onSessionExpired;

    // Service calls.
    QNetworkAccessManager &network() { return m_network; }
    // Lesson files: Qt gives each manager six connections to a host and keeps further
    // requests waiting, and a lesson holds its connection for minutes; service calls must
    // never wait behind lessons.
    QNetworkAccessManager &transferNetwork() { return m_transfers; }
    const QUrl &baseUrl() const { return m_options.baseUrl; }
    std::chrono::milliseconds connectTimeout() const { return m_options.connectTimeout; }

    // An absolute http(s) address unchanged; anything else is a path under the base URL.
    QUrl resolve(const QString &pathOrUrl, const QUrlQuery &query = {}) const;
    // Scheme, host and port equal to the base URL's: only such requests carry the token.
    bool isServiceOrigin(const QUrl &url) const;
    // "Bearer {token}" from the encrypted store, or nothing when there is no token.
    QCoro::Task<std::optional<QByteArray>> authorizationHeader();

    // Every request of the app that may carry the student's token goes out here. Redirects
    // are followed here and nowhere else: each hop carries the token only when its scheme,
    // host and port are the service's own (withToken), never to another origin; a redirect
    // from https to http is refused; 303 (and 301/302 after a POST) turns into a GET without
    // a body. Returns at the head of the final answer (or its failure); the body is the
    // caller's to read.
    // onEachReply sees each hop's reply as it is made (to bound its buffer, to abort it).
    QCoro::Task<Exchange> open(QNetworkAccessManager &manager, QNetworkRequest request, QByteArray verb,
                               QByteArray body, bool withToken, std::function<void(QNetworkReply *)> onEachReply = {});
    static constexpr int kMaxRedirects = 10;

    // Sends one request through the three steps (token, session check, error log). POST,
    // PUT and PATCH carry the body as JSON ({} when empty); GET, HEAD and DELETE carry none.
    //
    // The overloads take the method as a plain pointer and the rest as the parameter types
    // themselves, so a call written inside a co_await makes no converted temporary: g++ 12
    // destroys such temporaries twice.
    QCoro::Task<ApiReply> send(const char *method, QString path, QJsonObject body = {}, QUrlQuery query = {});
    QCoro::Task<ApiReply> send(const char *method, QString path, std::nullopt_t, QUrlQuery query = {})
    {
        return send(method, std::move(path), QJsonObject(), std::move(query));
    }
    QCoro::Task<ApiReply> send(const QByteArray &method, QString path, QJsonObject body = {}, QUrlQuery query = {})
    {
        return send(method.constData(), std::move(path), std::move(body), std::move(query));
    }

    // The usual operation: send, then success when the answer's `success` is true, with
    // read(answer) as payload; otherwise the answer's `error`, or defaultError. read may
    // throw ApiFormatError; it becomes the failure text.
    template <typename T, typename Read>
    QCoro::Task<ApiResponse<T>> call(const char *method, QString path, QJsonObject body, QString defaultError,
                                     Read read, QUrlQuery query = {})
    {
        const ApiReply reply = co_await send(method, std::move(path), std::move(body), std::move(query));
        co_return interpret<T>(reply, defaultError, read);
    }
    template <typename T, typename Read>
    QCoro::Task<ApiResponse<T>> call(const char *method, QString path, std::nullopt_t, QString defaultError, Read read,
                                     QUrlQuery query = {})
    {
        return call<T>(method, std::move(path), QJsonObject(), std::move(defaultError), std::move(read),
                       std::move(query));
    }
    template <typename T, typename Read>
    QCoro::Task<ApiResponse<T>> call(const QByteArray &method, QString path, QJsonObject body, QString defaultError,
                                     Read read, QUrlQuery query = {})
    {
        return call<T>(method.constData(), std::move(path), std::move(body), std::move(defaultError), std::move(read),
                       std::move(query));
    }

    template <typename T, typename Read>
    static ApiResponse<T> interpret(const ApiReply &reply, const QString &defaultError, const Read &read)
    {
        if (reply.isError()) {
            ApiResponse<T> failed = ApiResponse<T>::failure(reply.errorDescription());
            failed.insecure = reply.insecure;
            return failed;
        }
        const auto answer = reply.object();
        if (!answer)
            return ApiResponse<T>::failure(QStringLiteral("The service's answer is not a JSON object"));
        if (answer->value(QLatin1String("success")) != QJsonValue(true))
            return ApiResponse<T>::failure(errorText(*answer, defaultError));
        try {
            return ApiResponse<T>::ok(read(*answer));
        } catch (const std::exception &e) {
            return ApiResponse<T>::failure(QString::fromUtf8(e.what()));
        }
    }

    // The answer's `error` text, or fallback when it has none.
    static QString errorText(const QJsonObject &answer, const QString &fallback);

private:
    bool marksEndedSession(int status, const QByteArray &body) const;
    void reportEndedSession(const char *line);

    SecureStorageService &m_storage;
    Options m_options;
    QNetworkAccessManager m_network;
    QNetworkAccessManager m_transfers;
};

} // namespace lumivesta
