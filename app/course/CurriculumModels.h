#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace lumivesta {

// Reading a curriculum member whose JSON kind is wrong rejects the whole document: a lesson
// list that is half right would show students lessons that do not exist. The reading
// functions throw ApiFormatError (core/ApiService.h), which the service layer turns into a
// failure result.

// One lesson video. A lesson is identified by (moduleKey, id).
struct VideoItem {
    QString id;
    QString title;
    QString filename;
    qint64 durationSeconds = 0;
    QString downloadUrl;
    QString streamUrl;
    QString moduleKey; // always the key of the module that holds the video

    // `moduleKey` inside the object is ignored: the video belongs to the module it sits in.
    static VideoItem fromJson(const QJsonObject &json, const QString &moduleKey);
    // The members id, title, filename, durationSeconds, downloadUrl, streamUrl, moduleKey, in
    // that order.
    QByteArray toJson() const;
    void writeJson(QByteArray &out) const;

    // "MM:SS"; minutes do not wrap at 60 (3725 s gives 62:05).
    QString formattedDuration() const;

    bool operator==(const VideoItem &) const = default;
};

// One module (chapter) of the course with its videos in order.
struct ModuleItem {
    QString key;
    QString title;
    qint64 totalVideos = 0;
    QList<VideoItem> videos;

    static ModuleItem fromJson(const QJsonObject &json);
    // The members key, title, totalVideos, videos, in that order.
    QByteArray toJson() const;
    void writeJson(QByteArray &out) const;

    bool operator==(const ModuleItem &) const = default;
};

// The curriculum as the service sends it. Only the modules are kept; the other members of
// the envelope are checked for their JSON kind and dropped.
struct CurriculumResponse {
    QList<ModuleItem> modules;

    static CurriculumResponse fromJson(const QJsonObject &json);
};

// The modules of a JSON array (the stored copy's form).
QList<ModuleItem> modulesFromJson(const QJsonArray &array);
// The modules as one JSON array text, each module in its member order.
QByteArray modulesToJson(const QList<ModuleItem> &modules);

// The local key of a lesson: "{moduleKey}_{videoId}", without escaping.
inline QString progressKey(const QString &moduleKey, const QString &videoId)
{
    return moduleKey + QLatin1Char('_') + videoId;
}

} // namespace lumivesta
