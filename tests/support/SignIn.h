#pragma once

#include "core/ApiService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "support/DevService.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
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

// A computer other than this one, registered for the account.
inline void registerOtherComputer(const DevService &service, const char *email, const char *password, const QString &fingerprint)
{
    QProcess curl;
    const QJsonObject body{{"email", QLatin1String(email)},
                           {"password", QLatin1String(password)},
                           {"deviceFingerprint", fingerprint},
                           {"deviceName", QStringLiteral("Office PC ") + fingerprint},
                           {"platform", "windows"}};
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                QStringLiteral("--data-binary"), QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact)),
                service.baseUrl().toString() + QStringLiteral("/api/v1/app/auth/email")});
    ASSERT_TRUE(curl.waitForFinished(30000));
    ASSERT_TRUE(curl.readAllStandardOutput().contains("\"success\":true"));
}

} // namespace lumivesta::test
