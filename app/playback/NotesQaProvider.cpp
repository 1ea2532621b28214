/*
 * Holds the open lesson's notes and the open module's questions for QML, loads them from the
 * service and falls back to stored copies when that fails. Notes that could not be sent wait in
 * m_pendingByKey, backed by m_kept, and uploadPending sends them at the next load of their lesson.
 * The coroutines can overlap, so the fetch and add operations record m_session, the fetches also
 * m_lesson or m_module, and compare them after a co_await; a QPointer tells whether the provider
 * still exists. studentSignedIn must have set the student's tag before a note can wait on the
 * device, and forgetStudent makes running operations stale. Stored copies are written through
 * persist, one writer for each key.
 */
#include "playback/NotesQaProvider.h"

#include "core/AppContext.h"
#include "core/Crypto.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "core/Tasks.h"

#include <QDateTime>
#include <QJsonArray>
#include <algorithm>
#include <QJSEngine>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlEngine>

Q_LOGGING_CATEGORY(lcNotesQaProvider, "NotesQaProvider")

namespace lumivesta {

namespace {

QString compact(const QList<NoteModel> &notes)
{
    return QString::fromUtf8(QJsonDocument(notesToJson(notes)).toJson(QJsonDocument::Compact));
}

// A stored list of notes; nothing when it is missing, empty or unreadable in any part.
std::optional<QList<NoteModel>> parseStored(const std::optional<QString> &stored, const char *what)
{
    if (!stored || stored->isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
    // Text that is not JSON at all gives a null document, which is no array either and so ends
    // here too.
    if (!document.isArray()) {
        qCDebug(lcNotesQaProvider) << "The stored" << what << "are not a list";
        return std::nullopt;
    }
    try {
        return notesFromJson(document.array());
    } catch (const std::exception &e) {
        qCDebug(lcNotesQaProvider).noquote() << "The stored" << what << "are unreadable:" << e.what();
        return std::nullopt;
    }
}

// The same question: by the service's id when both have one (its answers may have come
// since), else by everything shown.
bool holds(const QList<QaQuestion> &list, const QaQuestion &question)
{
    // Two questions with id "7" match even if only one of them has answers. When both ids are
    // empty, operator== decides, so a repeat with the same texts, asker and answers counts as the
    // same question.
    return std::any_of(list.cbegin(), list.cend(), [&](const QaQuestion &q) {
        return !q.id.isEmpty() && !question.id.isEmpty() ? q.id == question.id : q == question;
    });
}

void removeById(QList<NoteModel> &notes, const QString &id)
{
    notes.removeIf([&](const NoteModel &n) { return n.id == id; });
}

} // namespace

NotesQaProvider::NotesQaProvider(ApiService &api, SecureStorageService &storage, QObject *parent)
    : QObject(parent), m_api(api), m_storage(storage), m_kept(storage, PendingStore::StoredOrder::newestFirst)
{}

NotesQaProvider *NotesQaProvider::create(QQmlEngine *qmlEngine, QJSEngine *)
{
    return AppContext::qmlSingleton<NotesQaProvider>(qmlEngine);
}

QString NotesQaProvider::studentTag(const QString &studentId)
{
    return keys::studentTag(studentId);
}

// Sets the tag and loads nothing. An empty m_student means nobody is signed in: fetchNotes then
// skips the pending notes and addNote keeps none.
void NotesQaProvider::studentSignedIn(const QString &studentId)
{
    m_student = studentTag(studentId);
}

void NotesQaProvider::forgetStudent()
{
    // Advancing the counters is what stops operations now suspended from showing their results
    // later. m_uploading, m_unwritten and m_writing are left alone, because the coroutines that
    // filled them take their own entries out.
    ++m_session;
    ++m_lesson;
    ++m_module;
    m_student.clear();
    m_subject.clear();
    m_videoId.clear();
    m_qaSubject.clear();
    m_notes.clear();
    m_pending.clear();
    m_questions.clear();
    m_justAsked.clear();
    m_qaNeedsConnection = false;
    // Only the copy in memory goes. Notes already written through m_kept stay there, and
    // ensurePendingLoaded reads them again when the student is back.
    m_pendingByKey.clear();
    m_noteError.clear();
    Q_EMIT notesChanged();
    Q_EMIT questionsChanged();
    Q_EMIT noteErrorChanged();
}

bool NotesQaProvider::isCurrentLesson(const QString &subject, const QString &videoId) const
{
    return subject == m_subject && videoId == m_videoId;
}

QString NotesQaProvider::pendingKey(const QString &tag, const QString &subject, const QString &videoId) const
{
    return keys::pendingNotes(tag, subject, videoId);
}

// Pending notes come before those the service has, whatever their times.
QVariantList NotesQaProvider::notesForQml() const
{
    QVariantList list;
    list.reserve(m_pending.size() + m_notes.size());
    for (const NoteModel &n : m_pending)
        list.append(n.toVariantMap(true));
    for (const NoteModel &n : m_notes)
        list.append(n.toVariantMap(false));
    return list;
}

QVariantList NotesQaProvider::questionsForQml() const
{
    QVariantList list;
    list.reserve(m_questions.size());
    for (const QaQuestion &q : m_questions)
        list.append(q.toVariantMap());
    return list;
}

// Writes for one key run one at a time, and the newest value wins. If B and then C arrive while A
// is being written, C replaces B in m_unwritten and the storage receives A, then C. A call that
// finds a writer at work returns at once, before its value is written.
QCoro::Task<> NotesQaProvider::persist(QString key, QString value)
{
    QPointer<NotesQaProvider> self(this);
    m_unwritten.insert(key, value);
    if (m_writing.contains(key))
        co_return; // the running writer takes the new value next
    m_writing.insert(key);
    try {
        while (self && m_unwritten.contains(key)) {
            const QString next = m_unwritten.value(key);
            co_await m_storage.write(key, next);
            // The entry is removed only if it is still the value just written. A newer one stays,
            // and the loop goes round again for it.
            if (self && m_unwritten.value(key) == next)
                m_unwritten.remove(key);
        }
    } catch (const std::exception &e) {
        // The value that failed is dropped as well; left in m_unwritten, readKept would go on
        // returning it as the newest one.
        qCWarning(lcNotesQaProvider).noquote() << "Could not store the notes:" << e.what();
        if (self)
            m_unwritten.remove(key);
    }
    // This has to happen after a failure too: a key left in m_writing would make every later
    // persist for it return without writing.
    if (self)
        m_writing.remove(key);
}

QCoro::Task<std::optional<QString>> NotesQaProvider::readKept(QString key)
{
    // A value still being written is the newest one.
    if (m_unwritten.contains(key))
        co_return m_unwritten.value(key);
    // A failed read is treated like a copy that does not exist, so callers have one case to
    // handle.
    try {
        co_return co_await m_storage.read(key);
    } catch (const std::exception &e) {
        qCDebug(lcNotesQaProvider).noquote() << "A stored copy could not be read:" << e.what();
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QList<NoteModel>>> NotesQaProvider::readStoredCopy(QString subject, QString videoId)
{
    QString key = keys::cachedNotes(subject, videoId);
    const std::optional<QString> stored = co_await readKept(std::move(key));
    co_return parseStored(stored, "notes");
}

// For the lesson on screen the caller must have put the note into m_notes beforehand, as addNote
// and uploadPending do, because that list is then written as it is.
QCoro::Task<> NotesQaProvider::prependToStoredCopy(QString subject, QString videoId, NoteModel note)
{
    QPointer<NotesQaProvider> self(this);
    QList<NoteModel> copy;
    if (isCurrentLesson(subject, videoId)) {
        copy = m_notes; // already holds the note
    } else {
        std::optional<QList<NoteModel>> stored = co_await readStoredCopy(subject, videoId);
        if (!self)
            co_return;
        // With no readable copy the list starts empty, and the note becomes its only entry.
        if (stored)
            copy = std::move(*stored);
        // The stored copy may already hold this note from a load that ran in between; removing it
        // first keeps the note from appearing twice.
        removeById(copy, note.id);
        copy.prepend(note);
    }
    QString key = keys::cachedNotes(subject, videoId);
    QString value = compact(copy);
    co_await persist(std::move(key), std::move(value));
}

QCoro::Task<> NotesQaProvider::ensurePendingLoaded(QString key)
{
    // Once read, the list in memory is the one that counts. Reading again could bring back a note
    // that has been sent but whose removal is still being written.
    if (m_pendingByKey.contains(key))
        co_return;
    QPointer<NotesQaProvider> self(this);
    QJsonArray oldestFirst;
    try {
        oldestFirst = co_await m_kept.read(key);
    } catch (const std::exception &e) {
        qCWarning(lcNotesQaProvider).noquote() << "The notes kept on this device could not be read:" << e.what();
    }
    if (!self || m_pendingByKey.contains(key))
        co_return; // another operation read them first and may have changed them since
    // m_kept hands the notes over oldest first while the lists here run newest first: [1, 2, 3]
    // becomes [3, 2, 1].
    QList<NoteModel> newestFirst;
    try {
        newestFirst = notesFromJson(oldestFirst);
        std::reverse(newestFirst.begin(), newestFirst.end());
    } catch (const std::exception &e) {
        qCDebug(lcNotesQaProvider).noquote() << "The stored pending notes are unreadable:" << e.what();
        newestFirst.clear();
    }
    m_pendingByKey.insert(key, newestFirst);
}

// Writes the key's whole list, so ensurePendingLoaded must have run before: for a key not in
// m_pendingByKey, value() gives an empty list, which would replace the stored notes.
QCoro::Task<> NotesQaProvider::storePending(QString key)
{
    // A copy is turned round, so the list in m_pendingByKey stays newest first.
    QList<NoteModel> notes = m_pendingByKey.value(key);
    std::reverse(notes.begin(), notes.end());
    QJsonArray oldestFirst = notesToJson(notes);
    try {
        co_await m_kept.write(std::move(key), std::move(oldestFirst));
    } catch (const std::exception &e) {
        qCWarning(lcNotesQaProvider).noquote() << "Could not store the notes:" << e.what();
    }
}

QCoro::Task<> NotesQaProvider::uploadPending(QString tag, QString subject, QString videoId)
{
    QPointer<NotesQaProvider> self(this);
    const QString key = pendingKey(tag, subject, videoId);
    co_await ensurePendingLoaded(key);
    if (!self)
        co_return;
    // A copy, because m_pendingByKey can change during the awaits below: addNote may add to it and
    // forgetStudent empties it.
    const QList<NoteModel> waiting = m_pendingByKey.value(key);
    // Oldest first, so that the service's newest-first list keeps the order they were written.
    for (auto it = waiting.crbegin(); it != waiting.crend(); ++it) {
        // A sign-out meanwhile ends the sending: the next request would carry another
        // student's session, and the note would land in that student's account.
        if (tag != m_student)
            co_return;
        const NoteModel note = *it;
        if (m_uploading.contains(note.id))
            continue; // an overlapping load is sending it
        // Entered before the await, so that a second load of the same lesson, started while the
        // request is under way, skips this note and does not send it twice.
        m_uploading.insert(note.id);
        QString content = note.content;
        QString noteSubject = note.subject;
        QString title = note.title;
        QString noteVideoId = note.videoId;
        const double at = note.videoTimestamp;
        const NoteUpload upload = co_await m_api.addNote(content, noteSubject, title, noteVideoId, at);
        if (!self)
            co_return;
        // Taken out whatever the outcome, or a note that failed now would be skipped by each later
        // load.
        m_uploading.remove(note.id);
        if (!upload.answer.success) {
            if (upload.refused) {
                // Kept and shown as pending: the student's text is not thrown away because the
                // service's rules changed.
                qCWarning(lcNotesQaProvider).noquote()
                    << "A note kept on this device was refused:" << upload.answer.error;
                // One refused note does not hold up the newer ones. Nothing marks it as refused,
                // so the next load sends it again.
                continue;
            }
            co_return; // the service cannot be reached: the rest waits for the next load
        }
        // Accepted: it leaves the pending list for good, whoever is signed in by now, or it
        // would be sent twice.
        co_await ensurePendingLoaded(key);
        if (!self)
            co_return;
        // forgetStudent may have emptied m_pendingByKey during the upload, which is why the list
        // was loaded once more before looking for the entry.
        auto entry = m_pendingByKey.find(key);
        if (entry != m_pendingByKey.end())
            removeById(*entry, note.id);
        else
            m_pendingByKey.insert(key, {});
        // The shortened list is stored before the note is shown as accepted and before the next
        // one is sent, so a load after a restart does not find it waiting.
        co_await storePending(key);
        if (!self)
            co_return;
        if (tag == m_student && isCurrentLesson(subject, videoId)) {
            removeById(m_pending, note.id);
            // With notes a and then b sent oldest first, prepending gives [a, ...] and then [b, a,
            // ...], the newest on top.
            m_notes.prepend(*upload.answer.data);
            Q_EMIT notesChanged();
        }
        if (tag == m_student)
            co_await prependToStoredCopy(subject, videoId, *upload.answer.data);
        if (!self)
            co_return;
    }
}

// A count and not a flag, since loads can overlap: with two running, the first to end leaves 1.
// Each way out of fetchNotes that still has a living provider must come through here once.
void NotesQaProvider::endNotesLoad()
{
    --m_notesLoads;
    Q_EMIT isLoadingNotesChanged();
}

// Pending notes are shown first, then sent, and only then is the service's list requested, so that
// the list can already contain the notes just accepted.
QCoro::Task<> NotesQaProvider::fetchNotes(QString subject, QString videoId)
{
    QPointer<NotesQaProvider> self(this);
    if (!isCurrentLesson(subject, videoId)) {
        // Another lesson: nothing of the previous one may show under it, not even briefly.
        m_subject = subject;
        m_videoId = videoId;
        ++m_lesson;
        m_notes.clear();
        m_pending.clear();
        Q_EMIT notesChanged();
    }
    // Read after the lesson may have changed above, so these are the numbers of this load's own
    // lesson.
    const int session = m_session;
    const int lesson = m_lesson;
    const QString tag = m_student;
    // `self` is tested first because m_session and m_lesson belong to the provider and must not be
    // read once it is destroyed. The counter also tells two visits apart: going from lesson A (4)
    // to B (5) and back to A (6) leaves the first load of A stale.
    const auto stillCurrent = [&] { return self && session == m_session && lesson == m_lesson; };
    ++m_notesLoads;
    Q_EMIT isLoadingNotesChanged();

    try {
        if (!tag.isEmpty()) {
            const QString key = pendingKey(tag, subject, videoId);
            co_await ensurePendingLoaded(key);
            if (stillCurrent()) {
                m_pending = m_pendingByKey.value(key);
                Q_EMIT notesChanged();
            }
            // Only the session is compared here: opening another lesson does not stop the waiting
            // notes of this one from being sent.
            if (self && session == m_session)
                co_await uploadPending(tag, subject, videoId);
        }
        if (!self)
            co_return;
        if (session != m_session) {
            endNotesLoad();
            co_return; // signed out meanwhile: nothing of this load is kept
        }
        const ApiResponse<QList<NoteModel>> answer = co_await m_api.getNotes(subject, videoId);
        if (!self)
            co_return;
        if (session == m_session && answer.success && answer.data) {
            // The lesson's own list under the lesson's own key, also when another lesson has
            // been opened meanwhile; only the current lesson's list is shown.
            QString key = keys::cachedNotes(subject, videoId);
            QString value = compact(*answer.data);
            co_await persist(std::move(key), std::move(value));
            // The lesson may have changed or the student signed out during the write, so this is
            // checked again before the list is shown.
            if (stillCurrent()) {
                m_notes = *answer.data;
                Q_EMIT notesChanged();
            }
        } else if (session == m_session) {
            qCDebug(lcNotesQaProvider).noquote() << "Notes from the stored copy:" << answer.error;
            const auto stored = co_await readStoredCopy(subject, videoId);
            // Without a stored copy m_notes stays as it is, so notes already on screen are not
            // replaced by an empty list.
            if (stored && stillCurrent()) {
                m_notes = *stored;
                Q_EMIT notesChanged();
            }
        }
    } catch (const std::exception &e) {
        qCWarning(lcNotesQaProvider).noquote() << "Loading the notes failed:" << e.what();
    }
    if (self)
        endNotesLoad();
}

// True means the note is kept somewhere, by the service or on this device. False means it was
// refused, nobody is signed in to keep it for, an exception was caught or the provider is gone.
QCoro::Task<bool> NotesQaProvider::addNote(QString content, QString subject, QString title, QString videoId,
                                           double videoTimestamp)
{
    QPointer<NotesQaProvider> self(this);
    // Session and tag are taken before the request, so the note is filed under the student who
    // wrote it even if someone else signs in before the reply comes.
    const int session = m_session;
    const QString tag = m_student;
    try {
        const NoteUpload upload = co_await m_api.addNote(content, subject, title, videoId, videoTimestamp);
        if (!self)
            co_return false;
        if (upload.answer.success && upload.answer.data) {
            const NoteModel note = *upload.answer.data;
            if (!m_noteError.isEmpty()) {
                m_noteError.clear();
                Q_EMIT noteErrorChanged();
            }
            if (session != m_session)
                co_return true; // kept by the service; nothing here shows it any more
            if (isCurrentLesson(subject, videoId)) {
                m_notes.prepend(note);
                Q_EMIT notesChanged();
            }
            co_await prependToStoredCopy(subject, videoId, note);
            co_return true;
        }
        // Without a tag there is no key to keep the note under, so an outage is reported as an
        // error here and the note does not wait on the device.
        if (upload.refused || tag.isEmpty()) {
            if (session == m_session) {
                m_noteError = upload.refused ? upload.answer.error
                                             : QStringLiteral("Sign in to keep notes on this device.");
                Q_EMIT noteErrorChanged();
            }
            co_return false;
        }

        // The service cannot be reached: the note waits on this device, under its author.
        NoteModel note;
        qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QString key = pendingKey(tag, subject, videoId);
        co_await ensurePendingLoaded(key);
        if (!self)
            co_return false;
        // This refers into m_pendingByKey and holds only until the next co_await, during which
        // another coroutine may insert a key or forgetStudent clear the map. It is last used in
        // the prepend before storePending.
        QList<NoteModel> &pending = m_pendingByKey[key];
        const auto taken = [&](const QString &id) {
            return std::any_of(pending.cbegin(), pending.cend(), [&](const NoteModel &n) { return n.id == id; });
        };
        // If local_1000 is taken, the note becomes local_1001, and createdAt is made from the same
        // raised number. The ids must differ because removeById takes out every note with the
        // given id.
        while (taken(QStringLiteral("local_%1").arg(now)))
            ++now; // two notes in one millisecond still get ids of their own
        note.id = QStringLiteral("local_%1").arg(now);
        note.subject = subject;
        note.videoId = videoId;
        note.videoTimestamp = videoTimestamp;
        note.title = title;
        note.content = content;
        note.createdAt = QDateTime::fromMSecsSinceEpoch(now, Qt::UTC);
        pending.prepend(note);
        co_await storePending(key);
        if (!self)
            co_return false;
        // m_pending is a copy of its own, so the note has to be added there as well. After a
        // sign-out it stays stored under its author's key but is not shown.
        if (session == m_session && isCurrentLesson(subject, videoId)) {
            m_pending.prepend(note);
            Q_EMIT notesChanged();
        }
        co_return true;
    } catch (const std::exception &e) {
        qCWarning(lcNotesQaProvider).noquote() << "Adding a note failed:" << e.what();
        co_return false;
    }
}

QCoro::Task<> NotesQaProvider::fetchQa(QString subject)
{
    QPointer<NotesQaProvider> self(this);
    // Loading the same module again keeps the questions on screen until the new list arrives; only
    // another module clears them.
    if (subject != m_qaSubject) {
        m_qaSubject = subject;
        ++m_module;
        m_questions.clear();
        m_justAsked.clear();
        m_qaNeedsConnection = false;
        Q_EMIT questionsChanged();
    }
    const int session = m_session;
    const int module = m_module;
    const auto stillCurrent = [&] { return self && session == m_session && module == m_module; };
    ++m_qaLoads;
    Q_EMIT isLoadingQaChanged();
    try {
        const ApiResponse<QList<QaQuestion>> answer = co_await m_api.getQa(subject);
        if (!self)
            co_return;
        if (answer.success && answer.data && stillCurrent()) {
            const QList<QaQuestion> &listed = *answer.data;
            // m_justAsked holds questions the service has accepted but may not list yet. Once the
            // answer contains one, it is dropped here; until then withJustAsked puts it back, so a
            // reload does not make a student's new question vanish.
            m_justAsked.removeIf([&](const QaQuestion &q) { return holds(listed, q); });
            m_questions = withJustAsked(listed);
            m_qaNeedsConnection = false;
            Q_EMIT questionsChanged();
            co_await storeQa(subject, m_questions);
        } else if (!answer.success && stillCurrent()) {
            qCDebug(lcNotesQaProvider).noquote() << "Questions from the stored copy:" << answer.error;
            const auto stored = co_await readStoredQa(subject);
            if (stillCurrent()) {
                if (stored)
                    m_questions = withJustAsked(*stored);
                // Set even when a stored copy was found, and cleared by the next successful load
                // or by a change of module.
                m_qaNeedsConnection = true;
                Q_EMIT questionsChanged();
            }
        }
    } catch (const std::exception &e) {
        qCWarning(lcNotesQaProvider).noquote() << "Loading the questions failed:" << e.what();
    }
    if (!self)
        co_return;
    --m_qaLoads;
    Q_EMIT isLoadingQaChanged();
}

// m_justAsked is newest first, so it is walked from its end while prepending: [c, b] added to [x]
// gives [b, x] and then [c, b, x].
QList<QaQuestion> NotesQaProvider::withJustAsked(QList<QaQuestion> list) const
{
    for (auto it = m_justAsked.crbegin(); it != m_justAsked.crend(); ++it) {
        if (!holds(list, *it))
            list.prepend(*it);
    }
    return list;
}

// Nothing is returned for a missing, empty or unreadable copy, and fetchQa then leaves the
// questions it has in place.
QCoro::Task<std::optional<QList<QaQuestion>>> NotesQaProvider::readStoredQa(QString subject)
{
    QString key = keys::cachedQa(subject);
    const std::optional<QString> stored = co_await readKept(std::move(key));
    if (!stored || stored->isEmpty())
        co_return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(stored->toUtf8());
    if (!document.isArray()) {
        qCDebug(lcNotesQaProvider) << "The stored questions are not a list";
        co_return std::nullopt;
    }
    try {
        co_return questionsFromJson(document.array());
    } catch (const std::exception &e) {
        qCDebug(lcNotesQaProvider).noquote() << "The stored questions are unreadable:" << e.what();
        co_return std::nullopt;
    }
}

QCoro::Task<> NotesQaProvider::storeQa(QString subject, QList<QaQuestion> questions)
{
    QString key = keys::cachedQa(subject);
    QString value = QString::fromUtf8(QJsonDocument(questionsToJson(questions)).toJson(QJsonDocument::Compact));
    co_await persist(std::move(key), std::move(value));
}

// A question that fails is not kept for later as a note is; the student has to send it again.
QCoro::Task<bool> NotesQaProvider::addQa(QString description, QString subject, QString title, double videoTimestamp,
                                         QString videoTitle)
{
    QPointer<NotesQaProvider> self(this);
    const int session = m_session;
    const ApiResponse<QaQuestion> answer = co_await m_api.addQa(description, subject, title, videoTimestamp,
                                                                videoTitle);
    if (!self)
        co_return false;
    if (!answer.success || !answer.data) {
        qCWarning(lcNotesQaProvider).noquote() << "The question was not accepted:" << answer.error;
        // The text is kept because the result is only a bool; submitQa's callback reads it for
        // qaSubmitted.
        m_qaError = answer.error;
        co_return false;
    }
    m_qaError.clear();
    // If the module or the session has changed, the question still counts as accepted but is not
    // added to the list now on screen.
    if (session == m_session && subject == m_qaSubject) {
        m_questions.prepend(*answer.data);
        // Entered here too, so that a load whose answer does not contain the question yet cannot
        // remove it from the list.
        m_justAsked.prepend(*answer.data);
        Q_EMIT questionsChanged();
        // Shown offline too: the module's stored copy holds it from now on.
        co_await storeQa(subject, m_questions);
    }
    co_return true;
}

// The load functions return at once and report through signals. The coroutine takes its arguments
// by value, so the references given here need not outlive the call.
void NotesQaProvider::loadNotes(const QString &subject, const QString &videoId)
{
    detach(fetchNotes(subject, videoId), this, lcNotesQaProvider(), "Loading the notes");
}

void NotesQaProvider::loadQa(const QString &subject)
{
    detach(fetchQa(subject), this, lcNotesQaProvider(), "Loading the questions");
}

// noteAdded carries only the bool; the reason for a refusal is in m_noteError, which addNote sets
// before it returns.
void NotesQaProvider::submitNote(const QString &content, const QString &subject, const QString &title,
                                 const QString &videoId, double videoTimestamp)
{
    detach(addNote(content, subject, title, videoId, videoTimestamp), this, lcNotesQaProvider(), "Adding a note",
           [this](bool added) { Q_EMIT noteAdded(added); });
}

void NotesQaProvider::submitQa(const QString &description, const QString &subject, const QString &title,
                               double videoTimestamp, const QString &videoTitle)
{
    detach(addQa(description, subject, title, videoTimestamp, videoTitle), this, lcNotesQaProvider(),
           "Sending a question",
           [this](bool accepted) { Q_EMIT qaSubmitted(accepted, accepted ? QString() : m_qaError); });
}

} // namespace lumivesta
