#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include "core/Version.h"

class QQmlEngine;
class QJSEngine;

namespace lumivesta {

class UrlOpener;

// What the version file says, read with the defaults for missing members.
struct UpdateDecision {
    bool available = false;
    QString version; // the latest release's version, as text
    int build = 1;
    QString changelog;
    QUrl downloadUrl; // set only when an update is available
};

// Asks the service site whether a newer release of the app exists and, when a screen is
// there to show it, offers to open the installer's address in the browser. Nothing is
// downloaded or installed by the app itself.
class InAppUpdateService : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isUpdateDialogOpen READ isUpdateDialogOpen NOTIFY isUpdateDialogOpenChanged)

public:
    static constexpr auto runningVersion = version::text;
    static constexpr int runningBuild = version::build;

    // baseUrl: the service site; the version file is /downloads/version.json under it.
    InAppUpdateService(QUrl baseUrl, UrlOpener *urlOpener, QObject *parent = nullptr);

    static InAppUpdateService *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // context: the screen that may show the dialog or the notice (none: fetch and log only).
    // Never throws.
    QCoro::Task<> checkForInAppUpdate(QPointer<QObject> context = {}, bool showNoUpdateToast = false);
    // For QML: starts the check; its outcome arrives as a signal.
    Q_INVOKABLE void check(QObject *context = nullptr, bool showNoUpdateToast = false);

    bool isUpdateDialogOpen() const { return m_isUpdateDialogOpen; }
    // The dialog went away, however it was closed.
    Q_INVOKABLE void dialogClosed();
    // "Download & Update": opens the installer's address when the platform can.
    Q_INVOKABLE bool openDownload(const QUrl &url);

    QUrl versionFileUrl() const;

    // Numeric comparison of the first three dotted parts against the running version.
    static bool _isVersionNewer(const QString &latest);
    // Reads the version file's members; throws ApiFormatError when an update exists and its
    // download address cannot be read.
    static UpdateDecision decide(const QJsonObject &versionFile, const QUrl &baseUrl);

signals:
    void isUpdateDialogOpenChanged();
    // The screens' window shows the update dialog.
    void updateDialogRequested(const QString &title, const QString &message, const QUrl &downloadUrl);
    // A green notice at the bottom of the window.
    void noticeRequested(const QString &text);

private:
    QCoro::Task<> _checkDesktopUpdate(QPointer<QObject> context, bool showNoUpdateToast);
    void _showUpdateModal(const UpdateDecision &decision);
    void setDialogOpen(bool open);

    QUrl m_baseUrl;
    UrlOpener *m_urlOpener;
    // Separate from the course client: no token, short limits.
    QNetworkAccessManager m_network;
    bool m_isUpdateDialogOpen = false;
};

} // namespace lumivesta
