#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "platform/IniPreferenceStore.h"
#include "support/FakeDeviceInfoSource.h"
#include "support/TempDir.h"

#include <QCoroTask>
#include <QCryptographicHash>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

QString sha256Prefix(const QString &text, int digits)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(digits));
}

class DeviceServiceTest : public ::testing::Test {
protected:
    // A new service for each call means that nothing held in memory carries over, and only the
    // store links two starts. Waiting here also keeps the local service alive until its coroutine
    // has finished.
    DeviceInfo start()
    {
        DeviceService service(&source, &store);
        return QCoro::waitFor(service.getDeviceInfo());
    }

    // Must stay above the store, which takes its path from this folder while the members are built
    // in order.
    test::TempDir dir;
    IniPreferenceStore store{dir.file(QStringLiteral("prefs.ini"))};
    test::FakeDeviceInfoSource source;
};

} // namespace

TEST_F(DeviceServiceTest, FirstStartFingerprintForms)
{
    struct Case {
        const char *name;
        std::optional<PlatformDeviceInfo> info;
        QString expectedFingerprint;
        QString expectedName;
    };
    const Case cases[] = {
        {"readable", PlatformDeviceInfo{"abc-123", "desk.example.org"},
         "lnx_" + sha256Prefix("abc-123_desk.example.org", 24), "desk.example.org"},
        {"no machine id", PlatformDeviceInfo{"", "desk.example.org"}, "lnx_" + sha256Prefix("_desk.example.org", 24),
         "desk.example.org"},
        // Unreadable: the fallback form, and the same platform word and name as later starts.
        {"unreadable", std::nullopt, "dev_linux_" + sha256Prefix("linux_desk", 16), "Lumivesta Device"},
    };
    for (const Case &c : cases) {
        store.remove(QString::fromLatin1(keys::devicePersistentFingerprint));
        source.info = c.info;
        const DeviceInfo info = start();
        EXPECT_EQ(info.deviceFingerprint, c.expectedFingerprint) << c.name;
        EXPECT_EQ(info.deviceName, c.expectedName) << c.name;
        EXPECT_EQ(info.platform, QStringLiteral("linux")) << c.name;
        EXPECT_EQ(store.value(QString::fromLatin1(keys::devicePersistentFingerprint)), c.expectedFingerprint) << c.name;
    }
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^lnx_[0-9a-f]{24}$")).match(cases[0].expectedFingerprint).hasMatch());
}

TEST_F(DeviceServiceTest, LaterStartsKeepTheStoredFingerprintAndReadNamesAfresh)
{
    const DeviceInfo first = start();

    // The host name is part of the hashed text, so a fingerprint computed anew would follow the
    // rename.
    source.info = PlatformDeviceInfo{QStringLiteral("machine-1"), QStringLiteral("renamed.example.org")};
    const DeviceInfo renamed = start();
    EXPECT_EQ(renamed.deviceFingerprint, first.deviceFingerprint);
    EXPECT_EQ(renamed.deviceName, QStringLiteral("renamed.example.org"));

    source.info = std::nullopt;
    const DeviceInfo unreadable = start();
    EXPECT_EQ(unreadable.deviceFingerprint, first.deviceFingerprint);
    EXPECT_EQ(unreadable.platform, QStringLiteral("linux"));
    EXPECT_EQ(unreadable.deviceName, QStringLiteral("Lumivesta Device"));
}

TEST_F(DeviceServiceTest, FingerprintIsCachedAndSurvivesSignOut)
{
    // One service is kept for the whole test, unlike in start(), because the cache lives in the
    // object.
    DeviceService service(&source, &store);
    SecureStorageService secure(&store, service, QStringLiteral("p"), QStringLiteral("s"));
    const QString fingerprint = QCoro::waitFor(service.getDeviceInfo()).deviceFingerprint;
    // A later change of the stored entry does not affect the running process.
    store.setValue(QString::fromLatin1(keys::devicePersistentFingerprint), QStringLiteral("changed"));
    EXPECT_EQ(QCoro::waitFor(service.getDeviceInfo()).deviceFingerprint, fingerprint);

    QCoro::waitFor(secure.clearAll());
    EXPECT_EQ(store.value(QString::fromLatin1(keys::devicePersistentFingerprint)), QStringLiteral("changed"));
}

TEST_F(DeviceServiceTest, WithoutFacilitiesStillAnswers)
{
    DeviceService service(nullptr, nullptr);
    const DeviceInfo info = QCoro::waitFor(service.getDeviceInfo());
    EXPECT_TRUE(info.deviceFingerprint.startsWith(QStringLiteral("dev_")));
    EXPECT_EQ(info.deviceName, QStringLiteral("Lumivesta Device"));
}

TEST(LinuxDeviceInfo, ReadsThisMachine)
{
    const auto source = createSystemDeviceInfoSource();
    const auto info = source->read();
    // This has to stop the test on failure, since the next line dereferences the optional.
    ASSERT_TRUE(info) << "a Linux machine has a machine id or a host name";
    EXPECT_FALSE(info->computerName.isEmpty());
    EXPECT_EQ(source->platformWord(), QStringLiteral("linux"));
}
