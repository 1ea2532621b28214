#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

namespace lumivesta {

class DeviceService;
class PreferenceStore;

// An encryption layer over the preference store. Values are sealed with AES-256-CBC under a
// key derived from this computer's fingerprint, so a copied store is useless elsewhere.
// Stored form: "sec_" + key -> Base64(IV(16) || AES-256-CBC-PKCS7(UTF-8 value)).
class SecureStorageService {
public:
    SecureStorageService(PreferenceStore *preferences, DeviceService &devices, QString passphrase,
                         QString fallbackSalt);
    ~SecureStorageService();

    SecureStorageService(const SecureStorageService &) = delete;
    SecureStorageService &operator=(const SecureStorageService &) = delete;

    // Derives the storage key; safe to call any number of times. Throws PreferenceStoreError
    // when there is no usable preference store.
    QCoro::Task<> init();

    // The value, or nothing when there is no entry or it cannot be read. Never throws for a
    // bad entry.
    QCoro::Task<std::optional<QString>> read(QString key);
    // Stores value encrypted; a value is never stored in the clear (encryption errors throw).
    QCoro::Task<> write(QString key, QString value);
    QCoro::Task<> remove(QString key);
    // Removes every encrypted entry but the students' kept entries (PendingStore); plain
    // entries stay.
    QCoro::Task<> clearAll();

    // HMAC-SHA-256(key = passphrase, message = fingerprint, or the salt when there is none).
    static QByteArray deriveKey(const QString &passphrase, const QString &fingerprintOrSalt);
    static QString _encrypt(const QByteArray &storageKey, const QString &value);
    // Throws std::runtime_error ("Invalid ciphertext payload" for entries under 32 bytes).
    static QString _decrypt(const QByteArray &storageKey, const QString &storedText);
    // _decrypt, then the plain-Base64 fallback; nothing when neither reads.
    static std::optional<QString> decodeStored(const QByteArray &storageKey, const QString &storedText);

private:
    PreferenceStore *m_preferences;
    DeviceService &m_devices;
    QString m_passphrase;
    QString m_fallbackSalt;
    QByteArray m_key;
};

} // namespace lumivesta
