// Start-up, sign-in and the device limit in a real window against the development service.
#include "core/AppServices.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "course/CurriculumProvider.h"
#include "offline/DownloadManager.h"
#include "support/DevService.h"
#include "support/SignIn.h"
#include "support/TestMedia.h"
#include "support/Unreachable.h"
#include "ui/AppWindow.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>
#include <atomic>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

const QString kEmail = QString::fromLatin1(DevService::enrolledEmail);
const QString kPassword = QString::fromLatin1(DevService::enrolledPassword);

// Keeps a frame of the window on the render thread once drawn, before it is put on screen,
// until let go: a frame prepared before a change is still on its way while the change is made,
// as on a loaded machine. The window prepares no other frame before the held one is on screen
// (it asks again for each one it is kept from preparing).
class HeldFrame : public QObject {
public:
    explicit HeldFrame(QQuickWindow *window) : m_window(window)
    {
        // Only a frame prepared once the hold began: one already on its way when it began
        // would keep the window waiting to prepare that one.
        m_connections << connect(
            window, &QQuickWindow::afterSynchronizing, window,
            [state = m_state] { state->armed = state->holding.exchange(false); }, Qt::DirectConnection);
        m_connections << connect(
            window, &QQuickWindow::afterRendering, window,
            [state = m_state] {
                if (!state->armed)
                    return;
                state->held = true;
                // Spinning, not sleeping: let go, the frame goes on at once. Bounded, so that a
                // test gone wrong cannot stop the window for good.
                const QDeadlineTimer bound(5000);
                while (state->held && !bound.hasExpired())
                    QThread::yieldCurrentThread();
            },
            Qt::DirectConnection);
        m_connections << connect(
            window, &QQuickWindow::frameSwapped, window,
            [state = m_state] {
                if (state->armed.exchange(false))
                    state->swapped = true;
            },
            Qt::DirectConnection);
    }
    ~HeldFrame() override
    {
        for (const QMetaObject::Connection &c : std::as_const(m_connections))
            disconnect(c);
        m_state->held = false;
        m_window->removeEventFilter(this);
        m_window->update();
    }

    // Holds the next frame the window prepares; true once the render thread waits in it.
    bool holdNext()
    {
        m_passes = 1;
        m_window->installEventFilter(this);
        m_state->holding = true;
        m_window->update();
        return waitUntil([&] { return m_state->held.load(); });
    }
    // The window has asked for a frame since the held one, and was kept from preparing it.
    bool frameAskedFor() const { return m_asked; }
    void letGo() { m_state->held = false; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window || event->type() != QEvent::UpdateRequest)
            return false;
        if (m_passes > 0) {
            --m_passes;
            return false;
        }
        if (m_state->swapped) {
            m_window->removeEventFilter(this);
            return false;
        }
        m_asked = true;
        m_window->requestUpdate();
        return true;
    }

private:
    struct State {
        std::atomic_bool holding = false; // the next frame prepared is held
        std::atomic_bool armed = false;   // the frame being drawn is that one
        std::atomic_bool held = false;
        std::atomic_bool swapped = false; // the held frame is on screen
    };
    QQuickWindow *m_window;
    std::shared_ptr<State> m_state = std::make_shared<State>();
    QList<QMetaObject::Connection> m_connections;
    int m_passes = 0;
    bool m_asked = false;
};

class SignInWindowTest : public AppWindowSuite<> {
protected:
    void TearDown() override
    {
        // The app is destroyed before the log is read, so lines written while it shuts down are
        // checked as well.
        app.reset();
        // Nothing secret reaches the debug log, whatever the test did.
        QStringList secrets{kPassword, QStringLiteral("wrong-password-1")};
        // An unset token must stay out of the list. QString::contains with an empty string is true
        // for every line, so one empty entry would fail the whole log. The fingerprint below is
        // guarded for the same reason.
        if (!token.isEmpty())
            secrets << token;
        if (!fingerprint.isEmpty())
            secrets << fingerprint;
        for (const QString &line : log.lines()) {
            for (const QString &secret : secrets)
                EXPECT_FALSE(line.contains(secret)) << line.toStdString();
        }
    }

    // A second call within a test passes the same directory, which is how a restart finds the
    // session stored by the run before. Pointers taken from window() or item() should be fetched
    // again after it.
    void start(const QUrl &baseUrl)
    {
        ASSERT_NO_FATAL_FAILURE(startAppAt(app, dir, baseUrl));
        // Read through the app's own device service, so that TearDown searches the log for the
        // fingerprint this run really uses.
        fingerprint = QCoro::waitFor(app->services().devices->getDeviceInfo()).deviceFingerprint;
    }

    // The frame a signed-in student sees: the main navigation.
    bool waitForSignedInFrame(int timeoutMs = 10000, bool *loginSeen = nullptr)
    {
        return waitUntil(
            [&] {
                if (loginSeen)
                    *loginSeen = *loginSeen || findItem(window(), QStringLiteral("loginScreen"));
                return shownOrOpen(window(), QStringLiteral("mainNavigationScreen")) && !stackBusy();
            },
            timeoutMs);
    }
    QString userName()
    {
        return app->root()->findChild<QObject *>(QStringLiteral("AuthProvider"))->property("userName").toString();
    }

    // Shown, and the stack has finished moving screens.
    bool waitFor(const QString &name, int timeoutMs = 10000)
    {
        return waitUntil([&] { return shownOrOpen(window(), name) && !stackBusy(); }, timeoutMs);
    }
    bool stackBusy() { return expectItem(QStringLiteral("rootStack"))->property("busy").toBool(); }
    // Clicks the item once it can take the click.
    bool press(const QString &name)
    {
        const bool pressed = clickWhenReady(window(), name);
        EXPECT_TRUE(pressed) << name.toStdString() << " never took clicks";
        return pressed;
    }

    // Opens the e-mail form and types into it as a student would, ending with Enter.
    void signInWithKeyboard(const QString &email, const QString &password)
    {
        QQuickItem *emailField = nullptr;
        if (!shownOrOpen(window(), QStringLiteral("emailField"))) {
            ASSERT_TRUE(press(QStringLiteral("showEmailFormButton")));
            ASSERT_TRUE(waitFor(QStringLiteral("emailField")));
            emailField = expectItem(QStringLiteral("emailField"));
        } else {
            emailField = expectItem(QStringLiteral("emailField"));
            ASSERT_TRUE(press(QStringLiteral("emailField")));
        }
        ASSERT_TRUE(waitUntil([&] { return emailField->hasActiveFocus(); })) << "focus starts in the first field";
        emailField->setProperty("text", QString());
        typeText(window(), email);
        QTest::keyClick(window(), Qt::Key_Tab);
        QQuickItem *passwordField = expectItem(QStringLiteral("passwordField"));
        ASSERT_TRUE(passwordField->hasActiveFocus()) << "Tab moves to the password";
        passwordField->setProperty("text", QString());
        typeText(window(), password);
        QTest::keyClick(window(), Qt::Key_Return);
    }

    // The session holder's state, for failure messages.
    std::string session()
    {
        QObject *auth = app->root()->findChild<QObject *>(QStringLiteral("AuthProvider"));
        if (!auth)
            return "no AuthProvider";
        QQuickItem *stack = expectItem(QStringLiteral("rootStack"));
        QObject *current = stack->property("currentItem").value<QObject *>();
        return QStringLiteral("stack busy=%1 depth=%2 current=%3 ")
                   .arg(stack->property("busy").toBool())
                   .arg(stack->property("depth").toInt())
                   .arg(current ? current->objectName() : QStringLiteral("none"))
                   .toStdString()
               + QStringLiteral("signedIn=%1 loading=%2 error=%3 notice=%4")
                     .arg(auth->property("isSignedIn").toBool())
                     .arg(auth->property("isLoading").toBool())
                     .arg(auth->property("errorMessage").toString(), noticeText())
                     .toStdString();
    }
    QString noticeText() { return expectItem(QStringLiteral("noticeText"))->property("text").toString(); }
    std::optional<QString> stored(const char *name)
    {
        return QCoro::waitFor(app->services().storage->read(QString::fromLatin1(name)));
    }
    QColor noticeColour() { return expectItem(QStringLiteral("notice"))->property("color").value<QColor>(); }

    void registerOtherComputer(const DevService &service, const QString &fingerprint)
    {
        ASSERT_NO_FATAL_FAILURE(test::registerOtherComputer(service, DevService::enrolledEmail,
                                                            DevService::enrolledPassword, fingerprint, {},
                                                            fingerprint.contains(u"phone") ? "android" : "windows"));
    }

    void rememberToken()
    {
        // Call it after a sign-in and while the app still runs. If nothing is stored the token
        // stays empty, and TearDown leaves it out of its search.
        token = QCoro::waitFor(app->services().storage->read(QString::fromLatin1(keys::authToken))).value_or(QString());
    }

    LogCapture log;
    QString token;
    QString fingerprint;
};

} // namespace

TEST_F(SignInWindowTest, SplashLoginAndSignedInFrameThenRestartsOnlineAndOffline)
{
    auto service = std::make_unique<DevService>();
    ASSERT_TRUE(service->ready());
    start(service->baseUrl());
    ASSERT_TRUE(waitFor(QStringLiteral("loginScreen")));
    EXPECT_FALSE(findItem(window(), QStringLiteral("splashScreen"))) << "the splash leaves the stack";
    EXPECT_EQ(expectItem(QStringLiteral("rootStack"))->property("depth").toInt(), 1) << "nothing to go back to";
    settledScreenshot(window(), QStringLiteral("login-1-google"));
    EXPECT_FALSE(shownOrOpen(window(), QStringLiteral("errorBox")));

    ASSERT_TRUE(press(QStringLiteral("showEmailFormButton")));
    ASSERT_TRUE(waitFor(QStringLiteral("emailField")));
    EXPECT_FALSE(shownOrOpen(window(), QStringLiteral("googleButton")));
    typeText(window(), kEmail);
    QTest::keyClick(window(), Qt::Key_Tab);
    typeText(window(), QStringLiteral(" ") + kPassword + QStringLiteral(" "));
    EXPECT_EQ(expectItem(QStringLiteral("passwordField"))->property("echoMode").toInt(), 2) << "hidden while obscured";
    ASSERT_TRUE(press(QStringLiteral("togglePasswordButton")));
    EXPECT_EQ(expectItem(QStringLiteral("passwordField"))->property("echoMode").toInt(), 0);
    ASSERT_TRUE(press(QStringLiteral("togglePasswordButton")));
    screenshot(window(), QStringLiteral("login-2-email-form"));
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitForSignedInFrame()) << session();
    EXPECT_EQ(userName(), QStringLiteral("Demo Student"));
    EXPECT_EQ(expectItem(QStringLiteral("rootStack"))->property("depth").toInt(), 1);
    rememberToken();
    EXPECT_FALSE(token.isEmpty());

    // A restart restores the session without the login screen; the splash shows meanwhile.
    service->fault({{"path", "/api/v1/app/entitlements"}, {"delayMs", 2500}, {"times", 1}});
    start(service->baseUrl());
    ASSERT_TRUE(waitFor(QStringLiteral("splashScreen"), 3000));
    // The brand has faded in (the spinner is drawn at full strength), the service still answering.
    ASSERT_TRUE(waitUntil([&] { return drawnOpacity(expectItem(QStringLiteral("splashSpinner"))) == 1.0; }));
    ASSERT_TRUE(shownOrOpen(window(), QStringLiteral("splashScreen")));
    screenshot(window(), QStringLiteral("splash"));
    bool loginSeen = false;
    ASSERT_TRUE(waitForSignedInFrame(10000, &loginSeen)) << session();
    EXPECT_FALSE(loginSeen);

    // Without the service the cached session still opens the signed-in frame.
    service.reset();
    start(unreachableUrl());
    ASSERT_TRUE(waitForSignedInFrame(10000, &loginSeen)) << session();
    EXPECT_FALSE(loginSeen);
    EXPECT_EQ(userName(), QStringLiteral("Demo Student"));
    EXPECT_TRUE(log.lines().contains(
        QStringLiteral("[AuthProvider] Internet unreachable. Activated Offline DRM Mode for student Demo Student")));
}

// The e-mail form opened and its first field clicked at once, while the window still draws the
// frame it prepared before the form opened. Until the form is laid out its controls lie at the
// top of the column, the last of them ("Back to Google Sign-In") over the others: a click
// placed then closed the form again, and what the student typed next went nowhere.
TEST_F(SignInWindowTest, TheEmailFieldClickedAsTheFormOpensTakesTheTyping)
{
    DevService service;
    ASSERT_TRUE(service.ready());
    start(service.baseUrl());
    ASSERT_TRUE(waitFor(QStringLiteral("loginScreen")));
    QQuickItem *showForm = expectItem(QStringLiteral("showEmailFormButton"));
    ASSERT_TRUE(waitUntil([&] { return takesClicks(window(), showForm); }));
    ASSERT_TRUE(nextFrame(window()));

    HeldFrame frame(window());
    ASSERT_TRUE(frame.holdNext());
    click(window(), showForm);
    ASSERT_TRUE(waitUntil([&] { return frame.frameAskedFor(); })) << "the form opening asks for a frame";
    // Let go as soon as the click waits for a frame of its own: the old frame arrives first.
    QTimer::singleShot(0, window(), [&frame] { frame.letGo(); });
    ASSERT_TRUE(press(QStringLiteral("emailField")));
    ASSERT_TRUE(shownOrOpen(window(), QStringLiteral("emailField"))) << "the form closed again";
    ASSERT_TRUE(waitUntil([&] { return expectItem(QStringLiteral("emailField"))->hasActiveFocus(); }))
        << (window()->activeFocusItem() ? window()->activeFocusItem()->objectName().toStdString() : "nothing");
    typeText(window(), kEmail);
    EXPECT_EQ(expectItem(QStringLiteral("emailField"))->property("text").toString(), kEmail);
    settledScreenshot(window(), QStringLiteral("login-email-typed-at-once"));
}

TEST_F(SignInWindowTest, WrongPasswordShowsRedNoticeAndErrorBox)
{
    DevService service;
    ASSERT_TRUE(service.ready());
    start(service.baseUrl());
    ASSERT_TRUE(waitFor(QStringLiteral("loginScreen")));

    ASSERT_TRUE(press(QStringLiteral("showEmailFormButton")));
    ASSERT_TRUE(waitFor(QStringLiteral("emailField")));
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitFor(QStringLiteral("notice")));
    EXPECT_EQ(noticeText(), QStringLiteral("Please enter both email and password"));
    EXPECT_EQ(noticeColour(), QColor(0xD32F2F));

    signInWithKeyboard(kEmail, QStringLiteral("wrong-password-1"));
    ASSERT_TRUE(waitFor(QStringLiteral("errorBox")));
    ASSERT_TRUE(waitUntil([&] { return noticeText() == u"Invalid email or password"; }));
    EXPECT_EQ(noticeColour(), QColor(0xD32F2F));
    EXPECT_EQ(expectItem(QStringLiteral("errorText"))->property("text").toString(),
              QStringLiteral("Invalid email or password"));
    settledScreenshot(window(), QStringLiteral("login-3-error"));

    // Switching forms keeps the error box and the typed text.
    ASSERT_TRUE(press(QStringLiteral("backToGoogleButton")));
    ASSERT_TRUE(waitFor(QStringLiteral("googleButton")));
    EXPECT_TRUE(shownOrOpen(window(), QStringLiteral("errorBox")));
    ASSERT_TRUE(press(QStringLiteral("showEmailFormButton")));
    ASSERT_TRUE(waitFor(QStringLiteral("emailField")));
    EXPECT_EQ(expectItem(QStringLiteral("emailField"))->property("text").toString(), kEmail);
}

TEST_F(SignInWindowTest, DeviceLimitDialogUnlinksAnOlderComputer)
{
    DevService service;
    ASSERT_TRUE(service.ready());
    registerOtherComputer(service, QStringLiteral("fp-office"));
    registerOtherComputer(service, QStringLiteral("fp-phone"));
    start(service.baseUrl());
    ASSERT_TRUE(waitFor(QStringLiteral("loginScreen")));

    signInWithKeyboard(kEmail, kPassword);
    ASSERT_TRUE(waitFor(QStringLiteral("deviceLimitDialog")));
    ASSERT_TRUE(waitFor(QStringLiteral("deviceRow1")));
    EXPECT_FALSE(shownOrOpen(window(), QStringLiteral("noDevicesText")));
    EXPECT_FALSE(shownOrOpen(window(), QStringLiteral("errorBox"))) << "the dialog speaks for the refusal";
    settledScreenshot(window(), QStringLiteral("device-limit-dialog"));
    // Its buttons read as written, like the other dialogs' ("Unlink", not the style's "UNLINK").
    for (const char *name : {"unlinkButton0", "unlinkButton1", "deviceDialogCancel"}) {
        QQuickItem *button = findItem(window(), QLatin1String(name));
        ASSERT_TRUE(button) << name;
        EXPECT_EQ(button->property("font").value<QFont>().capitalization(), QFont::MixedCase) << name;
    }

    // A tap outside does not close it (the press and release are handled before mouseClick
    // returns, so a dialog about to close would no longer be open, nor shown after its frame).
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    EXPECT_TRUE(shownOrOpen(window(), QStringLiteral("deviceLimitDialog")));
    ASSERT_TRUE(nextFrame(window()));
    EXPECT_TRUE(shownOrOpen(window(), QStringLiteral("deviceLimitDialog")));

    ASSERT_TRUE(press(QStringLiteral("unlinkButton0")));
    ASSERT_TRUE(waitUntil([&] { return noticeText() == u"Device unlinked. Please log in again."; }));
    EXPECT_EQ(noticeColour(), QColor(0x00C853));
    EXPECT_TRUE(waitUntil([&] { return !shownOrOpen(window(), QStringLiteral("deviceLimitDialog")); }));
    // Unlinked: the refusal is over, and no red "Device limit reached" stays under the notice.
    ASSERT_TRUE(nextFrame(window()));
    EXPECT_FALSE(shownOrOpen(window(), QStringLiteral("errorBox")))
        << expectItem(QStringLiteral("errorText"))->property("text").toString().toStdString();
    settledScreenshot(window(), QStringLiteral("device-unlinked-notice"));

    signInWithKeyboard(kEmail, kPassword);
    ASSERT_TRUE(waitForSignedInFrame()) << session();
    rememberToken();
}

TEST_F(SignInWindowTest, UpdateDialogOffersTheNewReleaseOnceAndClosesEitherWay)
{
    DevService service;
    ASSERT_TRUE(service.ready());
    service.admin("PUT", QStringLiteral("/admin/version"),
                  R"({"version":"1.0.11","build":2,"changelog":"Faster offline downloads."})");
    // The splash's and the login screen's checks pass this (it only counts them down).
    service.fault({{"path", "/downloads/version.json"}, {"delayMs", 1}, {"times", 2}});
    start(service.baseUrl());
    QObject *updates = app->root()->findChild<QObject *>(QStringLiteral("InAppUpdateService"));
    ASSERT_TRUE(updates);
    QSignalSpy dialogRequests(updates, SIGNAL(updateDialogRequested(QString, QString, QUrl)));
    ASSERT_TRUE(waitFor(QStringLiteral("loginScreen")));
    ASSERT_TRUE(waitUntil([&] { return service.faultsUsedUp(); })) << "the splash and the login screen both check";
    ASSERT_TRUE(nextFrame(window()));
    EXPECT_FALSE(shownOrOpen(window(), QStringLiteral("updateDialog")))
        << "the splash and the login screen check silently";

    const auto checkWithScreen = [&] {
        QMetaObject::invokeMethod(updates, "check", Q_ARG(QObject *, expectItem(QStringLiteral("loginScreen"))),
                                  Q_ARG(bool, false));
    };
    checkWithScreen();
    ASSERT_TRUE(waitFor(QStringLiteral("updateDialog")));
    EXPECT_EQ(expectItem(QStringLiteral("updateTitle"))->property("text").toString(),
              QStringLiteral("New Update Available: v1.0.11"));
    EXPECT_TRUE(expectItem(QStringLiteral("updateMessage"))
                    ->property("text")
                    .toString()
                    .startsWith(QStringLiteral("Faster offline downloads.\n\nTapping Update")));
    settledScreenshot(window(), QStringLiteral("update-dialog"));

    ASSERT_TRUE(press(QStringLiteral("updateLaterButton")));
    ASSERT_TRUE(waitUntil([&] { return !updates->property("isUpdateDialogOpen").toBool(); }));
    ASSERT_TRUE(waitUntil([&] { return !shownOrOpen(window(), QStringLiteral("updateDialog")); }));

    // A tap outside closes it too, and a later check may open it again.
    checkWithScreen();
    ASSERT_TRUE(waitFor(QStringLiteral("updateDialog")));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_TRUE(waitUntil([&] { return !updates->property("isUpdateDialogOpen").toBool(); }));
    checkWithScreen();
    ASSERT_TRUE(waitFor(QStringLiteral("updateDialog")));
    EXPECT_EQ(dialogRequests.count(), 3) << "only the checks with a screen offer the update";
}

// One student watches a lesson, downloads it, searches the lecture list and signs out; the
// next student who signs in on this computer, in the same run of the app, finds nothing of
// them: not in the encrypted store, not on Home, not in the lecture list or the downloads.
TEST_F(SignInWindowTest, TheNextStudentOnThisComputerFindsNothingOfTheLast)
{
    TempDir media;
    makeLessonVideo(media.file(QStringLiteral("basics_1.mp4")), 12);
    DevService service({QStringLiteral("--no-media"), QStringLiteral("--media-dir"), media.path()});
    ASSERT_TRUE(service.ready());
    start(service.baseUrl());
    ASSERT_TRUE(waitFor(QStringLiteral("loginScreen")));
    signInWithKeyboard(kEmail, kPassword);
    ASSERT_TRUE(waitForSignedInFrame()) << session();
    auto *curriculum = qobject_cast<CurriculumProvider *>(
        app->root()->findChild<QObject *>(QStringLiteral("CurriculumProvider")));
    auto *downloads = qobject_cast<DownloadManager *>(
        app->root()->findChild<QObject *>(QStringLiteral("DownloadManager")));
    ASSERT_TRUE(curriculum && downloads);

    // The first student streams the first lesson from the lecture list and downloads it from
    // the player.
    ASSERT_TRUE(press(QStringLiteral("sidebarItem2")));
    ASSERT_TRUE(waitFor(QStringLiteral("onlineStreamScreen")));
    ASSERT_TRUE(press(QStringLiteral("streamButton_1")));
    ASSERT_TRUE(waitFor(QStringLiteral("videoPlayerScreen")));
    ASSERT_TRUE(waitFor(QStringLiteral("playerDownload"), 20000));
    ASSERT_TRUE(press(QStringLiteral("playerDownload")));
    ASSERT_TRUE(
        waitUntil([&] { return downloads->isDownloaded(QStringLiteral("basics"), QStringLiteral("1")); }, 30000));
    // Past its first seconds; leaving the player reports the position once.
    QObject *controller = nullptr;
    for (QObject *child : expectItem(QStringLiteral("videoPlayerScreen"))->findChildren<QObject *>()) {
        if (child->inherits("lumivesta::VideoPlayerController"))
            controller = child;
    }
    ASSERT_TRUE(controller);
    QObject *player = controller->property("player").value<QObject *>();
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitUntil([&] { return player->property("position").toDouble() >= 2; }, 20000))
        << "playing " << controller->property("playing").toBool() << " at " << player->property("position").toDouble()
        << ": " << controller->property("errorText").toString().toStdString();
    ASSERT_TRUE(press(QStringLiteral("playerBack")));
    ASSERT_TRUE(waitUntil([&] { return !findItem(window(), QStringLiteral("videoPlayerScreen")) && !stackBusy(); }));
    ASSERT_TRUE(waitUntil([&] { return curriculum->watchProgress().contains(QStringLiteral("basics_1")); }));

    // ... and searches the lecture list.
    ASSERT_TRUE(waitFor(QStringLiteral("streamSearchField")));
    ASSERT_TRUE(press(QStringLiteral("streamSearchField")));
    typeText(window(), QStringLiteral("candle"));
    ASSERT_TRUE(waitUntil([&] { return findItem(window(), QStringLiteral("moduleCard2")) == nullptr; }));
    ASSERT_TRUE(stored(keys::userWatchProgress).has_value());

    // A notice for this student is still up when they leave (the notice sits in the overlay).
    const auto noticeShown = [&] {
        QQuickItem *notice = window()->findChild<QQuickItem *>(QStringLiteral("notice"));
        return notice && notice->isVisible();
    };
    QMetaObject::invokeMethod(window(), "showNotice", Q_ARG(QVariant, QStringLiteral("Download complete for you")),
                              Q_ARG(QVariant, QStringLiteral("success")), Q_ARG(QVariant, 60000));
    ASSERT_TRUE(waitUntil(noticeShown));

    // Signing out as the account screen does: the session ends, the login screen shows.
    QObject *auth = app->root()->findChild<QObject *>(QStringLiteral("AuthProvider"));
    QMetaObject::invokeMethod(auth, "signOut");
    QMetaObject::invokeMethod(window(), "showLogin");
    ASSERT_TRUE(waitFor(QStringLiteral("loginScreen")));
    EXPECT_TRUE(waitUntil([&] { return !noticeShown(); }, 2000)) << "the last student's notice is still shown";

    signInWithKeyboard(QString::fromLatin1(DevService::guestEmail), QString::fromLatin1(DevService::guestPassword));
    ASSERT_TRUE(waitForSignedInFrame()) << session();
    EXPECT_EQ(userName(), QStringLiteral("Guest Learner"));

    // Home offers the first lesson, not the one the last student watched.
    ASSERT_TRUE(waitUntil(
        [&] {
            QQuickItem *card = findItem(window(), QStringLiteral("continueCard"));
            return card && card->isVisible();
        },
        10000));
    EXPECT_EQ(expectItem(QStringLiteral("continueHeading"))->property("text").toString(), QStringLiteral("NEXT UP"));
    EXPECT_EQ(expectItem(QStringLiteral("continueButton"))->property("text").toString(),
              QStringLiteral("Start Lecture"));
    settledScreenshot(window(), QStringLiteral("next-student-1-home"));

    // Nothing of the last student is held or stored; the next student's first report is
    // stored alone.
    EXPECT_DOUBLE_EQ(curriculum->getProgress(QStringLiteral("basics"), QStringLiteral("1")), 0);
    EXPECT_FALSE(stored(keys::userWatchProgress)) << stored(keys::userWatchProgress).value_or(QString()).toStdString();
    EXPECT_TRUE(downloads->items().isEmpty()) << "the downloads list is the last student's";
    EXPECT_FALSE(downloads->isDownloaded(QStringLiteral("basics"), QStringLiteral("1")));
    QCoro::waitFor(curriculum->updateWatchProgress(QStringLiteral("risk-management"), QStringLiteral("rm-01"), 3, 24));
    EXPECT_EQ(stored(keys::userWatchProgress), QStringLiteral(R"({"risk-management_rm-01":3})"));

    // The lecture list shows every module and an empty search field.
    ASSERT_TRUE(press(QStringLiteral("sidebarItem2")));
    ASSERT_TRUE(waitFor(QStringLiteral("streamSearchField")));
    ASSERT_TRUE(waitUntil([&] { return findItem(window(), QStringLiteral("moduleCard4")) != nullptr; }))
        << "the list is filtered by " << curriculum->searchQuery().toStdString();
    EXPECT_EQ(expectItem(QStringLiteral("streamSearchField"))->property("text").toString(), QString());
    EXPECT_TRUE(shownOrOpen(window(), QStringLiteral("purchaseBanner"))) << "the guest is not enrolled";
    settledScreenshot(window(), QStringLiteral("next-student-2-lecture-list"));
}
