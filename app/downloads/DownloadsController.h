#pragma once

#include "downloads/CourseDownloadsController.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

// The stored lessons screen (DownloadsScreen.qml lays it out): the stored lessons with the
// room they take, playing one, and deleting one.
class DownloadsController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool enrolled READ enrolled NOTIFY enrolledChanged)
    // The stored lessons, in the order they were added, as downloadItem values.
    Q_PROPERTY(QVariantList storedLessons READ storedLessons NOTIFY storedChanged)
    Q_PROPERTY(int count READ count NOTIFY storedChanged)
    // Mebibytes with one decimal, without the unit ("0.0").
    Q_PROPERTY(QString storageUsed READ storageUsed NOTIFY storedChanged)
    // What is left on the storage folder's disk with its unit ("812.4 MB", "72.0 GB"); "" when
    // the system cannot tell.
    Q_PROPERTY(QString freeSpace READ freeSpace NOTIFY freeSpaceChanged)

public:
    explicit DownloadsController(QObject *parent = nullptr);
    void setContext(const DownloadsContext &context);

    void classBegin() override;
    void componentComplete() override {}

    bool enrolled() const;
    QVariantList storedLessons() const;
    int count() const;
    QString storageUsed() const;
    QString freeSpace() const { return m_freeSpace; }

    // Opens the stored lesson: openPlayer(video, module, false, false), the curriculum's
    // lesson and module when it still has them, else both rebuilt from the entry.
    Q_INVOKABLE void play(const QString &subject, const QString &videoId);
    // The delete dialog's "Delete": not awaited.
    Q_INVOKABLE void remove(const QString &subject, const QString &videoId);
    Q_INVOKABLE void refreshAccessStatus();

    // The lesson and module maps the player is handed for the entry.
    static std::pair<QVariantMap, QVariantMap> playerInputs(const StoredLesson &lesson);

Q_SIGNALS:
    void enrolledChanged();
    // The stored lessons changed (one finished, one was deleted): not a transfer's progress,
    // which would rebuild the cards, and take the keyboard from them, twice a second.
    void storedChanged();
    void freeSpaceChanged();
    void openPlayer(const QVariantMap &video, const QVariantMap &module, bool isOfflineMode, bool forceOnline);
    void accessStatusRefreshed();

private:
    QString freeSpaceText() const;
    // Reads the manager again and announces only what changed.
    void refresh();

    DownloadsContext m_context;
    QList<DownloadItem> m_stored;
    QString m_freeSpace;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace lumivesta
