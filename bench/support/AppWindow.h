#pragma once

// What the benches that drive the app's window share: finding its items, and the
// development service's first lesson as the lists hand it to the player.
#include <QQuickItem>
#include <QVariantMap>

namespace lumivesta::bench {

inline QQuickItem *findItem(QQuickItem *from, const QString &name)
{
    if (!from)
        return nullptr;
    if (from->objectName() == name)
        return from;
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// The controller of the player screen the window shows, or null.
inline QObject *playerController(QQuickItem *root)
{
    QQuickItem *screen = findItem(root, QStringLiteral("videoPlayerScreen"));
    if (!screen)
        return nullptr;
    for (QObject *child : screen->findChildren<QObject *>()) {
        if (child->inherits("lumivesta::VideoPlayerController"))
            return child;
    }
    return nullptr;
}

inline QVariantMap firstLesson()
{
    return {{"id", "1"},
            {"title", "How the Stock Market Works"},
            {"moduleKey", "basics"},
            {"durationSeconds", 40},
            {"downloadUrl", "/api/v1/app/drm/download?subject=basics&videoId=1"},
            {"streamUrl", "/api/video/stream?subject=basics&videoId=1"}};
}

inline QVariantMap firstLessonModule()
{
    return {{"key", "basics"}, {"title", "Stock Market Basics"}};
}

} // namespace lumivesta::bench
