#pragma once

#include "offline/AsyncLock.h"
#include "offline/DecodeWorker.h"
#include "offline/ProxySession.h"
#include "offline/RangeCache.h"
#include "offline/StreamServer.h"

#include <QByteArray>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <functional>
#include <optional>

class QTimer;

namespace lumivesta {

class DeviceService;

// Plays a stored lesson to the video engine without a decoded copy reaching the disk: a
// small HTTP server on 127.0.0.1 that answers range requests for the session's token with
// the decoded bytes of just the cipher blocks that cover each range. StreamServer answers the
// requests, ProxySession holds the session and its key, RangeCache the decoded ranges, and
// DecodeWorker reads and decodes off the event loop; this class decides what is decoded when.
class DrmStreamProxy : public QObject, private StreamSource {
    Q_OBJECT

public:
    using KeyOpener = ProxySession::KeyOpener;

    static constexpr qint64 kOpenEndedLimit = StreamServer::kOpenEndedLimit;
    static constexpr qint64 kPieceSize = StreamServer::kPieceSize;
    static constexpr qint64 kPrewarmEnd = 262143; // first 256 KiB
    static constexpr int kCacheCapacity = RangeCache::kCapacity;
    static constexpr int kSweepIntervalMs = 5000;

    explicit DrmStreamProxy(KeyOpener keyOpener, QObject *parent = nullptr);
    ~DrmStreamProxy() override;

    static KeyOpener envelopeOpener(DeviceService &devices) { return ProxySession::envelopeOpener(devices); }

    QCoro::Task<> start();
    // The stream URL of a new session for the lesson file; throws "Encrypted video file not
    // found on disk: {path}", "Invalid encrypted file size: {size} bytes" or the key
    // opener's error. Any earlier session has ended by then.
    QCoro::Task<QString> preparePlaybackSession(QString filePath, QString keyMaterial);
    void clearSession();
    // Ends the session only while streamUrl is its address: whoever gives up a session it
    // asked for must not end a newer one that replaced it.
    void endSession(const QString &streamUrl);
    // Ends the session (also one still opening) when it reads the lesson file at filePath:
    // the file is about to be removed.
    void endSessionForFile(const QString &filePath);

    quint16 port() const { return m_server.port(); }
    bool hasSession() const { return m_session.isOpen(); }
    int cachedRangeCount() const { return m_cache.size(); }
    qint64 servedSize() const override { return m_session.servedSize(); }
    // A torn last cipher block cannot be decoded.
    qint64 servableSize() const override;

    static ByteRange resolveRange(const std::optional<QByteArray> &rangeHeader, qint64 size)
    {
        return StreamServer::resolveRange(rangeHeader, size);
    }

    // See StreamServer::setConnectionTimeouts.
    void setConnectionTimeouts(int headMs, int stallMs) { m_server.setConnectionTimeouts(headMs, stallMs); }

    // Milliseconds on a monotonic clock; tests move time by hand.
    void setClock(std::function<qint64()> nowMs);

    // Runs one sweep now (the timer runs it every 5 seconds).
    void _purgeExpiredRamCache();

private:
    // What the server asks of the open session.
    bool admits(QByteArrayView token) const override { return m_session.admits(token); }
    quint64 generation() const override { return m_session.generation(); }
    QCoro::Task<ByteView> decode(qint64 start, qint64 end) override { return _decryptByteRange(start, end); }
    void decodeAhead(qint64 start, qint64 end) override;

    QCoro::Task<ByteView> _decryptByteRange(qint64 start, qint64 end);
    // Decodes the range the engine will ask for next while the current one is being sent.
    QCoro::Task<> readAhead(qint64 start, qint64 end);
    qint64 nowMs() const { return m_now(); }

    StreamServer m_server;
    QTimer *m_sweepTimer = nullptr;
    QElapsedTimer m_clock;
    std::function<qint64()> m_now;

    ProxySession m_session;
    AsyncLock m_readLock;
    RangeCache m_cache;
    // Reading and decoding run there, one range at a time (the read lock orders them).
    DecodeWorker m_worker;
};

} // namespace lumivesta
