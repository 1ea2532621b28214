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
        {"https://courses.example.com", true},   {"http://127.0.0.1:8080", true}, {"http://127.9.9.9", true},
        {"http://localhost:9000", true},          {"http://[::1]:9000", true},     {"http://courses.example.com", false},
        {"http://10.0.0.5", false},               {"ftp://127.0.0.1", false},      {"https://user:pw@example.com", false},
        {"not a url", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppConfig::isAllowedBaseUrl(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;

    QProcessEnvironment env;
    env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), QStringLiteral("http://courses.example.com"));
    const AppConfig config = AppConfig::load(env, QString());
    EXPECT_EQ(config.baseUrl.scheme(), QStringLiteral("https")) << "an unsafe setting falls back to the default";
}
