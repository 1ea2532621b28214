#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

namespace lumivesta {

// The client's settings: built-in defaults (a resource), overridden by a config file beside
// the program, overridden by environment variables. Secrets live here and nowhere else.
struct AppConfig {
    static constexpr auto appVersion = "1.0.10";
    static constexpr int buildNumber = 1;

    QUrl baseUrl;
    QString googleClientId;
    QString googleClientSecret;
    QUrl googleAuthEndpoint;
    QUrl googleTokenEndpoint;
    QString applicationId;
    QString gatewayKeyId;
    QString storagePassphrase;
    QString storageFallbackSalt;
    QString fallbackWatermarkText;
    // Where the preference store and the documents folder live; empty = per-user defaults.
    QString preferencesFile;
    QString documentsFolder;

    // programDir is where the optional lumivesta.ini is looked for.
    static AppConfig load(const QProcessEnvironment &env, const QString &programDir);

    // The service must be reached over https; plain http only for this machine's own loopback
    // service (the development service).
    static bool isAllowedBaseUrl(const QUrl &url);
    static bool isLoopbackHost(const QString &host);
};

} // namespace lumivesta
