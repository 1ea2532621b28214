#include "offline/DrmStreamProxy.h"

#include "core/Crypto.h"
#include "offline/AwaitSignals.h"
#include "offline/DecodeWorker.h"
#include "offline/LoopbackHttp.h"
#include "offline/ProxySession.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/socket.h>
#endif
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcDrmStreamProxy, "DrmStreamProxy")

namespace lumivesta {

namespace {

constexpr qint64 kMaxQueuedBytes = DrmStreamProxy::kPieceSize; // unsent bytes per connection
constexpr auto kDeniedText = "Access denied: Invalid session or video closed";

std::runtime_error failure(const QString &message)
{
    return std::runtime_error(message.toStdString());
}

// Hands bytes to the kernel at once when nothing is queued before them, sparing the copy
// into the socket's own buffer; whatever the kernel does not take yet is queued as usual.
void writeNow(QTcpSocket *socket, const char *data, qint64 length)
{
#ifndef Q_OS_WIN
    if (socket->bytesToWrite() == 0) {
        const ssize_t sent = ::send(int(socket->socketDescriptor()), data, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            length -= sent;
        } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            throw failure(QStringLiteral("the client closed the connection"));
        }
    }
#endif
    if (length > 0)
        socket->write(data, length);
}

bool parseInteger(const QByteArray &text, qint64 &value)
{
    bool ok = false;
    const qint64 parsed = text.trimmed().toLongLong(&ok);
    if (ok)
        value = parsed;
    return ok;
}

} // namespace

DrmStreamProxy::DrmStreamProxy(KeyOpener keyOpener, QObject *parent) : QObject(parent), m_session(std::move(keyOpener))
{
    m_clock.start();
    m_now = [this] { return m_clock.elapsed(); };
    m_watchdog = new QTimer(this);
    m_watchdog->setInterval(1000);
    connect(m_watchdog, &QTimer::timeout, this, &DrmStreamProxy::checkDeadlines);
}

void DrmStreamProxy::setConnectionTimeouts(int headMs, int stallMs)
{
    m_headTimeoutMs = headMs;
    m_stallTimeoutMs = stallMs;
    m_watchdog->setInterval(std::min(1000, std::max(50, std::min(headMs, stallMs) / 2)));
}

void DrmStreamProxy::setClock(std::function<qint64()> nowMs)
{
    m_now = std::move(nowMs);
}

DrmStreamProxy::~DrmStreamProxy()
{
    clearSession();
}

QCoro::Task<> DrmStreamProxy::start()
{
    if (m_server)
        co_return;
    auto server = std::make_unique<QTcpServer>(this);
    if (!server->listen(QHostAddress::LocalHost, 0))
        throw failure(QStringLiteral("Cannot open the local playback server: %1").arg(server->errorString()));
    m_server = server.release();
    m_port = m_server->serverPort();
    qCDebug(lcDrmStreamProxy).noquote() << QStringLiteral("Local playback loopback started on 127.0.0.1:%1").arg(m_port);
    connect(m_server, &QTcpServer::newConnection, this, &DrmStreamProxy::onNewConnection);
    connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        qCDebug(lcDrmStreamProxy).noquote() << QStringLiteral("Server error: %1").arg(m_server->errorString());
    });
    m_sweepTimer = new QTimer(this);
    connect(m_sweepTimer, &QTimer::timeout, this, &DrmStreamProxy::_purgeExpiredRamCache);
    m_sweepTimer->start(kSweepIntervalMs);
}

QCoro::Task<QString> DrmStreamProxy::preparePlaybackSession(QString filePath, QString keyMaterial)
{
    co_await start();
    clearSession();
    const QByteArray token = co_await m_session.open(filePath, keyMaterial);
    const QString url = QStringLiteral("http://127.0.0.1:%1/drm_stream?token=%2").arg(m_port).arg(QLatin1String(token));

    const qint64 prewarmEnd = std::min(m_session.servedSize() - 1, kPrewarmEnd);
    if (prewarmEnd > 0) {
        try {
            co_await _decryptByteRange(0, prewarmEnd);
            qCDebug(lcDrmStreamProxy).noquote()
                << QStringLiteral("Pre-warmed initial headers (0-%1) into volatile memory").arg(prewarmEnd);
        } catch (const std::exception &e) {
            qCDebug(lcDrmStreamProxy).noquote() << QStringLiteral("Pre-warm notice: %1").arg(QString::fromUtf8(e.what()));
        }
    }
    co_return url;
}

void DrmStreamProxy::clearSession()
{
    m_cache.clear();
    m_session.close();
    qCDebug(lcDrmStreamProxy).noquote() << "Playback session ended. RAM buffers purged.";
}

void DrmStreamProxy::endSession(const QString &streamUrl)
{
    const QByteArray token = QUrlQuery(QUrl(streamUrl)).queryItemValue(QStringLiteral("token")).toLatin1();
    if (m_session.admits(token))
        clearSession();
}

ByteRange DrmStreamProxy::resolveRange(const std::optional<QByteArray> &rangeHeader, qint64 size)
{
    ByteRange r;
    if (!rangeHeader || !rangeHeader->startsWith("bytes=")) {
        r.start = 0;
        r.end = std::min(size - 1, kOpenEndedLimit - 1);
    } else {
        const QList<QByteArray> pieces = rangeHeader->mid(6).split('-');
        qint64 suffix = 0;
        if (pieces.size() >= 2 && pieces[0].isEmpty() && parseInteger(pieces[1], suffix)) {
            r.start = size - suffix;
            r.end = size - 1;
        } else {
            if (!parseInteger(pieces[0], r.start))
                r.start = 0;
            if (pieces.size() < 2 || pieces[1].isEmpty()) {
                // Capped: the engine asks again for the rest once the connection closes.
                r.end = std::min(r.start + kOpenEndedLimit - 1, size - 1);
            } else if (!parseInteger(pieces[1], r.end)) {
                r.end = size - 1;
            }
        }
    }
    if (r.start < 0)
        r.start = 0;
    if (r.end >= size)
        r.end = size - 1;
    r.satisfiable = r.end >= r.start;
    return r;
}

void DrmStreamProxy::finish(QTcpSocket *socket, const QByteArray &bytes)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(bytes);
    socket->disconnectFromHost();
    // A client that never reads its answer does not keep the connection.
    watch(socket, m_stallTimeoutMs);
}

void DrmStreamProxy::watch(QTcpSocket *socket, int timeoutMs)
{
    // One watchdog for every connection: a timer per connection cost more to arm than the
    // rest of a cached answer.
    const qint64 deadline = timeoutMs < 0 ? -1 : m_clock.elapsed() + timeoutMs;
    // From the newest: a connection is watched again soon after it came, and the list also
    // holds the ones closed since the last sweep.
    auto it = std::find_if(m_watched.rbegin(), m_watched.rend(), [socket](const Watched &w) { return w.socket == socket; });
    if (it != m_watched.rend())
        it->deadline = deadline;
    else if (deadline >= 0)
        m_watched.push_back({QPointer<QTcpSocket>(socket), deadline});
    if (!m_watchdog->isActive())
        m_watchdog->start();
}

void DrmStreamProxy::checkDeadlines()
{
    const qint64 now = m_clock.elapsed();
    std::vector<QTcpSocket *> late;
    std::erase_if(m_watched, [&](const Watched &w) {
        if (!w.socket || w.deadline < 0)
            return true;
        if (w.deadline > now)
            return false;
        late.push_back(w.socket);
        return true;
    });
    for (QTcpSocket *socket : late)
        socket->abort();
    if (m_watched.empty())
        m_watchdog->stop();
}

void DrmStreamProxy::onNewConnection()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        auto done = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, done] {
            if (*done)
                return;
            buffer->append(socket->read(loopback::kMaxHeadBytes - buffer->size() + 1));
            const loopback::ParseResult parsed = loopback::parseRequestHead(*buffer);
            if (parsed.outcome == loopback::ParseOutcome::NeedMore)
                return;
            *done = true;
            watch(socket, -1);
            if (parsed.outcome == loopback::ParseOutcome::Invalid) {
                finish(socket, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            _handleRequest(QPointer<QTcpSocket>(socket), std::make_shared<loopback::HttpRequest>(parsed.request));
        });
        watch(socket, m_headTimeoutMs);
    }
}

QByteArray DrmStreamProxy::_setCommonHeaders() const
{
    return "accept-ranges: bytes\r\n"
           "content-type: video/mp4\r\n"
           "Cache-Control: no-store, no-cache, must-revalidate, max-age=0\r\n"
           "Access-Control-Allow-Origin: *\r\n";
}

QCoro::Task<> DrmStreamProxy::_handleRequest(QPointer<QTcpSocket> socket, std::shared_ptr<loopback::HttpRequest> request)
{
    try {
        const QByteArray token = request->queryValue(QStringLiteral("token")).value_or(QString()).toLatin1();
        if (!m_session.admits(token)) {
            qCDebug(lcDrmStreamProxy).noquote() << "Access denied: token mismatch or video session closed";
            finish(socket, QByteArray("HTTP/1.1 403 Forbidden\r\ncontent-type: text/plain; charset=utf-8\r\n"
                                      "content-length: ")
                               + QByteArray::number(qstrlen(kDeniedText)) + "\r\nConnection: close\r\n\r\n" + kDeniedText);
            co_return;
        }
        const qint64 size = m_session.servedSize();
        if (request->method == "HEAD") {
            finish(socket, "HTTP/1.1 200 OK\r\n" + _setCommonHeaders() + "content-length: " + QByteArray::number(size)
                               + "\r\nConnection: close\r\n\r\n");
            co_return;
        }
        if (request->method != "GET") {
            finish(socket, "HTTP/1.1 405 Method Not Allowed\r\ncontent-length: 0\r\nConnection: close\r\n\r\n");
            co_return;
        }

        ByteRange range = resolveRange(request->header("range"), size);
        // A torn last block cannot be decoded: never promise bytes that cannot be sent.
        const qint64 decodable = (size / crypto::kAesBlockSize) * crypto::kAesBlockSize;
        range.end = std::min(range.end, decodable - 1);
        if (range.end < range.start) {
            finish(socket, "HTTP/1.1 416 Range Not Satisfiable\r\ncontent-range: bytes */" + QByteArray::number(size)
                               + "\r\ncontent-length: 0\r\nConnection: close\r\n\r\n");
            co_return;
        }

        const quint64 generation = m_session.generation();
        const qint64 length = range.end - range.start + 1;
        // An open-ended request cut at the cap is followed by one for the next bytes as soon
        // as this connection closes: that is how the engine streams.
        const std::optional<QByteArray> rangeHeader = request->header("range");
        const bool continues = rangeHeader && rangeHeader->endsWith('-') && range.end + 1 < decodable;
        qCDebug(lcDrmStreamProxy).noquote() << QStringLiteral("Serving HTTP 206: bytes %1-%2/%3 (%4 KB)")
                                                   .arg(range.start)
                                                   .arg(range.end)
                                                   .arg(size)
                                                   .arg(length / 1024);
        bool headSent = false;
        // Produced and written a piece at a time, so a huge closed range never sits in memory.
        for (qint64 from = range.start; from <= range.end; from += kPieceSize) {
            const qint64 to = std::min(range.end, from + kPieceSize - 1);
            const ByteView piece = co_await _decryptByteRange(from, to);
            if (generation != m_session.generation())
                throw failure(QStringLiteral("the playback session ended during the request"));
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                throw failure(QStringLiteral("the client closed the connection"));
            if (piece.length != to - from + 1)
                throw failure(QStringLiteral("the lesson file is shorter than expected"));
            if (!headSent && continues)
                readAhead(range.end + 1, std::min(range.end + kOpenEndedLimit, decodable - 1));
            if (!headSent) {
                const QByteArray head = "HTTP/1.1 206 Partial Content\r\n" + _setCommonHeaders() + "content-length: "
                    + QByteArray::number(length) + "\r\ncontent-range: bytes " + QByteArray::number(range.start) + '-'
                    + QByteArray::number(range.end) + '/' + QByteArray::number(size) + "\r\nConnection: close\r\n\r\n";
                writeNow(socket, head.constData(), head.size());
                headSent = true;
            }
            writeNow(socket, piece.data(), piece.length);
            while (socket && socket->state() == QAbstractSocket::ConnectedState
                   && socket->bytesToWrite() > kMaxQueuedBytes) {
                const bool progressed = co_await AnySignal(socket.data(), m_stallTimeoutMs, &QTcpSocket::bytesWritten,
                                                           &QTcpSocket::disconnected);
                if (!progressed)
                    throw failure(QStringLiteral("the client stopped reading"));
            }
        }
        finish(socket, {});
    } catch (const std::exception &e) {
        qCDebug(lcDrmStreamProxy).noquote() << QStringLiteral("Streaming notice: %1").arg(QString::fromUtf8(e.what()));
        if (socket)
            socket->abort();
    }
}

QCoro::Task<> DrmStreamProxy::readAhead(qint64 start, qint64 end)
{
    try {
        co_await _decryptByteRange(start, end);
    } catch (const std::exception &e) {
        // The request for these bytes, if it comes, decodes them again and reports the failure.
        qCDebug(lcDrmStreamProxy).noquote() << QStringLiteral("Read-ahead notice: %1").arg(QString::fromUtf8(e.what()));
    }
}

QCoro::Task<ByteView> DrmStreamProxy::_decryptByteRange(qint64 start, qint64 end)
{
    if (auto hit = m_cache.lookup(start, end, nowMs()))
        co_return *hit;

    const CipherSpan span = CipherSpan::covering(start, end, m_session.fileLength());
    if (span.isEmpty())
        co_return ByteView{};

    const quint64 generation = m_session.generation();
    AsyncLock::Guard guard = co_await m_readLock.lock();
    if (generation != m_session.generation() || !m_session.isOpen())
        throw failure(QStringLiteral("the playback session ended"));
    // A read-ahead that held the lock may have decoded these bytes meanwhile.
    if (auto hit = m_cache.lookup(start, end, nowMs()))
        co_return *hit;

    const std::shared_ptr<DecodeJob> job = m_session.decodeJob(span);
    // Room is made before decoding, so that the oldest range's buffer can take the new one:
    // the worker zeroes it first, off the event loop, before reading into it.
    RecycledBuffer room = m_cache.makeRoom(span.readLength);
    job->buffer = std::move(room.bytes);
    job->wipeFirst = room.needsWipe;
    // Named: g++ 12 destroys temporaries made inside a co_await expression twice.
    DecodeWorker::Run decode = m_worker.run(job);
    co_await decode;
    // Held before anything can throw, so that the buffer is wiped however this ends.
    const ByteView result = job->takeDecoded(start, end);
    if (generation != m_session.generation())
        throw failure(QStringLiteral("the playback session ended"));
    if (!job->error.isEmpty())
        throw failure(job->error);
    if (result.length > 0)
        m_cache.store(start, start + result.length - 1, result, nowMs());
    co_return result;
}

void DrmStreamProxy::_purgeExpiredRamCache()
{
    m_cache.purgeExpired(nowMs());
}

} // namespace lumivesta
