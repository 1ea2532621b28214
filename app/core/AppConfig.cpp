/*
 * Resolves each setting through three layers and checks addresses before they are stored. load
 * picks the config file, builds the layers once and reads the fields by key. A rejected address or
 * download count is logged and replaced by the built-in default, so a bad value does not stop the
 * start. That default is not checked again, so the built-in values must satisfy the rules
 * themselves.
 */
#include "core/AppConfig.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSettings>

Q_LOGGING_CATEGORY(lcAppConfig, "AppConfig")

namespace lumivesta {

namespace {

class Layers {
public:
    Layers(const QProcessEnvironment &env, const QString &configFile)
        : m_env(env), m_defaults(QStringLiteral(":/lumivesta/config/defaults.ini"), QSettings::IniFormat)
    {
        if (!configFile.isEmpty() && QFileInfo::exists(configFile))
            m_file = std::make_unique<QSettings>(configFile, QSettings::IniFormat);
    }

    QString get(const char *key) const
    {
        const QString envName = QStringLiteral("LUMIVESTA_") + QString::fromLatin1(key).toUpper();
        // Presence decides, not content: LUMIVESTA_BASE_URL set to an empty string still wins over
        // the file and the defaults for base_url.
        if (m_env.contains(envName))
            return m_env.value(envName);
        const QString path = QStringLiteral("settings/") + QString::fromLatin1(key);
        if (m_file && m_file->contains(path))
            return m_file->value(path).toString();
        return m_defaults.value(path).toString();
    }

    // Skips the environment and the file: it replaces a value that was just rejected, and get
    // would return that same value again.
    QString defaultOf(const char *key) const
    {
        return m_defaults.value(QStringLiteral("settings/") + QString::fromLatin1(key)).toString();
    }

private:
    // Held by reference, so the environment must outlive this object; in load both last for the
    // call.
    const QProcessEnvironment &m_env;
    QSettings m_defaults;
    // Null when no file was named or the named one does not exist; get then goes on to the
    // defaults.
    std::unique_ptr<QSettings> m_file;
};

QUrl stripTrailingSlash(QUrl url)
{
    QString path = url.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path);
    return url;
}

} // namespace

bool AppConfig::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool AppConfig::isAllowedBaseUrl(const QUrl &url)
{
    // Text without a scheme, such as "host/path", parses as a relative URL with an empty host and
    // stops here.
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https")
        return true;
    return scheme == u"http" && isLoopbackHost(url.host());
}

QString AppConfig::withoutUserInfo(const QString &text)
{
    // Everything between "scheme://" and the last "@" before the path is user info; a
    // password may itself hold an "@".
    static const QRegularExpression userInfo(QStringLiteral("\\b([A-Za-z][A-Za-z0-9+.-]*://)[^\\s/?#]*@"));
    QString cleaned = text;
    cleaned.replace(userInfo, QStringLiteral("\\1"));
    return cleaned;
}

QString AppConfig::loggableAddress(const QUrl &url)
{
    return url.toString(QUrl::RemoveUserInfo);
}

QString AppConfig::loggableAddress(const QString &address)
{
    const QUrl url(address);
    if (url.isValid() && !url.host().isEmpty())
        return loggableAddress(url);
    // Not an address with a host ("user:password@host" reads as a scheme and a path, a
    // space makes it invalid): whatever stands before its last "@" may be user info.
    const QString text = withoutUserInfo(address);
    // "ann:pw@host" is cut to "host"; text without an "@" is kept whole.
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    return at < 0 ? text : text.mid(at + 1);
}

namespace {

QUrl allowedEndpoint(const Layers &layers, const char *key)
{
    const QString setting = layers.get(key);
    const QUrl url(setting);
    if (AppConfig::isAllowedBaseUrl(url))
        return url;
    // Logs the setting as written rather than the parsed URL, since it may not have parsed at all.
    qCWarning(lcAppConfig).noquote() << "Ignoring" << key << AppConfig::loggableAddress(setting)
                                     << ": it must be https (http only for a loopback host), without user info";
    return QUrl(layers.defaultOf(key));
}

} // namespace

AppConfig AppConfig::load(const QProcessEnvironment &env, const QString &programDir)
{
    QString configFile = env.value(QStringLiteral("LUMIVESTA_CONFIG"));
    // An empty LUMIVESTA_CONFIG counts as unset. A path given there that does not exist is not
    // replaced by the file beside the program; only the defaults then lie under the environment.
    if (configFile.isEmpty() && !programDir.isEmpty())
        configFile = QDir(programDir).filePath(QStringLiteral("lumivesta.ini"));
    const Layers layers(env, configFile);

    AppConfig c;
    const QString baseUrlSetting = layers.get("base_url");
    // Handled apart from the other endpoints because its trailing slashes are removed; those keep
    // their path as written.
    c.baseUrl = stripTrailingSlash(QUrl(baseUrlSetting));
    if (!isAllowedBaseUrl(c.baseUrl)) {
        qCWarning(lcAppConfig).noquote() << "Ignoring base_url" << loggableAddress(baseUrlSetting)
                                         << ": it must be https (http only for a loopback host), without user info";
        c.baseUrl = stripTrailingSlash(QUrl(layers.defaultOf("base_url")));
    }
    c.googleClientId = layers.get("google_client_id");
    c.googleClientSecret = layers.get("google_client_secret");
    // The sign-in's code and client secret travel to these: the same rule as the base URL.
    c.googleAuthEndpoint = allowedEndpoint(layers, "google_auth_endpoint");
    c.googleTokenEndpoint = allowedEndpoint(layers, "google_token_endpoint");
    c.applicationId = layers.get("application_id");
    c.gatewayKeyId = layers.get("gateway_key_id");
    c.gatewayCheckoutUrl = allowedEndpoint(layers, "gateway_checkout_url");
    c.storagePassphrase = layers.get("storage_passphrase");
    c.storageFallbackSalt = layers.get("storage_fallback_salt");
    c.fallbackWatermarkText = layers.get("fallback_watermark_text");
    c.preferencesFile = layers.get("preferences_file");
    c.documentsFolder = layers.get("documents_dir");
    c.videoEngineOptions = layers.get("video_engine_options");
    c.caCertificates = layers.get("ca_certificates");
    bool parallelOk = false;
    const int parallel = layers.get("max_parallel_downloads").trimmed().toInt(&parallelOk);
    // " 4 " is trimmed and accepted; "two" or an empty value fails the parse, and 0 or 7 parses
    // but fails the range.
    if (parallelOk && parallel >= 1 && parallel <= 6) {
        c.maxParallelDownloads = parallel;
    } else {
        qCWarning(lcAppConfig).noquote() << "Ignoring max_parallel_downloads" << layers.get("max_parallel_downloads")
                                         << ": it must be a whole number from 1 to 6";
        c.maxParallelDownloads = layers.defaultOf("max_parallel_downloads").toInt();
    }
    return c;
}

} // namespace lumivesta
