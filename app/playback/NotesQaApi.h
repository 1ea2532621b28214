#pragma once

#include "core/ApiResponse.h"
#include "playback/NotesQaModels.h"

#include <QCoroTask>
#include <QList>
#include <QString>

namespace lumivesta {

class ApiService;
struct ApiReply;

// What became of one note sent to the service.
struct NoteUpload {
    ApiResponse<NoteModel> answer;
    // The service answered and turned the note down for good (such as an unknown lesson or a
    // title too long): sending it again cannot help. False for an outage, an ended session or
    // a request the service asks to repeat later.
    bool refused = false;
};

// The notes and questions calls of the course service, made through the one ApiService. The
// lists are accepted as a bare JSON array or wrapped in an object ({notes} / {questions}); a
// wrapped object without its list is an empty list. None of the operations throws.
class NotesQaApi {
public:
    explicit NotesQaApi(ApiService &api) : m_api(api) {}

    // GET /api/v1/app/notes?subject=&videoId=
    QCoro::Task<ApiResponse<QList<NoteModel>>> getNotes(QString subject, QString videoId);
    // POST /api/v1/app/notes; the answer's `note`, or the answer itself, is the stored note.
    QCoro::Task<NoteUpload> addNote(QString content, QString subject, QString title, QString videoId,
                                    double videoTimestamp);
    // GET /api/v1/app/qa?subject=
    QCoro::Task<ApiResponse<QList<QaQuestion>>> getQa(QString subject);
    // POST /api/v1/app/qa; the answer's `question`, or the answer itself, is the question.
    QCoro::Task<ApiResponse<QaQuestion>> addQa(QString description, QString subject, QString title,
                                               double videoTimestamp, QString videoTitle);

    // How a list answer becomes a result: a bare array (with a 2xx status), or an object with
    // `success` true whose `member` is the array (absent: empty).
    static ApiResponse<QList<NoteModel>> interpretNotes(const ApiReply &reply);
    static ApiResponse<QList<QaQuestion>> interpretQuestions(const ApiReply &reply);

private:
    ApiService &m_api;
};

} // namespace lumivesta
