#pragma once

// The app in a real window with a student signed in, reaching the lesson player through its
// buttons: what the player's window tests share.
#include "core/AppServices.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "support/DevService.h"
#include "support/SignIn.h"
#include "support/TestMedia.h"
#include "ui/AppWindow.h"
#include "ui/Navigator.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QQmlEngine>

namespace lumivesta::test {

inline QObject *findObject(QQuickItem *from, const char *className)
{
    for (QObject *child : from->children()) {
        if (child->inherits(className))
            return child;
    }
    for (QQuickItem *child : from->childItems()) {
        if (QObject *found = findObject(child, className))
            return found;
    }
    return nullptr;
}

// A first start signs in the way the login screen does, so that the next start restores
// the session.
inline void storeSignIn(const TempDir &dir, const QProcessEnvironment &env, const char *email, const char *password)
{
    AppRuntime first(testConfig(dir, env));
    ASSERT_TRUE(QCoro::waitFor(first.start()));
    keepSignedIn(first.services(), email, password);
}

// The development service's first lesson and its module, as the lecture list and the
// dashboard hand them to the player.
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

// The first lesson's video (40 s, 640x360) in a media folder under dir, for the development
// service to serve; returns that folder. ffmpeg takes seconds over it, and ctest starts the
// program anew for every case: it is made once for each build of the program, in the build's
// test-media folder, and copied from there.
inline QString makeFirstLessonMedia(const TempDir &dir)
{
    const QFileInfo program(QCoreApplication::applicationFilePath());
    const QDir store(QDir::cleanPath(QStringLiteral(LV_ARTIFACTS_DIR "/../test-media")));
    const QString prefix = program.fileName() + QStringLiteral("-first-lesson-");
    const QString build = prefix + QString::number(program.lastModified().toMSecsSinceEpoch());
    const QString made = store.filePath(build + QStringLiteral(".mp4"));
    if (!QFileInfo::exists(made)) {
        // The earlier builds' are of no more use.
        for (const QString &old : store.entryList({prefix + QStringLiteral("*")}, QDir::Files)) {
            if (!old.startsWith(build))
                QFile::remove(store.filePath(old));
        }
        // Made under a name of its own and then renamed: programs running side by side may
        // both be making it.
        const QString part = made.chopped(4) + QStringLiteral("-%1.mp4").arg(QCoreApplication::applicationPid());
        makeLessonVideo(part, 40, QStringLiteral("640x360"));
        if (!::testing::Test::HasFailure())
            QFile::rename(part, made);
        QFile::remove(part);
    }
    const QString lesson = dir.file(QStringLiteral("media/basics_1.mp4"));
    QDir().mkpath(QFileInfo(lesson).absolutePath());
    EXPECT_TRUE(QFile::copy(made, lesson)) << made.toStdString();
    return dir.file(QStringLiteral("media"));
}

// Gives the window the keyboard focus, once it is on screen to take it. Without a window
// manager the request reaches the X server stamped with the last server time the app has
// seen, and the server drops a request older than the last focus change: after another
// program took the focus (the player's focus test starts one) a first request went nowhere.
// Writing the window's title again has the server send a property event with its current
// time; once the app has read it (sync), the one request is newer than any focus change.
inline bool activate(QWindow *window)
{
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    window->setTitle(window->title());
    QGuiApplication::sync();
    window->requestActivate();
    return QTest::qWaitForWindowActive(window);
}

// One development service for the suite (Suite names the lessons it serves); each test
// starts the app afresh with a student signed in.
template <typename Suite>
class PlayerWindowSuite : public DevServiceSuite<Suite>, public AppWindow {
protected:
    // extra: more settings of the app, as environment entries; beforeStart: what the test
    // puts in the app's services before it starts (a desktop of its own).
    void startApp(const char *email, const char *password, const QProcessEnvironment &extra = {},
                  const std::function<void(AppRuntime &)> &beforeStart = {})
    {
        QProcessEnvironment env = extra;
        env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), DevServiceSuite<Suite>::service->baseUrl().toString());
        ASSERT_NO_FATAL_FAILURE(storeSignIn(dir, env, email, password));
        app = std::make_unique<AppRuntime>(testConfig(dir, env));
        if (beforeStart)
            beforeStart(*app);
        ASSERT_TRUE(QCoro::waitFor(app->start()));
        ASSERT_TRUE(activate(window()));
        ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("mainNavigationScreen")) != nullptr; }, 15000));
    }

    // "Stream" on the lecture list for the lesson with this id; returns the player's controller.
    QObject *streamFromLectureList(const QString &lessonId)
    {
        if (!clickWhenReady(window(), QStringLiteral("sidebarItem2")))
            return nullptr;
        return openPlayerWith(QStringLiteral("streamButton_") + lessonId);
    }

    // Presses a button that opens the player, once the screen holding it has settled in;
    // returns the player's controller.
    QObject *openPlayerWith(const QString &button)
    {
        if (!clickWhenReady(window(), button))
            return nullptr;
        return waitForPlayer();
    }

    // Opens the player on the first lesson as the lecture list (forceOnline) and the
    // dashboard do; returns its controller.
    QObject *openFirstLesson(bool isOfflineMode, bool forceOnline)
    {
        QVariant pushed;
        const bool invoked = QMetaObject::invokeMethod(
            window(), "openPlayer", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, firstLesson()),
            Q_ARG(QVariant, firstLessonModule()), Q_ARG(QVariant, isOfflineMode), Q_ARG(QVariant, forceOnline));
        return invoked ? waitForPlayer() : nullptr;
    }

    QObject *waitForPlayer()
    {
        QQuickItem *screen = nullptr;
        if (!waitUntil([&] { return (screen = item(QStringLiteral("videoPlayerScreen"))); }))
            return nullptr;
        return findObject(screen, "lumivesta::VideoPlayerController");
    }
    bool playerClosed() const { return item(QStringLiteral("videoPlayerScreen")) == nullptr; }

    // The notice at the bottom of the window says what matches, fully faded in.
    bool noticeSays(const std::function<bool(const QString &)> &matches) const
    {
        return waitUntil([&] {
            QQuickItem *notice = item(QStringLiteral("notice"));
            return notice && notice->opacity() >= 1 && matches(text(QStringLiteral("noticeText")));
        });
    }
    bool noticeSays(const QString &expected) const
    {
        return noticeSays([&](const QString &shown) { return shown == expected; });
    }
    // The notice is gone, so it covers nothing that is clicked or measured next.
    void waitNoticeGone()
    {
        ASSERT_TRUE(waitUntil(
            [&] {
                QQuickItem *notice = item(QStringLiteral("notice"));
                return !notice || !notice->isVisible() || notice->opacity() <= 0;
            },
            10000));
    }
    // Switches the app to the dark or the light theme, with the pointer moved off the page
    // so that no tooltip covers what is measured next.
    void useTheme(bool dark)
    {
        ASSERT_TRUE(test::useTheme(*app, dark));
        QTest::mouseMove(window(), QPoint(window()->width() - 5, window()->height() - 5));
    }

    // The guest's account on `own` already has its two computers: the app, started at the login
    // screen against it, meets the device limit on signing in.
    void startAtDeviceLimit(const DevService &own)
    {
        ASSERT_NO_FATAL_FAILURE(fillDevicePlaces(own, DevService::guestEmail, DevService::guestPassword));
        ASSERT_NO_FATAL_FAILURE(startAppAt(app, dir, own.baseUrl()));
    }

    // Screens pushed over the frame that no button reaches without more (the orders after a
    // payment), opened as the app's navigator opens them.
    Navigator *navigator() const
    {
        QQmlEngine *engine = qmlEngine(window()->contentItem());
        return engine ? engine->singletonInstance<Navigator *>(qmlTypeId("Lumivesta.Ui", 1, 0, "Navigator")) : nullptr;
    }
    void push(Navigator::Destination destination, const QString &screen)
    {
        ASSERT_TRUE(navigator());
        navigator()->push(destination);
        ASSERT_TRUE(waitShown(screen));
    }
    void back(const QString &screen)
    {
        navigator()->back();
        ASSERT_TRUE(waitUntil([&] { return !item(screen) && stackSettled(); }));
    }

    // Scrolls the account screen's list until the named item lies inside the window, clear of the
    // notice at the bottom.
    void reveal(const QString &name) { ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("accountList"), name, 120)); }
};

} // namespace lumivesta::test
