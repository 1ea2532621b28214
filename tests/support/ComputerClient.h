#pragma once

#include "account/AuthProvider.h"
#include "core/ApiService.h"
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "course/CurriculumProvider.h"
#include "offline/DownloadManager.h"
#include "offline/DrmStreamProxy.h"
#include "offline/OfflineApi.h"
#include "platform/IniPreferenceStore.h"
#include "playback/MpvPlayer.h"
#include "playback/VideoPlayerController.h"
#include "support/FakeDeviceInfoSource.h"

#include <QCoroTimer>
#include <QTimer>
#include <functional>
#include <memory>

namespace lumivesta::test {

// Lets the event loop run until the condition holds or the limit passes; the condition's
// last answer.
inline bool eventually(const std::function<bool()> &condition, int limitMs = 60000)
{
    const auto turn = []() -> QCoro::Task<> {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(5);
        co_await timer;
    };
    for (int waited = 0; waited < limitMs && !condition(); waited += 5)
        QCoro::waitFor(turn());
    return condition();
}

// The development service's first lesson and its module, as the lists hand them on.
inline VideoItem firstServiceLesson()
{
    return {QStringLiteral("1"),
            QStringLiteral("How the Stock Market Works"),
            QStringLiteral("basics_1.mp4"),
            12,
            QStringLiteral("/api/v1/app/drm/download?subject=basics&videoId=1"),
            QStringLiteral("/api/video/stream?subject=basics&videoId=1"),
            QStringLiteral("basics")};
}
inline ModuleItem firstServiceModule()
{
    return {QStringLiteral("basics"), QStringLiteral("Stock Market Basics"), 1, {}};
}

// The app's side of one computer without a window: preferences, device identity, the
// encrypted store, the service client, sign-in, curriculum, downloads, the stored lessons'
// proxy, and headless players. A second one on the same folder is the app started again.
struct ComputerClient {
    ComputerClient(const QString &folder, const QUrl &serviceUrl)
        : store(folder + QStringLiteral("/prefs.ini")), devices(&source, &store),
          secure(&store, devices, QStringLiteral("0123456789abcdefghijklmnopqr"),
                 QStringLiteral("salt-of-21-characters")),
          api(secure, ApiService::Options{serviceUrl}), auth(api, secure, devices, QStringLiteral("Lumivesta Student")),
          curriculum(api, secure, devices),
          downloads(secure, devices, std::make_unique<OfflineApi>(api), folder + QStringLiteral("/Documents")),
          proxy(DrmStreamProxy::envelopeOpener(devices)), baseUrl(serviceUrl)
    {
        QCoro::waitFor(secure.init());
        fingerprint = QCoro::waitFor(devices.getDeviceInfo()).deviceFingerprint;
    }

    bool signIn(const char *email, const char *password)
    {
        return QCoro::waitFor(auth.loginWithEmail(QLatin1String(email), QLatin1String(password)));
    }

    // A player screen's controller for the lesson, as the screen sets it up (headless).
    std::unique_ptr<VideoPlayerController> player(const VideoItem &video, bool offline, bool forceOnline = false)
    {
        auto controller = std::make_unique<VideoPlayerController>();
        PlayerDependencies deps;
        deps.auth = &auth;
        deps.curriculum = &curriculum;
        deps.downloads = &downloads;
        deps.proxy = &proxy;
        deps.api = &api;
        deps.offlineApi = std::make_shared<OfflineApi>(api);
        deps.storage = &secure;
        deps.devices = &devices;
        deps.preferences = &store;
        deps.baseUrl = baseUrl;
        deps.engine = MpvPlayer::factory(MpvPlayer::Output::Headless);
        controller->setDependencies(std::move(deps));
        controller->setInputs(video, firstServiceModule(), offline, forceOnline);
        return controller;
    }

    // Starts the player and waits until the lesson's position passes a second.
    static bool plays(VideoPlayerController &controller)
    {
        controller.start();
        return eventually([&] { return !controller.loading(); }) && controller.errorText().isEmpty()
               && eventually([&] { return controller.player() && controller.player()->position() > 1.0; });
    }

    bool storeFirstLesson()
    {
        QCoro::waitFor(downloads.init());
        QCoro::waitFor(downloads.startDownload(OfflineLesson::from(firstServiceLesson())));
        return downloads.isDownloaded(QStringLiteral("basics"), QStringLiteral("1"));
    }

    FakeDeviceInfoSource source;
    IniPreferenceStore store;
    DeviceService devices;
    SecureStorageService secure;
    ApiService api;
    AuthProvider auth;
    CurriculumProvider curriculum;
    DownloadManager downloads;
    DrmStreamProxy proxy;
    QUrl baseUrl;
    QString fingerprint;
};

} // namespace lumivesta::test
