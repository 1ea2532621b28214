#pragma once

#include "core/AppConfig.h"
#include "shell/AppRuntime.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QCoroTask>
#include <QDir>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace lumivesta::test {

// The app's settings for a test: its own preference file and documents folder.
inline AppConfig testConfig(const TempDir &dir, const QProcessEnvironment &extra = {})
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("LUMIVESTA_PREFERENCES_FILE"), dir.file(QStringLiteral("preferences.ini")));
    env.insert(QStringLiteral("LUMIVESTA_DOCUMENTS_DIR"), dir.file(QStringLiteral("Documents")));
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    return AppConfig::load(env, QString());
}

// Starts the app afresh (a new run on the same stored state) against the service at baseUrl
// and waits for its window.
inline void startAppAt(std::unique_ptr<AppRuntime> &app, const TempDir &dir, const QUrl &baseUrl)
{
    app.reset();
    QProcessEnvironment env;
    env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), baseUrl.toString());
    app = std::make_unique<AppRuntime>(testConfig(dir, env));
    ASSERT_TRUE(QCoro::waitFor(app->start()));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(app->window()));
}

inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Searches the visual tree (screens pushed on a StackView are not QObject children of it).
inline QQuickItem *findItem(QQuickItem *from, const QString &objectName)
{
    if (!from)
        return nullptr;
    if (from->objectName() == objectName)
        return from;
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

// A popup (dialog, menu) is not an item: it hangs as a plain object under the item declaring it.
inline QObject *findPopup(QQuickItem *from, const QString &name)
{
    if (!from)
        return nullptr;
    for (QObject *child : from->children()) {
        if (child->objectName() == name && !qobject_cast<QQuickItem *>(child))
            return child;
    }
    for (QQuickItem *child : from->childItems()) {
        if (QObject *found = findPopup(child, name))
            return found;
    }
    return nullptr;
}

inline QQuickItem *findItem(QQuickWindow *window, const QString &objectName)
{
    return window ? findItem(window->contentItem(), objectName) : nullptr;
}

inline void click(QQuickWindow *window, QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// Saves what the window shows under build/artifacts/ and returns it.
inline QImage screenshot(QQuickWindow *window, const QString &name)
{
    QImage image = window->grabWindow();
    const QString dir = qEnvironmentVariable("LV_ARTIFACTS", QStringLiteral(LV_ARTIFACTS_DIR));
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

} // namespace lumivesta::test
