#pragma once

#include "course/CurriculumModels.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

class DownloadManager;

// The open lesson's offline copy as the player's header and the overview's download card
// act on it. None of the actions waits for the manager: the card follows its changes.
class LessonDownloadController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QVariantMap video READ videoForQml WRITE setVideoFromQml NOTIFY videoChanged)
    // The lesson plays from its stored copy: the stream proxy is reading that file.
    Q_PROPERTY(bool playingStoredCopy MEMBER m_playingStoredCopy NOTIFY playingStoredCopyChanged)

public:
    explicit LessonDownloadController(QObject *parent = nullptr);

    void setDownloads(DownloadManager *downloads);
    void setVideo(VideoItem video);
    void setPlayingStoredCopy(bool playing);

    // The download button of the header.
    Q_INVOKABLE void startDownload();
    // The card's "Download" and "Resume": the transfer starts without the header's notice.
    Q_INVOKABLE void resumeDownload();
    Q_INVOKABLE void restartDownload();
    Q_INVOKABLE void cancelDownload();
    // Refused while the lesson plays from the stored copy.
    Q_INVOKABLE bool deleteDownload();

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void videoChanged();
    void playingStoredCopyChanged();
    // A short notice for the student: text and "success", "failure" or "hint".
    void notice(const QString &text, const QString &kind);

private:
    QVariantMap videoForQml() const;
    void setVideoFromQml(const QVariantMap &video);

    QPointer<DownloadManager> m_downloads;
    VideoItem m_video;
    bool m_playingStoredCopy = false;
};

} // namespace lumivesta
