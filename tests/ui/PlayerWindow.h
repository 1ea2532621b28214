#pragma once

// The app in a real window with a student signed in, reaching the lesson player through its
// buttons: what the player's window tests share.
#include "core/AppServices.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "support/DevService.h"
#include "support/SignIn.h"
#include "ui/UiHarness.h"

#include <QJsonDocument>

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
    const DeviceInfo info = QCoro::waitFor(first.services().devices->getDeviceInfo());
    const QJsonObject answer
        = signInWithEmail(*first.services().api, *first.services().storage, email, password, info.deviceFingerprint);
    const QString userKey = QString::fromLatin1(keys::cachedUser);
    const QString user = QString::fromUtf8(QJsonDocument(answer.value(QStringLiteral("user")).toObject()).toJson());
    QCoro::waitFor(first.services().storage->write(userKey, user));
}

// Gives the window the keyboard focus; without a window manager a request made while the
// focus is moving between programs can go unanswered, so it is repeated.
inline bool activate(QWindow *window)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        window->requestActivate();
        if (QTest::qWaitForWindowActive(window, 1000))
            return true;
    }
    return false;
}

// One development service for the suite (Suite names the lessons it serves); each test
// starts the app afresh with a student signed in.
template <typename Suite> class PlayerWindowSuite : public DevServiceSuite<Suite> {
protected:
    // extra: more settings of the app, as environment entries.
    void startApp(const char *email, const char *password, const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment env = extra;
        env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), DevServiceSuite<Suite>::service->baseUrl().toString());
        ASSERT_NO_FATAL_FAILURE(storeSignIn(dir, env, email, password));
        app = std::make_unique<AppRuntime>(testConfig(dir, env));
        ASSERT_TRUE(QCoro::waitFor(app->start()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
        ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("mainNavigationScreen")) != nullptr; }, 15000));
    }

    QQuickWindow *window() const { return app->window(); }
    QQuickItem *item(const QString &name) const { return findItem(window(), name); }
    QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString() : QString();
    }

    // "Stream" on the lecture list for the lesson with this id; returns the player's controller.
    QObject *streamFromLectureList(const QString &lessonId)
    {
        // The frame may still be fading in: a click it did not take is repeated.
        for (int attempt = 0; attempt < 5 && !item(QStringLiteral("onlineStreamScreen")); ++attempt) {
            click(window(), item(QStringLiteral("sidebarItem2")));
            waitUntil([&] { return item(QStringLiteral("onlineStreamScreen")) != nullptr; }, 2000);
        }
        return openPlayerWith(QStringLiteral("streamButton_") + lessonId);
    }

    // Presses a button that opens the player; returns the player's controller. The screen
    // that holds the button may still be settling in: a click it did not take is repeated.
    QObject *openPlayerWith(const QString &button)
    {
        if (!waitUntil([&] { return item(button) != nullptr; }, 10000))
            return nullptr;
        for (int attempt = 0; attempt < 5 && !item(QStringLiteral("videoPlayerScreen")); ++attempt) {
            click(window(), item(button));
            waitUntil([&] { return item(QStringLiteral("videoPlayerScreen")) != nullptr; }, 2000);
        }
        return waitForPlayer();
    }

    QObject *waitForPlayer()
    {
        QQuickItem *screen = nullptr;
        if (!waitUntil([&] { return (screen = item(QStringLiteral("videoPlayerScreen"))); }))
            return nullptr;
        return findObject(screen, "lumivesta::VideoPlayerController");
    }
    bool playerClosed() const { return item(QStringLiteral("videoPlayerScreen")) == nullptr; }

    TempDir dir;
    std::unique_ptr<AppRuntime> app;
};

} // namespace lumivesta::test
