#pragma once

#include "shell/Export.h"

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <memory>
#include <vector>

namespace lumivesta {

// One running app per student account and preference store. The first start holds a lock file
// beside the store and listens on a local socket named after the user and the store; a later
// start with the same store finds the lock held, hands its arguments to the running one and
// ends, so two processes never write the same store. The documents folder that holds the
// lessons is locked as well: an app on another store that shares it is refused rather than
// let two apps write (and clean up) one lesson folder. A lock left by a process that no longer
// runs is taken over.
class LV_EXPORT SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,       // this process holds the lock and listens: it runs the app
        HandedOver,  // another process holds it and took the arguments: this one ends
        Unavailable, // neither: the lock could not be taken and no running app answered
    };

    // lockPath: the lock file; serverName: the local socket (a path on Unix, a pipe name on Windows).
    SingleInstance(QString lockPath, QString serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The instance that guards this preference file for the current user, and the documents
    // folder the lessons are kept under when one is given.
    static std::unique_ptr<SingleInstance>
    forPreferenceStore(const QString &preferencesFile, const QString &documentsFolder = {}, QObject *parent = nullptr);

    // Also holds this lock file while the app runs; a claim fails while another live process holds it.
    void guardAlso(const QString &lockPath);

    // Takes the lock or hands the arguments over. Blocks up to answerTimeoutMs for the running
    // app to confirm (it may still be starting).
    Claim claim(const QStringList &arguments, int answerTimeoutMs = 10000);

    QString lockPath() const { return m_lockPath; }
    QString serverName() const { return m_serverName; }
    // Why the last claim was Unavailable.
    QString errorString() const { return m_error; }

signals:
    // A later start asked for the window; it gave these arguments.
    void activationRequested(const QStringList &arguments);

private:
    bool lockGuards();
    bool listen();
    bool handOver(const QStringList &arguments, int answerTimeoutMs);
    void receive(class QLocalSocket *socket);

    QString m_lockPath;
    QString m_serverName;
    QString m_error;
    QLockFile m_lock;
    std::vector<std::unique_ptr<QLockFile>> m_guards;
    QLocalServer m_server;
};

} // namespace lumivesta
