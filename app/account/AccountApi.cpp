/*
 * Sends the account requests through ApiService and turns the answers into typed ApiResponse
 * results. The entitlement, device-list and unlink requests hand call() a route, a default error
 * text and a reader for the answer object. The two sign-in methods build a JSON body and share
 * signIn(), which sends it with send(), lets interpretLogin() judge the raw reply and, on success,
 * writes the token to the secure store. A caller that gets a successful sign-in can therefore rely
 * on its token being stored already.
 */
#include "account/AccountApi.h"

#include "core/ApiService.h"
#include "core/JsonFields.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"

#include <QJsonArray>
#include <QUrl>

namespace lumivesta {

namespace {

// A missing key and a value of another JSON type both read as the empty string, so callers need
// one isEmpty() test before they turn to their next source of text.
QString firstText(const QJsonObject &answer, const char *key)
{
    const QJsonValue v = answer.value(QLatin1String(key));
    return v.isString() ? v.toString() : QString();
}

// A refused sign-in: the service's reason, else the default; the device-limit details.
ApiResponse<QJsonObject> loginRefusal(const QJsonObject &answer, const QString &fallback)
{
    QString reason = firstText(answer, "error");
    // `error` wins over `message`: {"error": "", "message": "Blocked"} gives "Blocked", and with
    // neither text the fallback is shown.
    if (reason.isEmpty())
        reason = firstText(answer, "message");
    auto result = ApiResponse<QJsonObject>::failure(reason.isEmpty() ? fallback : reason);
    // Only the JSON value true raises the flag; a missing key, 1 or "true" compares unequal and
    // leaves it false.
    result.deviceLimitReached = answer.value(QLatin1String("deviceLimitReached")) == QJsonValue(true);
    const QJsonValue devices = answer.value(QLatin1String("currentDevices"));
    // Without an array currentDevices stays unset, and AuthProvider::completeSignIn() then uses an
    // empty list.
    if (devices.isArray())
        result.currentDevices = devices.toArray();
    return result;
}

} // namespace

QCoro::Task<ApiResponse<EntitlementsModel>> AccountApi::getEntitlements()
{
    // The entitlement keys sit beside `success` in the answer itself.
    co_return co_await m_api.call<EntitlementsModel>("GET", QStringLiteral("/api/v1/app/entitlements"), std::nullopt,
                                                     QStringLiteral("Failed to fetch entitlements"),
                                                     &EntitlementsModel::fromJson);
}

QCoro::Task<ApiResponse<QList<DeviceModel>>> AccountApi::getDevices()
{
    co_return co_await m_api.call<QList<DeviceModel>>(
        "GET", QStringLiteral("/api/v1/app/devices"), std::nullopt, QStringLiteral("Failed to load devices"),
        [](const QJsonObject &answer) {
            // An entry that cannot be read throws out of this reader, so the list is taken whole
            // or not at all; a half-read list would hide devices from the student.
            QList<DeviceModel> devices;
            for (const QJsonValue &entry : JsonFields(answer, "answer").list("devices"))
                devices.append(DeviceModel::fromJson(JsonFields::entry(entry, "answer", "devices")));
            return devices;
        });
}

QCoro::Task<ApiResponse<QString>> AccountApi::unbindDevice(QString deviceId)
{
    // The id is one path segment: percent-encoded so it can never reach another route.
    const QString path = QStringLiteral("/api/v1/app/devices/")
                         + QString::fromLatin1(QUrl::toPercentEncoding(deviceId));
    co_return co_await m_api.call<QString>("DELETE", path, std::nullopt, QStringLiteral("Failed to unlink device"),
                                           [](const QJsonObject &answer) {
                                               // The payload is text for the student, so an answer
                                               // without a usable message still yields one.
                                               const QString message = firstText(answer, "message");
                                               return message.isEmpty() ? QStringLiteral("Device unlinked") : message;
                                           });
}

// Sorts the reply into three cases: an error reply, a status 200 with `success` true, and a
// refusal for what remains. A 200 with `success` false is thus a refusal with the fallback text,
// unless the answer names its own reason.
ApiResponse<QJsonObject> AccountApi::interpretLogin(const ApiReply &reply, const QString &unauthorized,
                                                    const QString &fallback)
{
    // A reply without a JSON object becomes an empty object, so the lookups below find nothing
    // instead of needing their own checks.
    const QJsonObject answer = reply.object().value_or(QJsonObject());
    if (reply.isError()) {
        // A server failure without a reason of its own is not the student's password.
        if (reply.status != 0 && reply.object())
            return loginRefusal(answer, fallback);
        // Here the reply has no HTTP status or no JSON object, so there is no reason from the
        // service to show and the reply's own description is used.
        const QString description = reply.errorDescription();
        return ApiResponse<QJsonObject>::failure(description.isEmpty() ? QStringLiteral("Network connection error")
                                                                       : description);
    }
    if (reply.status == 200 && answer.value(QLatin1String("success")) == QJsonValue(true)) {
        const QJsonValue token = answer.value(QLatin1String("token"));
        // signIn() stores this value as it stands, so a success with a missing, non-string or
        // empty token has to end here as a failure.
        if (!token.isString() || token.toString().isEmpty())
            return ApiResponse<QJsonObject>::failure(QStringLiteral("The sign-in answer carries no token"));
        try {
            // Called for its exception alone, the user itself is dropped: a malformed `user` must
            // fail here, before signIn() stores a token for it.
            signedInUser(answer);
        } catch (const std::exception &e) {
            return ApiResponse<QJsonObject>::failure(QString::fromUtf8(e.what()));
        }
        return ApiResponse<QJsonObject>::ok(answer);
    }
    return loginRefusal(answer, reply.status == 401 ? unauthorized : fallback);
}

UserModel AccountApi::signedInUser(const QJsonObject &answer)
{
    return UserModel::fromJson(JsonFields(answer, "answer").object("user"));
}

QCoro::Task<ApiResponse<QJsonObject>> AccountApi::loginWithEmail(DeviceInfo deviceInfo, QString email, QString password)
{
    QJsonObject body = deviceInfo.toJson();
    // Blanks around the address are dropped, while the password goes out exactly as typed because
    // blanks may belong to it.
    body.insert(QStringLiteral("email"), email.trimmed());
    body.insert(QStringLiteral("password"), password);
    const QString path = QStringLiteral("/api/v1/app/auth/email");
    const QString unauthorized = QStringLiteral("Invalid email or password");
    const QString fallback = QStringLiteral("Login failed");
    co_return co_await signIn(path, body, unauthorized, fallback);
}

QCoro::Task<ApiResponse<QJsonObject>> AccountApi::loginWithGoogle(std::optional<QString> accessToken,
                                                                  DeviceInfo deviceInfo, std::optional<QString> idToken,
                                                                  int *status)
{
    // Absent and empty tokens both become JSON null, so the two keys are present in the body
    // whichever token Google supplied.
    const auto tokenOrNull = [](const std::optional<QString> &token) {
        return token && !token->isEmpty() ? QJsonValue(*token) : QJsonValue(QJsonValue::Null);
    };
    QJsonObject body = deviceInfo.toJson();
    body.insert(QStringLiteral("idToken"), tokenOrNull(idToken));
    body.insert(QStringLiteral("accessToken"), tokenOrNull(accessToken));
    body.insert(QStringLiteral("pushToken"), QJsonValue::Null);
    const QString path = QStringLiteral("/api/v1/app/auth/google");
    // No special text for 401: the service's own reason, or this.
    const QString fallback = QStringLiteral("Google authentication failed");
    co_return co_await signIn(path, body, fallback, fallback, status);
}

QCoro::Task<ApiResponse<QJsonObject>> AccountApi::signIn(QString path, QJsonObject body, QString unauthorized,
                                                         QString fallback, int *status)
{
    const ApiReply reply = co_await m_api.send("POST", path, body);
    // Written before the reply is judged, so the caller also learns the status of a refusal;
    // AuthProvider needs the 404 from here.
    if (status)
        *status = reply.status;
    ApiResponse<QJsonObject> result = interpretLogin(reply, unauthorized, fallback);
    if (result.success) {
        try {
            // Named: g++ 12 may destroy a temporary argument of a co_await call twice.
            const QString tokenKey = QString::fromLatin1(keys::authToken);
            // interpretLogin() has already checked that this is a non-empty string, which is why
            // it is read without another test.
            const QString token = result.data->value(QLatin1String("token")).toString();
            co_await m_storage.write(tokenKey, token);
        } catch (const std::exception &e) {
            // Without a stored token the session could not outlive this answer.
            co_return ApiResponse<QJsonObject>::failure(QString::fromUtf8(e.what()));
        }
    }
    co_return result;
}

} // namespace lumivesta
