// The account section in a real window with the development service: the profile, the
// access and the computers of the account; unlinking the other computer (refused, then
// done); the support and deletion pages; the update check; the stored lessons; both themes;
// and signing out, also with the service gone, which leaves nothing of the student behind.
#include "account/AuthProvider.h"
#include "course/CurriculumProvider.h"
#include "offline/DownloadManager.h"
#include "offline/OfflineRecords.h"
#include "ui/Contrast.h"
#include "ui/PlayerWindow.h"
#include "ui/RecordingBrowser.h"

#include <QDir>
#include <QRegularExpression>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// The tests compare three places: the items in the window, the app's holders (AuthProvider,
// DownloadManager and others) found by object name under the app's root, and the development
// service, whose answers they can change.
class AccountScreen : public PlayerWindowSuite<AccountScreen> {
public:
    // Videos are made for lessons 1 and 3 alone. Lesson 2 stays without one, and the second test
    // relies on that for a transfer that fails. SetUp serves the same folder again, so the videos
    // need not be made for each test.
    static QStringList serviceArguments()
    {
        makeLessonVideo(mediaFolder().file(QStringLiteral("media/basics_1.mp4")), 6);
        makeLessonVideo(mediaFolder().file(QStringLiteral("media/basics_3.mp4")), 6);
        return servingMediaFrom(mediaFolder().file(QStringLiteral("media")));
    }

protected:
    // Each test on a service of its own: the computers a test binds to the demo account
    // would fill the next test's two places.
    void SetUp() override
    {
        // The old service goes before the new one starts, so two never run side by side. `service`
        // may be null here, because the second test gives its service up, and delete accepts null.
        delete service;
        service = new DevService(servingMediaFrom(mediaFolder().file(QStringLiteral("media"))));
        ASSERT_TRUE(service->ready());
    }

    // Signs the demo student in from another computer, as that computer would.
    void registerOtherComputer(const QString &fingerprint)
    {
        // The `test::` is needed: inside the class the bare name finds this member, which hides
        // the free function. The device name carries markup, which the first test expects to see
        // as typed in the card, the question and the notice.
        ASSERT_NO_FATAL_FAILURE(test::registerOtherComputer(*service, DevService::enrolledEmail,
                                                            DevService::enrolledPassword, fingerprint,
                                                            QStringLiteral("Office <b>PC</b>")));
    }

    // Answers null both when no object has that name and when it is of another type, since
    // qobject_cast passes a null on.
    template <typename T>
    T *holder(const char *name) const
    {
        return qobject_cast<T *>(app->root()->findChild<QObject *>(QString::fromLatin1(name)));
    }
    // Needs the wide frame, where the sidebar is. The account section's screen has the object name
    // devicesScreen.
    void openAccount()
    {
        ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem4")));
        ASSERT_TRUE(waitShown(QStringLiteral("devicesScreen")));
    }
    QString ownDeviceId() const { return deviceId(true); }
    QString otherDeviceId() const { return deviceId(false); }
    // The id of the first device card that is (or is not) this computer.
    QString deviceId(bool own) const
    {
        // The ids are given out by the service, so they are read from the screen's controller. The
        // answer is empty when the screen is not there, its controller is not found or no device
        // matches, so callers check it before building object names from it.
        QQuickItem *screen = item(QStringLiteral("devicesScreen"));
        QObject *controller = screen ? findObject(screen, "lumivesta::AccountController") : nullptr;
        if (!controller)
            return {};
        for (const QVariant &device : controller->property("devices").toList()) {
            // A device without the isCurrentDevice entry counts as another computer, as a missing
            // value reads as false.
            if (device.toMap().value("isCurrentDevice").toBool() == own)
                return device.toMap().value("id").toString();
        }
        return {};
    }
};

} // namespace

// One session whose steps build on each other: the unlink takes the badge from 2/2 to 1/2, which
// the light theme's picture expects later, and the browser's list grows to two addresses and must
// stay there.
TEST_F(AccountScreen, EnrolledStudentSeesTheAccountUnlinksTheOtherComputerAndSignsOut)
{
    // Registered before the app starts, so the account already holds one computer when this one
    // joins it and there is a card that can be unlinked.
    ASSERT_NO_FATAL_FAILURE(registerOtherComputer(QStringLiteral("fp-office")));
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    // Lives to the end of the test and keeps its addresses, so the sizes checked below are running
    // totals: 1 after support, 2 after the deletion request, still 2 after Escape.
    RecordingBrowser browser;
    ASSERT_NO_FATAL_FAILURE(openAccount());

    // What the account holds, as the service sent it.
    EXPECT_EQ(text(QStringLiteral("accountName")), QStringLiteral("Demo Student"));
    EXPECT_EQ(text(QStringLiteral("accountEmail")), QString::fromLatin1(DevService::enrolledEmail));
    EXPECT_EQ(text(QStringLiteral("accountMobile")), QStringLiteral("+919800000001"));
    EXPECT_EQ(text(QStringLiteral("accountAvatarLetter")), QStringLiteral("D"));
    EXPECT_EQ(text(QStringLiteral("courseAccessText")), QStringLiteral("Active"));
    EXPECT_EQ(text(QStringLiteral("offlineAccessText")), QStringLiteral("Unlocked"));
    // The service's ISO date, written as the orders write theirs.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{2}/\\d{2}/\\d{4}$"))
                    .match(text(QStringLiteral("expiryText")))
                    .hasMatch())
        << text(QStringLiteral("expiryText")).toStdString();
    // Two computers, the office one and this one, on an account with two places.
    EXPECT_EQ(text(QStringLiteral("deviceCountBadge")), QStringLiteral("2/2 Active"));
    EXPECT_EQ(text(QStringLiteral("versionLine")), QStringLiteral("v1.0.10 (Build 1)"));
    const QString other = otherDeviceId();
    ASSERT_FALSE(other.isEmpty());
    // Cards and unlink buttons carry the device id in their object names, but the labels inside
    // are named alike in each card. They are looked up from the card, as a search from the window
    // would answer the first card's label.
    QQuickItem *otherCard = item(QStringLiteral("deviceCard_") + other);
    ASSERT_TRUE(otherCard);
    EXPECT_EQ(findItem(otherCard, QStringLiteral("deviceName"))->property("text").toString(),
              QStringLiteral("Office <b>PC</b>"))
        << "a device name is plain text";
    EXPECT_TRUE(findItem(otherCard, QStringLiteral("deviceLine"))
                    ->property("text")
                    .toString()
                    .startsWith(QStringLiteral("Platform: WINDOWS • ")));
    // The chip is also in the card it does not apply to, just hidden, so its visibility is checked
    // and not whether it exists. The same goes for the unlink button of this computer below.
    EXPECT_FALSE(findItem(otherCard, QStringLiteral("thisDeviceChip"))->isVisible());
    EXPECT_TRUE(item(QStringLiteral("unlinkButton_") + other)->isVisible());
    QQuickItem *ownCard = item(QStringLiteral("deviceCard_") + ownDeviceId());
    ASSERT_TRUE(ownCard);
    EXPECT_TRUE(findItem(ownCard, QStringLiteral("thisDeviceChip"))->isVisible()) << "this computer is marked";
    EXPECT_FALSE(item(QStringLiteral("unlinkButton_") + ownDeviceId())->isVisible()) << "and cannot be unlinked here";
    expectReadable(window(), QStringLiteral("account-1-dark"),
                   {QStringLiteral("Account & Security"), QStringLiteral("THIS DEVICE"), QStringLiteral("2/2 Active")});

    // The service refuses the unlink: the list stays, and the reason is told in red.
    service->fault(QJsonObject{{"path", QStringLiteral("/api/v1/app/devices/") + other},
                               {"status", 500},
                               {"body", "{\"success\":false,\"error\":\"Devices are locked for maintenance\"}"},
                               {"times", 1}});
    // The fault holds for one request to this device's path: this attempt gets the 500, and the
    // second one further down reaches the service itself.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("unlinkButton_") + other));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("unlinkDialog")); }));
    EXPECT_EQ(
        text(QStringLiteral("unlinkDialogText")),
        QStringLiteral("Are you sure you want to unlink \"Office <b>PC</b>\"? It will no longer be authorized to play "
                       "encrypted videos until registered again."));
    expectReadable(window(), QStringLiteral("account-2-unlink-dialog-dark"), {QStringLiteral("Unlink Device?")});
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("unlinkConfirmButton")));
    // Compares the beginning alone, as the reason for the refusal may follow it.
    EXPECT_TRUE(noticeSays([](const QString &t) {
        return t.startsWith(QLatin1String("The device could not be unlinked"));
    })) << text(QStringLiteral("noticeText")).toStdString();
    // Read after the notice, when the refusal has been dealt with: both computers must still be
    // counted.
    EXPECT_EQ(text(QStringLiteral("deviceCountBadge")), QStringLiteral("2/2 Active"));

    // Unlinked: a green notice, and the list reloads.
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("unlinkDialog")); }));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("unlinkButton_") + other));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("unlinkDialog")); }));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("unlinkConfirmButton")));
    EXPECT_TRUE(noticeSays([](const QString &t) { return t == QLatin1String("\"Office <b>PC</b>\" was unlinked"); }))
        << text(QStringLiteral("noticeText")).toStdString();
    // Waited for rather than read at once, because the list is loaded again after the unlink and
    // the notice can show before the new count does.
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("deviceCountBadge")) == QLatin1String("1/2 Active"); }));
    // The card must be gone from the scene, not merely hidden: item() has to answer null.
    EXPECT_FALSE(item(QStringLiteral("deviceCard_") + other));

    // Support and deletion open their pages under the service site in the browser.
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    // A click needs the item's centre inside the window, so a link further down the screen is
    // brought into view first.
    ASSERT_NO_FATAL_FAILURE(reveal(QStringLiteral("supportLink")));
    // The site as it is reached, its port included.
    EXPECT_EQ(item(QStringLiteral("supportLink"))->property("subtitle").toString(),
              QStringLiteral("Open support desk on 127.0.0.1:%1/support").arg(service->port()));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("supportLink")));
    ASSERT_TRUE(waitUntil([&] { return browser.urls.size() == 1; }));
    // Resolved against the service's address, so the host and port are kept and the path becomes
    // /support.
    EXPECT_EQ(browser.urls.at(0), service->baseUrl().resolved(QUrl(QStringLiteral("/support"))));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("deleteAccountLink")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("deletionDialog")); }));
    EXPECT_TRUE(text(QStringLiteral("deletionDialogText"))
                    .endsWith(QLatin1String("\n\nTo confirm, please submit a deletion request or contact support.")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("requestDeletionButton")));
    ASSERT_TRUE(waitUntil([&] { return browser.urls.size() == 2; }));
    EXPECT_EQ(browser.urls.at(1), service->baseUrl().resolved(QUrl(QStringLiteral("/delete-my-account"))));

    // The update check: up to date, then a newer release published.
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("deletionDialog")); }));
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    // The service still publishes the build the app runs, so the answer is a notice and no dialog.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("checkUpdatesLink")));
    EXPECT_TRUE(noticeSays([](const QString &t) { return t.startsWith(QLatin1String("Lumivesta is up to date")); }))
        << text(QStringLiteral("noticeText")).toStdString();
    // Build 2 is one above the app's build 1, enough for the same link to open the dialog this
    // time. It is not set back, as the next test gets a new service.
    service->admin("PUT", QStringLiteral("/admin/version"),
                   R"({"version":"1.0.11","build":2,"changelog":"Faster downloads"})");
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("checkUpdatesLink")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("updateDialog")); }, 10000));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("updateLaterButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("updateDialog")); }));

    // The stored lessons, and back.
    ASSERT_NO_FATAL_FAILURE(reveal(QStringLiteral("offlineDownloadsLink")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("offlineDownloadsLink")));
    ASSERT_TRUE(waitShown(QStringLiteral("downloadsScreen")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadsBackButton")));
    // Back has to lead to the account screen and not to another section, since the next link is
    // pressed there. The orders and plans below are checked the same way.
    ASSERT_TRUE(waitShown(QStringLiteral("devicesScreen")));

    // The orders, reached from the account screen, and back.
    ASSERT_NO_FATAL_FAILURE(reveal(QStringLiteral("ordersLink")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("ordersLink")));
    ASSERT_TRUE(waitShown(QStringLiteral("ordersScreen")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("ordersBackButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("devicesScreen")));

    // An enrolled student extends the running plan from the validity card.
    ASSERT_NO_FATAL_FAILURE(reveal(QStringLiteral("extendValidityButton")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("extendValidityButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("plansScreen")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("plansBackButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("devicesScreen")));

    // The theme switch, and the screen and its dialog in the light theme.
    ASSERT_NO_FATAL_FAILURE(reveal(QStringLiteral("darkModeSwitch")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("darkModeSwitch")));
    ASSERT_TRUE(
        waitUntil([&] { return text(QStringLiteral("darkModeSubtitle")) == QLatin1String("Light theme enabled"); }));
    EXPECT_FALSE(item(QStringLiteral("darkModeSwitch"))->property("checked").toBool());
    ASSERT_NO_FATAL_FAILURE(waitNoticeGone());
    // Moves the pointer to 5 pixels from the bottom right corner. Left where it clicked, it could
    // keep a hover effect on the switch and change the picture.
    QTest::mouseMove(window(), QPoint(window()->width() - 5, window()->height() - 5));
    expectReadable(window(), QStringLiteral("account-3-light"),
                   {QStringLiteral("Light theme enabled"), QStringLiteral("1/2 Active")});
    ASSERT_NO_FATAL_FAILURE(reveal(QStringLiteral("deleteAccountLink")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("deleteAccountLink")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("deletionDialog")); }));
    expectReadable(window(), QStringLiteral("account-4-deletion-dialog-light"), {QStringLiteral("Request Deletion")});
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("deletionDialog")); }));
    // The two are the support page and the first deletion request. Closing the dialog by Escape
    // must not add a third.
    EXPECT_EQ(browser.urls.size(), 2) << "Escape requests nothing";

    // Signing out: the login screen, with nothing of this session's messages on it.
    ASSERT_NO_FATAL_FAILURE(reveal(QStringLiteral("signOutButton")));
    expectReadable(window(), QStringLiteral("account-5-links-light"),
                   {QStringLiteral("Check for Updates"), QStringLiteral("Sign Out of Account"),
                    QStringLiteral("v1.0.10 (Build 1)")});
    // Asked first; with nothing stored, the plain question. Escape and Cancel keep the student
    // signed in, with the keyboard back on the button.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("signOutButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("signOutDialog")); }));
    EXPECT_EQ(text(QStringLiteral("signOutDialogText")),
              QStringLiteral("Are you sure you want to sign out of your account on this computer?"));
    expectReadable(window(), QStringLiteral("account-6-sign-out-dialog-light"),
                   {QStringLiteral("Sign Out?"), QStringLiteral("Sign Out")});
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("signOutDialog")); }));
    // Waited for, since the focus may come back a moment after the dialog has closed. The Return
    // key below depends on it: it goes to whichever item holds the focus.
    EXPECT_TRUE(waitUntil([&] { return item(QStringLiteral("signOutButton"))->hasActiveFocus(); }));
    EXPECT_TRUE(shown(QStringLiteral("devicesScreen")));
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("signOutDialog")); }))
        << "Enter on the button asks too";
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("signOutDialogCancelButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("signOutDialog")); }));
    EXPECT_TRUE(waitUntil([&] { return item(QStringLiteral("signOutButton"))->hasActiveFocus(); }));
    // Asks the holder as well as the screen: the account page could still be showing after the
    // user had been dropped.
    EXPECT_TRUE(holder<AuthProvider>("AuthProvider")->user().has_value()) << "Cancel signs nobody out";
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("signOutButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("signOutDialog")); }));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("signOutConfirmButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("loginScreen")));
    // The signed-in frame must have been taken away, not just covered by the login screen, or the
    // student's pages would live on beneath it.
    EXPECT_FALSE(item(QStringLiteral("mainNavigationScreen")));
    // A sign-out the student asked for is no error, so the login screen has no message to show.
    EXPECT_TRUE(holder<AuthProvider>("AuthProvider")->errorMessage() == std::nullopt);
}

// Fills the app with a student's data, takes the service away, and signs out twice: once
// cancelled, which must keep everything, and once confirmed, which must clear the files, the
// stored keys and the holders. No request can be answered by then, so the clearing has to work on
// this computer alone.
TEST_F(AccountScreen, SignOutWithTheServiceGoneLeavesNothingOfTheStudentBehind)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    auto *downloads = holder<DownloadManager>("DownloadManager");
    auto *curriculum = holder<CurriculumProvider>("CurriculumProvider");
    auto *auth = holder<AuthProvider>("AuthProvider");
    // These pointers are used again after the sign-out. The holders belong to the app and outlast
    // the student's session; what they must lose is their contents.
    ASSERT_TRUE(downloads && curriculum && auth);

    // Two stored lessons and a lesson left half-way.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem1")));
    ASSERT_TRUE(waitShown(QStringLiteral("downloadButton_1"), 15000));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadButton_1")));
    ASSERT_TRUE(
        waitUntil([&] { return downloads->isDownloaded(QStringLiteral("basics"), QStringLiteral("1")); }, 30000));
    // Started after lesson 1 is complete, and awaited in turn, so both lessons are stored before
    // the service's behaviour is changed below.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadButton_3")));
    ASSERT_TRUE(
        waitUntil([&] { return downloads->isDownloaded(QStringLiteral("basics"), QStringLiteral("3")); }, 30000));
    // Set after lessons 1 and 3 have arrived, so it does not slow them. At 16384 bytes a second, 1
    // MiB would take 64 seconds.
    service->fault(QJsonObject{{"path", "/api/v1/app/drm/download"}, {"bytesPerSecond", 16384}});
    QStringList files; // the lesson files a student leaves
    const QString folder = downloads->storageFolder();
    // An empty path would make QDir look in the working directory, and the checks of this folder
    // would then say nothing about the lessons.
    ASSERT_FALSE(folder.isEmpty());
    // Lesson 2 has no video on the service: its transfer fails, and its entry stays.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadButton_2")));
    // Asks just that an entry for lesson 2 exists, in whatever state. It gives the sign-out an
    // entry to clear that is not a completed lesson.
    ASSERT_TRUE(
        waitUntil([&] { return downloads->getItem(QStringLiteral("basics"), QStringLiteral("2")).has_value(); }));
    files = QDir(folder).entryList({QStringLiteral("*.enc")}, QDir::Files);
    // The file name is the module and the lesson: "basics" and "1" give basics_1.enc. Seeing the
    // file here is what gives the empty folder at the end its meaning.
    EXPECT_TRUE(files.contains(QStringLiteral("basics_1.enc"))) << files.join(u' ').toStdString();

    // The service goes away; the student signs out from the account section.
    delete service;
    // SetUp of a later test deletes `service` again, so a pointer left dangling here would be
    // deleted twice.
    service = nullptr;
    ASSERT_NO_FATAL_FAILURE(openAccount());
    ASSERT_NO_FATAL_FAILURE(reveal(QStringLiteral("signOutButton")));

    // Signing out takes the stored lessons with it: the question says how many and how much,
    // and Cancel keeps them.
    ASSERT_EQ(downloads->completedDownloads().size(), 2);
    // The 2 stands for lessons 1 and 3; lesson 2 has an entry but is not a completed download. The
    // size comes from the manager's own total, so the text holds whatever size the videos have.
    const QString question = QStringLiteral("Signing out removes your 2 downloaded lectures (%1) from this computer.")
                                 .arg(DownloadItem::megabytesText(downloads->totalDownloadedSizeBytes()));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("signOutButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("signOutDialog")); }));
    EXPECT_EQ(text(QStringLiteral("signOutDialogText")), question);
    // The question is given by its object name and not by its wording, which contains a size that
    // can vary.
    expectReadable(window(), QStringLiteral("account-7-sign-out-stored-lessons-dark"),
                   {QStringLiteral("signOutDialogText"), QStringLiteral("Cancel")});
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("signOutDialogCancelButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("signOutDialog")); }));
    // Cancel is checked in three places: the file on disk, the manager's count and the signed-in
    // user.
    EXPECT_TRUE(QDir(folder).exists(QStringLiteral("basics_1.enc")));
    EXPECT_EQ(downloads->completedDownloads().size(), 2);
    EXPECT_TRUE(auth->user().has_value());

    ASSERT_NO_FATAL_FAILURE(useTheme(false));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("signOutButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("signOutDialog")); }));
    expectReadable(window(), QStringLiteral("account-8-sign-out-stored-lessons-light"),
                   {QStringLiteral("signOutDialogText")});
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("signOutConfirmButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("loginScreen"), 15000));

    // Nothing of them is left: no lesson file, no index, no licence, no list in any holder.
    ASSERT_TRUE(waitUntil([&] { return QDir(folder).entryList({QStringLiteral("*.enc")}, QDir::Files).isEmpty(); }))
        << QDir(folder).entryList({QStringLiteral("*.enc")}, QDir::Files).join(u' ').toStdString();
    // Reads the store itself, since the holders below could be empty while a value left here came
    // back at the next start. Each read is a coroutine, which QCoro::waitFor runs to its end.
    SecureStorageService &storage = *app->services().storage;
    // Covers the download index, the licence of a stored lesson, the token and the cached account
    // data. EXPECT keeps the loop going, so each key that was left is reported by name.
    for (const QString &key :
         {QString::fromLatin1(keys::offlineDownloadIndex),
          keys::drmLicense(QStringLiteral("basics"), QStringLiteral("1")), QString::fromLatin1(keys::authToken),
          QString::fromLatin1(keys::cachedUser), QString::fromLatin1(keys::cachedEntitlements),
          QString::fromLatin1(keys::cachedCurriculum)})
        EXPECT_FALSE(QCoro::waitFor(storage.read(key)).has_value()) << key.toStdString();
    // All entries must go, not just the two completed ones: lesson 2's failed entry counts here
    // too.
    EXPECT_TRUE(downloads->items().isEmpty());
    EXPECT_TRUE(curriculum->modules().isEmpty());
    EXPECT_TRUE(curriculum->watchProgress().isEmpty());
    EXPECT_FALSE(auth->user().has_value());
    // The entitlements and devices are held apart from the user, so an empty user alone would not
    // show that they were cleared.
    EXPECT_FALSE(auth->entitlements().has_value());
    EXPECT_TRUE(auth->devices().isEmpty());
}
