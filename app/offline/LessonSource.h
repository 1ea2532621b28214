#pragma once

#include "core/ApiResponse.h"
#include "offline/OfflineRecords.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace lumivesta {

class DeviceService;
class DownloadManager;
class DrmStreamProxy;
class OfflineApi;
class SecureStorageService;

// Where a lesson plays from: the service's stream, or its stored copy through a loopback
// session of the stream proxy, with the licence read, fetched or cached on the way. The
// player asks it once per set-up; the engine's side (options, relay, opening) stays there.
class LessonSource {
public:
    // The services the choice reads; a missing one is a failure of the step that needs it.
    struct Services {
        QPointer<DownloadManager> downloads;
        QPointer<DrmStreamProxy> proxy;
        std::shared_ptr<OfflineApi> offlineApi;
        SecureStorageService *storage = nullptr;
        DeviceService *devices = nullptr;
        QUrl baseUrl;
    };

    struct Lesson {
        QString subject;
        QString videoId;
        QString streamUrl; // the curriculum's address; empty for the service's default one
    };

    // Not the stream server's byte source of the same name: this one is a choice's answer.
    struct StreamSource {
        QUrl remote; // what the relay fetches for the engine
    };
    struct StoredSource {
        QString address; // the proxy session's loopback address; its owner ends it
    };
    struct SourceFailure {
        enum class Kind {
            NoEntry,   // the manager holds no entry for the lesson
            NoProxy,   // no stream proxy to play the stored copy through
            Failed,    // a step threw: the proxy's refusal, the store, the device
            Abandoned, // the caller stopped wanting the answer during a wait
        };
        Kind kind;
        QString message;
    };
    using Choice = std::variant<StreamSource, StoredSource, SourceFailure>;

    explicit LessonSource(Services services) : m_services(std::move(services)) {}

    // The stored copy when the app plays offline, or when the lesson is stored and the student
    // did not ask for the stream.
    static bool playsStoredCopy(bool stored, bool isOfflineMode, bool forceOnline)
    {
        return isOfflineMode || (stored && !forceOnline);
    }
    // The address a lesson streams from, relative addresses on the service's base URL.
    static QUrl streamUrlFor(const Lesson &lesson, const QUrl &baseUrl);

    // stillWanted is asked after each wait: once it says no, nothing more is fetched or kept
    // and a session opened meanwhile is ended. The object must outlive the task.
    QCoro::Task<Choice> choose(Lesson lesson, bool isOfflineMode, bool forceOnline, std::function<bool()> stillWanted);

    // The licence steps the download manager shares: the record kept in the encrypted store
    // ("drm_license_{subject}_{videoId}"), an unreadable one counting as none, and its writing.
    static QCoro::Task<std::optional<DrmLicenseModel>> storedLicense(SecureStorageService &storage, QString subject,
                                                                     QString videoId);
    static QCoro::Task<> keepLicense(SecureStorageService &storage, QString subject, QString videoId,
                                     DrmLicenseModel license);

private:
    // Takes references: only choose() calls it, and its frame holds both.
    QCoro::Task<Choice> openStoredCopy(const Lesson &lesson, const std::function<bool()> &stillWanted);

    Services m_services;
};

} // namespace lumivesta
