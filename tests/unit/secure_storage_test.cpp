/*
 * Exercises the encrypted storage over a preference file in a temporary directory. A Storage wires
 * a fake device source, the file's store, the device service and the secure service together and
 * waits for init; building another over the same path stands for a restart. A value written under
 * a key lands in the store as "sec_" plus that key, so the tests can compare the raw entry with
 * what read returns, or plant a raw entry of their own. A result of nullopt means absent, which is
 * also how an entry that cannot be decrypted is reported.
 */
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "platform/IniPreferenceStore.h"
#include "support/Await.h"
#include "support/FakeDeviceInfoSource.h"
#include "support/TempDir.h"

#include <QCoroTask>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

constexpr auto kPassphrase = "0123456789abcdefghijklmnopqr";
constexpr auto kSalt = "salt-of-21-characters";

// One start of the app's storage over a preference file.
struct Storage {
    explicit Storage(const QString &file)
        : store(file), devices(&source, &store), secure(&store, devices, kPassphrase, kSalt)
    {
        // Blocks until init has finished, so a constructed Storage is ready for read and write.
        QCoro::waitFor(secure.init());
    }
    std::optional<QString> read(const QString &key) { return QCoro::waitFor(secure.read(key)); }
    void write(const QString &key, const QString &value) { QCoro::waitFor(secure.write(key, value)); }

    // The order of these members matters: they are built top to bottom, and devices takes pointers
    // to source and store, while secure uses store and devices. Destruction runs the other way, so
    // the users go before what they point to.
    test::FakeDeviceInfoSource source;
    IniPreferenceStore store;
    DeviceService devices;
    SecureStorageService secure;
};

class SecureStorageTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Its initialiser calls dir.file, so dir has to stay declared above it.
    QString file = dir.file(QStringLiteral("prefs.ini"));
};

} // namespace

TEST_F(SecureStorageTest, WritesAreFreshlySealedAndReadBack)
{
    Storage s(file);
    const QString value = QStringLiteral("tök€n with ünïcode");
    s.write(QStringLiteral("a"), value);
    s.write(QStringLiteral("b"), value);
    const auto storedA = s.store.value(QStringLiteral("sec_a"));
    const auto storedB = s.store.value(QStringLiteral("sec_b"));
    ASSERT_TRUE(storedA && storedB);
    EXPECT_NE(*storedA, *storedB) << "each write needs a new IV";
    EXPECT_FALSE(storedA->contains(QStringLiteral("ün"))) << "never in the clear";
    EXPECT_EQ(s.read(QStringLiteral("a")), value);
    EXPECT_EQ(s.read(QStringLiteral("b")), value);
    EXPECT_EQ(s.read(QStringLiteral("missing")), std::nullopt);

    // A later start of the app on the same store reads what the earlier one wrote.
    Storage again(file);
    EXPECT_EQ(again.read(QStringLiteral("a")), value);
}

TEST_F(SecureStorageTest, EmptyValueIsOnePaddedBlock)
{
    Storage s(file);
    s.write(QStringLiteral("empty"), QString());
    const auto stored = s.store.value(QStringLiteral("sec_empty"));
    ASSERT_TRUE(stored);
    // 32 bytes are a 16-byte IV and one 16-byte block: padding adds a full block even when there
    // is no text to encrypt.
    EXPECT_EQ(QByteArray::fromBase64(stored->toLatin1()).size(), 32);
    // The result must hold an empty string; nullopt would fail here, so empty and absent stay
    // distinct.
    EXPECT_EQ(s.read(QStringLiteral("empty")), QString());
}

TEST_F(SecureStorageTest, StoreFromAnotherDeviceReadsAsAbsent)
{
    {
        Storage s(file);
        s.write(QStringLiteral("auth_token"), QStringLiteral("secret-token"));
        s.store.setValue(QString::fromLatin1(keys::lastPlayedVideoId), QStringLiteral("7"));
    }
    // The same file on a computer with another fingerprint.
    IniPreferenceStore store(file);
    // Replaced before the next Storage exists, because init runs in its constructor and the key
    // depends on the fingerprint found in the store.
    store.setValue(QString::fromLatin1(keys::devicePersistentFingerprint), QStringLiteral("lnx_otherotherotherother0"));
    Storage other(file);
    EXPECT_EQ(other.read(QStringLiteral("auth_token")), std::nullopt);
    // This entry was set directly on the store without encryption, so the changed fingerprint does
    // not affect it.
    EXPECT_EQ(other.store.value(QString::fromLatin1(keys::lastPlayedVideoId)), QStringLiteral("7"));
}

TEST_F(SecureStorageTest, DamagedEntriesFallBackOrReadAsAbsent)
{
    Storage s(file);
    const QByteArray key = SecureStorageService::deriveKey(kPassphrase, QStringLiteral("x"));

    // 20 bytes of UTF-8 text in Base64: too short to be sealed, so the plain fallback applies.
    const QString twentyBytes = QString::fromLatin1(QByteArray("twenty bytes of text").toBase64());
    try {
        // 20 bytes are fewer than the 32 that an IV and one block take, so the key plays no part
        // in the refusal.
        SecureStorageService::_decrypt(key, twentyBytes);
        FAIL() << "a 20-byte payload must be refused";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Invalid ciphertext payload");
    }

    struct Case {
        const char *name;
        QString stored;
        std::optional<QString> expected;
    };
    // The short rows go through the plain fallback: 20 bytes of valid UTF-8 come back as text,
    // while 3 bytes that are no UTF-8 read as absent. In the last row 20 characters pad to 32
    // bytes, and the IV makes 48, long enough to be tried as ciphertext.
    const Case cases[] = {
        {"short plain text", twentyBytes, QStringLiteral("twenty bytes of text")},
        {"short non-UTF-8", QString::fromLatin1(QByteArray("\xff\xfe\xfd", 3).toBase64()), std::nullopt},
        {"not Base64", QStringLiteral("%%% not base64 %%%"), std::nullopt},
        {"empty", QString(), std::nullopt},
        // 48 bytes that are no ciphertext under this key: wrong padding, and not UTF-8 either.
        {"sealed under another key",
         SecureStorageService::_encrypt(SecureStorageService::deriveKey(kPassphrase, QStringLiteral("y")),
                                        QStringLiteral("0123456789abcdef0123")),
         std::nullopt},
    };
    for (const Case &c : cases) {
        // Set on the store itself, since write would encrypt the damaged text and make it a valid
        // entry.
        s.store.setValue(QStringLiteral("sec_damaged"), c.stored);
        EXPECT_EQ(s.read(QStringLiteral("damaged")), c.expected) << c.name;
    }
}

TEST_F(SecureStorageTest, ClearAllRemovesOnlyEncryptedEntries)
{
    Storage s(file);
    s.store.setValue(QString::fromLatin1(keys::lastPlayedModuleKey), QStringLiteral("basics"));
    // Taken after init, so the list already holds the device fingerprint beside the module key.
    const auto before = s.store.keys();
    QCoro::waitFor(s.secure.clearAll());
    EXPECT_EQ(s.store.keys(), before) << "a store without encrypted entries is unchanged";

    s.write(QString::fromLatin1(keys::authToken), QStringLiteral("t"));
    s.write(keys::drmLicense(QStringLiteral("basics"), QStringLiteral("1")), QStringLiteral("{}"));
    QCoro::waitFor(s.secure.clearAll());
    EXPECT_EQ(s.read(QString::fromLatin1(keys::authToken)), std::nullopt);
    QStringList left = s.store.keys();
    // Sorted so that the comparison does not depend on the order in which the store lists its
    // keys; the expected list is in sorted order too.
    left.sort();
    EXPECT_EQ(left, (QStringList{QString::fromLatin1(keys::devicePersistentFingerprint),
                                 QString::fromLatin1(keys::lastPlayedModuleKey)}));
}

TEST_F(SecureStorageTest, WithoutPreferenceStoreOperationsFail)
{
    test::FakeDeviceInfoSource source;
    DeviceService devices(&source, nullptr);
    // Without a store, an operation has to fail with PreferenceStoreError; returning nullopt would
    // look like a missing entry.
    SecureStorageService secure(nullptr, devices, kPassphrase, kSalt);
    EXPECT_TRUE(test::failsWith<PreferenceStoreError>(test::failureOf(secure.read(QStringLiteral("a")))));
    EXPECT_TRUE(
        test::failsWith<PreferenceStoreError>(test::failureOf(secure.write(QStringLiteral("a"), QStringLiteral("b")))));
}
