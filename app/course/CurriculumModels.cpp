#include "course/CurriculumModels.h"

#include "core/JsonFields.h"

#include <cstdio>

namespace lumivesta {

namespace {

void writeString(QByteArray &out, const QString &s)
{
    // Escaping works on the UTF-8 bytes: every byte of a multi-byte sequence is 0x80 or
    // above, so only ASCII needs looking at.
    const QByteArray utf8 = s.toUtf8();
    out += '"';
    for (const char ch : utf8) {
        const auto b = static_cast<unsigned char>(ch);
        switch (b) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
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
    const JsonFields fields(json, "video");
    VideoItem v;
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        const QString key = it.key();
        const QJsonValue value = it.value();
        // An id may come as any JSON value; it is kept as its text form (the number 12 is "12").
        if (key == QLatin1String("id"))
            v.id = JsonFields::anyText(value);
        else if (key == QLatin1String("title"))
            v.title = fields.textOf(value, "title");
        else if (key == QLatin1String("filename"))
            v.filename = fields.textOf(value, "filename");
        else if (key == QLatin1String("durationSeconds"))
            v.durationSeconds = fields.truncatedNumberOf(value, "durationSeconds");
        else if (key == QLatin1String("downloadUrl"))
            v.downloadUrl = fields.textOf(value, "downloadUrl");
        else if (key == QLatin1String("streamUrl"))
            v.streamUrl = fields.textOf(value, "streamUrl");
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
    const JsonFields fields(json, "module");
    ModuleItem m;
    m.key = fields.text("key");
    m.title = fields.text("title");
    const QJsonArray videos = fields.list("videos");
    m.videos.reserve(videos.size());
    for (const QJsonValue &video : videos)
        m.videos.append(VideoItem::fromJson(JsonFields::entry(video, "module", "videos"), m.key));
    // Any number, its fraction cut: a count written as 12.0 is still read.
    m.totalVideos = fields.truncatedNumber("totalVideos", m.videos.size());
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
    const JsonFields fields(json, "curriculum");
    // Not kept, but a present one must have its kind.
    fields.text("offlineLicenseReason");
    fields.truncatedNumber("totalModules");
    fields.truncatedNumber("totalVideos");
    CurriculumResponse r;
    r.modules = modulesFromJson(fields.list("modules"));
    return r;
}

QList<ModuleItem> modulesFromJson(const QJsonArray &array)
{
    QList<ModuleItem> modules;
    modules.reserve(array.size());
    for (const QJsonValue &module : array)
        modules.append(ModuleItem::fromJson(JsonFields::entry(module, "curriculum", "modules")));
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
