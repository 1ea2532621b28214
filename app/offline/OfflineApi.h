#pragma once

#include "core/ApiResponse.h"
#include "offline/OfflineRecords.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace lumivesta {

class ApiService;

// The HTTP client's own error kinds for a lesson transfer.
class TransferCancelled : public std::runtime_error {
public:
    TransferCancelled() : std::runtime_error("Operation canceled") {}
};
class TransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// A failure that can pass: no connection, a time limit, a reset or a body cut short, a 5xx
// or a 429. The manager tries again from where the file ends; retryAfterMs is the server's
// own Retry-After when it named one.
class RetryableTransferError : public TransferError {
public:
    explicit RetryableTransferError(const std::string &message, std::optional<qint64> retryAfter = std::nullopt)
        : TransferError(message), retryAfterMs(retryAfter)
    {}
    std::optional<qint64> retryAfterMs;
};
// The disk cannot take the lesson: raised by the caller's check before the first byte is
// written, its message meant for the student.
class NotEnoughSpace : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Stops one transfer from outside: the manager cancels it to pause or delete.
class CancelHandle {
public:
    void cancel()
    {
        if (m_cancelled)
            return;
        m_cancelled = true;
        const auto callbacks = m_callbacks;
        for (const auto &[id, callback] : callbacks)
            callback();
    }
    bool isCancelled() const { return m_cancelled; }
    int onCancel(std::function<void()> callback)
    {
        m_callbacks.emplace_back(++m_lastId, std::move(callback));
        return m_lastId;
    }
    void removeCallback(int id)
    {
        std::erase_if(m_callbacks, [id](const auto &entry) { return entry.first == id; });
    }

private:
    bool m_cancelled = false;
    int m_lastId = 0;
    std::vector<std::pair<int, std::function<void()>>> m_callbacks;
};

// The course-service calls of the offline lessons, made through the shared client.
class OfflineApi {
public:
    using ProgressCallback = std::function<void(qint64 bytesSoFar, qint64 expectedTotal)>;
    // Called once the answer's status and length are known and before the file is opened,
    // with the bytes about to be written (the remaining part of a resumed file); not called
    // when the answer names no length. Whatever it throws ends the transfer with the file
    // left as it was.
    using WriteCheck = std::function<void(qint64 bytesToWrite)>;

    static constexpr qint64 kReportStep = 131072;
    static constexpr int kReceiveTimeoutMs = 7200 * 1000;

    explicit OfflineApi(ApiService &api) : m_api(&api) {}
    virtual ~OfflineApi() = default;

    // Never throws: every failure is a result with success false.
    virtual QCoro::Task<ApiResponse<DrmLicenseModel>> getDrmLicense(QString deviceFingerprint, QString subject,
                                                                    QString videoId);

    // Streams the lesson file to filePath, continuing a partial file with a Range request; a
    // 416 that gives the file's own length as the lesson's ends it at once, complete.
    // Throws TransferCancelled, RetryableTransferError (a failure that can pass),
    // TransferError (the client's other errors), what beforeWriting throws, or
    // std::runtime_error with "Server returned HTTP {status} while downloading video payload".
    virtual QCoro::Task<> downloadEncryptedVideo(std::shared_ptr<CancelHandle> cancelHandle, QString url,
                                                 ProgressCallback onProgress, QString filePath,
                                                 WriteCheck beforeWriting = {});

    // The wait a Retry-After header asks for (delay seconds or an HTTP date), or nothing.
    static std::optional<qint64> retryAfterMs(const QByteArray &header, const QDateTime &now);

protected:
    OfflineApi() = default;

private:
    ApiService *m_api = nullptr;
};

} // namespace lumivesta
