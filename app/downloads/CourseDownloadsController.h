#pragma once

#include "course/ScreenContext.h"
#include "downloads/DownloadScreenRules.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

class DownloadManager;

// What the download screens work with: the course screens' holders and the download manager.
struct DownloadsContext {
    ScreenContext screen;
    DownloadManager *downloads = nullptr;

    static DownloadsContext fromEngine(QQmlEngine *engine);
};

// The rules of the course downloads list (CourseDownloadsScreen.qml lays them out): which
// action each lesson offers, and what the lesson and chapter buttons start.
class CourseDownloadsController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool enrolled READ enrolled NOTIFY enrolledChanged)

public:
    enum Action {
        Download = int(LessonAction::Download),
        Running = int(LessonAction::Running),
        Resume = int(LessonAction::Resume),
        PlayOffline = int(LessonAction::PlayOffline),
    };
    Q_ENUM(Action)

    static constexpr int kLessonNoticeMs = 2000;
    static constexpr int kChapterNoticeMs = 3000;

    explicit CourseDownloadsController(QObject *parent = nullptr);
    void setContext(const DownloadsContext &context);

    void classBegin() override;
    void componentComplete() override {}

    // The student may download: entitlements with offline or course access.
    bool enrolled() const;

    // A lesson row's state: action (Action), status ("" without an entry), progress,
    // indeterminate (a running transfer without a measured share yet), line (the
    // "Downloading: ..." text, "" unless downloading) and errorText.
    Q_INVOKABLE QVariantMap lessonState(const QString &subject, const QString &videoId) const;

    // "Download": starts the lesson with access, else asks for enrolment.
    Q_INVOKABLE void download(const QVariantMap &video);
    // "Resume" works for an entry that exists, access or not.
    Q_INVOKABLE void resume(const QVariantMap &video);
    Q_INVOKABLE void pause(const QString &subject, const QString &videoId);
    Q_INVOKABLE void cancel(const QString &subject, const QString &videoId);
    // What a module card's header offers for the lessons it lists: offerDownload ("Download
    // Chapter" while a lesson is not stored) and allStored (every lesson stored; false for a
    // chapter without lessons).
    Q_INVOKABLE QVariantMap chapterState(const QVariantList &videos) const;
    // "Download Chapter" for the lessons the card lists; returns how many started (-1 when
    // enrolment was asked for instead, 0 for a chapter without lessons).
    Q_INVOKABLE int downloadChapter(const QVariantList &videos, const QString &moduleTitle);

    // The chapter notice: how many started, or why none did.
    static QString chapterNoticeText(int started, bool allStored, const QString &moduleTitle);

    Q_INVOKABLE void refreshAccessStatus();
    // Opening: the curriculum load, not awaited.
    Q_INVOKABLE void afterFirstFrame();

Q_SIGNALS:
    void enrolledChanged();
    void enrolmentRequired();
    void notice(const QString &text, const QString &kind, int durationMs);
    void accessStatusRefreshed();

private:
    std::optional<DownloadStatus> statusOf(const QString &subject, const QString &videoId, bool *running) const;
    void start(const QVariantMap &video);

    DownloadsContext m_context;
    QMetaObject::Connection m_accessConnection;
};

} // namespace lumivesta
