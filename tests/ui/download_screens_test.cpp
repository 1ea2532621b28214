// The two download screens in a real window, with the development service and real libmpv:
// a chapter downloaded from the course list, one lesson paused, resumed and cancelled, a
// stored lesson played with the service gone and deleted through its dialog; and a student
// without access steered to enrolment. Both themes, every text readable.
#include "offline/DownloadManager.h"
#include "platform/DesktopNotifier.h"
#include "ui/Contrast.h"
#include "ui/PictureCheck.h"
#include "ui/PlayerWindow.h"

#include <QStorageInfo>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

const QString kChapter = QStringLiteral("risk-management");

class DownloadScreens : public PlayerWindowSuite<DownloadScreens> {
public:
    static QStringList serviceArguments()
    {
        TempDir &media = mediaFolder();
        // The two lessons of the third chapter: short and small, so the chapter comes down
        // fast; the first drawn so that a picture turned or mirrored shows.
        const QString size = QStringLiteral("%1x%2").arg(kPictureWidth).arg(kPictureHeight);
        makeOrientationVideo(media.file(QStringLiteral("media/risk-management_rm-01.mp4")), 20, size);
        makeLessonVideo(media.file(QStringLiteral("media/risk-management_rm-02.mp4")), 6);
        makeLessonVideo(media.file(QStringLiteral("media/basics_1.mp4")), 12);
        makeLessonVideo(media.file(QStringLiteral("media/basics_2.mp4")), 6);
        return servingMediaFrom(media.file(QStringLiteral("media")));
    }

protected:
    // A test that stopped the service leaves the next one a fresh service on the same media.
    void SetUp() override
    {
        if (!service) {
            service = new DevService(servingMediaFrom(mediaFolder().file(QStringLiteral("media"))));
            ASSERT_TRUE(service->ready());
        }
    }
    void TearDown() override
    {
        if (service)
            service->clearFaults();
    }

    QString focusedName() const
    {
        QQuickItem *focused = window()->activeFocusItem();
        return focused ? focused->objectName() : QString();
    }
    // Presses the key until the named item has the keyboard (at most `times`).
    bool pressUntilFocused(Qt::Key key, const QString &name, int times = 40)
    {
        for (int i = 0; i < times && focusedName() != name; ++i)
            QTest::keyClick(window(), key);
        return focusedName() == name;
    }
    DownloadManager *downloads() const
    {
        return qobject_cast<DownloadManager *>(app->root()->findChild<QObject *>(QStringLiteral("DownloadManager")));
    }
    void openDownloadsSection()
    {
        ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem1")));
        ASSERT_TRUE(waitShown(QStringLiteral("courseDownloadsScreen")));
        ASSERT_TRUE(waitShown(QStringLiteral("downloadModuleCard3"), 15000)) << "the curriculum is listed";
    }
};

// The desktop's notifications as the test sees them: what was shown, and a click to give.
class RecordingNotifier final : public DesktopNotifier {
public:
    QStringList bodies;
    bool show(const QString &, const QString &body, const QString &action) override
    {
        bodies << body;
        lastAction = action;
        return true;
    }
    void click() { Q_EMIT activated(lastAction); }
    QString lastAction;
};

} // namespace

TEST_F(DownloadScreens, EnrolledStudentDownloadsAChapterAndPlaysAndDeletesAStoredLessonWithoutTheService)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    ASSERT_NO_FATAL_FAILURE(openDownloadsSection());
    DownloadManager *manager = downloads();
    ASSERT_TRUE(manager);

    // The cards are numbered, the first open; no banner for an enrolled student.
    EXPECT_FALSE(shown(QStringLiteral("purchaseBanner")));
    EXPECT_TRUE(shown(QStringLiteral("downloadRow_1")));
    EXPECT_FALSE(shown(QStringLiteral("downloadRow_rm-01")));
    EXPECT_EQ(textIn(QStringLiteral("downloadModuleCard3"), QStringLiteral("downloadModuleCount")),
              QStringLiteral("2 Videos"));
    expectReadable(
        window(), QStringLiteral("downloads-1-course-dark"),
        {QStringLiteral("Offline Downloads"), QStringLiteral("Download Chapter"), QStringLiteral("Download")});

    // "Download Chapter" of the third module: both lessons start, and the rows move on to
    // "Play Offline" once stored.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadModuleHeader3")));
    ASSERT_TRUE(waitShown(QStringLiteral("downloadRow_rm-02")));
    const QString chapterTitle = textIn(QStringLiteral("downloadModuleCard3"), QStringLiteral("downloadModuleTitle"));
    ASSERT_FALSE(chapterTitle.isEmpty());
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadChapterButton3")));
    // The chapter's end is told in the window (the start notice gives way to it at once on
    // this fast loopback line).
    EXPECT_TRUE(noticeSays(QStringLiteral("2 lectures of \"%1\" are ready offline").arg(chapterTitle)));
    ASSERT_TRUE(waitShown(QStringLiteral("playOfflineButton_rm-01"), 30000));
    ASSERT_TRUE(waitShown(QStringLiteral("playOfflineButton_rm-02"), 30000));
    EXPECT_TRUE(manager->isDownloaded(kChapter, QStringLiteral("rm-01")));
    EXPECT_FALSE(shown(QStringLiteral("downloadButton_rm-01")));
    // Stored whole, the chapter offers no download any more and says so.
    ASSERT_TRUE(waitShown(QStringLiteral("chapterStoredLabel3")));
    EXPECT_FALSE(shown(QStringLiteral("downloadChapterButton3")));
    EXPECT_TRUE(shown(QStringLiteral("downloadChapterButton1")));

    // From the keyboard: Down walks from the search field through the cards and rows, and
    // Enter plays the stored lesson it lands on.
    item(QStringLiteral("downloadsSearchField"))->forceActiveFocus();
    ASSERT_TRUE(pressUntilFocused(Qt::Key_Down, QStringLiteral("downloadRow_rm-02"))) << focusedName().toStdString();
    QTest::keyClick(window(), Qt::Key_Return);
    QObject *keyboardPlayer = waitForPlayer();
    ASSERT_TRUE(keyboardPlayer);
    ASSERT_TRUE(waitUntil([&] { return keyboardPlayer->property("offlinePlayback").toBool(); }, 20000))
        << keyboardPlayer->property("errorText").toString().toStdString();
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("playerBack")));
    ASSERT_TRUE(waitUntil([&] { return playerClosed() && stackSettled(); }));
    ASSERT_TRUE(waitShown(QStringLiteral("courseDownloadsScreen")));

    // One lesson on a slow line: paused, resumed, cancelled, with the real buttons.
    service->fault(QJsonObject{{"path", "/api/v1/app/drm/download"}, {"bytesPerSecond", 16384}, {"times", 10}});
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadButton_1")));
    EXPECT_TRUE(noticeSays(QStringLiteral("Downloading \"How the Stock Market Works\"...")));
    ASSERT_TRUE(waitShown(QStringLiteral("pauseButton_1")));
    ASSERT_TRUE(
        waitUntil([&] { return text(QStringLiteral("downloadingLine")).contains(QLatin1String("KB/s")); }, 15000))
        << text(QStringLiteral("downloadingLine")).toStdString();
    EXPECT_TRUE(text(QStringLiteral("downloadingLine")).startsWith(QLatin1String("Downloading: ")));
    EXPECT_TRUE(shown(QStringLiteral("cancelButton_1")));
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    expectReadable(window(), QStringLiteral("downloads-2-course-downloading-dark"), {QStringLiteral("Play Offline")});

    // The transfer goes on while the student is elsewhere.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem0")));
    ASSERT_TRUE(waitShown(QStringLiteral("dashboardScreen")));
    ASSERT_TRUE(manager->isTransferRunning(QStringLiteral("basics_1")));
    ASSERT_NO_FATAL_FAILURE(openDownloadsSection());
    ASSERT_TRUE(waitShown(QStringLiteral("pauseButton_1")));

    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("pauseButton_1")));
    ASSERT_TRUE(waitShown(QStringLiteral("resumeButton_1")));
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->status, DownloadStatus::paused);
    // A paused row still tells how far it got.
    ASSERT_TRUE(waitUntil([&] {
        return text(QStringLiteral("downloadingLine")).startsWith(QLatin1String("Paused: "));
    })) << text(QStringLiteral("downloadingLine")).toStdString();
    EXPECT_TRUE(text(QStringLiteral("downloadingLine")).contains(QLatin1String(" MB)")))
        << text(QStringLiteral("downloadingLine")).toStdString();
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    expectReadable(window(), QStringLiteral("downloads-2b-course-paused-dark"), {QStringLiteral("Resume")});
    EXPECT_FALSE(shown(QStringLiteral("pauseButton_1")));
    EXPECT_TRUE(shown(QStringLiteral("cancelButton_1")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("resumeButton_1")));
    ASSERT_TRUE(waitShown(QStringLiteral("pauseButton_1")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("cancelButton_1")));
    ASSERT_TRUE(waitShown(QStringLiteral("downloadButton_1")));
    ASSERT_TRUE(waitUntil([&] { return !manager->getItem(QStringLiteral("basics"), QStringLiteral("1")); }));
    service->clearFaults();

    // A disk too full for the lesson: refused before a byte is written, and the row and a
    // notice say why.
    manager->setFreeSpaceProbe([](const QString &) { return qint64(10) << 20; });
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadButton_1")));
    ASSERT_TRUE(waitShown(QStringLiteral("downloadErrorText")));
    const QString refusal = text(QStringLiteral("downloadErrorText"));
    EXPECT_TRUE(refusal.startsWith(QLatin1String("Not enough free space for \"How the Stock Market Works\" (")))
        << refusal.toStdString();
    EXPECT_TRUE(refusal.endsWith(QLatin1String(" needed, 10.0 MB free)"))) << refusal.toStdString();
    EXPECT_TRUE(noticeSays(refusal));
    EXPECT_EQ(manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->status, DownloadStatus::failed);
    EXPECT_FALSE(QFileInfo::exists(manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->localEncPath));
    EXPECT_TRUE(shown(QStringLiteral("downloadButton_1"))) << "it can be tried again";
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    expectReadable(window(), QStringLiteral("downloads-2b-course-no-room-dark"), {QStringLiteral("downloadErrorText")});
    manager->setFreeSpaceProbe([](const QString &folder) { return QStorageInfo(folder).bytesAvailable(); });

    // The stored lessons, from the title bar.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("viewDownloadedFilesButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("downloadsScreen")));
    EXPECT_EQ(text(QStringLiteral("downloadsCount")), QStringLiteral("2 Offline Lectures"));
    const QString used = QString::number(double(manager->totalDownloadedSizeBytes()) / 1048576.0, 'f', 1);
    EXPECT_EQ(text(QStringLiteral("downloadsStorageUsed")), QStringLiteral("Total Storage Used: %1 MB").arg(used));
    EXPECT_TRUE(text(QStringLiteral("downloadsFreeSpace")).startsWith(QLatin1String("Free on this disk: ")));
    EXPECT_TRUE(shown(QStringLiteral("storedLesson_rm-01")));
    EXPECT_FALSE(shown(QStringLiteral("downloadsEmptyState")));
    EXPECT_FALSE(shown(QStringLiteral("downloadsEnrolmentPanel")));
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    expectReadable(window(), QStringLiteral("downloads-3-stored-dark"),
                   {QStringLiteral("Offline DRM Downloads"), QStringLiteral("Downloaded Lectures")});

    // Tab reaches the stored lessons; Delete asks, and Escape keeps the file.
    ASSERT_TRUE(pressUntilFocused(Qt::Key_Tab, QStringLiteral("storedLesson_rm-02"))) << focusedName().toStdString();
    QTest::keyClick(window(), Qt::Key_Up);
    ASSERT_EQ(focusedName(), QStringLiteral("storedLesson_rm-01"));
    QTest::keyClick(window(), Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("deleteOfflineDialog")); }));
    expectReadable(window(), QStringLiteral("downloads-3b-delete-dialog-dark"),
                   {QStringLiteral("Delete Offline Lecture?")});
    EXPECT_TRUE(text(QStringLiteral("deleteOfflineText")).contains(QLatin1String("\"Position Sizing: the 1% Rule\"")));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("deleteOfflineDialog")); }));
    EXPECT_TRUE(manager->isDownloaded(kChapter, QStringLiteral("rm-01")));
    EXPECT_TRUE(waitShown(QStringLiteral("downloadsScreen"))) << "Escape closed the dialog, not the screen";

    // The service goes away; the stored lesson still plays, from its stored copy, upright.
    delete service;
    service = nullptr;
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("storedLesson_rm-01")));
    QObject *controller = waitForPlayer();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000))
        << controller->property("errorText").toString().toStdString();
    EXPECT_EQ(text(QStringLiteral("modeBadgeText")), QStringLiteral("● OFFLINE DRM"));
    ASSERT_NO_FATAL_FAILURE(expectUprightPicture(window(), QStringLiteral("downloads-4-stored-lesson-playing")));
    const double from = controller->property("position").toDouble();
    ASSERT_TRUE(waitUntil([&] { return controller->property("position").toDouble() >= from + 1; }, 10000))
        << "the stored lesson moves on";
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("playerBack")));
    ASSERT_TRUE(waitUntil([&] { return playerClosed() && stackSettled(); }));
    ASSERT_TRUE(waitShown(QStringLiteral("downloadsScreen")));

    // Deleted through its dialog: the file and the card go; the summary follows.
    const QString file = manager->getItem(kChapter, QStringLiteral("rm-01"))->localEncPath;
    ASSERT_TRUE(QFileInfo::exists(file));
    ASSERT_NO_FATAL_FAILURE(useTheme(false));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("deleteStoredLesson_rm-01")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("deleteOfflineDialog")); }));
    EXPECT_EQ(text(QStringLiteral("deleteOfflineText")),
              QStringLiteral(
                  "Are you sure you want to delete \"Position Sizing: the 1% Rule\"?\n\n⚠️ Note: Once deleted, "
                  "you will need an active internet connection to download this video again to watch offline."));
    expectReadable(window(), QStringLiteral("downloads-5-delete-dialog-light"),
                   {QStringLiteral("Delete Offline Lecture?"), QStringLiteral("Cancel"), QStringLiteral("Delete")});
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("deleteOfflineConfirmButton")));
    ASSERT_TRUE(waitUntil([&] { return !item(QStringLiteral("storedLesson_rm-01")); }));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(text(QStringLiteral("downloadsCount")), QStringLiteral("1 Offline Lecture"));
    EXPECT_TRUE(shown(QStringLiteral("storedLesson_rm-02")));
    expectReadable(window(), QStringLiteral("downloads-6-stored-light"), {QStringLiteral("1 Offline Lecture")});

    // Back to the course list, readable in the light theme with its stored rows.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadsBackButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("courseDownloadsScreen")));
    // The section was built afresh on the way (Home and back): only the first card is open.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadModuleHeader3")));
    ASSERT_TRUE(waitShown(QStringLiteral("playOfflineButton_rm-02")));
    EXPECT_TRUE(shown(QStringLiteral("downloadButton_rm-01")));
    expectReadable(window(), QStringLiteral("downloads-7-course-light"), {QStringLiteral("Play Offline")});
}

TEST_F(DownloadScreens, StudentWithoutAccessIsSteeredToEnrolment)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::guestEmail, DevService::guestPassword));
    ASSERT_NO_FATAL_FAILURE(openDownloadsSection());
    ASSERT_TRUE(waitShown(QStringLiteral("purchaseBanner")));
    EXPECT_EQ(text(QStringLiteral("bannerHeading")),
              QStringLiteral("Please enroll in the course to watch & download videos"));
    expectReadable(
        window(), QStringLiteral("downloads-8-banner-dark"),
        {QStringLiteral("COURSE ENROLLMENT REQUIRED"), QStringLiteral("Enroll Now"), QStringLiteral("Refresh")});

    // "Download" and "Download Chapter" ask for enrolment and start nothing.
    for (const QString &button : {QStringLiteral("downloadButton_1"), QStringLiteral("downloadChapterButton1")}) {
        ASSERT_TRUE(clickWhenReady(window(), button)) << button.toStdString();
        ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("enrolmentDialog")); })) << button.toStdString();
        EXPECT_TRUE(downloads()->items().isEmpty()) << button.toStdString();
        if (button == QLatin1String("downloadButton_1")) {
            expectReadable(window(), QStringLiteral("downloads-9a-enrolment-dialog-dark"),
                           {QStringLiteral("Enrollment Required"), QStringLiteral("Enroll Now")});
            ASSERT_NO_FATAL_FAILURE(useTheme(false));
            expectReadable(window(), QStringLiteral("downloads-9b-enrolment-dialog-light"),
                           {QStringLiteral("Enrollment Required"), QStringLiteral("Refresh Status")});
        }
        ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("enrolmentCloseButton")));
        ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("enrolmentDialog")); }));
    }
    expectReadable(window(), QStringLiteral("downloads-10-banner-light"), {QStringLiteral("Enroll Now")});

    // "Refresh Status" asks the service and says so.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadButton_1")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("enrolmentDialog")); }));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("enrolmentRefreshButton")));
    EXPECT_TRUE(noticeSays(QStringLiteral("Access status refreshed")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("enrolmentDialog")); }));

    // The stored lessons: the enrolment panel, and nothing stored.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("viewDownloadedFilesButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("downloadsScreen")));
    EXPECT_TRUE(shown(QStringLiteral("downloadsEnrolmentPanel")));
    EXPECT_EQ(text(QStringLiteral("downloadsCount")), QStringLiteral("0 Offline Lectures"));
    EXPECT_EQ(text(QStringLiteral("downloadsStorageUsed")), QStringLiteral("Total Storage Used: 0.0 MB"));
    EXPECT_TRUE(shown(QStringLiteral("downloadsEmptyState")));
    EXPECT_FALSE(shown(QStringLiteral("downloadedLecturesHeading")));
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    expectReadable(window(), QStringLiteral("downloads-11-empty-light"),
                   {QStringLiteral("ENROLLMENT REQUIRED"), QStringLiteral("No offline lectures downloaded yet")});
    ASSERT_NO_FATAL_FAILURE(useTheme(true));
    expectReadable(window(), QStringLiteral("downloads-12-empty-dark"), {QStringLiteral("0 Offline Lectures")});
}

// The rows of lessons that wait: one in the queue, one waiting for the connection to try
// again, one paused part way; each says so, readable in both themes.
TEST_F(DownloadScreens, RowsOfAQueueAWaitAndAPauseInBothThemes)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    ASSERT_NO_FATAL_FAILURE(openDownloadsSection());
    DownloadManager *manager = downloads();
    ASSERT_TRUE(manager);
    manager->setMaxParallelDownloads(1);
    // The first answer: the service is resting for a minute; then a slow line.
    service->fault(
        QJsonObject{{"path", "/api/v1/app/drm/download"}, {"status", 503}, {"retryAfter", "60"}, {"times", 1}});
    service->fault(QJsonObject{{"path", "/api/v1/app/drm/download"}, {"bytesPerSecond", 65536}});
    const auto rowLine = [&](const char *id) {
        QQuickItem *row = item(QStringLiteral("downloadRow_") + QLatin1String(id));
        QQuickItem *line = row ? findItem(row, QStringLiteral("downloadingLine")) : nullptr;
        return line && line->isVisible() ? line->property("text").toString() : QString();
    };

    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadButton_1")));
    ASSERT_TRUE(waitUntil(
        [&] { return rowLine("1").startsWith(QStringLiteral("Waiting for the connection\u2026 retrying in ")); },
        15000))
        << rowLine("1").toStdString();
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadButton_2")));
    ASSERT_TRUE(waitUntil([&] { return rowLine("2") == QStringLiteral("Queued"); })) << rowLine("2").toStdString();
    EXPECT_TRUE(shown(QStringLiteral("pauseButton_2"))) << "a queued lesson can be paused";
    EXPECT_TRUE(shown(QStringLiteral("cancelButton_1"))) << "a waiting lesson can be cancelled";
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    const QString waiting = rowLine("1");
    EXPECT_TRUE(waiting.endsWith(QLatin1String("s"))) << waiting.toStdString();
    // (The countdown moves on while the picture is measured: its text is not named here.)
    expectReadable(window(), QStringLiteral("downloads-13-queued-waiting-dark"), {QStringLiteral("Queued")});
    ASSERT_NO_FATAL_FAILURE(useTheme(false));
    expectReadable(window(), QStringLiteral("downloads-14-queued-waiting-light"), {QStringLiteral("Queued")});

    // The network is back: the first lesson goes on at once; paused part way, its row says
    // how far it got, and the queued one starts.
    manager->retryWaitingNow();
    ASSERT_TRUE(waitUntil([&] { return rowLine("1").startsWith(QStringLiteral("Downloading: ")); }, 15000))
        << rowLine("1").toStdString();
    ASSERT_TRUE(waitUntil(
        [&] { return manager->getItem(QStringLiteral("basics"), QStringLiteral("1"))->progress > 0.05; }, 30000));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("pauseButton_1")));
    ASSERT_TRUE(waitUntil([&] { return rowLine("1").startsWith(QStringLiteral("Paused: ")); }))
        << rowLine("1").toStdString();
    const DownloadItem paused = *manager->getItem(QStringLiteral("basics"), QStringLiteral("1"));
    EXPECT_EQ(rowLine("1"), QStringLiteral("Paused: %1% (%2 of %3 MB)")
                                .arg(int(paused.progress * 100))
                                .arg(QString::number(paused.downloadedBytes / 1048576.0, 'f', 1),
                                     QString::number(paused.totalBytes / 1048576.0, 'f', 1)));
    ASSERT_TRUE(waitUntil([&] { return rowLine("2").startsWith(QStringLiteral("Downloading: ")); }, 15000))
        << rowLine("2").toStdString();
    expectReadable(window(), QStringLiteral("downloads-15-paused-light"), {QStringLiteral("Resume"), rowLine("1")});
    ASSERT_NO_FATAL_FAILURE(useTheme(true));
    expectReadable(window(), QStringLiteral("downloads-16-paused-dark"), {QStringLiteral("Resume"), rowLine("1")});

    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("cancelButton_1")));
    ASSERT_TRUE(waitShown(QStringLiteral("downloadButton_1")));
    QCoro::waitFor(manager->deleteDownload(QStringLiteral("basics"), QStringLiteral("2")));
    ASSERT_TRUE(waitUntil([&] { return manager->items().isEmpty(); }));
    service->clearFaults();
}

// A chapter download that ends is told on the desktop too; a click on that notification
// brings the window forward on the stored lessons, from wherever the student was.
TEST_F(DownloadScreens, TheChapterDoneNotificationOpensTheStoredLessons)
{
    auto recording = std::make_unique<RecordingNotifier>();
    RecordingNotifier *notifier = recording.get();
    ASSERT_NO_FATAL_FAILURE(
        startApp(DevService::enrolledEmail, DevService::enrolledPassword, {},
                 [&](AppRuntime &runtime) { runtime.services().platform.notifier = std::move(recording); }));
    ASSERT_NO_FATAL_FAILURE(openDownloadsSection());

    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadModuleHeader3")));
    ASSERT_TRUE(waitShown(QStringLiteral("downloadRow_rm-02")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadChapterButton3")));
    ASSERT_TRUE(waitUntil([&] { return !notifier->bodies.isEmpty(); }, 30000));
    EXPECT_EQ(notifier->bodies, QStringList{QStringLiteral("2 lectures of \"Risk Management\" are ready offline")});
    EXPECT_TRUE(noticeSays(QStringLiteral("2 lectures of \"Risk Management\" are ready offline")));

    // The student went elsewhere and the window is minimised; the click brings it back on
    // the stored lessons.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem0")));
    ASSERT_TRUE(waitShown(QStringLiteral("dashboardScreen")));
    window()->showMinimized();
    notifier->click();
    ASSERT_TRUE(waitShown(QStringLiteral("downloadsScreen")));
    EXPECT_FALSE(window()->windowStates() & Qt::WindowMinimized);
    EXPECT_TRUE(shown(QStringLiteral("storedLesson_rm-01")));
    EXPECT_TRUE(shown(QStringLiteral("storedLesson_rm-02")));
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    expectReadable(window(), QStringLiteral("downloads-17-from-the-notification-dark"),
                   {QStringLiteral("Downloaded Lectures")});
}
