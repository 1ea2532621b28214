#pragma once

#include "course/ScreenContext.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace lumivesta {

// What a tap on "Stream" leads to, decided when the tap happens.
struct StreamDecision {
    enum Action { OpenPlayer, ShowEnrolmentDialog, ShowConnectionRequired };
    Action action = ShowEnrolmentDialog;
    // For the player: always from the service, even when the lesson is stored on the device.
    bool isOfflineMode = false;
    bool forceOnline = true;
};

// The online lecture list's rules. OnlineStreamScreen.qml lays them out.
class OnlineStreamController : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(bool enrolled READ enrolled NOTIFY enrolledChanged)
    // The session runs on its cached copies: the offline indicator instead of the enrolment
    // banner, and "Stream" says that the connection is missing.
    Q_PROPERTY(bool offline READ offline NOTIFY enrolledChanged)
    // Lessons open in the player once it is part of the app; until then an enrolled
    // student's "Stream" cannot be used.
    Q_PROPERTY(bool playerAvailable READ playerAvailable CONSTANT)
    // Under the search field when a search leaves no module: "No lectures match \"{query}\"";
    // empty while nothing is searched or nothing is loaded to search in.
    Q_PROPERTY(QString noMatchText READ noMatchText NOTIFY noMatchTextChanged)

public:
    explicit OnlineStreamController(QObject *parent = nullptr);
    void setContext(const ScreenContext &context);

    void classBegin() override;
    void componentComplete() override {}

    bool enrolled() const;
    bool offline() const;
    bool playerAvailable() const { return true; }
    QString noMatchText() const;
    static QString noMatchTextOf(const QString &query, qsizetype moduleCount, qsizetype matchCount);

    // Offline, nothing streams, whoever taps.
    static StreamDecision decideStream(bool enrolled, bool offline = false);
    // The duration under a lesson title: none for 0 (or less) and for exactly 600 seconds.
    Q_INVOKABLE static QString durationText(qint64 durationSeconds);

    // The tap on a lesson's "Stream": connectionRequired(), enrolmentRequired() or
    // openPlayer(...), by the session and the access held at this moment.
    Q_INVOKABLE void stream(const QVariantMap &video, const QString &moduleTitle);
    // "Refresh" on the banner and "Refresh Status" in the dialog: accessStatusRefreshed() once
    // the refresh has ended, whatever its outcome.
    Q_INVOKABLE void refreshAccessStatus();
    // Opening: the curriculum load, not awaited.
    Q_INVOKABLE void afterFirstFrame();

Q_SIGNALS:
    void enrolledChanged();
    void noMatchTextChanged();
    void enrolmentRequired();
    void connectionRequired();
    void openPlayer(const QVariantMap &video, const QString &moduleTitle, bool isOfflineMode, bool forceOnline);
    void accessStatusRefreshed();

private:
    ScreenContext m_context;
};

} // namespace lumivesta
