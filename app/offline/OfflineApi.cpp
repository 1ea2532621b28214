#include "offline/OfflineApi.h"

#include "core/ApiService.h"
#include "core/NetworkAccess.h"
#include "core/AwaitSignals.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcOfflineApi, "ApiService")

namespace lumivesta {

namespace {

constexpr qint64 kReadBufferBytes = 1 << 20; // what Qt may hold for us before we read it

// The first number the pattern captures in a header, or nothing when the header does not match.
std::optional<qint64> capturedNumber(const QRegularExpression &pattern, const QByteArray &header)
{
    const auto match = pattern.match(QString::fromLatin1(header));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 number = match.captured(1).toLongLong(&ok);
    return ok ? std::optional<qint64>(number) : std::nullopt;
}

// The first byte a 206's Content-Range names.
std::optional<qint64> contentRangeStart(const QByteArray &header)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(\\d+)-\\d+/(\\d+|\\*)\\s*$"));
    return capturedNumber(pattern, header);
}

// The length a 416's Content-Range ("bytes */{length}") gives.
std::optional<qint64> unsatisfiedRangeLength(const QByteArray &header)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+\\*/(\\d+)\\s*$"));
    return capturedNumber(pattern, header);
}

// Errors of the network below HTTP that say nothing lasting about the lesson or the server:
// the line or the server may be back in a moment.
bool isPassingNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::UnknownProxyError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

// A failure after the answer began: its connection was long made.
[[noreturn]] void throwClientError(QNetworkReply *reply, const CancelHandle &handle)
{
    if (handle.isCancelled())
        throw TransferCancelled();
    if (isPassingNetworkError(reply->error()))
        throw RetryableTransferError(reply->errorString().toStdString());
    throw TransferError(reply->errorString().toStdString());
}

} // namespace

QCoro::Task<ApiResponse<DrmLicenseModel>> OfflineApi::getDrmLicense(QString deviceFingerprint, QString subject,
                                                                    QString videoId)
{
    const QString fallback = QStringLiteral("Failed to retrieve DRM license");
    const QJsonObject body{{QStringLiteral("subject"), subject},
                           {QStringLiteral("videoId"), videoId},
                           {QStringLiteral("deviceFingerprint"), deviceFingerprint}};
    const std::function<DrmLicenseModel(const QJsonObject &)> read = [fallback](const QJsonObject &answer) {
        const QJsonValue license = answer.value(QLatin1String("license"));
        if (!license.isObject())
            throw ApiFormatError(ApiService::errorText(answer, fallback).toStdString());
        return DrmLicenseModel::fromJson(license.toObject());
    };
    try {
        const QByteArray method("POST");
        co_return co_await m_api->call<DrmLicenseModel>(method, QStringLiteral("/api/v1/app/drm/license"), body,
                                                        fallback, read);
    } catch (const std::exception &e) {
        co_return ApiResponse<DrmLicenseModel>::failure(QString::fromUtf8(e.what()));
    }
}

std::optional<qint64> OfflineApi::retryAfterMs(const QByteArray &header, const QDateTime &now)
{
    const QByteArray text = header.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    if (ok)
        return seconds >= 0 ? std::optional<qint64>(seconds * 1000) : std::nullopt;
    // An HTTP date (RFC 9110 IMF-fixdate); one in the past asks for no wait.
    const QDateTime when = QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
    if (!when.isValid())
        return std::nullopt;
    return std::max<qint64>(0, now.msecsTo(when));
}

QCoro::Task<> OfflineApi::downloadEncryptedVideo(std::shared_ptr<CancelHandle> cancelHandle, QString url,
                                                 ProgressCallback onProgress, QString filePath,
                                                 WriteCheck beforeWriting)
{
    if (cancelHandle->isCancelled())
        throw TransferCancelled();
    const QUrl target = url.startsWith(QLatin1String("http")) ? QUrl(url) : m_api->resolve(url);

    // A resume the server cannot answer as asked (a 206 from another byte, a 416 for a file
    // that is not the whole lesson) is never appended to: the file is started again from
    // byte 0, once.
    bool restarted = false;
    while (true) {
        const QFileInfo existing(filePath);
        const qint64 offset = existing.exists() ? existing.size() : 0;

        QNetworkRequest request(target);
        request.setTransferTimeout(kReceiveTimeoutMs);
        // Byte counts and offsets are the file's own, never a compressed form of it.
        request.setRawHeader("Accept-Encoding", "identity");
        if (offset > 0)
            request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');

        // Whichever hop is on its way when the student pauses or cancels is aborted.
        const auto current = std::make_shared<QPointer<QNetworkReply>>();
        const int cancelId = cancelHandle->onCancel([current] {
            if (*current)
                (*current)->abort();
        });
        const auto forgetCancel = qScopeGuard([&] { cancelHandle->removeCallback(cancelId); });
        const std::function<void(QNetworkReply *)> onEachReply = [current](QNetworkReply *hop) {
            hop->setReadBufferSize(kReadBufferBytes);
            *current = hop;
        };
        const QByteArray verb("GET");
        const QByteArray noBody;
        // The token goes to the service only; a lesson handed on to another server (a CDN's
        // signed address) is fetched there without it.
        Exchange exchange = co_await m_api->open(m_api->transferNetwork(), request, verb, noBody, true, onEachReply);
        if (cancelHandle->isCancelled())
            throw TransferCancelled();
        QNetworkReply *reply = exchange.reply();
        if (exchange.status() == 0 || !reply) {
            if (exchange.insecure())
                throw TransferError(QStringLiteral("The connection to the lesson server is not secure: %1")
                                        .arg(exchange.failure())
                                        .toStdString());
            // No answer at all: no connection, a refused or reset one, the connect limit. A
            // redirect loop or a refused redirect is no passing failure.
            if (!reply || isPassingNetworkError(reply->error())
                || reply->error() == QNetworkReply::OperationCanceledError)
                throw RetryableTransferError(exchange.failure().toStdString());
            throw TransferError(exchange.failure().toStdString());
        }
        const int status = exchange.status();
        if (status == 401 && m_api->onSessionExpired) {
            qCDebug(lcOfflineApi).noquote() << "Session expired or device revoked on error.";
            m_api->onSessionExpired();
        }
        if (status >= 500 || status == 429) {
            const auto wait = retryAfterMs(reply->rawHeader("retry-after"), QDateTime::currentDateTimeUtc());
            throw RetryableTransferError((status == 429 ? QStringLiteral("The server is busy (HTTP 429)")
                                                        : QStringLiteral("The server failed (HTTP %1)").arg(status))
                                             .toStdString(),
                                         wait);
        }

        QString unusableResume;
        if (status == 416 && offset > 0) {
            const std::optional<qint64> length = unsatisfiedRangeLength(reply->rawHeader("content-range"));
            if (length == offset) {
                // The whole lesson is on disk already: the app ended after writing its last
                // byte and before the entry was marked.
                qCDebug(lcOfflineApi).noquote()
                    << QStringLiteral("The lesson file already holds all %1 bytes").arg(offset);
                if (onProgress)
                    onProgress(offset, offset);
                co_return;
            }
            unusableResume = length ? QStringLiteral("The server has %1 bytes, the file %2").arg(*length).arg(offset)
                                    : QStringLiteral("The server refused the range from byte %1").arg(offset);
        } else if (status == 206) {
            const auto start = contentRangeStart(reply->rawHeader("content-range"));
            if (start && *start != offset)
                unusableResume =
                    QStringLiteral("The server answered from byte %1 instead of byte %2").arg(*start).arg(offset);
        }
        if (!unusableResume.isEmpty()) {
            if (restarted)
                throw std::runtime_error(unusableResume.toStdString());
            qCDebug(lcOfflineApi).noquote()
                << unusableResume + QStringLiteral("; downloading the lesson again from the start");
            restarted = true;
            QFile::resize(filePath, 0);
            continue;
        }
        if (status < 200 || status > 299)
            throw std::runtime_error(
                QStringLiteral("Server returned HTTP %1 while downloading video payload").arg(status).toStdString());

        bool lengthOk = false;
        qint64 expectedTotal = reply->rawHeader("content-length").trimmed().toLongLong(&lengthOk);
        if (!lengthOk || expectedTotal < 0)
            expectedTotal = 0;
        if (expectedTotal > 0 && beforeWriting)
            beforeWriting(expectedTotal);
        if (status == 206)
            expectedTotal += offset;

        // Chunks go to the file as they arrive, through one reused buffer.
        QFile file(filePath);
        if (!file.open(status == 206 ? QIODevice::WriteOnly | QIODevice::Append
                                     : QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(
                QStringLiteral("Cannot write the lesson file: %1").arg(file.errorString()).toStdString());
        qint64 running = status == 206 ? offset : 0;
        qint64 lastReported = running;
        QByteArray chunk(kReadBufferBytes, Qt::Uninitialized);
        QString writeError;
        // Drained as each piece arrives, straight from the reply's signal: resuming this
        // coroutine once per piece would cost more than the piece.
        const auto drain = [&] {
            while (writeError.isEmpty() && reply->bytesAvailable() > 0) {
                const qint64 got = reply->read(chunk.data(), chunk.size());
                if (got <= 0 || file.write(chunk.constData(), got) != got) {
                    writeError = QStringLiteral("Cannot write the lesson file: %1").arg(file.errorString());
                    reply->abort();
                    return;
                }
                running += got;
                if (running - lastReported >= kReportStep || (expectedTotal > 0 && running >= expectedTotal)) {
                    lastReported = running;
                    if (onProgress)
                        onProgress(running, expectedTotal);
                }
            }
        };
        const QMetaObject::Connection draining = QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
        const auto stopDraining = qScopeGuard([&] { QObject::disconnect(draining); });
        drain();
        while (!reply->isFinished())
            co_await AnySignal(reply, -1, &QNetworkReply::finished);
        drain();
        if (!writeError.isEmpty())
            throw std::runtime_error(writeError.toStdString());
        if (reply->error() != QNetworkReply::NoError)
            throwClientError(reply, *cancelHandle); // the file closes as it goes out of scope
        // Qt can end a reply without an error when the server closes the connection early;
        // a body shorter than announced is a broken transfer, never a finished lesson.
        if (expectedTotal > 0 && running < expectedTotal)
            throw RetryableTransferError(
                QStringLiteral("Connection closed after %1 of %2 bytes").arg(running).arg(expectedTotal).toStdString());
        if (!file.flush())
            throw std::runtime_error(
                QStringLiteral("Cannot write the lesson file: %1").arg(file.errorString()).toStdString());
        file.close();
        co_return;
    }
}

} // namespace lumivesta
