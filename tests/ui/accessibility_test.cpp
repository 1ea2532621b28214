// What a screen reader hears of every screen and dialog, in a real window against the
// development service and in both themes: each control a student can operate has a name and
// the role of what it is (an icon button is a button named as its tooltip), and nothing the
// keyboard stops on is left out of the accessibility tree.
#include "ui/AccessibleTree.h"
#include "ui/PlayerWindow.h"

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// Each test signs in with the account whose screens it needs, brings a screen or dialog up, and
// hands it to expectAccessible. A failed ASSERT in a helper ends just that helper, so the tests
// wrap the opening and closing steps in ASSERT_NO_FATAL_FAILURE to stop there as well.
class AccessibilityTree : public PlayerWindowSuite<AccessibilityTree> {
public:
    static QStringList serviceArguments() { return servingMediaFrom(makeFirstLessonMedia(mediaFolder())); }

protected:
    void TearDown() override { service->clearFaults(); }

    // The window's tree now, in the dark and in the light theme: no faults, and the named
    // controls among those found (a screen the walk missed cannot pass unseen).
    void expectAccessible(const QString &what, const QStringList &mustHave)
    {
        // Dark is walked first and set again after the loop, so a caller's next step starts from
        // the dark theme even though the last walk was in the light one.
        for (const bool dark : {true, false}) {
            ASSERT_NO_FATAL_FAILURE(useTheme(dark));
            // Waits for the screen stack to come to rest: during a push or pop the outgoing and
            // the incoming screen are both in the scene, and the walk would mix their controls.
            ASSERT_TRUE(waitUntil([&] { return stackSettled(); }));
            const AccessibleReport report = walkAccessibleTree(window());
            const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
            // EXPECT and not ASSERT: one run then reports the faults, the missing names and the
            // other theme together instead of stopping at the first. An empty mustHave skips the
            // loop below and leaves this check alone.
            EXPECT_TRUE(report.faults.isEmpty()) << what.toStdString() << " (" << theme.toStdString() << "):\n"
                                                 << report.faults.join(u'\n').toStdString();
            for (const QString &name : mustHave) {
                EXPECT_TRUE(report.hasControl(name)) << what.toStdString() << " (" << theme.toStdString()
                                                     << "): no control named \"" << name.toStdString() << "\" among\n"
                                                     << report.describeControls().toStdString();
            }
        }
        ASSERT_NO_FATAL_FAILURE(useTheme(true));
    }

    // Both arguments are object names. A successful click says just that the press was sent, so
    // the dialog's opened state is waited for separately before anything in it is walked.
    void openDialog(const QString &button, const QString &dialog)
    {
        ASSERT_TRUE(clickWhenReady(window(), button)) << button.toStdString();
        ASSERT_TRUE(waitUntil([&] { return dialogOpened(dialog); })) << dialog.toStdString();
    }
    // Returns once the dialog has closed, not when its button was pressed: a popup still on its
    // way out could take the next click or turn up in the next walk.
    void closeDialog(const QString &button, const QString &dialog)
    {
        ASSERT_TRUE(clickWhenReady(window(), button)) << button.toStdString();
        ASSERT_TRUE(waitUntil([&] { return dialogClosed(dialog); })) << dialog.toStdString();
    }
};

} // namespace

// Follows one sign-in through three states: the login screen, its e-mail form, and the dialog
// raised when the account has no place left for this computer. The full account lives on `own`,
// not on the fixture's service, so the other tests do not meet it.
TEST_F(AccessibilityTree, LoginScreenEmailFormAndDeviceLimit)
{
    DevService own;
    ASSERT_TRUE(own.ready());
    ASSERT_NO_FATAL_FAILURE(startAtDeviceLimit(own));
    ASSERT_TRUE(waitShown(QStringLiteral("googleButton"), 15000));
    expectAccessible(QStringLiteral("login"), {QStringLiteral("Sign in with Google")});

    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("showEmailFormButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("emailField")));
    expectAccessible(QStringLiteral("login e-mail form"),
                     {QStringLiteral("Registered Email"), QStringLiteral("Password")});

    // Set as properties, which needs no keyboard focus and replaces whatever the fields held.
    item(QStringLiteral("emailField"))->setProperty("text", QString::fromLatin1(DevService::guestEmail));
    item(QStringLiteral("passwordField"))->setProperty("text", QString::fromLatin1(DevService::guestPassword));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("emailSignInButton")));
    // Waits for a device row as well as for the dialog, so the walk covers the listed computers
    // and not just the dialog's frame.
    ASSERT_TRUE(waitUntil(
        [&] { return dialogOpened(QStringLiteral("deviceLimitDialog")) && shown(QStringLiteral("deviceRow1")); },
        15000));
    expectAccessible(QStringLiteral("device limit dialog"), {QStringLiteral("Cancel")});
}

// One session for all these screens, so each step has to leave the frame as the next expects it:
// dialogs closed, pushed screens gone back from, the published version and the window width
// restored.
TEST_F(AccessibilityTree, EverySectionScreenAndDialogOfAnEnrolledStudent)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    window()->resize(1280, 800);
    ASSERT_TRUE(waitShown(QStringLiteral("continueCard"), 15000));
    expectAccessible(QStringLiteral("home"), {QStringLiteral("Home"), QStringLiteral("Account")});

    // With nothing open over the home screen, Escape raises the exit question. It comes from a
    // key, so openDialog, which clicks a button, does not fit.
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("exitDialog")); }));
    expectAccessible(QStringLiteral("exit dialog"), {QStringLiteral("Cancel"), QStringLiteral("Exit App")});
    ASSERT_NO_FATAL_FAILURE(closeDialog(QStringLiteral("exitCancelButton"), QStringLiteral("exitDialog")));

    // `index` completes the sidebar item's object name, `screen` labels the failures, and `ready`
    // is the item that must show before the walk. For {2, "onlineStreamScreen", "streamButton_1"}
    // the test clicks sidebarItem2 and waits for a lecture's own button, so the list is walked
    // filled.
    const struct {
        int index;
        const char *screen;
        const char *ready;
    } sections[] = {{1, "courseDownloadsScreen", "courseDownloadsScreen"},
                    {2, "onlineStreamScreen", "streamButton_1"},
                    {3, "shopScreen", "shopScreen"},
                    {4, "devicesScreen", "signOutButton"}};
    // The devices entry has to stay last: the deletion and update dialogs that follow are opened
    // from links on that screen.
    for (const auto &section : sections) {
        ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem%1").arg(section.index)));
        ASSERT_TRUE(waitShown(QLatin1String(section.ready), 15000)) << section.screen;
        expectAccessible(QLatin1String(section.screen), {});
    }

    // The account screen's dialogs: the confirmation of a deletion and the update offer.
    ASSERT_NO_FATAL_FAILURE(reveal(QStringLiteral("deleteAccountLink")));
    ASSERT_NO_FATAL_FAILURE(openDialog(QStringLiteral("deleteAccountLink"), QStringLiteral("deletionDialog")));
    expectAccessible(QStringLiteral("deletion dialog"), {QStringLiteral("Cancel"), QStringLiteral("Request Deletion")});
    ASSERT_NO_FATAL_FAILURE(
        closeDialog(QStringLiteral("deletionDialogCancelButton"), QStringLiteral("deletionDialog")));
    // Build 99 is above the app's own build 1, so the check opens the offer. It must be published
    // before the link is pressed.
    service->admin("PUT", QStringLiteral("/admin/version"),
                   R"({"version":"99.0.0","build":99,"changelog":"Faster downloads"})");
    ASSERT_NO_FATAL_FAILURE(reveal(QStringLiteral("checkUpdatesLink")));
    ASSERT_NO_FATAL_FAILURE(openDialog(QStringLiteral("checkUpdatesLink"), QStringLiteral("updateDialog")));
    expectAccessible(QStringLiteral("update dialog"), {QStringLiteral("Later")});
    ASSERT_NO_FATAL_FAILURE(closeDialog(QStringLiteral("updateLaterButton"), QStringLiteral("updateDialog")));
    // Publishes build 1 again, so that later checks against this service find no newer release.
    service->admin("PUT", QStringLiteral("/admin/version"),
                   R"({"version":"1.0.10","build":1,"changelog":"Initial release"})");

    // The screens pushed over the frame.
    ASSERT_NO_FATAL_FAILURE(push(Navigator::StoredLessons, QStringLiteral("downloadsScreen")));
    expectAccessible(QStringLiteral("stored lessons"), {});
    ASSERT_NO_FATAL_FAILURE(back(QStringLiteral("downloadsScreen")));
    ASSERT_NO_FATAL_FAILURE(push(Navigator::Plans, QStringLiteral("plansScreen")));
    expectAccessible(QStringLiteral("plans"), {});
    ASSERT_NO_FATAL_FAILURE(back(QStringLiteral("plansScreen")));
    ASSERT_NO_FATAL_FAILURE(push(Navigator::Orders, QStringLiteral("ordersScreen")));
    expectAccessible(QStringLiteral("orders"), {});
    ASSERT_NO_FATAL_FAILURE(back(QStringLiteral("ordersScreen")));
    ASSERT_NO_FATAL_FAILURE(push(Navigator::Placeholder, QStringLiteral("placeholderScreen")));
    expectAccessible(QStringLiteral("placeholder"), {});
    ASSERT_NO_FATAL_FAILURE(back(QStringLiteral("placeholderScreen")));

    // The narrow frame's bottom bar.
    window()->resize(700, 800);
    // The frame shows the bottom bar at a width of 700 and the sidebar at 1280, so the change lies
    // between the two. The last wait checks the way back as well.
    ASSERT_TRUE(waitShown(QStringLiteral("bottomBar")));
    expectAccessible(QStringLiteral("bottom bar"), {QStringLiteral("Home"), QStringLiteral("Live Stream")});
    window()->resize(1280, 800);
    ASSERT_TRUE(waitShown(QStringLiteral("sidebar")));
}

TEST_F(AccessibilityTree, PlayerItsTabsAndItsDialogs)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    window()->resize(1280, 800);
    QObject *player = streamFromLectureList(QStringLiteral("1"));
    ASSERT_TRUE(player);
    ASSERT_TRUE(waitShown(QStringLiteral("videoPlayerScreen"), 15000));
    // Playback has to be seen running before the key is sent: "not playing", the condition waited
    // for after it, is also true of a lesson that has not started yet and would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return player->property("playing").toBool(); }, 20000));
    // Paused, so that its controls stay shown while the tree is walked.
    QTest::keyClick(window(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !player->property("playing").toBool(); }));
    // While paused the button is named Play, after what a press would do, so this list also
    // depends on the pause above.
    expectAccessible(QStringLiteral("player"), {QStringLiteral("Back"), QStringLiteral("Play"),
                                                QStringLiteral("Lesson position"), QStringLiteral("Fullscreen")});

    ASSERT_NO_FATAL_FAILURE(openDialog(QStringLiteral("volumeButton"), QStringLiteral("volumePanel")));
    expectAccessible(QStringLiteral("volume panel"), {QStringLiteral("Mute")});
    // Closed as a press outside would: Escape is the player's way out while the panel
    // does not hold the keyboard.
    QMetaObject::invokeMethod(findPopup(window()->contentItem(), QStringLiteral("volumePanel")), "close");
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("volumePanel")); }));
    ASSERT_NO_FATAL_FAILURE(openDialog(QStringLiteral("speedButton"), QStringLiteral("speedMenu")));
    expectAccessible(QStringLiteral("speed menu"), {});
    // Here Escape closes the menu and leaves the player open, unlike with the volume panel above.
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("speedMenu")); }));

    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("tabNotes")));
    ASSERT_TRUE(waitShown(QStringLiteral("addNoteButton")));
    expectAccessible(QStringLiteral("player notes"), {});
    ASSERT_NO_FATAL_FAILURE(openDialog(QStringLiteral("addNoteButton"), QStringLiteral("addNoteDialog")));
    expectAccessible(QStringLiteral("add note dialog"), {});
    ASSERT_NO_FATAL_FAILURE(closeDialog(QStringLiteral("noteCancelButton"), QStringLiteral("addNoteDialog")));

    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("tabQa")));
    ASSERT_TRUE(waitShown(QStringLiteral("askDoubtButton")));
    expectAccessible(QStringLiteral("player questions"), {});
    ASSERT_NO_FATAL_FAILURE(openDialog(QStringLiteral("askDoubtButton"), QStringLiteral("askDoubtSheet")));
    expectAccessible(QStringLiteral("ask doubt sheet"), {});
    ASSERT_NO_FATAL_FAILURE(closeDialog(QStringLiteral("doubtCancelButton"), QStringLiteral("askDoubtSheet")));
}

// For an account without access the same streamButton_1 opens the enrolment dialog instead of the
// player. The banner is awaited first, as it shows that the list has been drawn for a student
// without access.
TEST_F(AccessibilityTree, EnrolmentDialogOfAStudentWithoutAccess)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::guestEmail, DevService::guestPassword));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem2")));
    ASSERT_TRUE(waitShown(QStringLiteral("purchaseBanner"), 15000));
    expectAccessible(QStringLiteral("lecture list without access"), {});
    ASSERT_NO_FATAL_FAILURE(openDialog(QStringLiteral("streamButton_1"), QStringLiteral("enrolmentDialog")));
    expectAccessible(QStringLiteral("enrolment dialog"), {});
    ASSERT_NO_FATAL_FAILURE(closeDialog(QStringLiteral("enrolmentCloseButton"), QStringLiteral("enrolmentDialog")));
}
