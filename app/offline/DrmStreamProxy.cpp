/*
 * Opens one lesson at a time for local playback and decodes the ranges asked of it. Preparing a
 * session drops the earlier one, opens the new one and decodes its first bytes before handing back
 * the address. Requests and read-aheads share one path: the cache, the read lock, the cache again,
 * then the worker. The session's generation number tells that path whether the session it began
 * for is still the open one.
 */
#include "offline/DrmStreamProxy.h"

#include "core/Crypto.h"
#include "core/Tasks.h"

#include <QLoggingCategory>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <stdexcept>

Q_LOGGING_CATEGORY(lcDrmStreamProxy, "DrmStreamProxy")

namespace lumivesta {

namespace {

std::runtime_error failure(const QString &message)
{
    return std::runtime_error(message.toStdString());
}

} // namespace

DrmStreamProxy::DrmStreamProxy(KeyOpener keyOpener, QObject *parent)
    : QObject(parent), m_server(*this), m_session(std::move(keyOpener))
{
    m_clock.start();
    m_now = [this] { return m_clock.elapsed(); };
}

void DrmStreamProxy::setClock(std::function<qint64()> nowMs)
{
    m_now = std::move(nowMs);
}

DrmStreamProxy::~DrmStreamProxy()
{
    clearSession();
}

qint64 DrmStreamProxy::servableSize() const
{
    const qint64 size = servedSize();
    // Integer division drops the torn tail: with 16-byte blocks, 1000 served bytes hold 62 whole
    // blocks, so 992.
    return (size / crypto::kAesBlockSize) * crypto::kAesBlockSize;
}

QCoro::Task<> DrmStreamProxy::start()
{
    // Each prepared session calls this, so a repeated call must not listen again or add another
    // sweep timer.
    if (m_server.isListening())
        co_return;
    m_server.listen();
    m_sweepTimer = new QTimer(this);
    connect(m_sweepTimer, &QTimer::timeout, this, &DrmStreamProxy::_purgeExpiredRamCache);
    m_sweepTimer->start(kSweepIntervalMs);
}

QCoro::Task<QString> DrmStreamProxy::preparePlaybackSession(QString filePath, QString keyMaterial)
{
    const auto self = guard(this);
    co_await start();
    if (!self)
        throw failure(QStringLiteral("the playback session ended"));
    // The cache looks ranges up by start and end alone, with no mark of the file, so the earlier
    // lesson's bytes must go before a new one opens.
    clearSession();
    const QByteArray token = co_await m_session.open(filePath, keyMaterial);
    if (!self)
        throw failure(QStringLiteral("the playback session ended"));
    const QString url =
        QStringLiteral("http://127.0.0.1:%1/drm_stream?token=%2").arg(m_server.port()).arg(QLatin1String(token));

    // The end is inclusive: 100000 served bytes are warmed up to 99999, longer lessons up to
    // 262143 at most. An empty lesson gives -1 and is skipped. A decoding failure is only logged
    // and the address still returned.
    const qint64 prewarmEnd = std::min(m_session.servedSize() - 1, kPrewarmEnd);
    if (prewarmEnd > 0) {
        try {
            co_await _decryptByteRange(0, prewarmEnd);
            qCDebug(lcDrmStreamProxy).noquote()
                << QStringLiteral("Pre-warmed initial headers (0-%1) into volatile memory").arg(prewarmEnd);
        } catch (const std::exception &e) {
            qCDebug(lcDrmStreamProxy).noquote()
                << QStringLiteral("Pre-warm notice: %1").arg(QString::fromUtf8(e.what()));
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

void DrmStreamProxy::endSessionForFile(const QString &filePath)
{
    if (m_session.readsFile(filePath))
        clearSession();
}

void DrmStreamProxy::decodeAhead(qint64 start, qint64 end)
{
    // The task is not awaited: QCoro starts it at once and it runs on by itself, so readAhead
    // catches its own exceptions.
    readAhead(start, end);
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

    // Taken before the wait: the lock may come after the session was closed or replaced, and an
    // old request must not decode the new lesson's bytes.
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
    // The session may also have ended during the decoding; testing it before the store keeps its
    // bytes out of the next session's cache.
    if (generation != m_session.generation())
        throw failure(QStringLiteral("the playback session ended"));
    if (!job->error.isEmpty())
        throw failure(job->error);
    // Stored under the length really decoded: 992 bytes from 0 are kept as 0-991, even if more
    // were asked for.
    if (result.length > 0)
        m_cache.store(start, start + result.length - 1, result, nowMs());
    co_return result;
}

void DrmStreamProxy::_purgeExpiredRamCache()
{
    m_cache.purgeExpired(nowMs());
}

} // namespace lumivesta
