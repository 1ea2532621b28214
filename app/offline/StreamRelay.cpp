/*
 * Plays an online lesson through the loopback server by fetching each requested range over HTTP.
 * open() asks for byte 0 to learn the total size and the address behind the redirects, then makes
 * a token and returns a local URL. The server checks that token through admits() and calls
 * decode() for each piece, which fetches it from the resolved address. Each wait on the network is
 * followed by a comparison of m_generation, which close() raises, so an answer for an ended
 * session is dropped.
 */
#include "offline/StreamRelay.h"

#include "core/ApiService.h"
#include "core/AppConfig.h"
#include "core/AwaitSignals.h"
#include "core/Crypto.h"
#include "core/NetworkAccess.h"

#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcStreamRelay, "StreamRelay")

namespace lumivesta {

namespace {

// Given to Qt as the transfer timeout: it limits the time without progress, not the length of the
// whole download.
constexpr int kReceiveTimeoutMs = 30000;

struct ContentRange {
    qint64 start = -1;
    qint64 total = -1; // -1 when the server does not say
};

std::optional<ContentRange> parseContentRange(const QByteArray &header)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch())
        return std::nullopt;
    ContentRange range;
    range.start = match.captured(1).toLongLong();
    bool known = false;
    const qint64 total = match.captured(3).toLongLong(&known);
    range.total = known ? total : -1;
    return range;
}

QString refusal(int status)
{
    if (status >= 500)
        return QStringLiteral("The lesson server failed (HTTP %1)").arg(status);
    return QStringLiteral("The lesson server refused the lesson (HTTP %1)").arg(status);
}

// A server's refusal that a fresh start from the service's own address may cure: a signed
// address handed out by a redirect has expired, say.
bool staleAddress(int status)
{
    return status == 401 || status == 403 || status == 404 || status == 410;
}

} // namespace

// The server keeps the relay as its source and as its parent. Its constructor asks the source
// nothing, which matters because m_token, m_size and m_generation are initialised after m_server.
StreamRelay::StreamRelay(ApiService &api, QObject *parent) : QObject(parent), m_api(api), m_server(*this, this)
{
    setUpNetworkAccess(m_network);
}

StreamRelay::~StreamRelay()
{
    close();
}

// The loopback server goes on listening on the same port; with the token empty, admits() turns its
// requests away.
void StreamRelay::close()
{
    if (!m_token.isEmpty())
        crypto::wipe(m_token);
    m_token.clear();
    m_size = 0;
    ++m_generation;
}

bool StreamRelay::admits(QByteArrayView token) const
{
    return !m_token.isEmpty() && crypto::constantTimeEquals(token, m_token);
}

// Gets the inclusive range start to end. A refusal by the server, such as 403, is returned as a
// status for the caller to judge; only a failed connection or a closed relay throws.
QCoro::Task<StreamRelay::Fetched> StreamRelay::fetch(QUrl url, qint64 start, qint64 end)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kReceiveTimeoutMs);
    // Offsets are the file's own, never those of a compressed form of it.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setRawHeader("Range", "bytes=" + QByteArray::number(start) + '-' + QByteArray::number(end));
    const QByteArray verb("GET");
    const QByteArray noBody;
    // The relay goes with the player screen, also while a request is on its way.
    const QPointer<StreamRelay> self(this);
    ApiService &api = m_api;
    Exchange exchange = co_await api.open(m_network, request, verb, noBody, true);
    if (!self)
        throw StreamRelayError(QStringLiteral("The lesson was closed"), false);
    QNetworkReply *reply = exchange.reply();
    if (exchange.status() == 0 || !reply) {
        if (exchange.insecure())
            throw StreamRelayError(
                QStringLiteral("The connection to the lesson server is not secure: %1").arg(exchange.failure()), true);
        throw StreamRelayError(exchange.failure(), false);
    }
    const QPointer<QNetworkReply> guarded(reply);
    // The exchange can be handed over before the body is complete. isFinished() is tested first
    // because a finished signal that has already been sent would never wake this wait.
    while (guarded && !reply->isFinished()) {
        // Named: g++ 12 destroys temporaries made inside a co_await expression twice.
        AnySignal done(reply, -1, &QNetworkReply::finished);
        co_await done;
    }
    if (!self || !guarded)
        throw StreamRelayError(QStringLiteral("The lesson was closed"), false);
    // Errors below 200 are the connection's (reset, time limit), not the server's answer.
    if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied)
        throw StreamRelayError(reply->errorString(), false);
    Fetched fetched;
    fetched.status = exchange.status();
    fetched.finalUrl = reply->url();
    fetched.contentRange = reply->rawHeader("Content-Range");
    fetched.body = reply->readAll();
    co_return fetched;
}

QCoro::Task<QString> StreamRelay::open(QUrl remote)
{
    close();
    // Noted after close(), which raises the number itself; noted earlier, it would make this
    // open() take itself for cancelled.
    const quint64 generation = m_generation;
    m_server.listen();

    // The first byte tells the size (Content-Range) and, after the redirects, where the
    // lesson really is: the engine's requests go there directly.
    const Fetched first = co_await fetch(remote, 0, 0);
    if (generation != m_generation)
        throw StreamRelayError(QStringLiteral("The lesson was closed while it opened"), false);
    // A 200 passes here only to get the clearer message below: it means that the server ignored
    // the Range header.
    if (first.status != 206 && first.status != 200)
        throw StreamRelayError(refusal(first.status), false);
    const auto range = parseContentRange(first.contentRange);
    if (first.status != 206 || !range || range->start != 0 || range->total <= 0)
        throw StreamRelayError(QStringLiteral("The lesson server does not serve parts of the lesson"), false);

    m_remote = remote;
    m_resolved = first.finalUrl;
    m_size = range->total;
    m_token = crypto::sha256(crypto::randomBytes(16)).toHex();
    // Gives the new session a number different from the one that was current while it was opening.
    ++m_generation;
    if (!m_api.isServiceOrigin(m_resolved))
        qCDebug(lcStreamRelay).noquote() << QStringLiteral("The lesson is served by %1")
                                                .arg(
                                                    AppConfig::loggableAddress(m_resolved.adjusted(QUrl::RemoveQuery)));
    // The token is hexadecimal, so it needs no escaping in the query.
    co_return QStringLiteral("http://127.0.0.1:%1/lesson_stream?token=%2")
        .arg(m_server.port())
        .arg(QString::fromLatin1(m_token));
}

QCoro::Task<ByteView> StreamRelay::decode(qint64 start, qint64 end)
{
    const quint64 generation = m_generation;
    Fetched fetched = co_await fetch(m_resolved, start, end);
    if (generation != m_generation)
        throw StreamRelayError(QStringLiteral("The lesson was closed"), false);
    // Retried once, and only if a redirect led elsewhere; otherwise the second request would go to
    // the same address.
    if (staleAddress(fetched.status) && m_resolved != m_remote) {
        qCDebug(lcStreamRelay).noquote()
            << QStringLiteral("HTTP %1 from where the lesson was; asking the service again").arg(fetched.status);
        const QUrl remote = m_remote;
        fetched = co_await fetch(remote, start, end);
        if (generation != m_generation)
            throw StreamRelayError(QStringLiteral("The lesson was closed"), false);
        // Later pieces then go straight to the new address. After another status the old one
        // stays, and the next piece may try both again.
        if (fetched.status == 206)
            m_resolved = fetched.finalUrl;
    }
    if (fetched.status != 206)
        throw StreamRelayError(refusal(fetched.status), false);
    const auto range = parseContentRange(fetched.contentRange);
    if (!range || range->start != start)
        throw StreamRelayError(QStringLiteral("The lesson server answered another part of the lesson"), false);
    // Measured before the body is moved away. For bytes 100 to 199, a body of 150 bytes is cut to
    // 100, while one of 60 stays 60 and the server ends the connection over the missing bytes.
    const qsizetype length = std::min<qsizetype>(fetched.body.size(), qsizetype(end - start + 1));
    co_return ByteView{std::make_shared<SecureBytes>(std::move(fetched.body)), 0, length};
}

} // namespace lumivesta
