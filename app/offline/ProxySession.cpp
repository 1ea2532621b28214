/*
 * Opens one encrypted lesson file for playback and keeps what its decoding needs until close().
 * open() checks the file and reads its first block, waits for the key opener, and only then fills
 * the members that admits() and decodeJob() rely on. Since close() or destruction can come during
 * that wait, close() raises a generation number which open() compares once it resumes.
 */
#include "offline/ProxySession.h"

#include "core/Crypto.h"
#include "core/DeviceService.h"
#include "offline/DecodeWorker.h"
#include "offline/KeyEnvelope.h"

#include <QFileInfo>
#include <stdexcept>

namespace lumivesta {

namespace {

std::runtime_error failure(const QString &message)
{
    return std::runtime_error(message.toStdString());
}

// Opens the envelope with the device's fingerprint, then compares the bare file name, without its
// directories, with the one the envelope names. On a mismatch the key is wiped before the throw.
QCoro::Task<QByteArray> openEnvelopeKey(DeviceService *devices, QString filePath, QString keyMaterial)
{
    const DeviceInfo info = co_await devices->getDeviceInfo();
    KeyEnvelope envelope = KeyEnvelope::open(keyMaterial, info.deviceFingerprint);
    if (QFileInfo(filePath).fileName() != envelope.lessonFileName()) {
        crypto::wipe(envelope.contentKey);
        throw KeyEnvelopeError("The key envelope was issued for another lesson");
    }
    co_return envelope.contentKey;
}

} // namespace

ProxySession::ProxySession(KeyOpener keyOpener) : m_keyOpener(std::move(keyOpener)) {}

ProxySession::KeyOpener ProxySession::envelopeOpener(DeviceService &devices)
{
    return [devices = &devices](QString filePath, QString keyMaterial) {
        return openEnvelopeKey(devices, std::move(filePath), std::move(keyMaterial));
    };
}

QCoro::Task<QByteArray> ProxySession::open(QString filePath, QString keyMaterial)
{
    // Both are taken before the first suspension: the guard tells afterwards whether this object
    // still exists, the generation whether close() ran.
    const auto self = m_lifetime.guard();
    const quint64 generation = m_generation;

    const QFileInfo info(filePath);
    if (!info.exists() || !info.isFile())
        throw failure(QStringLiteral("Encrypted video file not found on disk: %1").arg(filePath));
    const qint64 length = info.size();
    // The first 16 bytes are the header, so at least one byte must follow: a 16-byte file is
    // refused, a 17-byte file has a served size of 1.
    if (length <= crypto::kAesBlockSize)
        throw failure(QStringLiteral("Invalid encrypted file size: %1 bytes").arg(length));

    auto file = std::make_unique<QFile>(filePath);
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw failure(QStringLiteral("Cannot open the encrypted video file: %1").arg(file->errorString()));
    QByteArray header = file->read(crypto::kAesBlockSize);
    if (header.size() != crypto::kAesBlockSize)
        throw failure(QStringLiteral("Cannot read the encrypted video file: %1").arg(file->errorString()));

    m_opening = filePath;
    QByteArray key;
    try {
        key = co_await m_keyOpener(filePath, keyMaterial);
    } catch (...) {
        if (self && generation == m_generation)
            m_opening.clear();
        throw;
    }
    // Tested before any member is read, because m_generation is gone with the object.
    if (!self) {
        crypto::wipe(key);
        throw failure(QStringLiteral("The playback session ended"));
    }
    // After a close(), m_opening is already empty or names a later session's file, which must
    // stay.
    if (generation == m_generation)
        m_opening.clear();
    if (generation != m_generation) {
        crypto::wipe(key);
        throw failure(QStringLiteral("The playback session was replaced by a newer one"));
    }
    if (key.size() != crypto::kAesKeySize) {
        crypto::wipe(key);
        throw failure(QStringLiteral("The lesson key has %1 bytes instead of 32").arg(key.size()));
    }

    m_file = std::move(file);
    m_header = header;
    m_fileLength = length;
    m_servedSize = length - crypto::kAesBlockSize;
    m_contentKey = key;
    // Assigning a QByteArray shares its buffer; the session's key needs one of its own before the
    // local key is wiped.
    m_contentKey.detach();
    crypto::wipe(key);
    QByteArray token = crypto::sha256(crypto::randomBytes(16)).toHex();
    m_token = token;
    // A copy: QCoro moves from whatever lvalue it is given, a member included.
    co_return token;
}

void ProxySession::close()
{
    m_opening.clear();
    m_token.clear();
    crypto::wipe(m_contentKey);
    m_header.clear();
    m_servedSize = 0;
    m_fileLength = 0;
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    // Raised even while a key is still awaited, which is how a waiting open() learns that it was
    // cancelled.
    ++m_generation;
}

bool ProxySession::readsFile(const QString &path) const
{
    const QString current = m_file ? m_file->fileName() : m_opening;
    // The same file however its path is written (a relative path, a link, "..").
    return !current.isEmpty() && QFileInfo(current) == QFileInfo(path);
}

bool ProxySession::admits(QByteArrayView token) const
{
    // An empty m_token is ruled out first, or an empty token would match a closed session.
    return !m_token.isEmpty() && m_file && !m_contentKey.isEmpty() && crypto::constantTimeEquals(token, m_token);
}

// Call it only with a session open: the path comes from m_file.
std::shared_ptr<DecodeJob> ProxySession::decodeJob(const CipherSpan &span) const
{
    auto job = std::make_shared<DecodeJob>();
    job->path = m_file->fileName();
    job->span = span;
    job->header = m_header;
    // A copy of its own (not a shared one): the job wipes it, the session keeps it.
    job->key = QByteArray(m_contentKey.constData(), m_contentKey.size());
    return job;
}

} // namespace lumivesta
