/*
 * Converts curriculum JSON into value types and back. Reading descends from the envelope through
 * the modules to their videos, and a known member of the wrong kind throws through reject(), so
 * the caller gets a complete result or none. Absent or null members are tolerated and give empty
 * or default values. Writing appends every level to one shared QByteArray by hand, which fixes the
 * member order; a QJsonObject would sort the members by key.
 */
#include "course/CurriculumModels.h"

#include "core/ApiService.h"

#include <QJsonDocument>
#include <QLocale>
#include <cmath>
#include <cstdio>
#include <limits>

namespace lumivesta {

namespace {

// Throws a message built from the three names, for instance "Malformed curriculum: title of a
// video is not text". Being noreturn, it lets callers carry on below the check as if the kind were
// right.
[[noreturn]] void reject(const char *member, const char *owner, const char *kind)
{
    throw ApiFormatError(QStringLiteral("Malformed curriculum: %1 of %2 is not %3")
                             .arg(QLatin1String(member), QLatin1String(owner), QLatin1String(kind))
                             .toStdString());
}

// Absent or null gives the empty text; any other kind but text rejects the document.
QString textValue(const QJsonValue &value, const char *member, const char *owner)
{
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        reject(member, owner, "text");
    return value.toString();
}

QString text(const QJsonObject &json, const char *member, const char *owner)
{
    return textValue(json.value(QLatin1String(member)), member, owner);
}

// Any JSON number, a fraction cut toward zero; absent or null gives fallback.
qint64 wholeNumberValue(const QJsonValue &value, const char *member, const char *owner, qint64 fallback)
{
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isDouble())
        reject(member, owner, "a number");
    // The smallest qint64 marks a number that toInteger() cannot give exactly. A number that
    // really has this value takes the longer path and still comes out right, because the clamp
    // below returns the same minimum.
    constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
    if (const qint64 exact = value.toInteger(notWhole); exact != notWhole)
        return exact;
    // Reached by fractions and by numbers outside qint64: 12.7 becomes 12 and -12.7 becomes -12.
    const double d = std::trunc(value.toDouble());
    // Converting a double outside the range of qint64 is undefined behaviour, so the limit lies a
    // little under 2^63 (about 9.223e18) and larger values are clamped: 1e19 gives the largest
    // qint64.
    constexpr double limit = 9.2e18;
    if (d >= limit)
        return std::numeric_limits<qint64>::max();
    if (d <= -limit)
        return std::numeric_limits<qint64>::min();
    return qint64(d);
}

qint64 wholeNumber(const QJsonObject &json, const char *member, const char *owner, qint64 fallback)
{
    return wholeNumberValue(json.value(QLatin1String(member)), member, owner, fallback);
}

// An id may come as any JSON value; it is kept as its text form (the number 12 is "12").
QString anyText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double: {
        constexpr qint64 notWhole = std::numeric_limits<qint64>::min();
        // Integers are printed from qint64, so a large id keeps all its digits and does not turn
        // into exponent form. Other numbers get the shortest text that reads back as the same
        // double: 1.50 becomes "1.5".
        if (const qint64 exact = value.toInteger(notWhole); exact != notWhole)
            return QString::number(exact);
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return {};
    }
}

// A missing or null list counts as an empty one, so a module without videos is accepted.
QJsonArray arrayOf(const QJsonObject &json, const char *member, const char *owner)
{
    const QJsonValue value = json.value(QLatin1String(member));
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isArray())
        reject(member, owner, "an array");
    return value.toArray();
}

void writeString(QByteArray &out, const QString &s)
{
    // Escaping works on the UTF-8 bytes: every byte of a multi-byte sequence is 0x80 or
    // above, so only ASCII needs looking at.
    const QByteArray utf8 = s.toUtf8();
    out += '"';
    for (const char ch : utf8) {
        // Plain char may be signed; bytes from 0x80 up would then be negative and be taken for
        // control characters by the test against 0x20.
        const auto b = static_cast<unsigned char>(ch);
        switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (b < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(b));
                out += buf;
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

// The name goes out without escaping, so it has to be a plain literal. The comma is written before
// a member, not after it, hence first = true directly after an opening brace.
void writeMember(QByteArray &out, const char *name, bool first = false)
{
    if (!first)
        out += ',';
    out += '"';
    out += name;
    out += "\":";
}

} // namespace

VideoItem VideoItem::fromJson(const QJsonObject &json, const QString &moduleKey)
{
    // One pass over the members: a look-up by name scans the object each time, which
    // dominated the reading of a large course.
    VideoItem v;
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        // Members with other names are skipped without a check of their kind; those that do not
        // occur leave the defaults of VideoItem, such as a duration of 0.
        if (key == QLatin1String("id"))
            v.id = anyText(value);
        else if (key == QLatin1String("title"))
            v.title = textValue(value, "title", "a video");
        else if (key == QLatin1String("filename"))
            v.filename = textValue(value, "filename", "a video");
        else if (key == QLatin1String("durationSeconds"))
            v.durationSeconds = wholeNumberValue(value, "durationSeconds", "a video", 0);
        else if (key == QLatin1String("downloadUrl"))
            v.downloadUrl = textValue(value, "downloadUrl", "a video");
        else if (key == QLatin1String("streamUrl"))
            v.streamUrl = textValue(value, "streamUrl", "a video");
    }
    v.moduleKey = moduleKey;
    return v;
}

void VideoItem::writeJson(QByteArray &out) const
{
    out += '{';
    writeMember(out, "id", true);
    writeString(out, id);
    writeMember(out, "title");
    writeString(out, title);
    writeMember(out, "filename");
    writeString(out, filename);
    writeMember(out, "durationSeconds");
    out += QByteArray::number(durationSeconds);
    writeMember(out, "downloadUrl");
    writeString(out, downloadUrl);
    writeMember(out, "streamUrl");
    writeString(out, streamUrl);
    writeMember(out, "moduleKey");
    writeString(out, moduleKey);
    out += '}';
}

QByteArray VideoItem::toJson() const
{
    QByteArray out;
    writeJson(out);
    return out;
}

QString VideoItem::formattedDuration() const
{
    const qint64 minutes = durationSeconds / 60;
    qint64 seconds = durationSeconds % 60;
    if (seconds < 0)
        seconds += 60;
    // The width of two is a minimum, not a limit: 65 s gives 01:05 and 7505 s gives 125:05.
    return QStringLiteral("%1:%2").arg(minutes, 2, 10, QLatin1Char('0')).arg(seconds, 2, 10, QLatin1Char('0'));
}

ModuleItem ModuleItem::fromJson(const QJsonObject &json)
{
    ModuleItem m;
    // The key has to be read before the videos, because each video is given m.key as its
    // moduleKey.
    m.key = text(json, "key", "a module");
    m.title = text(json, "title", "a module");
    const QJsonArray videos = arrayOf(json, "videos", "a module");
    m.videos.reserve(videos.size());
    for (const QJsonValue &video : videos) {
        if (!video.isObject())
            reject("an entry", "videos", "an object");
        m.videos.append(VideoItem::fromJson(video.toObject(), m.key));
    }
    // A count sent with the module wins even when it differs from the length of the list; the
    // length only stands in when the member is absent or null.
    m.totalVideos = wholeNumber(json, "totalVideos", "a module", m.videos.size());
    return m;
}

void ModuleItem::writeJson(QByteArray &out) const
{
    out += '{';
    writeMember(out, "key", true);
    writeString(out, key);
    writeMember(out, "title");
    writeString(out, title);
    writeMember(out, "totalVideos");
    out += QByteArray::number(totalVideos);
    writeMember(out, "videos");
    out += '[';
    for (qsizetype i = 0; i < videos.size(); ++i) {
        if (i)
            out += ',';
        videos[i].writeJson(out);
    }
    out += "]}";
}

QByteArray ModuleItem::toJson() const
{
    QByteArray out;
    writeJson(out);
    return out;
}

CurriculumResponse CurriculumResponse::fromJson(const QJsonObject &json)
{
    // The results of these three calls are dropped on purpose. They are made for the exception
    // alone: a totalVideos sent as text fails the answer before any module is built.
    text(json, "offlineLicenseReason", "the curriculum");
    wholeNumber(json, "totalModules", "the curriculum", 0);
    wholeNumber(json, "totalVideos", "the curriculum", 0);
    CurriculumResponse r;
    r.modules = modulesFromJson(arrayOf(json, "modules", "the curriculum"));
    return r;
}

// Serves the service's answer and the stored copy alike, so both are held to the same checks.
QList<ModuleItem> modulesFromJson(const QJsonArray &array)
{
    QList<ModuleItem> modules;
    modules.reserve(array.size());
    for (const QJsonValue &module : array) {
        if (!module.isObject())
            reject("an entry", "modules", "an object");
        modules.append(ModuleItem::fromJson(module.toObject()));
    }
    return modules;
}

// The text has no envelope around the array, which is the form modulesFromJson() takes back; an
// empty list gives [].
QByteArray modulesToJson(const QList<ModuleItem> &modules)
{
    QByteArray out;
    out += '[';
    for (qsizetype i = 0; i < modules.size(); ++i) {
        if (i)
            out += ',';
        modules[i].writeJson(out);
    }
    out += ']';
    return out;
}

} // namespace lumivesta
