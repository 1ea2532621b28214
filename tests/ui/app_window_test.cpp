/*
 * Starts the real app against an address that never answers, then checks that the theme choice
 * lasts exactly as long as the encrypted store, and that a start leaves no secret in the log. Each
 * case holds one TempDir while app instances come and go on it, so a later start knows only what
 * an earlier one left on disk. startApp plants the session before the start and returns once the
 * expected screen has settled; the theme helpers rely on that wait.
 */
#include "core/AppServices.h"
#include "core/Crypto.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "support/Unreachable.h"
#include "ui/UiHarness.h"

#include <QSettings>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// A service address where nothing answers: a stored session opens in offline mode.
QProcessEnvironment unreachableService()
{
    // A default-constructed environment is empty, so none of the machine's own variables reach the
    // config.
    QProcessEnvironment env;
    env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), unreachableUrl().toString());
    return env;
}

// A signed-in student's stored session, so that the start ends on the signed-in frame (which
// has the theme switch) without a service.
void storeSession(AppRuntime &app)
{
    SecureStorageService &storage = *app.services().storage;
    QCoro::waitFor(storage.init());
    // A restart on the same directory finds the token and keeps the store as the previous run left
    // it.
    if (QCoro::waitFor(storage.read(QString::fromLatin1(keys::authToken))))
        return;
    QCoro::waitFor(storage.write(QString::fromLatin1(keys::authToken), QStringLiteral("theme-test-token")));
    QCoro::waitFor(storage.write(QString::fromLatin1(keys::cachedUser),
                                 QStringLiteral(R"({"id":"u1","name":"Theme Tester","email":"t@example.org"})")));
}

// Starts the app and waits until its first screen after the splash is on screen with the
// stored theme applied.
std::unique_ptr<AppRuntime> startApp(const TempDir &dir, bool signedIn = true)
{
    auto app = std::make_unique<AppRuntime>(testConfig(dir, unreachableService()));
    if (signedIn)
        storeSession(*app);
    // ASSERT_* can't be used in a function that returns a value, so these checks record a failure
    // and carry on.
    EXPECT_TRUE(QCoro::waitFor(app->start()));
    QQuickWindow *window = app->window();
    EXPECT_TRUE(window);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_TRUE(waitUntil([&] { return app->root()->findChild<QObject *>(QStringLiteral("ThemeProvider")); }));
    const QString name = signedIn ? QStringLiteral("mainNavigationScreen") : QStringLiteral("loginScreen");
    EXPECT_TRUE(waitUntil(
        [&] {
            // Visible is not enough: rootStack must also have stopped being busy, or a click or
            // screenshot could land in mid-change.
            QQuickItem *screen = findItem(window, name);
            return screen && screen->isVisible()
                   && !findItem(window, QStringLiteral("rootStack"))->property("busy").toBool();
        },
        10000));
    return app;
}

// Reads the live property on each call, so it can be polled after a click.
bool isDark(AppRuntime &app)
{
    return app.root()->findChild<QObject *>(QStringLiteral("ThemeProvider"))->property("isDark").toBool();
}

// The colour at the frame's bottom-right corner, away from any control and the sidebar, once
// the frame has eased into its theme.
QColor cornerColour(AppRuntime &app, const QString &shotName)
{
    const QImage shot = settledScreenshot(app.window(), shotName);
    // Measured in the image's own pixels, which may outnumber the window's units on a scaled
    // display: a 2560x1600 shot is read at (2552, 1592).
    return shot.pixelColor(shot.width() - 8, shot.height() - 8);
}

// The theme switch of the signed-in frame, in the sidebar.
QQuickItem *themeSwitch(AppRuntime &app)
{
    return findItem(app.window(), QStringLiteral("sidebarThemeButton"));
}

} // namespace

TEST(AppWindow, ThemeChoiceSurvivesRestartAndSignOutForgetsIt)
{
    TempDir dir;
    {
        // The block's end destroys this app before the next one starts on the same directory.
        auto app = startApp(dir);
        EXPECT_EQ(app->window()->title(), QStringLiteral("Lumivesta Masterclass"));
        EXPECT_TRUE(isDark(*app));
        EXPECT_EQ(cornerColour(*app, QStringLiteral("theme-1-dark")), QColor(0x0D1117));

        QQuickItem *toggle = themeSwitch(*app);
        ASSERT_TRUE(toggle);
        ASSERT_TRUE(clickWhenReady(app->window(), [&] { return toggle; }));
        // The theme has to flip before the screenshot, or the old colour would be compared.
        ASSERT_TRUE(waitUntil([&] { return !isDark(*app); }));
        EXPECT_EQ(cornerColour(*app, QStringLiteral("theme-2-light")), QColor(0xF6F8FA));
    }
    {
        auto app = startApp(dir);
        EXPECT_FALSE(isDark(*app)) << "the choice survives a restart";
        EXPECT_EQ(cornerColour(*app, QStringLiteral("theme-3-light-after-restart")), QColor(0xF6F8FA));
        QCoro::waitFor(app->services().storage->clearAll());
    }
    {
        // With no session planted, startApp waits for the login screen, so this also needs
        // clearAll to have removed the token.
        auto app = startApp(dir, false);
        EXPECT_TRUE(isDark(*app)) << "clearing the encrypted store forgets the choice";
        EXPECT_EQ(cornerColour(*app, QStringLiteral("theme-4-dark-after-clear")), QColor(0x0D1117));
    }
}

TEST(AppWindow, StartWritesNoFingerprintOrKeyToTheLog)
{
    TempDir dir;
    // Capturing begins before the config is built, because building it is what logs the refused
    // address.
    LogCapture log;
    QString fingerprint;
    // A configured address with a password in it is refused, and logged without it.
    const QString password = QStringLiteral("hunter2-in-the-address");
    QProcessEnvironment withPassword;
    withPassword.insert(QStringLiteral("LUMIVESTA_BASE_URL"),
                        QStringLiteral("https://student:%1@courses.example.com").arg(password));
    // The app never runs on this config; startApp builds its own. This one provokes the refusal
    // and supplies the passphrase and salt searched for below.
    AppConfig config = testConfig(dir, withPassword);
    {
        auto app = startApp(dir);
        QQuickItem *toggle = themeSwitch(*app);
        ASSERT_TRUE(toggle);
        ASSERT_TRUE(clickWhenReady(app->window(), [&] { return toggle; }));
        ASSERT_TRUE(waitUntil([&] { return !isDark(*app); }));
        fingerprint = QCoro::waitFor(app->services().devices->getDeviceInfo()).deviceFingerprint;
    }
    // An empty string is contained in every line, so the search below would mean nothing without a
    // fingerprint.
    ASSERT_FALSE(fingerprint.isEmpty());
    const QByteArray key = SecureStorageService::deriveKey(config.storagePassphrase, fingerprint);
    // The tail from the fifth character catches a fingerprint whose start was cut or masked, and
    // the key is sought as both hex and Base64.
    const QStringList secrets = {fingerprint,
                                 fingerprint.mid(4),
                                 QString::fromLatin1(key.toHex()),
                                 QString::fromLatin1(key.toBase64()),
                                 config.storagePassphrase,
                                 config.storageFallbackSalt,
                                 password,
                                 QStringLiteral("student:")};
    const QStringList lines = log.lines();
    // An empty capture would let the loop below pass without checking anything.
    EXPECT_FALSE(lines.isEmpty()) << "the start is logged";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString &line) {
        return line.contains(QStringLiteral("Ignoring base_url"));
    })) << "the refused address is logged";
    for (const QString &line : lines) {
        // Ignoring case also finds the key in upper-case hex, since toHex gives lower case.
        for (const QString &secret : secrets)
            EXPECT_FALSE(line.contains(secret, Qt::CaseInsensitive)) << line.toStdString();
    }
}
