/*
 * Serves byte ranges of a StreamSource as video/mp4 over HTTP on the loopback interface. A new
 * connection collects its request head, which is parsed and passed to _handleRequest(); that
 * checks the token, resolves the range and alternates between decoding a piece and writing it.
 * Each answer closes its connection. One watchdog timer aborts connections that are slow to send a
 * head or to take the end of an answer, while stalls in the middle of a body are timed where they
 * are awaited.
 */
#include "offline/StreamServer.h"

#include "core/Crypto.h"
#include "core/AwaitSignals.h"
#include "core/LoopbackHttp.h"

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/socket.h>
#endif
#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

// The stream proxy's lines, whichever of its parts writes them.
Q_LOGGING_CATEGORY(lcStreamServer, "DrmStreamProxy")

namespace lumivesta {

namespace {

// toStdString() encodes as UTF-8, which the catch in _handleRequest() decodes again for the log.
std::runtime_error failure(const QString &message)
{
    return std::runtime_error(message.toStdString());
}

constexpr qint64 kMaxQueuedBytes = StreamServer::kPieceSize; // unsent bytes per connection
constexpr auto kDeniedText = "Access denied: Invalid session or video closed";

// Hands bytes to the kernel at once when nothing is queued before them, sparing the copy
// into the socket's own buffer; whatever the kernel does not take yet is queued as usual.
void writeNow(QTcpSocket *socket, const char *data, qint64 length)
{
#ifndef Q_OS_WIN
    // Sending directly is allowed only with an empty queue; otherwise these bytes would overtake
    // those the socket still holds.
    if (socket->bytesToWrite() == 0) {
        // MSG_DONTWAIT keeps a full kernel buffer from blocking the event loop, and MSG_NOSIGNAL
        // turns a closed peer into an error instead of SIGPIPE.
        const ssize_t sent = ::send(int(socket->socketDescriptor()), data, size_t(length), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            // The kernel may take only a part: of 1000 bytes with 600 sent, the last 400 go to
            // socket->write() below.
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

// Leaves value untouched when the text is not a number, so callers set their own fallback. Empty
// text counts as a failure.
bool parseInteger(const QByteArray &text, qint64 &value)
{
    bool ok = false;
    const qint64 parsed = text.trimmed().toLongLong(&ok);
    if (ok)
        value = parsed;
    return ok;
}

} // namespace

StreamServer::StreamServer(StreamSource &source, QObject *parent) : QObject(parent), m_source(source)
{
    m_clock.start();
    // Created but not started: watch() starts it with the first connection, checkDeadlines() stops
    // it when none is left.
    m_watchdog = new QTimer(this);
    m_watchdog->setInterval(1000);
    connect(m_watchdog, &QTimer::timeout, this, &StreamServer::checkDeadlines);
}

void StreamServer::setConnectionTimeouts(int headMs, int stallMs)
{
    m_headTimeoutMs = headMs;
    m_stallTimeoutMs = stallMs;
    // Sweeps at half the shorter limit, kept between 50 and 1000 ms: limits of 200 and 400 give
    // 100 ms, two limits of 30000 give 1000 ms.
    m_watchdog->setInterval(std::min(1000, std::max(50, std::min(headMs, stallMs) / 2)));
}

void StreamServer::listen()
{
    // A repeated call keeps the server and its port, so addresses already handed out still lead
    // here.
    if (m_server)
        return;
    auto server = std::make_unique<QTcpServer>(this);
    // Port 0 lets the system choose a free one. Until this succeeds the unique_ptr owns the
    // server, so a failure deletes it and leaves m_server null for another try.
    if (!server->listen(QHostAddress::LocalHost, 0))
        throw failure(QStringLiteral("Cannot open the local playback server: %1").arg(server->errorString()));
    m_server = server.release();
    m_port = m_server->serverPort();
    qCDebug(lcStreamServer).noquote() << QStringLiteral("Local playback loopback started on 127.0.0.1:%1").arg(m_port);
    connect(m_server, &QTcpServer::newConnection, this, &StreamServer::onNewConnection);
    connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        qCDebug(lcStreamServer).noquote() << QStringLiteral("Server error: %1").arg(m_server->errorString());
    });
}

// Turns a Range header into inclusive offsets within size. For a size of 1000, "bytes=-200" gives
// 800 to 999 and "bytes=100-299" gives 100 to 299. A missing header, or one in another unit,
// starts at 0 and is capped like an open-ended request.
ByteRange StreamServer::resolveRange(const std::optional<QByteArray> &rangeHeader, qint64 size)
{
    ByteRange r;
    if (!rangeHeader || !rangeHeader->startsWith("bytes=")) {
        r.start = 0;
        r.end = std::min(size - 1, kOpenEndedLimit - 1);
    } else {
        const QList<QByteArray> pieces = rangeHeader->mid(6).split('-');
        qint64 suffix = 0;
        // A leading '-' leaves the first piece empty, which marks a request for the last bytes of
        // the file.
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
    // A suffix longer than the file lands here: "bytes=-5000" of 1000 bytes starts at -4000 and
    // becomes the whole file.
    if (r.start < 0)
        r.start = 0;
    if (r.end >= size)
        r.end = size - 1;
    // False for a start beyond the last byte, for "bytes=-0" (start 1000, end 999 of 1000) and for
    // a size of 0, where the end is -1.
    r.satisfiable = r.end >= r.start;
    return r;
}

// Writes the last bytes, if there are some, and closes once the queue has drained. Does nothing
// when the socket is gone or no longer connected.
void StreamServer::finish(QTcpSocket *socket, const QByteArray &bytes)
{
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(bytes);
    socket->disconnectFromHost();
    // A client that never reads its answer does not keep the connection.
    watch(socket, m_stallTimeoutMs);
}

// Sets, replaces or, with a negative timeout, lifts a connection's deadline. A lifted entry stays
// in the list until the next sweep removes it.
void StreamServer::watch(QTcpSocket *socket, int timeoutMs)
{
    // One watchdog for every connection: a timer per connection cost more to arm than the
    // rest of a cached answer.
    const qint64 deadline = timeoutMs < 0 ? -1 : m_clock.elapsed() + timeoutMs;
    // From the newest: a connection is watched again soon after it came, and the list also
    // holds the ones closed since the last sweep.
    auto it = std::find_if(m_watched.rbegin(), m_watched.rend(),
                           [socket](const Watched &w) { return w.socket == socket; });
    if (it != m_watched.rend())
        it->deadline = deadline;
    else if (deadline >= 0)
        m_watched.push_back({QPointer<QTcpSocket>(socket), deadline});
    if (!m_watchdog->isActive())
        m_watchdog->start();
}

void StreamServer::checkDeadlines()
{
    const qint64 now = m_clock.elapsed();
    // Aborted only after the sweep: abort() emits disconnected at once, and whatever runs then
    // must not meet m_watched halfway through erase_if. The pointers stay valid meanwhile because
    // the sockets are deleted later, from the event loop.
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

void StreamServer::onNewConnection()
{
    // One newConnection signal can stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Shared by the successive readyRead calls of this one connection, as a head may arrive in
        // several parts.
        auto buffer = std::make_shared<QByteArray>();
        auto done = std::make_shared<bool>(false);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer, done] {
            // One request per connection: bytes that arrive after a complete head are not looked
            // at.
            if (*done)
                return;
            // Reads to at most one byte beyond kMaxHeadBytes, enough to tell an overlong head from
            // one that just fits.
            buffer->append(socket->read(loopback::kMaxHeadBytes - buffer->size() + 1));
            const loopback::ParseResult parsed = loopback::parseRequestHead(*buffer);
            if (parsed.outcome == loopback::ParseOutcome::NeedMore)
                return;
            *done = true;
            // The head deadline must not run on while the answer is being decoded.
            watch(socket, -1);
            if (parsed.outcome == loopback::ParseOutcome::Invalid) {
                finish(socket, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
            // Nobody awaits this coroutine, so it gets a QPointer, which turns null if the socket
            // is deleted, and shared ownership of the request.
            _handleRequest(QPointer<QTcpSocket>(socket), std::make_shared<loopback::HttpRequest>(parsed.request));
        });
        watch(socket, m_headTimeoutMs);
    }
}

// Returns the header lines common to the HEAD and 206 answers and sets nothing itself. Each line
// ends in CRLF, so further headers can follow directly.
QByteArray StreamServer::_setCommonHeaders()
{
    return "accept-ranges: bytes\r\n"
           "content-type: video/mp4\r\n"
           "Cache-Control: no-store, no-cache, must-revalidate, max-age=0\r\n"
           "Access-Control-Allow-Origin: *\r\n";
}

QCoro::Task<> StreamServer::_handleRequest(QPointer<QTcpSocket> socket, std::shared_ptr<loopback::HttpRequest> request)
{
    try {
        // A missing token becomes an empty one. It is checked before the method, so a HEAD request
        // needs it as well.
        const QByteArray token = request->queryValue(QStringLiteral("token")).value_or(QString()).toLatin1();
        if (!m_source.admits(token)) {
            qCDebug(lcStreamServer).noquote() << "Access denied: token mismatch or video session closed";
            finish(socket, QByteArray("HTTP/1.1 403 Forbidden\r\ncontent-type: text/plain; charset=utf-8\r\n"
                                      "content-length: ")
                               + QByteArray::number(qstrlen(kDeniedText)) + "\r\nConnection: close\r\n\r\n"
                               + kDeniedText);
            co_return;
        }
        const qint64 size = m_source.servedSize();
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
        // Never promise bytes that cannot be sent.
        const qint64 decodable = m_source.servableSize();
        // The range was resolved against the announced size; this cut to the servable size can
        // leave it empty, which is answered with 416.
        range.end = std::min(range.end, decodable - 1);
        if (range.end < range.start) {
            finish(socket, "HTTP/1.1 416 Range Not Satisfiable\r\ncontent-range: bytes */" + QByteArray::number(size)
                               + "\r\ncontent-length: 0\r\nConnection: close\r\n\r\n");
            co_return;
        }

        // Noted before the first wait, to be compared after each decoded piece.
        const quint64 generation = m_source.generation();
        const qint64 length = range.end - range.start + 1;
        // An open-ended request cut at the cap is followed by one for the next bytes as soon
        // as this connection closes: that is how the engine streams.
        const std::optional<QByteArray> rangeHeader = request->header("range");
        const bool continues = rangeHeader && rangeHeader->endsWith('-') && range.end + 1 < decodable;
        qCDebug(lcStreamServer).noquote() << QStringLiteral("Serving HTTP 206: bytes %1-%2/%3 (%4 KB)")
                                                 .arg(range.start)
                                                 .arg(range.end)
                                                 .arg(size)
                                                 .arg(length / 1024);
        bool headSent = false;
        // Produced and written a piece at a time, so a huge closed range never sits in memory.
        for (qint64 from = range.start; from <= range.end; from += kPieceSize) {
            const qint64 to = std::min(range.end, from + kPieceSize - 1);
            const ByteView piece = co_await m_source.decode(from, to);
            // The session or the client may have gone during the decoding, so both are checked
            // before a byte is written.
            if (generation != m_source.generation())
                throw failure(QStringLiteral("the playback session ended during the request"));
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                throw failure(QStringLiteral("the client closed the connection"));
            // A short piece would break the promised content-length. If it is the first one, no
            // head has been sent yet.
            if (piece.length != to - from + 1)
                throw failure(QStringLiteral("the lesson file is shorter than expected"));
            // Asked for once, after the first piece is in hand. With range.end at 99 it starts at
            // 100 and spans at most kOpenEndedLimit bytes, the same range the next open-ended
            // request resolves to.
            if (!headSent && continues)
                m_source.decodeAhead(range.end + 1, std::min(range.end + kOpenEndedLimit, decodable - 1));
            if (!headSent) {
                const QByteArray head = "HTTP/1.1 206 Partial Content\r\n" + _setCommonHeaders()
                                        + "content-length: " + QByteArray::number(length) + "\r\ncontent-range: bytes "
                                        + QByteArray::number(range.start) + '-' + QByteArray::number(range.end) + '/'
                                        + QByteArray::number(size) + "\r\nConnection: close\r\n\r\n";
                writeNow(socket, head.constData(), head.size());
                headSent = true;
            }
            writeNow(socket, piece.data(), piece.length);
            // Holds back the next piece until at most one piece is unsent, so a slow client does
            // not make the queue grow.
            while (socket && socket->state() == QAbstractSocket::ConnectedState
                   && socket->bytesToWrite() > kMaxQueuedBytes) {
                const bool progressed = co_await AnySignal(socket.data(), m_stallTimeoutMs, &QTcpSocket::bytesWritten,
                                                           &QTcpSocket::disconnected);
                // Neither a written byte nor a disconnect came within the stall limit. After a
                // disconnect the wait counts as progress, and the loop condition ends it.
                if (!progressed)
                    throw failure(QStringLiteral("the client stopped reading"));
            }
        }
        finish(socket, {});
    } catch (const std::exception &e) {
        qCDebug(lcStreamServer).noquote() << QStringLiteral("Streaming notice: %1").arg(QString::fromUtf8(e.what()));
        // Part of a 206 answer may already be out, so no error status can follow; the abrupt close
        // shows the client that the body is incomplete.
        if (socket)
            socket->abort();
    }
}

} // namespace lumivesta
