#pragma once

#include "core/Tasks.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QFile>
#include <QString>
#include <functional>
#include <memory>

namespace lumivesta {

class DeviceService;
struct CipherSpan;
struct DecodeJob;

// The stream proxy's session: the open lesson file, its content key and the token that admits
// requests for it. At most one is open at a time; the key is wiped when it closes.
class ProxySession {
public:
    // Turns a licence's key material into the 32-byte content key for the lesson file at
    // filePath; throws with a message the player can show.
    using KeyOpener = std::function<QCoro::Task<QByteArray>(QString filePath, QString keyMaterial)>;

    explicit ProxySession(KeyOpener keyOpener);
    ~ProxySession() { close(); }
    ProxySession(const ProxySession &) = delete;
    ProxySession &operator=(const ProxySession &) = delete;

    // The key opener of the app: the licence's envelope opened with this device's
    // fingerprint, and only for the lesson file it was issued for.
    static KeyOpener envelopeOpener(DeviceService &devices);

    // Opens the lesson file at filePath and returns the new session's token (64 lower-case
    // hexadecimal characters). Throws "Encrypted video file not found on disk: {path}",
    // "Invalid encrypted file size: {size} bytes", the key opener's error, or a refusal when
    // the key has the wrong size or the session was closed while its key was being opened.
    // Call it with no session open.
    QCoro::Task<QByteArray> open(QString filePath, QString keyMaterial);
    // Harmless when no session is open.
    void close();

    bool isOpen() const { return !m_token.isEmpty(); }
    // Whether the session reads the file at path, or is opening it.
    bool readsFile(const QString &path) const;
    // Whether token is the open session's, in time that does not depend on where they differ.
    bool admits(QByteArrayView token) const;
    // Changes whenever a session closes: work begun before that must not go on.
    quint64 generation() const { return m_generation; }
    qint64 servedSize() const { return m_servedSize; }
    qint64 fileLength() const { return m_fileLength; }
    // A job that decodes span of the open file, with copies of what it needs.
    std::shared_ptr<DecodeJob> decodeJob(const CipherSpan &span) const;

private:
    KeyOpener m_keyOpener;
    QByteArray m_token;
    QByteArray m_contentKey;
    QByteArray m_header;
    qint64 m_servedSize = 0;
    qint64 m_fileLength = 0;
    std::unique_ptr<QFile> m_file; // open for the whole session; jobs read through their own handle
    QString m_opening;             // the file of a session whose key is still being opened
    quint64 m_generation = 0;
    Lifetime m_lifetime;
};

} // namespace lumivesta
