#pragma once

#include "core/ApiService.h"
#include "core/AppServices.h"
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "support/DevService.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>

namespace lumivesta::test {

// Signs a student in with e-mail and password from the computer with this fingerprint, the
// way the login screen's request does, and keeps the token where the app keeps it. Returns
// the service's answer (token and user); a refusal fails the test.
inline QJsonObject signInWithEmail(ApiService &api, SecureStorageService &secure, const char *email,
                                   const char *password, const QString &fingerprint,
                                   const QString &deviceName = QStringLiteral("test-desk"))
{
    const QJsonObject request{{QStringLiteral("email"), QLatin1String(email)},
                              {QStringLiteral("password"), QLatin1String(password)},
                              {QStringLiteral("deviceFingerprint"), fingerprint},
                              {QStringLiteral("deviceName"), deviceName},
                              {QStringLiteral("platform"), QStringLiteral("linux")}};
    const ApiReply reply = QCoro::waitFor(api.send("POST", QStringLiteral("/api/v1/app/auth/email"), request));
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    const QJsonObject answer = reply.object().value_or(QJsonObject());
    const QString token = answer.value(QLatin1String("token")).toString();
    EXPECT_FALSE(token.isEmpty()) << reply.body.toStdString();
    const QString tokenKey = QString::fromLatin1(keys::authToken);
    QCoro::waitFor(secure.write(tokenKey, token));
    return answer;
}

// Signs the student in from this computer, as the login screen does, and keeps the session (the
// token and the student) where the app looks for it: its next start is a returning student's.
inline void keepSignedIn(AppServices &services, const char *email, const char *password)
{
    const DeviceInfo info = QCoro::waitFor(services.devices->getDeviceInfo());
    const QJsonObject answer = signInWithEmail(*services.api, *services.storage, email, password,
                                               info.deviceFingerprint);
    const QString user = QString::fromUtf8(QJsonDocument(answer.value(QStringLiteral("user")).toObject()).toJson());
    QCoro::waitFor(services.storage->write(QString::fromLatin1(keys::cachedUser), user));
}

// A computer other than this one, registered for the account under `deviceName` (by default
// "Office PC <fingerprint>").
inline void registerOtherComputer(const DevService &service, const char *email, const char *password,
                                  const QString &fingerprint, const QString &deviceName = {},
                                  const char *platform = "windows")
{
    QProcess curl;
    const QJsonObject body{
        {"email", QLatin1String(email)},
        {"password", QLatin1String(password)},
        {"deviceFingerprint", fingerprint},
        {"deviceName", deviceName.isEmpty() ? QStringLiteral("Office PC ") + fingerprint : deviceName},
        {"platform", QLatin1String(platform)}};
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                QStringLiteral("--data-binary"), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
                service.baseUrl().toString() + QStringLiteral("/api/v1/app/auth/email")});
    ASSERT_TRUE(curl.waitForFinished(30000));
    ASSERT_TRUE(curl.readAllStandardOutput().contains("\"success\":true"));
}

// Both places an account has for computers taken by two others (by default an office PC and a
// laptop): the next computer to sign in meets the device limit.
inline void fillDevicePlaces(const DevService &service, const char *email, const char *password,
                             const QStringList &fingerprints = {QStringLiteral("fp-office"),
                                                                QStringLiteral("fp-laptop")})
{
    for (const QString &fingerprint : fingerprints)
        ASSERT_NO_FATAL_FAILURE(registerOtherComputer(service, email, password, fingerprint));
}

} // namespace lumivesta::test
