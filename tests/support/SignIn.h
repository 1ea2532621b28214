#pragma once

#include "core/ApiService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"

#include <QCoroTask>
#include <QJsonObject>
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

} // namespace lumivesta::test
