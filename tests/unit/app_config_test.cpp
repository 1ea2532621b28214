#include "core/AppConfig.h"
#include "support/TempDir.h"

#include <QFile>
#include <gtest/gtest.h>

using namespace lumivesta;

TEST(AppConfig, DefaultsFileAndEnvironmentLayers)
{
    test::TempDir dir;
    QProcessEnvironment env;
    const AppConfig defaults = AppConfig::load(env, dir.path());
    EXPECT_EQ(defaults.baseUrl.scheme(), QStringLiteral("https"));
    EXPECT_EQ(defaults.storagePassphrase.size(), 28);
    EXPECT_EQ(defaults.storageFallbackSalt.size(), 21);
    EXPECT_FALSE(defaults.fallbackWatermarkText.isEmpty());
    EXPECT_FALSE(defaults.applicationId.isEmpty());

    QFile file(dir.file(QStringLiteral("lumivesta.ini")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[settings]\nbase_url=http://127.0.0.1:8123/\nfallback_watermark_text=From file\n"
               "gateway_key_id=file-key\n");
    file.close();
    env.insert(QStringLiteral("LUMIVESTA_GATEWAY_KEY_ID"), QStringLiteral("env-key"));
    const AppConfig layered = AppConfig::load(env, dir.path());
    EXPECT_EQ(layered.baseUrl, QUrl(QStringLiteral("http://127.0.0.1:8123"))) << "trailing slash dropped";
    EXPECT_EQ(layered.fallbackWatermarkText, QStringLiteral("From file"));
    EXPECT_EQ(layered.gatewayKeyId, QStringLiteral("env-key")) << "environment beats the file";
    EXPECT_EQ(layered.storagePassphrase, defaults.storagePassphrase);
}

TEST(AppConfig, BaseUrlMustBeHttpsUnlessLoopback)
{
    struct Case {
        const char *url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://courses.example.com", true},
        {"http://127.0.0.1:8080", true},
        {"http://127.9.9.9", true},
        {"http://localhost:9000", true},
        {"http://[::1]:9000", true},
        {"http://courses.example.com", false},
        {"http://10.0.0.5", false},
        {"ftp://127.0.0.1", false},
        {"https://user:pw@example.com", false},
        {"not a url", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppConfig::isAllowedBaseUrl(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;

    QProcessEnvironment env;
    env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), QStringLiteral("http://courses.example.com"));
    const AppConfig config = AppConfig::load(env, QString());
    EXPECT_EQ(config.baseUrl.scheme(), QStringLiteral("https")) << "an unsafe setting falls back to the default";
}

namespace {

QStringList *s_configLog = nullptr;

void captureConfigLog(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (s_configLog)
        *s_configLog << message;
}

} // namespace

TEST(AppConfig, AddressesReachTheLogWithoutUserInfo)
{
    struct Case {
        const char *address;
        const char *logged;
    };
    const Case cases[] = {
        {"https://student:s3cret@courses.example.com/api", "https://courses.example.com/api"},
        {"http://admin@10.0.0.5:8080", "http://10.0.0.5:8080"},
        {"https://user:p@ss@courses.example.com", "https://courses.example.com"},
        {"https://user:pw@bad host.example.com", "https://bad host.example.com"},
        {"student:s3cret@courses.example.com", "courses.example.com"},
        {"https://courses.example.com/a@b", "https://courses.example.com/a@b"},
        {"not a url", "not a url"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppConfig::loggableAddress(QString::fromLatin1(c.address)), QString::fromLatin1(c.logged))
            << c.address;
    EXPECT_EQ(AppConfig::loggableAddress(QUrl(QStringLiteral("https://u:pw@example.com:8443/x?q=1"))),
              QStringLiteral("https://example.com:8443/x?q=1"));

    // Messages of the video engine and the network name addresses amid other words.
    EXPECT_EQ(AppConfig::withoutUserInfo(QStringLiteral("Failed to open https://u:pw@cdn.example.com/v.mp4. "
                                                        "Retrying http://me@127.0.0.1:9/x")),
              QStringLiteral("Failed to open https://cdn.example.com/v.mp4. Retrying http://127.0.0.1:9/x"));
    EXPECT_EQ(AppConfig::withoutUserInfo(QStringLiteral("mail me@example.com")), QStringLiteral("mail me@example.com"));
}

TEST(AppConfig, RefusedBaseUrlIsLoggedWithoutItsPassword)
{
    const char *refused[] = {"https://student:hunter2-pass@courses.example.com",
                             "http://student:hunter2-pass@courses.example.com",
                             "student:hunter2-pass@courses.example.com"};
    for (const char *address : refused) {
        QStringList log;
        s_configLog = &log;
        const QtMessageHandler previous = qInstallMessageHandler(captureConfigLog);
        QProcessEnvironment env;
        env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), QString::fromLatin1(address));
        const AppConfig config = AppConfig::load(env, QString());
        qInstallMessageHandler(previous);
        s_configLog = nullptr;

        EXPECT_TRUE(config.baseUrl.userInfo().isEmpty()) << address;
        ASSERT_EQ(log.size(), 1) << address;
        EXPECT_TRUE(log.first().contains(QStringLiteral("Ignoring base_url"))) << log.first().toStdString();
        EXPECT_TRUE(log.first().contains(QStringLiteral("courses.example.com"))) << "the address is still named";
        EXPECT_FALSE(log.first().contains(QStringLiteral("hunter2-pass"))) << log.first().toStdString();
        EXPECT_FALSE(log.first().contains(QStringLiteral("student:"))) << log.first().toStdString();
    }
}

TEST(AppConfig, GoogleEndpointsMustBeHttpsUnlessLoopback)
{
    struct Case {
        const char *envName;
        const char *address;
        bool kept;
    };
    const Case cases[] = {
        {"LUMIVESTA_GOOGLE_AUTH_ENDPOINT", "http://127.0.0.1:8123/oauth/authorize", true},
        {"LUMIVESTA_GOOGLE_TOKEN_ENDPOINT", "http://127.0.0.1:8123/oauth/token", true},
        {"LUMIVESTA_GOOGLE_AUTH_ENDPOINT", "https://accounts.example.com/auth", true},
        {"LUMIVESTA_GOOGLE_AUTH_ENDPOINT", "http://accounts.example.com/auth", false},
        {"LUMIVESTA_GOOGLE_TOKEN_ENDPOINT", "http://10.0.0.5/token", false},
        {"LUMIVESTA_GOOGLE_TOKEN_ENDPOINT", "https://user:pw@oauth.example.com/token", false},
        {"LUMIVESTA_GOOGLE_TOKEN_ENDPOINT", "javascript:alert(1)", false},
    };
    const AppConfig defaults = AppConfig::load(QProcessEnvironment(), QString());
    EXPECT_EQ(defaults.googleAuthEndpoint.scheme(), QStringLiteral("https"));
    EXPECT_EQ(defaults.googleTokenEndpoint.scheme(), QStringLiteral("https"));
    for (const Case &c : cases) {
        QStringList log;
        s_configLog = &log;
        const QtMessageHandler previous = qInstallMessageHandler(captureConfigLog);
        QProcessEnvironment env;
        env.insert(QString::fromLatin1(c.envName), QString::fromLatin1(c.address));
        env.insert(QStringLiteral("LUMIVESTA_GOOGLE_CLIENT_SECRET"), QStringLiteral("GOCSPX-never-in-the-log"));
        const AppConfig config = AppConfig::load(env, QString());
        qInstallMessageHandler(previous);
        s_configLog = nullptr;

        const bool isAuth = QByteArray(c.envName).contains("AUTH");
        const QUrl loaded = isAuth ? config.googleAuthEndpoint : config.googleTokenEndpoint;
        const QUrl fallback = isAuth ? defaults.googleAuthEndpoint : defaults.googleTokenEndpoint;
        EXPECT_EQ(loaded, c.kept ? QUrl(QString::fromLatin1(c.address)) : fallback) << c.address;
        EXPECT_EQ(config.googleClientSecret, QStringLiteral("GOCSPX-never-in-the-log"));
        EXPECT_EQ(log.size(), c.kept ? 0 : 1) << c.address;
        for (const QString &line : log) {
            EXPECT_FALSE(line.contains(QStringLiteral("never-in-the-log"))) << line.toStdString();
            EXPECT_FALSE(line.contains(QStringLiteral("pw@"))) << line.toStdString();
        }
    }
}

// How many lessons download at once: 3 unless set, 1 to 6; anything else keeps the default.
TEST(AppConfig, ParallelDownloadsFromOneToSix)
{
    test::TempDir dir;
    EXPECT_EQ(AppConfig::load(QProcessEnvironment(), dir.path()).maxParallelDownloads, 3);
    const struct {
        const char *value;
        int expected;
    } cases[] = {{"1", 1}, {"6", 6}, {" 4 ", 4}, {"0", 3}, {"7", 3}, {"-2", 3}, {"two", 3}, {"", 3}, {"2.5", 3}};
    for (const auto &c : cases) {
        QProcessEnvironment env;
        env.insert(QStringLiteral("LUMIVESTA_MAX_PARALLEL_DOWNLOADS"), QString::fromLatin1(c.value));
        EXPECT_EQ(AppConfig::load(env, dir.path()).maxParallelDownloads, c.expected) << c.value;
    }
}
