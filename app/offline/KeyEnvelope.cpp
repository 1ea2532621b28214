/*
 * Packs a lesson's content key into a text envelope and unpacks it again. Both directions derive a
 * wrapping key and a MAC key from the salt, the device fingerprint and the lesson ids, so they
 * must build those inputs byte for byte alike. Opening checks version, form and size first, then
 * the tag, and unwraps the key only after the tag has matched.
 */
#include "offline/KeyEnvelope.h"

#include "core/Crypto.h"

#include <QStringList>

namespace lumivesta {

namespace {

constexpr auto kVersion = "lvk1";
constexpr int kSaltSize = 16;
constexpr int kTagSize = 32;
// 16 + 16 + 32 + 32 = 96 bytes. The wrapped key counts as 32 because it is two whole AES blocks
// with no padding block after them.
constexpr int kPayloadSize = kSaltSize + crypto::kAesBlockSize + crypto::kAesKeySize + kTagSize;
constexpr auto kBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Wipes both keys whenever it goes out of scope, also when open throws on a wrong tag.
struct Keys {
    QByteArray wrap;
    QByteArray mac;
    ~Keys()
    {
        crypto::wipe(wrap);
        crypto::wipe(mac);
    }
};

QByteArray lessonInfo(const QString &subject, const QString &videoId)
{
    // The zero bytes keep the ids apart: without them, subject ab with video c and subject a with
    // video bc would give the same info.
    return QByteArray("lumivesta key envelope v1") + '\0' + subject.toUtf8() + '\0' + videoId.toUtf8();
}

// HKDF-SHA-256 (RFC 5869): extract with the salt, expand two blocks with the lesson as info.
Keys deriveKeys(const QByteArray &salt, const QString &fingerprint, const QByteArray &info)
{
    QByteArray prk = crypto::hmacSha256(salt, fingerprint.toUtf8());
    Keys keys;
    keys.wrap = crypto::hmacSha256(prk, info + '\x01');
    keys.mac = crypto::hmacSha256(prk, keys.wrap + info + '\x02');
    crypto::wipe(prk);
    return keys;
}

QByteArray tagOf(const Keys &keys, const QByteArray &info, QByteArrayView sealed)
{
    return crypto::hmacSha256(keys.mac, QByteArray(kVersion) + '\0' + info + '\0' + sealed.toByteArray());
}

std::optional<QByteArray> decode(const QString &part)
{
    auto result = QByteArray::fromBase64Encoding(part.toLatin1(), kBase64 | QByteArray::AbortOnBase64DecodingErrors);
    // Padding is tested for separately, so a part with trailing equals signs counts as malformed.
    // An empty part decodes to an empty array, not to nullopt.
    if (!result || part.contains(QLatin1Char('=')))
        return std::nullopt;
    return *result;
}

} // namespace

QString KeyEnvelope::seal(const QByteArray &contentKey, const QString &deviceFingerprint, const QString &subject,
                          const QString &videoId)
{
    if (contentKey.size() != crypto::kAesKeySize)
        throw KeyEnvelopeError("A content key has 32 bytes");
    const QByteArray info = lessonInfo(subject, videoId);
    const QByteArray salt = crypto::randomBytes(kSaltSize);
    const QByteArray iv = crypto::randomBytes(crypto::kAesBlockSize);
    const Keys keys = deriveKeys(salt, deviceFingerprint, info);
    const QByteArray sealed = salt + iv + crypto::aes256CbcEncrypt(keys.wrap, iv, contentKey, false);
    const QByteArray payload = sealed + tagOf(keys, info, sealed);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(QLatin1String(kVersion), QString::fromLatin1(subject.toUtf8().toBase64(kBase64)),
             QString::fromLatin1(videoId.toUtf8().toBase64(kBase64)), QString::fromLatin1(payload.toBase64(kBase64)));
}

KeyEnvelope KeyEnvelope::open(const QString &envelope, const QString &deviceFingerprint)
{
    if (envelope.trimmed().isEmpty())
        throw KeyEnvelopeError("The licence has no key envelope");
    const QStringList parts = envelope.trimmed().split(QLatin1Char('.'));
    if (!parts.first().startsWith(QLatin1String("lvk")))
        throw KeyEnvelopeError("The key envelope is malformed: unknown format");
    // Tested before the number of parts, so an envelope with another layout is still reported by
    // its version: lvk2 gives version 2. At most eight characters of it are quoted.
    if (parts.first() != QLatin1String(kVersion))
        throw KeyEnvelopeError(QStringLiteral("The key envelope has version %1; this app reads lvk1")
                                   .arg(parts.first().mid(3, 8))
                                   .toStdString());
    if (parts.size() != 4)
        throw KeyEnvelopeError("The key envelope is malformed: it needs four parts");
    const auto subject = decode(parts[1]);
    const auto videoId = decode(parts[2]);
    const auto payload = decode(parts[3]);
    if (!subject || !videoId || !payload)
        throw KeyEnvelopeError("The key envelope is malformed: a part is not base64url");
    if (payload->size() != kPayloadSize)
        throw KeyEnvelopeError(QStringLiteral("The key envelope is malformed: %1 payload bytes, not %2")
                                   .arg(payload->size())
                                   .arg(kPayloadSize)
                                   .toStdString());

    KeyEnvelope result;
    result.subject = QString::fromUtf8(*subject);
    result.videoId = QString::fromUtf8(*videoId);
    const QByteArray info = lessonInfo(result.subject, result.videoId);
    const QByteArray salt = payload->first(kSaltSize);
    const QByteArray iv = payload->sliced(kSaltSize, crypto::kAesBlockSize);
    // The first 64 bytes: salt, IV and wrapped key, the same run that seal passes to tagOf.
    const QByteArrayView sealed = QByteArrayView(*payload).first(kPayloadSize - kTagSize);
    const Keys keys = deriveKeys(salt, deviceFingerprint, info);
    // Another fingerprint or a changed id derives another MAC key, so it fails here, before
    // anything is decrypted. The ids read above come from the envelope itself and reach the caller
    // only once this has passed.
    if (!crypto::constantTimeEquals(tagOf(keys, info, sealed), payload->last(kTagSize)))
        throw KeyEnvelopeError("The key envelope was not issued for this device, or it was altered");
    result.contentKey = crypto::aes256CbcDecrypt(
        keys.wrap, iv, payload->sliced(kSaltSize + crypto::kAesBlockSize, crypto::kAesKeySize), false);
    return result;
}

QString KeyEnvelope::lessonFileName() const
{
    // Subject math and video v1 give math_v1.enc.
    return subject + QLatin1Char('_') + videoId + QStringLiteral(".enc");
}

} // namespace lumivesta
