#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace lumivesta {

// Notes and questions as the service sends them. A member that is present with the wrong
// JSON kind makes its record unreadable, and with it the whole answer or stored copy (the
// reading functions throw ApiFormatError): a list that is half read would show a student
// notes with missing text as if that were all there is. An absent or null member takes its
// default. Every text here is the student's or the instructor's own writing, kept and handed
// on as plain text.

// One private note, pinned to a position of a lesson.
struct NoteModel {
    QString id;      // the service's id, or "local_{milliseconds}" for one kept on this device
    QString subject; // module key
    QString videoId;
    double videoTimestamp = 0; // seconds into the lesson
    QString title;
    QString content;
    QDateTime createdAt;

    static NoteModel fromJson(const QJsonObject &json);
    // id, subject, videoId, videoTimestamp, title, content, createdAt (ISO 8601, UTC).
    QJsonObject toJson() const;
    // "MM:SS" from whole seconds; minutes are not wrapped at 60 (4503.9 s gives "75:03").
    QString formattedTimestamp() const;
    // What the lesson tabs read: the members of toJson, formattedTimestamp and isPending.
    QVariantMap toVariantMap(bool isPending) const;

    bool operator==(const NoteModel &) const = default;
};

struct QaAnswer {
    QString author = QStringLiteral("Instructor");
    QString content;

    static QaAnswer fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const QaAnswer &) const = default;
};

// A question (doubt) asked about a module, with the instructor's answers.
struct QaQuestion {
    QString title;
    QString description;
    QString askerName = QStringLiteral("Student"); // userName, else author, else "Student"
    QList<QaAnswer> answers;
    QString id; // the service's id as text ("" when it has none)

    static QaQuestion fromJson(const QJsonObject &json);
    // What fromJson reads back: id, title, description, userName, answers [{author, content}]
    // (the stored copy of a module's questions).
    QJsonObject toJson() const;
    QVariantMap toVariantMap() const;
    bool operator==(const QaQuestion &) const = default;
};

// The records of a JSON array; any element that is not a readable record rejects the array.
QList<NoteModel> notesFromJson(const QJsonArray &array);
QList<QaQuestion> questionsFromJson(const QJsonArray &array);
QJsonArray notesToJson(const QList<NoteModel> &notes);
QJsonArray questionsToJson(const QList<QaQuestion> &questions);

} // namespace lumivesta
