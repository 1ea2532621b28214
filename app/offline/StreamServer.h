#pragma once

#include "core/LoopbackHttp.h"
#include "offline/RangeCache.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace lumivesta {

// What a GET asks for, resolved against the served size.
struct ByteRange {
    bool satisfiable = false;
    qint64 start = 0;
    qint64 end = -1;
};

// What the stream server serves: the lesson of the open session.
class StreamSource {
public:
    // Whether token is the open session's.
    virtual bool admits(QByteArrayView token) const = 0;
    virtual qint64 servedSize() const = 0;
    // How many of those bytes can be produced (a stored lesson's torn last cipher block
    // cannot be decoded); never more than servedSize().
    virtual qint64 servableSize() const = 0;
    // Changes whenever a session ends: an answer begun before stops.
    virtual quint64 generation() const = 0;
    // The decoded bytes start to end, fewer where the lesson file ends; throws when they
    // cannot be read or decoded.
    virtual QCoro::Task<ByteView> decode(qint64 start, qint64 end) = 0;
    // Starts decoding bytes the client is about to ask for; does not wait for them.
    virtual void decodeAhead(qint64 start, qint64 end) = 0;

protected:
    ~StreamSource() = default;
};

// The stream proxy's HTTP side: a server on 127.0.0.1 with the loopback listeners' strict
// request parser, answering HEAD and ranged GETs for the source's token, one request per
// connection, and one watchdog that cuts off clients that are too slow to ask or to read.
class StreamServer : public QObject {
public:
    static constexpr qint64 kOpenEndedLimit = 524288; // 512 KiB
    static constexpr qint64 kPieceSize = 524288;      // largest piece produced at once

    explicit StreamServer(StreamSource &source, QObject *parent = nullptr);

    // Binds a port the system picks, once; throws when it cannot.
    void listen();
    bool isListening() const { return m_server != nullptr; }
    quint16 port() const { return m_port; }

    // A client that has not sent its whole request head after headMs, or has not read any of
    // its answer for stallMs, loses its connection (10 s and 30 s unless set).
    void setConnectionTimeouts(int headMs, int stallMs);

    static ByteRange resolveRange(const std::optional<QByteArray> &rangeHeader, qint64 size);

private:
    void onNewConnection();
    // Writes the rest of a short answer and closes the connection once it is sent.
    void finish(QTcpSocket *socket, const QByteArray &bytes);
    // Aborts the connection unless it is done within timeoutMs; a negative time forgets it.
    void watch(QTcpSocket *socket, int timeoutMs);
    void checkDeadlines();
    QCoro::Task<> _handleRequest(QPointer<QTcpSocket> socket, std::shared_ptr<loopback::HttpRequest> request);
    static QByteArray _setCommonHeaders();

    StreamSource &m_source;
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    QTimer *m_watchdog = nullptr;
    struct Watched {
        QPointer<QTcpSocket> socket;
        qint64 deadline = 0; // on m_clock
    };
    std::vector<Watched> m_watched;
    int m_headTimeoutMs = loopback::kHeadTimeoutMs;
    int m_stallTimeoutMs = loopback::kStallTimeoutMs;
    QElapsedTimer m_clock;
};

} // namespace lumivesta
