/*
 * Passes the download actions for one lesson on to the download manager. QML sets the video as a
 * map, which is turned into a VideoItem through JSON; each action then builds its request from
 * that item as it stands at the time. The manager is taken from the application context once the
 * QML component is complete, or set directly, and without it the actions do nothing.
 */
#include "playback/LessonDownloadController.h"

#include "core/AppContext.h"
#include "core/Tasks.h"
#include "offline/DownloadManager.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcLessonDownloads, "LessonDownloads")

namespace lumivesta {

LessonDownloadController::LessonDownloadController(QObject *parent) : QObject(parent) {}

void LessonDownloadController::componentComplete()
{
    // An object created outside QML has no engine; it keeps whatever manager setDownloads() gave
    // it.
    QQmlEngine *engine = qmlEngine(this);
    if (!engine) {
        qCWarning(lcLessonDownloads) << "No QML engine, so no application context";
        return;
    }
    m_downloads = AppContext::fromEngine(engine).holder<DownloadManager>();
}

void LessonDownloadController::setDownloads(DownloadManager *downloads)
{
    m_downloads = downloads;
}

void LessonDownloadController::setVideo(VideoItem video)
{
    m_video = std::move(video);
    Q_EMIT videoChanged();
}

void LessonDownloadController::setPlayingStoredCopy(bool playing)
{
    if (m_playingStoredCopy == playing)
        return;
    m_playingStoredCopy = playing;
    Q_EMIT playingStoredCopyChanged();
}

QVariantMap LessonDownloadController::videoForQml() const
{
    return QJsonDocument::fromJson(m_video.toJson()).object().toVariantMap();
}

void LessonDownloadController::setVideoFromQml(const QVariantMap &video)
{
    const QJsonObject json = QJsonObject::fromVariantMap(video);
    // The module key is passed separately as well; if the map lacks it, an empty string is used.
    setVideo(VideoItem::fromJson(json, json.value(QLatin1String("moduleKey")).toString()));
}

void LessonDownloadController::startDownload()
{
    // Checked before the notice, so the student is not told of a download that cannot start.
    if (!m_downloads)
        return;
    Q_EMIT notice(QStringLiteral("Starting offline DRM download..."), QStringLiteral("hint"));
    resumeDownload();
}

void LessonDownloadController::resumeDownload()
{
    if (m_downloads)
        detach(m_downloads->startDownload(OfflineLesson::from(m_video)), m_downloads.data(), lcLessonDownloads(),
               "Offline download");
}

void LessonDownloadController::restartDownload()
{
    if (m_downloads)
        detach(m_downloads->restartDownload(OfflineLesson::from(m_video)), m_downloads.data(), lcLessonDownloads(),
               "Download restart");
}

void LessonDownloadController::cancelDownload()
{
    if (m_downloads)
        detach(m_downloads->cancelDownload(m_video.moduleKey, m_video.id), m_downloads.data(), lcLessonDownloads(),
               "Download cancel");
}

bool LessonDownloadController::deleteDownload()
{
    if (!m_downloads || m_playingStoredCopy)
        return false;
    detach(m_downloads->deleteDownload(m_video.moduleKey, m_video.id), m_downloads.data(), lcLessonDownloads(),
           "Download removal");
    // True means the removal was requested, not that it has finished or succeeded.
    return true;
}

} // namespace lumivesta
