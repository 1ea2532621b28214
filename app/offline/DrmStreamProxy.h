#pragma once

#include "offline/AsyncLock.h"
#include "offline/DecodeWorker.h"
#include "offline/ProxySession.h"
#include "offline/RangeCache.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace lumivesta {

class DeviceService;

namespace loopback {
struct HttpRequest;
}

// What a GET asks for, resolved against the served size.
struct ByteRange {
    bool satisfiable = false;
    qint64 start = 0;
    qint64 end = -1;
};

// Plays a stored lesson to the video engine without a decoded copy reaching the disk: a
// small HTTP server on 127.0.0.1 that answers range requests for the session's token with
// the decoded bytes of just the cipher blocks that cover each range.
class DrmStreamProxy : public QObject {
    Q_OBJECT

public:
    using KeyOpener = ProxySession::KeyOpener;

    static constexpr qint64 kOpenEndedLimit = 524288;   // 512 KiB
    static constexpr qint64 kPieceSize = 524288;        // largest piece produced at once
    static constexpr qint64 kPrewarmEnd = 262143;       // first 256 KiB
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

    quint16 port() const { return m_port; }
    bool hasSession() const { return m_session.isOpen(); }
    int cachedRangeCount() const { return m_cache.size(); }
    qint64 servedSize() const { return m_session.servedSize(); }

    static ByteRange resolveRange(const std::optional<QByteArray> &rangeHeader, qint64 size);

    // A client that has not sent its whole request head after headMs, or has not read any of
    // its answer for stallMs, loses its connection (10 s and 30 s unless set).
    void setConnectionTimeouts(int headMs, int stallMs);

    // Milliseconds on a monotonic clock; tests move time by hand.
    void setClock(std::function<qint64()> nowMs);

    // Runs one sweep now (the timer runs it every 5 seconds).
    void _purgeExpiredRamCache();

private:
    void onNewConnection();
    // Writes the rest of a short answer and closes the connection once it is sent.
    void finish(QTcpSocket *socket, const QByteArray &bytes);
    // Aborts the connection unless it is done within timeoutMs; a negative time forgets it.
    void watch(QTcpSocket *socket, int timeoutMs);
    void checkDeadlines();
    QCoro::Task<> _handleRequest(QPointer<QTcpSocket> socket, std::shared_ptr<loopback::HttpRequest> request);
    QCoro::Task<ByteView> _decryptByteRange(qint64 start, qint64 end);
    // Decodes the range the engine will ask for next while the current one is being sent.
    QCoro::Task<> readAhead(qint64 start, qint64 end);
    QByteArray _setCommonHeaders() const;
    qint64 nowMs() const { return m_now(); }

    QTcpServer *m_server = nullptr;
    QTimer *m_sweepTimer = nullptr;
    QTimer *m_watchdog = nullptr;
    struct Watched {
        QPointer<QTcpSocket> socket;
        qint64 deadline = 0; // on m_clock, which tests never move
    };
    std::vector<Watched> m_watched;
    int m_headTimeoutMs = 10000;
    int m_stallTimeoutMs = 30000;
    quint16 m_port = 0;
    QElapsedTimer m_clock;
    std::function<qint64()> m_now;

    ProxySession m_session;
    AsyncLock m_readLock;
    RangeCache m_cache;
    // Reading and decoding run there, one range at a time (the read lock orders them).
    DecodeWorker m_worker;
};

} // namespace lumivesta
