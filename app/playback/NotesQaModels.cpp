/*
 * Converts notes, answers and questions from JSON into structs, back into JSON for storing, and
 * into the maps that QML reads. The fromJson functions read through JsonFields, which checks the
 * kind of each member asked for, and an exception from one record leaves the list functions
 * without a result, so no partial list gets out. The toJson functions write the member names that
 * fromJson looks for, which lets a stored copy go through the same reading code as an answer of
 * the service.
 */
#include "playback/NotesQaModels.h"

#include "core/JsonFields.h"

#include <cmath>
#include <limits>

namespace lumivesta {

namespace {

// Text that neither ISO form accepts, including the empty text of an absent createdAt, becomes the
// current time. A note is therefore not rejected for its date, but one without a date gets a new
// time at each reading.
QDateTime timeOrNow(const QString &iso)
{
    QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(iso, Qt::ISODate);
    return parsed.isValid() ? parsed : QDateTime::currentDateTimeUtc();
}

} // namespace

// An absent id becomes the current time in milliseconds, as plain digits without the "local_"
// prefix. Such a note has a different id each time it is read.
NoteModel NoteModel::fromJson(const QJsonObject &json)
{
    const JsonFields fields(json, "note");
    NoteModel n;
    // Ids come as text or as numbers; a number keeps its decimal form (12, not 12.0).
    n.id = fields.textOrNumber("id", QString::number(QDateTime::currentMSecsSinceEpoch()));
    n.subject = fields.text("subject");
    n.videoId = fields.textOrNumber("videoId");
    n.videoTimestamp = fields.number("videoTimestamp");
    n.title = fields.text("title");
    n.content = fields.text("content");
    n.createdAt = timeOrNow(fields.text("createdAt"));
    return n;
}

QJsonObject NoteModel::toJson() const
{
    // The time is converted to UTC and written with its milliseconds, so timeOrNow gets the same
    // moment back.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("subject"), subject},
            {QStringLiteral("videoId"), videoId},
            {QStringLiteral("videoTimestamp"), videoTimestamp},
            {QStringLiteral("title"), title},
            {QStringLiteral("content"), content},
            {QStringLiteral("createdAt"), createdAt.toUTC().toString(Qt::ISODateWithMs)}};
}

QString NoteModel::formattedTimestamp() const
{
    // A position below zero or not a number is no position in the lesson: it shows as 00:00.
    const double whole = std::isfinite(videoTimestamp) ? std::trunc(videoTimestamp) : 0.0;
    // Converting a double outside the range of qint64 is undefined in C++, so values from 9.2e18
    // up, just below the limit of about 9.22e18, take the largest qint64 instead.
    const qint64 total = whole > 0 ? (whole < 9.2e18 ? qint64(whole) : std::numeric_limits<qint64>::max()) : 0;
    // Both parts are padded to two digits: 65.7 is cut to 65, which gives 1 and 5 and shows as
    // "01:05". Two is only the least width, so 6000 gives "100:00".
    return QStringLiteral("%1:%2").arg(total / 60, 2, 10, QLatin1Char('0')).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QVariantMap NoteModel::toVariantMap(bool isPending) const
{
    // Starting from toJson keeps the names QML sees equal to the stored ones; createdAt reaches
    // QML as text.
    QVariantMap map = toJson().toVariantMap();
    map.insert(QStringLiteral("formattedTimestamp"), formattedTimestamp());
    map.insert(QStringLiteral("isPending"), isPending);
    return map;
}

QaAnswer QaAnswer::fromJson(const QJsonObject &json)
{
    const JsonFields fields(json, "answer");
    // id and isInstructor are not used and may be of any kind; a present createdAt is text.
    fields.text("createdAt");
    QaAnswer a;
    // The struct's own default is passed as the fallback, so an answer without an author keeps
    // "Instructor".
    a.author = fields.text("author", a.author);
    a.content = fields.text("content");
    return a;
}

QJsonObject QaAnswer::toJson() const
{
    return {{QStringLiteral("author"), author}, {QStringLiteral("content"), content}};
}

QaQuestion QaQuestion::fromJson(const QJsonObject &json)
{
    const JsonFields fields(json, "question");
    // Not shown, but a present one must have its kind (id may be anything).
    fields.text("subject");
    fields.number("videoTimestamp");
    fields.text("createdAt");
    QaQuestion q;
    // Any kind of id is accepted; only text and numbers are kept.
    const QJsonValue id = json.value(QLatin1String("id"));
    // With {"id": true} the id stays empty, and textOrNumber is not asked to read a kind it has no
    // text for.
    if (id.isString() || id.isDouble())
        q.id = fields.textOrNumber("id");
    q.title = fields.text("title");
    q.description = fields.text("description");
    const QString userName = fields.text("userName");
    const QString author = fields.text("author");
    // Empty text counts as absent, so a question with an empty userName and no author keeps the
    // default name.
    if (!userName.isEmpty())
        q.askerName = userName;
    else if (!author.isEmpty())
        q.askerName = author;
    // One unreadable answer throws out of this loop and fails its question, and with it the list
    // that questionsFromJson is building.
    for (const QJsonValue &answer : fields.list("answers"))
        q.answers.append(QaAnswer::fromJson(JsonFields::entry(answer, "question", "answers")));
    return q;
}

QJsonObject QaQuestion::toJson() const
{
    QJsonArray answerList;
    for (const QaAnswer &a : answers)
        answerList.append(a.toJson());
    // The name goes out as userName wherever it came from; fromJson looks there first, so it comes
    // back unchanged.
    QJsonObject json{{QStringLiteral("title"), title},
                     {QStringLiteral("description"), description},
                     {QStringLiteral("userName"), askerName},
                     {QStringLiteral("answers"), answerList}};
    // An empty id is left out, and reading the copy gives an empty id again.
    if (!id.isEmpty())
        json.insert(QStringLiteral("id"), id);
    return json;
}

QVariantMap QaQuestion::toVariantMap() const
{
    QVariantList answerMaps;
    for (const QaAnswer &a : answers)
        answerMaps.append(QVariantMap{{QStringLiteral("author"), a.author}, {QStringLiteral("content"), a.content}});
    return {{QStringLiteral("title"), title},
            {QStringLiteral("description"), description},
            {QStringLiteral("askerName"), askerName},
            {QStringLiteral("answerCount"), int(answers.size())},
            {QStringLiteral("answers"), answerMaps}};
}

QList<NoteModel> notesFromJson(const QJsonArray &array)
{
    QList<NoteModel> notes;
    notes.reserve(array.size());
    for (const QJsonValue &note : array)
        notes.append(NoteModel::fromJson(JsonFields::entry(note, "note list", "notes")));
    return notes;
}

QList<QaQuestion> questionsFromJson(const QJsonArray &array)
{
    QList<QaQuestion> questions;
    questions.reserve(array.size());
    for (const QJsonValue &question : array)
        questions.append(QaQuestion::fromJson(JsonFields::entry(question, "question list", "questions")));
    return questions;
}

// The order is kept as given. A caller that stores in another order has to turn the list round
// first, as storePending does.
QJsonArray notesToJson(const QList<NoteModel> &notes)
{
    QJsonArray array;
    for (const NoteModel &n : notes)
        array.append(n.toJson());
    return array;
}

QJsonArray questionsToJson(const QList<QaQuestion> &questions)
{
    QJsonArray array;
    for (const QaQuestion &q : questions)
        array.append(q.toJson());
    return array;
}

} // namespace lumivesta
