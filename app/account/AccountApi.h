#pragma once

#include "account/AccountModels.h"
#include "core/ApiResponse.h"
#include "core/DeviceService.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace lumivesta {

class ApiService;
class SecureStorageService;
struct ApiReply;

// The account's operations on the course service. They go through the one ApiService (token,
// ended-session check, uniform results) and, like it, never throw.
class AccountApi {
public:
    AccountApi(ApiService &api, SecureStorageService &storage) : m_api(api), m_storage(storage) {}

    // GET /api/v1/app/entitlements
    QCoro::Task<ApiResponse<EntitlementsModel>> getEntitlements();
    // GET /api/v1/app/devices
    QCoro::Task<ApiResponse<QList<DeviceModel>>> getDevices();
    // DELETE /api/v1/app/devices/{id}; the payload is the service's message.
    QCoro::Task<ApiResponse<QString>> unbindDevice(QString deviceId);
    // POST /api/v1/app/auth/email; on success the token is stored and the payload is the
    // whole answer object. The token is stored only once the whole answer has been read.
    QCoro::Task<ApiResponse<QJsonObject>> loginWithEmail(DeviceInfo deviceInfo, QString email, QString password);
    // POST /api/v1/app/auth/google with Google's tokens (an absent or empty one is sent as
    // null); answered, and its token stored, as the e-mail sign-in. status, when given,
    // receives the answer's HTTP status (0 without one): 404 is a Google account that the
    // service verified and knows no course account for.
    QCoro::Task<ApiResponse<QJsonObject>> loginWithGoogle(std::optional<QString> accessToken, DeviceInfo deviceInfo,
                                                          std::optional<QString> idToken, int *status = nullptr);

    // How a sign-in answer becomes a result (the token is not stored here). A success carries
    // a token and a readable user. A refusal without a reason of its own gets unauthorized
    // for status 401 and fallback otherwise.
    static ApiResponse<QJsonObject> interpretLogin(const ApiReply &reply, const QString &unauthorized,
                                                   const QString &fallback);
    // The student of a successful sign-in answer; ApiFormatError when `user` is not a user.
    static UserModel signedInUser(const QJsonObject &answer);

private:
    QCoro::Task<ApiResponse<QJsonObject>> signIn(QString path, QJsonObject body, QString unauthorized, QString fallback,
                                                 int *status = nullptr);

    ApiService &m_api;
    SecureStorageService &m_storage;
};

} // namespace lumivesta
