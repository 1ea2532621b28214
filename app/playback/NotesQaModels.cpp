/*
 * Converts notes and questions between JSON, C++ records and the variant maps handed to QML.
 * Reading goes through small helpers with one rule: an absent or null member takes a default, and
 * one of the wrong kind goes to reject, which throws. Nothing here catches that, so notesFromJson
 * and questionsFromJson give either the complete list or none. Notes also go back to JSON in a
 * form fromJson can read again, which the copies stored on the device depend on.
 */
#include "playback/NotesQaModels.h"

#include "core/ApiService.h"

#include <QLocale>
#include <cmath>
#include <limits>

namespace lumivesta {

namespace {

// Builds a message such as "Unreadable note: title is not text". Because it never returns, callers
// go on to use the value after the check without an else.
[[noreturn]] void reject(const char *member, const char *owner, const char *kind)
{
    throw ApiFormatError(QStringLiteral("Unreadable %1: %2 is not %3")
                             .arg(QLatin1String(owner), QLatin1String(member), QLatin1String(kind))
                             .toStdString());
}

bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

QString text(const QJsonObject &json, const char *member, const char *owner, const QString &fallback = {})
{
    const QJsonValue value = json.value(QLatin1String(member));
    if (absent(value))
        return fallback;
    if (!value.isString())
        reject(member, owner, "text");
    return value.toString();
}

double number(const QJsonObject &json, const char *member, const char *owner)
{
    const QJsonValue value = json.value(QLatin1String(member));
    if (absent(value))
        return 0;
    // Numeric text such as "12.5" is rejected rather than converted; idText is the one reader that
    // takes both kinds.
    if (!value.isDouble())
        reject(member, owner, "a number");
    return value.toDouble();
}

// Ids come as text or as numbers; a number keeps its decimal form (12, not 12.0).
QString idText(const QJsonObject &json, const char *member, const char *owner, const QString &fallback)
{
    const QJsonValue value = json.value(QLatin1String(member));
    if (absent(value))
        return fallback;
    if (value.isString())
        return value.toString();
    if (!value.isDouble())
        reject(member, owner, "text or a number");
    // toInteger returns its argument when the value is no whole number in the qint64 range, so the
    // smallest qint64 serves as the marker: 12.0 gives "12", while 1.5 falls through to the
    // shortest decimal form that reads back as the same double, "1.5".
    constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
    if (const qint64 exact = value.toInteger(notWhole); exact != notWhole)
        return QString::number(exact);
    return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
}

// Tries the form with milliseconds first, then the one without. Empty or unreadable text gives the
// current time in UTC, so createdAt is valid in each note read from JSON.
QDateTime timeOrNow(const QString &iso)
{
    QDateTime parsed = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(iso, Qt::ISODate);
    return parsed.isValid() ? parsed : QDateTime::currentDateTimeUtc();
}

} // namespace

NoteModel NoteModel::fromJson(const QJsonObject &json)
{
    constexpr auto owner = "note";
    NoteModel n;
    n.id = idText(json, "id", owner, QString::number(QDateTime::currentMSecsSinceEpoch()));
    n.subject = text(json, "subject", owner);
    n.videoId = idText(json, "videoId", owner, {});
    n.videoTimestamp = number(json, "videoTimestamp", owner);
    n.title = text(json, "title", owner);
    n.content = text(json, "content", owner);
    n.createdAt = timeOrNow(text(json, "createdAt", owner));
    return n;
}

QJsonObject NoteModel::toJson() const
{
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
    // The cap comes before the cast because converting a double outside the qint64 range is
    // undefined; 9.2e18 lies just below 2^63, about 9.223e18. A position of -5 gives 0.
    const qint64 total = whole > 0 ? (whole < 9.2e18 ? qint64(whole) : std::numeric_limits<qint64>::max()) : 0;
    // Each part is padded to at least two digits: 65.9 seconds give total 65 and "01:05", 6000
    // seconds give "100:00".
    return QStringLiteral("%1:%2").arg(total / 60, 2, 10, QLatin1Char('0')).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QVariantMap NoteModel::toVariantMap(bool isPending) const
{
    QVariantMap map = toJson().toVariantMap();
    map.insert(QStringLiteral("formattedTimestamp"), formattedTimestamp());
    map.insert(QStringLiteral("isPending"), isPending);
    return map;
}

QaAnswer QaAnswer::fromJson(const QJsonObject &json)
{
    constexpr auto owner = "answer";
    // id and isInstructor are not used and may be of any kind; a present createdAt is text.
    text(json, "createdAt", owner);
    QaAnswer a;
    // Passing the member's own default as the fallback keeps "Instructor" for an absent author; a
    // present empty one replaces it.
    a.author = text(json, "author", owner, a.author);
    a.content = text(json, "content", owner);
    return a;
}

QaQuestion QaQuestion::fromJson(const QJsonObject &json)
{
    constexpr auto owner = "question";
    // Not shown, but a present one must have its kind (id may be anything).
    text(json, "subject", owner);
    number(json, "videoTimestamp", owner);
    text(json, "createdAt", owner);
    QaQuestion q;
    q.title = text(json, "title", owner);
    q.description = text(json, "description", owner);
    const QString userName = text(json, "userName", owner);
    const QString author = text(json, "author", owner);
    // Empty counts as absent here: {"userName": "", "author": "A"} gives "A", and with both empty
    // the default "Student" stays.
    if (!userName.isEmpty())
        q.askerName = userName;
    else if (!author.isEmpty())
        q.askerName = author;
    const QJsonValue answers = json.value(QLatin1String("answers"));
    if (!absent(answers)) {
        if (!answers.isArray())
            reject("answers", owner, "a list");
        for (const QJsonValue &answer : answers.toArray()) {
            if (!answer.isObject())
                reject("an entry of answers", owner, "an object");
            q.answers.append(QaAnswer::fromJson(answer.toObject()));
        }
    }
    return q;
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

// The order of the array is kept. The same reader serves answers of the service and copies stored
// on the device, so a stricter rule here also makes older stored copies unreadable.
QList<NoteModel> notesFromJson(const QJsonArray &array)
{
    QList<NoteModel> notes;
    notes.reserve(array.size());
    for (const QJsonValue &note : array) {
        if (!note.isObject())
            reject("an entry", "list of notes", "an object");
        notes.append(NoteModel::fromJson(note.toObject()));
    }
    return notes;
}

QList<QaQuestion> questionsFromJson(const QJsonArray &array)
{
    QList<QaQuestion> questions;
    questions.reserve(array.size());
    for (const QJsonValue &question : array) {
        if (!question.isObject())
            reject("an entry", "list of questions", "an object");
        questions.append(QaQuestion::fromJson(question.toObject()));
    }
    return questions;
}

// Keeps the order, which carries meaning for pending notes: uploadPending sends from the back of
// the list.
QJsonArray notesToJson(const QList<NoteModel> &notes)
{
    QJsonArray array;
    for (const NoteModel &n : notes)
        array.append(n.toJson());
    return array;
}

} // namespace lumivesta
