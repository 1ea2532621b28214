/*
 * Sends the notes and questions requests through ApiService and turns its replies into ApiResponse
 * values. Each request coroutine builds a query or a JSON body, awaits the reply and passes it to
 * one of two shared readers: interpretList for a list, interpretOne for a single record. The
 * records themselves are decoded by the functions of NotesQaModels, which throw on a member of the
 * wrong kind; the catch blocks turn that into a failure carrying the exception's text. No state is
 * kept from one request to the next.
 */
#include "playback/NotesQaApi.h"

#include "core/ApiService.h"
#include "core/JsonFields.h"

#include <QJsonDocument>
#include <QUrlQuery>

namespace lumivesta {

namespace {

const QString kNotesPath = QStringLiteral("/api/v1/app/notes");
const QString kQaPath = QStringLiteral("/api/v1/app/qa");

// Looks for a bare array first, because ApiService::interpret hands its reader an object and could
// not pass an array on. `readArray` decodes the elements in both shapes, so the two accept the
// same records.
template <typename T, typename ReadArray>
ApiResponse<QList<T>> interpretList(const ApiReply &reply, const char *member, const QString &defaultError,
                                    ReadArray readArray)
{
    if (reply.isError())
        return ApiResponse<QList<T>>::failure(reply.errorDescription());
    const QJsonDocument document = QJsonDocument::fromJson(reply.body);
    if (document.isArray()) {
        // A bare array has no `success` member to judge by, so the status decides. Without this
        // check a 500 with the body [] would pass for an empty list.
        if (reply.status < 200 || reply.status >= 300)
            return ApiResponse<QList<T>>::failure(defaultError);
        // interpretNotes and interpretQuestions can be called outside the coroutines and their
        // catch blocks, so an unreadable element has to become a failure here.
        try {
            return ApiResponse<QList<T>>::ok(readArray(document.array()));
        } catch (const std::exception &e) {
            return ApiResponse<QList<T>>::failure(QString::fromUtf8(e.what()));
        }
    }
    // Anything that is neither a list nor an object (a proxy's HTML page, say) is a failure,
    // so the notes kept on this device stay shown instead of an empty list.
    return ApiService::interpret<QList<T>>(reply, defaultError, [&](const QJsonObject &answer) {
        const JsonFields fields(answer, "answer");
        if (!fields.has(member))
            return QList<T>();
        return readArray(fields.list(member));
    });
}

template <typename T, typename Read>
ApiResponse<T> interpretOne(const ApiReply &reply, const char *member, const QString &defaultError, Read read)
{
    return ApiService::interpret<T>(reply, defaultError, [&](const QJsonObject &answer) {
        // {"note": {"id": 7}} is read from the inner object, while {"id": 7} has no `note` member
        // and is read as the note itself.
        const auto wrapped = JsonFields(answer, "answer").optionalObject(member);
        return read(wrapped ? *wrapped : answer);
    });
}

// Only statuses from 400 to 499 can count as a refusal: 404 and 422 give true, 302 and 500 give
// false.
bool refusedForGood(int status)
{
    // 401 and 403 end or question the session, 408 and 429 ask to come back later.
    return status >= 400 && status < 500 && status != 401 && status != 403 && status != 408 && status != 429;
}

} // namespace

ApiResponse<QList<NoteModel>> NotesQaApi::interpretNotes(const ApiReply &reply)
{
    return interpretList<NoteModel>(reply, "notes", QStringLiteral("Failed to fetch notes"), notesFromJson);
}

ApiResponse<QList<QaQuestion>> NotesQaApi::interpretQuestions(const ApiReply &reply)
{
    return interpretList<QaQuestion>(reply, "questions", QStringLiteral("Failed to fetch questions"),
                                     questionsFromJson);
}

// The arguments come by value, here and in the other requests, so that the coroutine's frame owns
// them while it is suspended; a reference could outlive the caller's string.
QCoro::Task<ApiResponse<QList<NoteModel>>> NotesQaApi::getNotes(QString subject, QString videoId)
{
    try {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("subject"), subject);
        query.addQueryItem(QStringLiteral("videoId"), videoId);
        QString path = kNotesPath;
        const ApiReply reply = co_await m_api.send("GET", std::move(path), std::nullopt, std::move(query));
        co_return interpretNotes(reply);
    } catch (const std::exception &e) {
        co_return ApiResponse<QList<NoteModel>>::failure(QString::fromUtf8(e.what()));
    }
}

QCoro::Task<NoteUpload> NotesQaApi::addNote(QString content, QString subject, QString title, QString videoId,
                                            double videoTimestamp)
{
    try {
        QJsonObject body{{QStringLiteral("subject"), subject},
                         {QStringLiteral("videoId"), videoId},
                         {QStringLiteral("videoTimestamp"), videoTimestamp},
                         {QStringLiteral("title"), title},
                         {QStringLiteral("content"), content}};
        QString path = kNotesPath;
        QUrlQuery query;
        const ApiReply reply = co_await m_api.send("POST", std::move(path), std::move(body), std::move(query));
        NoteUpload upload;
        upload.answer = interpretOne<NoteModel>(reply, "note", QStringLiteral("Failed to save the note"),
                                                NoteModel::fromJson);
        // A failure with status 200, such as a stored note that cannot be read, is not a refusal,
        // since 200 lies outside the range refusedForGood looks at.
        upload.refused = !upload.answer.success && refusedForGood(reply.status);
        co_return upload;
    } catch (const std::exception &e) {
        // After an exception the service's verdict is unknown, so `refused` stays false and the
        // caller may keep the note for another try.
        co_return NoteUpload{ApiResponse<NoteModel>::failure(QString::fromUtf8(e.what())), false};
    }
}

QCoro::Task<ApiResponse<QList<QaQuestion>>> NotesQaApi::getQa(QString subject)
{
    try {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("subject"), subject);
        QString path = kQaPath;
        const ApiReply reply = co_await m_api.send("GET", std::move(path), std::nullopt, std::move(query));
        co_return interpretQuestions(reply);
    } catch (const std::exception &e) {
        co_return ApiResponse<QList<QaQuestion>>::failure(QString::fromUtf8(e.what()));
    }
}

QCoro::Task<ApiResponse<QaQuestion>> NotesQaApi::addQa(QString description, QString subject, QString title,
                                                       double videoTimestamp, QString videoTitle)
{
    try {
        QJsonObject body{{QStringLiteral("subject"), subject},
                         {QStringLiteral("videoTitle"), videoTitle},
                         {QStringLiteral("videoTimestamp"), videoTimestamp},
                         {QStringLiteral("title"), title},
                         {QStringLiteral("description"), description}};
        QString path = kQaPath;
        QUrlQuery query;
        // Unlike addNote, this passes on no difference between a refusal and an outage: the caller
        // gets the question or an error text.
        const ApiReply reply = co_await m_api.send("POST", std::move(path), std::move(body), std::move(query));
        co_return interpretOne<QaQuestion>(reply, "question", QStringLiteral("Failed to send the question"),
                                           QaQuestion::fromJson);
    } catch (const std::exception &e) {
        co_return ApiResponse<QaQuestion>::failure(QString::fromUtf8(e.what()));
    }
}

} // namespace lumivesta
