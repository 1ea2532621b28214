#pragma once

#include "core/PendingStore.h"
#include "playback/NotesQaApi.h"
#include "playback/NotesQaModels.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace lumivesta {

class ApiService;
class SecureStorageService;

// The notes of the open lesson and the questions of its module. One instance for the life of
// the process, made by the root; the player starts the loads, the lesson tabs show the lists
// and add to them.
//
// A note the service cannot take now is kept on this device as pending, encrypted and per
// student and lesson ("pending_notes_{student}_{subject}_{videoId}"), shown with isPending,
// and sent before the lesson's next load; it stays pending until the service has accepted it.
// These entries outlive a sign-out (PendingStore),
// so a student's unsent notes come back and go out when that same student signs in again;
// the student tag in the key keeps them from every other student.
class NotesQaProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // [{id, subject, videoId, videoTimestamp, title, content, createdAt, formattedTimestamp,
    //   isPending}], newest first: the pending notes, then the service's.
    Q_PROPERTY(QVariantList notes READ notesForQml NOTIFY notesChanged)
    // [{title, description, askerName, answerCount, answers: [{author, content}]}], newest first.
    Q_PROPERTY(QVariantList questions READ questionsForQml NOTIFY questionsChanged)
    Q_PROPERTY(bool isLoadingNotes READ isLoadingNotes NOTIFY isLoadingNotesChanged)
    Q_PROPERTY(bool isLoadingQa READ isLoadingQa NOTIFY isLoadingQaChanged)
    // The last load of the module's questions could not reach the service: the list is the
    // copy stored on this computer (or empty when there is none), not "no questions yet".
    Q_PROPERTY(bool qaNeedsConnection READ qaNeedsConnection NOTIFY questionsChanged)
    Q_PROPERTY(int pendingNoteCount READ pendingNoteCount NOTIFY notesChanged)
    // Why the service turned the last note down ("" when it did not).
    Q_PROPERTY(QString noteError READ noteError NOTIFY noteErrorChanged)

public:
    NotesQaProvider(ApiService &api, SecureStorageService &storage, QObject *parent = nullptr);

    // Hands QML the root's instance, created the first time a screen reads it.
    static NotesQaProvider *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);

    // The service's notes of the current lesson, newest first.
    const QList<NoteModel> &notes() const { return m_notes; }
    // The current lesson's notes kept on this device until the service takes them, newest first.
    const QList<NoteModel> &pendingNotes() const { return m_pending; }
    const QList<QaQuestion> &questions() const { return m_questions; }
    bool isLoadingNotes() const { return m_notesLoads > 0; }
    bool isLoadingQa() const { return m_qaLoads > 0; }
    bool qaNeedsConnection() const { return m_qaNeedsConnection; }
    int pendingNoteCount() const { return int(m_pending.size()); }
    const QString &noteError() const { return m_noteError; }

    // The lesson's notes: its pending notes are sent first, then the service's list replaces
    // the shown one and the stored copy; without the service, the stored copy is shown.
    // Opening another lesson empties the lists first, and a load for a lesson that is no
    // longer the current one changes nothing shown. Never throws.
    QCoro::Task<> fetchNotes(QString subject, QString videoId);
    // True when the note is in the list: accepted by the service, or kept on this device
    // because the service could not be reached. False when the service turned it down
    // (noteError says why) or no student is signed in. Never throws.
    QCoro::Task<bool> addNote(QString content, QString subject, QString title, QString videoId, double videoTimestamp);
    // The module's questions. The service's list is kept on this computer as the module's
    // stored copy, which is shown when the service cannot be reached. Never throws.
    QCoro::Task<> fetchQa(QString subject);
    // True when the service accepted the question; it is then first in the list (also when a
    // load under way answers without it) and in the module's stored copy. Never throws.
    QCoro::Task<bool> addQa(QString description, QString subject, QString title, double videoTimestamp,
                            QString videoTitle);

    // For QML: start the operation; the lists show its end, the signals its result.
    Q_INVOKABLE void loadNotes(const QString &subject, const QString &videoId);
    Q_INVOKABLE void loadQa(const QString &subject);
    Q_INVOKABLE void submitNote(const QString &content, const QString &subject, const QString &title,
                                const QString &videoId, double videoTimestamp);
    Q_INVOKABLE void submitQa(const QString &description, const QString &subject, const QString &title,
                              double videoTimestamp, const QString &videoTitle);

    // The session, from the root: whose pending notes are kept and shown.
    void studentSignedIn(const QString &studentId);
    // Drops every list and the current lesson; what is under way changes nothing when it ends.
    // The student's pending notes stay in the store under their own tag.
    void forgetStudent();

    // The part of the pending key that names the student: not the id itself.
    static QString studentTag(const QString &studentId);

Q_SIGNALS:
    void notesChanged();
    void questionsChanged();
    void isLoadingNotesChanged();
    void isLoadingQaChanged();
    void noteErrorChanged();
    void noteAdded(bool added);
    // reason: why the question was not accepted ("" when it was).
    void qaSubmitted(bool accepted, const QString &reason);

private:
    QVariantList notesForQml() const;
    QVariantList questionsForQml() const;
    bool isCurrentLesson(const QString &subject, const QString &videoId) const;
    QString pendingKey(const QString &tag, const QString &subject, const QString &videoId) const;
    void endNotesLoad();

    // The pending notes under key, read from the store once and then kept in memory, so that
    // overlapping operations never write back a list read before another one changed it.
    QCoro::Task<> ensurePendingLoaded(QString key);
    QCoro::Task<> storePending(QString key);
    // Sends the lesson's pending notes, oldest first; stops at the first that cannot reach
    // the service.
    QCoro::Task<> uploadPending(QString tag, QString subject, QString videoId);
    QCoro::Task<> prependToStoredCopy(QString subject, QString videoId, NoteModel note);
    // The stored value of a copy (notes or questions), the one being written if any.
    QCoro::Task<std::optional<QString>> readKept(QString key);
    QCoro::Task<std::optional<QList<NoteModel>>> readStoredCopy(QString subject, QString videoId);
    QCoro::Task<std::optional<QList<QaQuestion>>> readStoredQa(QString subject);
    QCoro::Task<> storeQa(QString subject, QList<QaQuestion> questions);
    // list, with the questions asked in this module that it does not hold yet put first.
    QList<QaQuestion> withJustAsked(QList<QaQuestion> list) const;
    // Writes of one key run one at a time, the latest value last.
    QCoro::Task<> persist(QString key, QString value);

    NotesQaApi m_api;
    SecureStorageService &m_storage;
    // Kept newest first, as they are shown.
    PendingStore m_kept;

    QString m_subject;
    QString m_videoId;
    QString m_qaSubject;
    QList<NoteModel> m_notes;
    QList<NoteModel> m_pending;
    QList<QaQuestion> m_questions;
    // Questions the service accepted in the current module that no list of it held yet,
    // newest first: a load that was already under way answers without them.
    QList<QaQuestion> m_justAsked;
    bool m_qaNeedsConnection = false;
    QString m_qaError; // why the last question was not accepted
    int m_notesLoads = 0;
    int m_qaLoads = 0;
    QString m_noteError;

    QString m_student; // tag of the signed-in student; empty when there is none
    // Counters: work started before a change of session, lesson or module does not touch
    // what is shown after it.
    int m_session = 0;
    int m_lesson = 0;
    int m_module = 0;

    QHash<QString, QList<NoteModel>> m_pendingByKey;
    QSet<QString> m_uploading; // ids of pending notes being sent
    QHash<QString, QString> m_unwritten;
    QSet<QString> m_writing;
};

} // namespace lumivesta
