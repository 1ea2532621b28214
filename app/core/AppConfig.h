#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include "core/Version.h"

namespace lumivesta {

// The client's settings: built-in defaults (a resource), overridden by a config file beside
// the program, overridden by environment variables. Secrets live here and nowhere else.
struct AppConfig {
    static constexpr auto appVersion = version::text;
    static constexpr int buildNumber = version::build;

    QUrl baseUrl;
    QString googleClientId;
    QString googleClientSecret;
    QUrl googleAuthEndpoint;
    QUrl googleTokenEndpoint;
    QString applicationId;
    QString gatewayKeyId;
    // The payment gateway's hosted checkout page, opened in the browser with the checkout's
    // options; it reports the outcome to the app's loopback listener.
    QUrl gatewayCheckoutUrl;
    QString storagePassphrase;
    QString storageFallbackSalt;
    QString fallbackWatermarkText;
    // Where the preference store and the documents folder live; empty = per-user defaults.
    QString preferencesFile;
    QString documentsFolder;
    // This computer's own options for the video engine, "name=value" separated by spaces
    // (for example hwdec=auto-safe where hardware decoding works); empty = none.
    QString videoEngineOptions;
    // A PEM file of further certificate authorities to trust beside the system's (a school's
    // or company's own, or a test's); empty = the system's alone.
    QString caCertificates;
    // How many lessons download at once (1 to 6); the others wait in the queue.
    int maxParallelDownloads = 3;

    // programDir is where the optional lumivesta.ini is looked for.
    static AppConfig load(const QProcessEnvironment &env, const QString &programDir);

    // The service must be reached over https; plain http only for this machine's own loopback
    // service (the development service).
    static bool isAllowedBaseUrl(const QUrl &url);
    static bool isLoopbackHost(const QString &host);

    // An address as the log may show it: a user name or password in it never reaches the log.
    static QString loggableAddress(const QUrl &url);
    // The same for an address as written, also one that does not read as an address.
    static QString loggableAddress(const QString &address);
    // Text from elsewhere (a setting as written, a message of the video engine or the
    // network) with the user info of every address in it removed.
    static QString withoutUserInfo(const QString &text);
};

} // namespace lumivesta
