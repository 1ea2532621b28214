#pragma once

#include "account/AccountModels.h"
#include "core/ApiResponse.h"
#include "core/DeviceService.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>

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

    // How a sign-in answer becomes a result (the token is not stored here). A success carries
    // a token and a readable user.
    static ApiResponse<QJsonObject> interpretLogin(const ApiReply &reply);
    // The student of a successful sign-in answer; ApiFormatError when `user` is not a user.
    static UserModel signedInUser(const QJsonObject &answer);

private:
    ApiService &m_api;
    SecureStorageService &m_storage;
};

} // namespace lumivesta
