// A student who signed in and downloaded a lesson starts the app while the course service
// cannot be reached: the session opens offline, still enrolled, says so plainly, and the
// stored lesson plays.
#include "offline/DownloadManager.h"
#include "support/DevService.h"
#include "support/TestMedia.h"
#include "ui/AppWindow.h"
#include "ui/Contrast.h"

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// Runs the whole app twice against the same data directory and service address, with the service
// alive for the first run and destroyed before the second. What the first run stores is all that
// the second can build on, so the steps of the one long test depend on their order. Screen items
// are found by object name and waited for before use, and the indicator's contrast is measured on
// screenshots in both themes.
const QString kEmail = QString::fromLatin1(DevService::enrolledEmail);
const QString kPassword = QString::fromLatin1(DevService::enrolledPassword);
// Compared with the notice as a whole, so a change of wording in the app has to be repeated here.
const QString kOfflineNotice = QStringLiteral(
    "You are offline: streaming needs an internet connection. Downloaded lessons still play.");

class OfflineStartTest : public AppWindowSuite<> {
protected:
    // Returns nothing because the ASSERT macros need a void function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop on a failed start. Each call passes the same dir, which
    // carries the sign-in and the download into the second run.
    void start(const QUrl &baseUrl)
    {
        ASSERT_NO_FATAL_FAILURE(startAppAt(app, dir, baseUrl));
        window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    }

    // Clicks the button once it can take the click, and waits for what it shows.
    bool clickThenSee(const QString &button, const QString &shows)
    {
        // The second wait starts only after a successful click, so a button that never becomes
        // ready fails without waiting for its result too.
        return clickWhenReady(window(), button) && waitUntil([&] { return shown(shows); });
    }
    // Finds the controller by class name among all descendants of the player screen. The result is
    // null while the screen or its controller does not exist yet, so callers poll. The pointer
    // belongs to the screen and must not be used once that is closed.
    QObject *playerController() const
    {
        QQuickItem *screen = item(QStringLiteral("videoPlayerScreen"));
        if (!screen)
            return nullptr;
        for (QObject *child : screen->findChildren<QObject *>()) {
            if (child->inherits("lumivesta::VideoPlayerController"))
                return child;
        }
        return nullptr;
    }
    // The missing item alone is not enough: the screen stack must have settled too before the next
    // click.
    bool playerClosed() const { return !item(QStringLiteral("videoPlayerScreen")) && stackSettled(); }

    // The offline indicator, measured against what is drawn behind it.
    void expectIndicatorReadable(const QString &shotName)
    {
        const QImage shot = screenshot(window(), shotName);
        const ContrastReport report = checkContrast(window(), shot);
        ASSERT_TRUE(report.find(QStringLiteral("Offline"))) << "the indicator's title was not measured";
        int measured = 0;
        for (const ContrastFinding &finding : report.checked) {
            if (!finding.item.startsWith(QLatin1String("offlineIndicator")))
                continue;
            // Counted because a loop that matches nothing would pass without having measured
            // anything.
            ++measured;
            EXPECT_GE(finding.ratio, finding.required) << finding.describe().toStdString();
        }
        EXPECT_GE(measured, 3) << "title, text and icon";
    }
};

} // namespace

TEST_F(OfflineStartTest, SignedInStudentStartsWithoutTheServiceEnrolledAndPlaysADownloadedLesson)
{
    // Declared before the service, so the folder it serves from is removed after it.
    TempDir media;
    // The file name joins the two ids used for the download check below, "basics" and "1". Twelve
    // seconds leave room for the second run to see playback advance.
    makeLessonVideo(media.file(QStringLiteral("basics_1.mp4")), 12);
    // Held by pointer so that it can be destroyed halfway through the test.
    auto service = std::make_unique<DevService>(
        QStringList{QStringLiteral("--no-media"), QStringLiteral("--media-dir"), media.path()});
    ASSERT_TRUE(service->ready());
    // Copied while the service exists, since the second start needs the same address after it is
    // gone.
    const QUrl address = service->baseUrl();

    // Signs in on the login screen.
    ASSERT_NO_FATAL_FAILURE(start(address));
    ASSERT_TRUE(waitShown(QStringLiteral("loginScreen")));
    ASSERT_TRUE(clickThenSee(QStringLiteral("showEmailFormButton"), QStringLiteral("emailField")));
    item(QStringLiteral("emailField"))->setProperty("text", kEmail);
    QQuickItem *password = item(QStringLiteral("passwordField"));
    password->setProperty("text", kPassword);
    password->forceActiveFocus();
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitShown(QStringLiteral("dashboardScreen"), 15000));
    // Shows that the indicator is absent while online, so its later appearance can be put down to
    // the lost service.
    EXPECT_FALSE(shown(QStringLiteral("offlineIndicator"))) << "online";

    // Downloads the first lesson from the player, opened with "Stream" on the lecture list.
    ASSERT_TRUE(clickThenSee(QStringLiteral("sidebarItem2"), QStringLiteral("onlineStreamScreen")));
    ASSERT_TRUE(waitShown(QStringLiteral("streamButton_1")));
    ASSERT_TRUE(clickThenSee(QStringLiteral("streamButton_1"), QStringLiteral("videoPlayerScreen")));
    ASSERT_TRUE(waitShown(QStringLiteral("playerDownload"), 20000));
    click(window(), item(QStringLiteral("playerDownload")));
    auto *downloads = qobject_cast<DownloadManager *>(
        app->root()->findChild<QObject *>(QStringLiteral("DownloadManager")));
    ASSERT_TRUE(downloads);
    // The download has to be complete before the app quits, or the second run would have no stored
    // lesson to play.
    ASSERT_TRUE(
        waitUntil([&] { return downloads->isDownloaded(QStringLiteral("basics"), QStringLiteral("1")); }, 30000));
    click(window(), item(QStringLiteral("playerBack")));
    ASSERT_TRUE(waitUntil([&] { return playerClosed(); }));

    // Quits; the service goes away; the app starts again.
    app.reset();
    // The app went first, so the first run never notices the loss and only the next start meets a
    // dead address. Pointers taken from that app, such as downloads, are no longer valid from here
    // on.
    service.reset();
    ASSERT_NO_FATAL_FAILURE(start(address));
    ASSERT_TRUE(waitShown(QStringLiteral("dashboardScreen"), 15000));

    // Home: still enrolled, and plainly offline instead of enrolment prompts.
    ASSERT_TRUE(waitShown(QStringLiteral("offlineIndicator")));
    // With no service to ask, the enrolled status can only come from what the first run stored.
    EXPECT_EQ(text(QStringLiteral("profileStatusChip")), QStringLiteral("ENROLLED"));
    EXPECT_TRUE(shown(QStringLiteral("courseCardEnrolled")));
    EXPECT_FALSE(shown(QStringLiteral("refreshAccessButton")));
    EXPECT_FALSE(shown(QStringLiteral("enrollButton")));
    EXPECT_EQ(text(QStringLiteral("offlineIndicatorTitle")), QStringLiteral("Offline"));
    EXPECT_TRUE(text(QStringLiteral("offlineIndicatorText")).contains(QStringLiteral("streaming needs a connection")));
    ASSERT_TRUE(waitShown(QStringLiteral("continueCard")));
    expectIndicatorReadable(QStringLiteral("offline-start-1-home-dark"));

    // Readable in the light theme too.
    QObject *theme = app->root()->findChild<QObject *>(QStringLiteral("ThemeProvider"));
    ASSERT_TRUE(theme);
    click(window(), item(QStringLiteral("dashboardThemeButton")));
    QTest::mouseMove(window(), QPoint(700, 790)); // no tooltip over what is measured
    ASSERT_TRUE(waitUntil([&] { return !theme->property("isDark").toBool(); }));
    // The theme's flag changes at once while the colours still fade, and contrast measured in
    // between would use mixed colours. One background pixel near the lower right corner tells when
    // the fade has ended.
    ASSERT_TRUE(waitUntil([&] { return window()->grabWindow().pixelColor(QPoint(1270, 790)) == QColor(0xF6F8FA); }))
        << "the frame has eased into the light theme";
    expectIndicatorReadable(QStringLiteral("offline-start-2-home-light"));

    // The downloaded lesson plays from "Continue Learning".
    EXPECT_EQ(text(QStringLiteral("continueButton")), QStringLiteral("Resume Video"));
    ASSERT_TRUE(clickThenSee(QStringLiteral("continueButton"), QStringLiteral("videoPlayerScreen")));
    QObject *controller = nullptr;
    // The assignment inside the condition is intended: the screen can be there before its
    // controller, so the lookup repeats until it finds one.
    ASSERT_TRUE(waitUntil([&] { return (controller = playerController()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000))
        << controller->property("errorText").toString().toStdString();
    EXPECT_TRUE(controller->property("offlinePlayback").toBool());
    EXPECT_FALSE(controller->property("locked").toBool());
    ASSERT_TRUE(waitUntil([&] { return controller->property("position").toDouble() >= 1; }, 10000))
        << "the stored lesson moves on";
    screenshot(window(), QStringLiteral("offline-start-3-player"));
    click(window(), item(QStringLiteral("playerBack")));
    ASSERT_TRUE(waitUntil([&] { return playerClosed(); }));

    // The lecture list: the indicator instead of the enrolment banner; "Stream" says that the
    // connection is missing and opens nothing.
    ASSERT_TRUE(clickThenSee(QStringLiteral("sidebarItem2"), QStringLiteral("onlineStreamScreen")));
    ASSERT_TRUE(waitShown(QStringLiteral("streamButton_1")));
    EXPECT_TRUE(shown(QStringLiteral("offlineIndicator")));
    EXPECT_FALSE(shown(QStringLiteral("purchaseBanner")));
    click(window(), item(QStringLiteral("streamButton_1")));
    // Full opacity is part of the condition, so the notice has finished fading in before the
    // checks and the screenshot that follow.
    ASSERT_TRUE(waitUntil([&] {
        return text(QStringLiteral("noticeText")) == kOfflineNotice && item(QStringLiteral("notice"))->opacity() >= 1;
    }));
    // Checked only after the notice has appeared. The click has been handled by then, so the
    // absence of the player and the dialog means something.
    EXPECT_FALSE(item(QStringLiteral("videoPlayerScreen")));
    EXPECT_FALSE(shown(QStringLiteral("enrolmentDialog")));
    expectIndicatorReadable(QStringLiteral("offline-start-4-lecture-list-light"));
}
