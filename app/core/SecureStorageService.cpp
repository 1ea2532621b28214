/*
 * Encrypts text values before they enter the preference store and decrypts them on the way out.
 * Each stored operation first awaits init, which derives the key once from the passphrase and the
 * device fingerprint or the fallback salt, and keeps it in memory until destruction. Reading tries
 * decryption, then plain Base64, and gives nothing if both fail. The static functions take the key
 * as an argument and need no init.
 */
#include "core/SecureStorageService.h"

#include "core/Crypto.h"
#include "core/DeviceService.h"
#include "core/PendingStore.h"
#include "core/StorageKeys.h"
#include "platform/PreferenceStore.h"

#include <QLoggingCategory>
#include <QStringDecoder>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcSecureStorage, "SecureStorageService")

namespace lumivesta {

namespace {

QString prefixed(const QString &key)
{
    return QString::fromLatin1(keys::encryptedPrefix) + key;
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode returns a lazy result; converting it to QString does the work, so hasError means
    // something only afterwards. Stateless makes a sequence cut off at the end an error too.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

std::optional<QByteArray> strictBase64(const QString &text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Empty text decodes without an error, so it is refused separately. Characters outside Latin-1
    // have become question marks, which Base64 does not allow.
    if (!decoded || text.isEmpty())
        return std::nullopt;
    return std::move(decoded.decoded);
}

} // namespace

SecureStorageService::SecureStorageService(PreferenceStore *preferences, DeviceService &devices, QString passphrase,
                                           QString fallbackSalt)
    : m_preferences(preferences), m_devices(devices), m_passphrase(std::move(passphrase)),
      m_fallbackSalt(std::move(fallbackSalt))
{}

SecureStorageService::~SecureStorageService()
{
    crypto::wipe(m_key);
}

QByteArray SecureStorageService::deriveKey(const QString &passphrase, const QString &fingerprintOrSalt)
{
    // The same two inputs must give the same key on every start; a change to either leaves the
    // entries already stored undecryptable.
    return crypto::hmacSha256(passphrase.toUtf8(), fingerprintOrSalt.toUtf8());
}

QString SecureStorageService::_encrypt(const QByteArray &storageKey, const QString &value)
{
    // A new IV for each call makes equal values give different stored texts. It goes in front of
    // the ciphertext because decryption needs it: a 5-byte value becomes 16 + 16 bytes, or 44
    // Base64 characters.
    const QByteArray iv = crypto::randomBytes(crypto::kAesBlockSize);
    QByteArray sealed = iv + crypto::aes256CbcEncrypt(storageKey, iv, value.toUtf8());
    return QString::fromLatin1(sealed.toBase64());
}

QString SecureStorageService::_decrypt(const QByteArray &storageKey, const QString &storedText)
{
    const auto bytes = strictBase64(storedText);
    if (!bytes)
        throw std::runtime_error("Stored text is not Base64");
    // Padding fills at least one block even for an empty value, so a sealed entry has 16 bytes of
    // IV and 16 or more of ciphertext.
    if (bytes->size() < 2 * crypto::kAesBlockSize)
        throw std::runtime_error("Invalid ciphertext payload");
    const QByteArrayView all(*bytes);
    QByteArray plain = crypto::aes256CbcDecrypt(storageKey, all.first(crypto::kAesBlockSize),
                                                all.sliced(crypto::kAesBlockSize));
    auto text = strictUtf8(plain);
    // Wiped before the check, so the decrypted bytes are cleared on the failing path as well.
    crypto::wipe(plain);
    if (!text)
        throw std::runtime_error("Decrypted value is not UTF-8");
    return *text;
}

std::optional<QString> SecureStorageService::decodeStored(const QByteArray &storageKey, const QString &storedText)
{
    try {
        // Stored text "aGk=" is only 2 bytes, so _decrypt throws and the fallback below gives
        // "hi".
        return _decrypt(storageKey, storedText);
    } catch (const std::exception &) {
        // An entry written before encryption existed, or by hand: plain Base64 of UTF-8.
        if (const auto bytes = strictBase64(storedText))
            return strictUtf8(*bytes);
        return std::nullopt;
    }
}

QCoro::Task<> SecureStorageService::init()
{
    if (!m_preferences)
        throw PreferenceStoreError("The preference store is not available");
    // An empty key means not derived yet; later calls end here without asking for the device
    // again.
    if (!m_key.isEmpty())
        co_return;
    const DeviceInfo info = co_await m_devices.getDeviceInfo();
    const QString message = info.deviceFingerprint.isEmpty() ? m_fallbackSalt : info.deviceFingerprint;
    QByteArray key = deriveKey(m_passphrase, message);
    // Two overlapping first calls derive the same key; keep whichever finished first.
    if (m_key.isEmpty()) {
        m_key = std::move(key);
        qCDebug(lcSecureStorage) << "Storage key derived"
                                 << (info.deviceFingerprint.isEmpty() ? "from the fallback salt" : "from the device");
    } else {
        crypto::wipe(key);
    }
}

QCoro::Task<std::optional<QString>> SecureStorageService::read(QString key)
{
    // init also checks m_preferences, so the pointer must not be used before this wait has ended.
    co_await init();
    const auto stored = m_preferences->value(prefixed(key));
    if (!stored)
        co_return std::nullopt;
    co_return decodeStored(m_key, *stored);
}

QCoro::Task<> SecureStorageService::write(QString key, QString value)
{
    co_await init();
    m_preferences->setValue(prefixed(key), _encrypt(m_key, value));
}

QCoro::Task<> SecureStorageService::remove(QString key)
{
    co_await init();
    m_preferences->remove(prefixed(key));
}

QCoro::Task<> SecureStorageService::clearAll()
{
    co_await init();
    const QString prefix = QString::fromLatin1(keys::encryptedPrefix);
    // A student's unsent notes and unconfirmed payments survive their sign-out (PendingStore).
    const QStringList all = m_preferences->keys();
    for (const QString &k : all) {
        // The prefix is cut off because isPendingKey expects the bare key: "sec_auth_token" is
        // removed, "sec_pending_payment_" entries stay, and "player_volume" has no prefix and is
        // left alone.
        if (k.startsWith(prefix) && !PendingStore::isPendingKey(k.sliced(prefix.size())))
            m_preferences->remove(k);
    }
}

} // namespace lumivesta
