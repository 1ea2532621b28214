#pragma once

#include "core/AppConfig.h"
#include "shell/AppRuntime.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <QCoroTask>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QProcessEnvironment>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <mutex>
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

// Switches the app to the dark or the light theme, as the account screen's switch does, and
// waits until it has.
inline bool useTheme(AppRuntime &app, bool dark)
{
    QObject *theme = app.root()->findChild<QObject *>(QStringLiteral("ThemeProvider"));
    if (!theme)
        return false;
    if (theme->property("isDark").toBool() != dark)
        QMetaObject::invokeMethod(theme, "toggle");
    return waitUntil([&] { return theme->property("isDark").toBool() == dark; });
}

// The first item under `from` (itself included, parents before their children) that
// `matches`. The visual tree: screens pushed on a StackView are not QObject children of it.
template <typename Matches>
QQuickItem *findItemWhere(QQuickItem *from, const Matches &matches)
{
    if (!from)
        return nullptr;
    if (matches(from))
        return from;
    for (QQuickItem *child : from->childItems()) {
        if (QQuickItem *found = findItemWhere(child, matches))
            return found;
    }
    return nullptr;
}

inline QQuickItem *findItem(QQuickItem *from, const QString &objectName)
{
    return findItemWhere(from, [&](const QQuickItem *at) { return at->objectName() == objectName; });
}

// The first visible item showing `text`: a label with no object name of its own, inside a
// control that has one.
inline QQuickItem *findShownText(QQuickItem *from, const QString &text)
{
    return findItemWhere(
        from, [&](const QQuickItem *at) { return at->isVisible() && at->property("text").toString() == text; });
}

// A popup (dialog, menu) is not an item: it hangs as a plain object under the item declaring it.
inline QObject *findPopup(QQuickItem *from, const QString &name)
{
    QObject *popup = nullptr;
    findItemWhere(from, [&](const QQuickItem *at) {
        for (QObject *child : at->children()) {
            if (child->objectName() == name && !qobject_cast<QQuickItem *>(child)) {
                popup = child;
                return true;
            }
        }
        return false;
    });
    return popup;
}

inline QQuickItem *findItem(QQuickWindow *window, const QString &objectName)
{
    return window ? findItem(window->contentItem(), objectName) : nullptr;
}

// An item that is visible, or a popup that has opened, by object name.
inline bool shownOrOpen(QQuickWindow *window, const QString &name)
{
    if (QQuickItem *item = findItem(window, name))
        return item->isVisible();
    QObject *popup = findPopup(window->contentItem(), name);
    return popup && popup->property("opened").toBool();
}

// QTest types text only into widgets: each character goes to the window as its own key.
inline void typeText(QQuickWindow *window, const QString &text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, window, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

inline void click(QQuickWindow *window, QQuickItem *item)
{
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// Has the window prepare and draw a new frame and waits until it is on screen: the scene's
// animations have stepped on and pending layouts are done. False if none came, as for a window
// that is not on screen. Only a frame synchronised after the call counts: under the threaded
// render loop a frame synchronised before it may still be on its way and come first, and its
// swap says nothing of what changed since (a form just opened, its fields not yet laid out).
// The window polishes its items before each synchronisation, and the render thread
// synchronises, draws and swaps its frames one after the other.
inline bool nextFrame(QQuickWindow *window)
{
    // Shared with the render thread, which may still be in a handler after this returns.
    struct Frame {
        std::mutex mutex;
        enum { Asked, Synchronised, Swapped } stage = Asked;
        QEventLoop *waiting = nullptr;
    };
    const auto frame = std::make_shared<Frame>();
    const QMetaObject::Connection synchronised = QObject::connect(
        window, &QQuickWindow::afterSynchronizing, window,
        [frame] {
            const std::lock_guard lock(frame->mutex);
            if (frame->stage == Frame::Asked)
                frame->stage = Frame::Synchronised;
        },
        Qt::DirectConnection);
    const QMetaObject::Connection swapped = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [frame] {
            const std::lock_guard lock(frame->mutex);
            if (frame->stage != Frame::Synchronised)
                return;
            frame->stage = Frame::Swapped;
            if (frame->waiting)
                QMetaObject::invokeMethod(frame->waiting, &QEventLoop::quit, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    QEventLoop loop;
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    frame->mutex.lock();
    frame->waiting = &loop;
    frame->mutex.unlock();
    window->update();
    loop.exec();
    const std::lock_guard lock(frame->mutex);
    frame->waiting = nullptr; // before the loop goes: nothing is sent to it after this
    QObject::disconnect(synchronised);
    QObject::disconnect(swapped);
    return frame->stage == Frame::Swapped;
}

// How strongly the item is drawn: its own opacity times that of everything it sits in.
inline qreal drawnOpacity(const QQuickItem *item)
{
    qreal opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// Whether a press at the item's centre reaches it as it would a student's: it is shown,
// enabled, fully faded in, inside the window, and nothing it sits in is moving (a stack
// sliding screens, a list being flicked).
inline bool takesClicks(QQuickWindow *window, const QQuickItem *item)
{
    if (!item || !item->isVisible() || !item->isEnabled() || item->width() <= 0 || item->height() <= 0)
        return false;
    if (!qFuzzyCompare(drawnOpacity(item), 1.0))
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    if (!window->contentItem()->boundingRect().contains(centre))
        return false;
    for (const QQuickItem *outer = item->parentItem(); outer; outer = outer->parentItem()) {
        if (outer->inherits("QQuickStackView") && outer->property("busy").toBool())
            return false;
        if (outer->inherits("QQuickFlickable") && outer->property("moving").toBool())
            return false;
    }
    return true;
}

// Waits until the item that `find` answers takes clicks and has stayed in the same place over
// a new frame (laid out, not sliding in), then clicks it once. Screens arrive with transitions
// and lay themselves out over their first frames: a click before that goes where the button
// is not yet, or is not taken by it.
inline bool clickWhenReady(QQuickWindow *window, const std::function<QQuickItem *()> &find, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    QQuickItem *item = nullptr;
    const auto ready = [&] { return takesClicks(window, item = find()); };
    // The item's own rectangle: a text field's bounding rectangle is that of its text.
    const auto place = [&] { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    while (waitUntil(ready, int(qMax<qint64>(1, deadline.remainingTime())))) {
        const QRectF before = place();
        nextFrame(window);
        if (ready() && place() == before) {
            click(window, item);
            return true;
        }
        if (deadline.hasExpired())
            break;
    }
    return false;
}

inline bool clickWhenReady(QQuickWindow *window, const QString &objectName, int timeoutMs = 10000)
{
    return clickWhenReady(
        window, [&] { return findItem(window, objectName); }, timeoutMs);
}

inline void saveArtifact(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("LV_ARTIFACTS", QStringLiteral(LV_ARTIFACTS_DIR));
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

// Saves what the window shows under build/artifacts/ and returns it.
inline QImage screenshot(QQuickWindow *window, const QString &name)
{
    QImage image = window->grabWindow();
    saveArtifact(image, name);
    return image;
}

// What the window shows once its picture has stopped changing (screens slid in, colours and
// fades run to their end): the same over two new frames in a row. A picture that keeps
// moving (a playing video, a spinner) fails the test instead of being taken half-way.
inline QImage settledScreenshot(QQuickWindow *window, const QString &name, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    QImage image = window->grabWindow();
    int sameFrames = 0;
    while (sameFrames < 2 && !deadline.hasExpired()) {
        nextFrame(window);
        QImage next = window->grabWindow();
        sameFrames = next == image ? sameFrames + 1 : 0;
        image = std::move(next);
    }
    EXPECT_EQ(sameFrames, 2) << name.toStdString() << ": the picture did not settle";
    saveArtifact(image, name);
    return image;
}

} // namespace lumivesta::test
