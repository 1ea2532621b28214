#pragma once

#include <QByteArray>
#include <QString>
#include <stdexcept>

namespace lumivesta {

// A licence's key envelope that cannot be opened; the message says why.
class KeyEnvelopeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The sealed form of a lesson's 32-byte content key, as the course service issues it in a
// licence record (docs/key-envelope.md):
//   "lvk1." b64url(subject) "." b64url(videoId) "." b64url(salt16 | iv16 | wrapped32 | tag32)
// The wrapping and MAC keys come from HKDF-SHA-256 over the device fingerprint, so the
// envelope opens only on the computer it was issued to, and the tag covers the lesson ids.
struct KeyEnvelope {
    QString subject;
    QString videoId;
    QByteArray contentKey;

    // Seals contentKey for one device and lesson with a fresh salt and IV.
    static QString seal(const QByteArray &contentKey, const QString &deviceFingerprint, const QString &subject,
                        const QString &videoId);
    // Throws KeyEnvelopeError: empty, another version, malformed, or issued for another
    // device (or altered).
    static KeyEnvelope open(const QString &envelope, const QString &deviceFingerprint);

    // The stored file name the lesson of this envelope has: "{subject}_{videoId}.enc".
    QString lessonFileName() const;
};

} // namespace lumivesta
