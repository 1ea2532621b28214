// The signed-in frame in a real window against the development service: Home, the online
// lecture list, the two layouts, the back rule and the theme button.
#include "support/DevService.h"
#include "ui/AppWindow.h"
#include "ui/Contrast.h"

#include "core/Version.h"

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// A dialog is not an item itself: it is open while its popup is visible.
bool dialogOpen(QQuickWindow *window, const QString &name)
{
    // The lookup walks the QObject tree, so it finds a popup that a search through visual items
    // would miss. A name that is not found counts as closed, so a check for "not open" says most
    // after the same name has been seen open.
    QObject *dialog = window->findChild<QObject *>(name);
    return dialog && dialog->property("visible").toBool();
}

// Each test calls signIn first, because the other helpers work on the app and window it brings up.
// Items are addressed by object name throughout. press and waitFor return a bool instead of ending
// the test, so callers wrap them in ASSERT_TRUE when the following steps depend on the result.
class MainNavigationTest : public AppWindowSuite<DevServiceSuite<MainNavigationTest>> {
protected:
    // Starts the app and signs in through the login screen.
    void signIn(const char *email, const char *password)
    {
        // A default-constructed environment is empty, so the base URL of the test service is the
        // one variable handed to testConfig here.
        QProcessEnvironment env;
        env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), service->baseUrl().toString());
        app = std::make_unique<AppRuntime>(testConfig(dir, env));
        // start() is a coroutine; waitFor runs the event loop until it finishes. An ASSERT in a
        // helper leaves only the helper, which is why the tests wrap signIn in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(QCoro::waitFor(app->start()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        // Shortcuts (Escape) go to the active window, as on a desktop.
        window()->requestActivate();
        // requestActivate only asks the window system for activation, so the wait is needed before
        // any key is sent.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
        ASSERT_TRUE(waitFor(QStringLiteral("loginScreen")));
        ASSERT_TRUE(press(QStringLiteral("showEmailFormButton")));
        // The fields are looked up only after the form is shown, since the button press above is
        // what brings it up.
        ASSERT_TRUE(waitFor(QStringLiteral("emailField")));
        // Typing into the form is the sign-in tests' business; here the fields are filled in.
        expectItem(QStringLiteral("emailField"))->setProperty("text", QString::fromLatin1(email));
        expectItem(QStringLiteral("passwordField"))->setProperty("text", QString::fromLatin1(password));
        ASSERT_TRUE(press(QStringLiteral("emailSignInButton")));
        // The result is kept in a variable so that a screenshot of the stuck screen can be taken
        // before the ASSERT leaves the function. The limit is 20 seconds, twice the default, as
        // this step includes the sign-in itself.
        const bool arrived = waitFor(QStringLiteral("mainNavigationScreen"), 20000);
        if (!arrived)
            screenshot(window(), QStringLiteral("debug-sign-in"));
        ASSERT_TRUE(arrived);
        QQuickItem *stack = expectItem(QStringLiteral("rootStack"));
        // The screen can already be showing while the stack is still busy changing over. Waiting
        // for it to settle keeps the first clicks of a test out of that transition.
        ASSERT_TRUE(waitUntil([&] { return !stack->property("busy").toBool(); }));
    }

    // Clicks the button (screens' and dialogs' alike) once it can take the click.
    bool press(const QString &name)
    {
        // The item is passed as a lookup, not as a pointer, so the button need not exist yet when
        // press is called. A failure is recorded here with the button's name, and the returned
        // value lets the caller stop.
        const bool pressed = clickWhenReady(window(), [&] { return anyItem(name); });
        EXPECT_TRUE(pressed) << name.toStdString() << " never took clicks";
        return pressed;
    }

    bool waitFor(const QString &name, int timeoutMs = 10000)
    {
        // The lookup runs again on each poll, so an item created during the wait is found too.
        return waitUntil([&] { return anyShown(name); }, timeoutMs);
    }
    int selectedSection()
    {
        // The tests rely on these indexes: 0 is Home and 2 is the online lecture list. The sidebar
        // items carry the same number in their names, such as sidebarItem4.
        return expectItem(QStringLiteral("mainNavigationScreen"))->property("selectedIndex").toInt();
    }
    bool isDark()
    {
        return app->root()->findChild<QObject *>(QStringLiteral("ThemeProvider"))->property("isDark").toBool();
    }
    // The module cards the list shows, by number.
    QStringList moduleTitles()
    {
        QStringList titles;
        // Counting starts at 1 and stops at the first number without a card, so the cards must be
        // numbered without gaps. With moduleCard1 and moduleCard2 present the result has two
        // titles; without moduleCard1 it is empty.
        for (int n = 1; QQuickItem *card = findItem(window(), QStringLiteral("moduleCard%1").arg(n)); ++n)
            titles << card->property("title").toString();
        return titles;
    }
};

} // namespace

TEST_F(MainNavigationTest, EnrolledStudentFromHomeThroughTheLectureListAndBack)
{
    ASSERT_NO_FATAL_FAILURE(signIn(DevService::enrolledEmail, DevService::enrolledPassword));
    // This width gives the sidebar layout; the same test later narrows the window to 700 to get
    // the bottom bar.
    window()->resize(1280, 800);

    // Home: the enrolled course card and the first lesson up next.
    ASSERT_TRUE(waitFor(QStringLiteral("courseCardEnrolled")));
    // The sidebar names the build that runs, not a number written into the screen.
    EXPECT_EQ(text(QStringLiteral("versionBadgeText")),
              QStringLiteral("v%1 Desktop").arg(QLatin1String(version::text)));
    ASSERT_TRUE(waitFor(QStringLiteral("continueCard")));
    EXPECT_EQ(text(QStringLiteral("continueHeading")), QStringLiteral("NEXT UP"));
    EXPECT_EQ(text(QStringLiteral("continueVideoTitle")), QStringLiteral("How the Stock Market Works"));
    EXPECT_EQ(text(QStringLiteral("continueModuleTitle")), QStringLiteral("Stock Market Basics"));
    EXPECT_EQ(text(QStringLiteral("profileStatusChip")), QStringLiteral("ENROLLED"));
    EXPECT_EQ(text(QStringLiteral("profileName")), QStringLiteral("Demo Student"));
    EXPECT_EQ(text(QStringLiteral("sidebarName")), QStringLiteral("Demo Student"));
    // The number of days depends on the account, so only the end of the line is compared.
    EXPECT_TRUE(text(QStringLiteral("profileAccessLine")).endsWith(QStringLiteral("days access remaining")));
    // "Start Lecture" opens the player (the player's own window test plays and leaves it).
    EXPECT_TRUE(expectItem(QStringLiteral("continueButton"))->isEnabled());
    // The theme steps below count on starting from dark: one press must lead to light and a second
    // one back.
    ASSERT_TRUE(isDark());
    settledScreenshot(window(), QStringLiteral("nav-1-home-dark"));

    // The sidebar's theme button.
    ASSERT_TRUE(press(QStringLiteral("sidebarThemeButton")));
    ASSERT_TRUE(waitUntil([&] { return !isDark(); }));
    // The sampled point lies 10 pixels above the bottom edge of the 1280 by 800 window, where the
    // plain page background is expected. Changing the window size or placing content there breaks
    // this check. The colour has no alpha part, and QColor makes it opaque.
    EXPECT_EQ(settledScreenshot(window(), QStringLiteral("nav-2-home-light")).pixelColor(600, 790), QColor(0xF6F8FA));
    ASSERT_TRUE(press(QStringLiteral("sidebarThemeButton")));
    ASSERT_TRUE(waitUntil([&] { return isDark(); }));

    // The course card's "Live Stream" selects the section.
    ASSERT_TRUE(press(QStringLiteral("liveStreamButton")));
    ASSERT_TRUE(waitFor(QStringLiteral("onlineStreamScreen")));
    EXPECT_EQ(selectedSection(), 2);
    // findItem looks for the item itself, so this asks for more than a hidden Home screen: it must
    // be gone from the window.
    EXPECT_FALSE(findItem(window(), QStringLiteral("dashboardScreen"))) << "only the selected section exists";
    ASSERT_TRUE(waitFor(QStringLiteral("moduleCard1")));
    // The comparison covers the order as well as the titles.
    EXPECT_EQ(moduleTitles(), (QStringList{"Stock Market Basics", "Technical Analysis", "Risk Management",
                                           "Live Sessions (coming soon)"}));
    EXPECT_TRUE(anyShown(QStringLiteral("lessonRow_1"))) << "the first card starts expanded";
    EXPECT_FALSE(anyShown(QStringLiteral("lessonRow_ta-01")));
    EXPECT_FALSE(findItem(window(), QStringLiteral("purchaseBanner"))) << "no banner for an enrolled student";
    settledScreenshot(window(), QStringLiteral("nav-3-live-stream"));

    // The search narrows the list and the numbers follow it.
    ASSERT_TRUE(press(QStringLiteral("streamSearchField")));
    typeText(window(), QStringLiteral("STOP"));
    // The list may follow the typing with a delay, so the titles are read again until they match.
    // The message prints what the list held when the wait gave up.
    ASSERT_TRUE(waitUntil([&] {
        // Neither title contains the search word, so the match must come from what is inside the
        // modules. Risk Management was card 3 and must now be card 2: had it kept its old number,
        // moduleTitles would stop at the gap and return one title.
        return moduleTitles() == QStringList{"Stock Market Basics", "Risk Management"};
    })) << moduleTitles().join(u", ").toStdString();
    // The count is that of the matching lessons, not of the whole module, and the subtitle below
    // must use the singular for it.
    EXPECT_EQ(expectItem(QStringLiteral("moduleCard1"))->property("videoCount").toInt(), 1);
    // The search starts at the card, so a subtitle with the same name in another card cannot be
    // picked up.
    EXPECT_EQ(findItem(expectItem(QStringLiteral("moduleCard1")), QStringLiteral("moduleSubtitle"))
                  ->property("text")
                  .toString(),
              QStringLiteral("1 Lecture"));
    EXPECT_FALSE(anyShown(QStringLiteral("streamNoMatchText"))) << "a search with matches says nothing more";
    EXPECT_TRUE(anyShown(QStringLiteral("lessonRow_3")));
    EXPECT_FALSE(anyShown(QStringLiteral("lessonRow_rm-02"))) << "only the first card is expanded";
    settledScreenshot(window(), QStringLiteral("nav-4-live-stream-search"));

    // A search that matches nothing says so under the field, in both themes; clearing it
    // brings the list back.
    typeText(window(), QStringLiteral(" zebra"));
    // The field still has the focus and its text, so the typed part is appended and the search
    // becomes "STOP zebra".
    ASSERT_TRUE(waitUntil([&] { return moduleTitles().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return anyShown(QStringLiteral("streamNoMatchText")); }));
    EXPECT_EQ(text(QStringLiteral("streamNoMatchText")), QStringLiteral("No lectures match \"STOP zebra\""));
    QQuickItem *field = expectItem(QStringLiteral("streamSearchField"));
    QQuickItem *noMatch = expectItem(QStringLiteral("streamNoMatchText"));
    // Both points are mapped to scene coordinates, because the two items may have different
    // parents. The top of the message must not be above the bottom edge of the field.
    EXPECT_TRUE(waitUntil([&] {
        return noMatch->mapToScene({0, 0}).y() >= field->mapToScene({0, field->height()}).y();
    })) << "under the field";
    expectReadable(window(), QStringLiteral("nav-4b-live-stream-no-match-dark"),
                   {QStringLiteral("No lectures match \"STOP zebra\"")});
    ASSERT_TRUE(press(QStringLiteral("sidebarThemeButton")));
    ASSERT_TRUE(waitUntil([&] { return !isDark(); }));
    // The press left the pointer on the theme button; it is moved to the corner so that no hover
    // state shows in the picture.
    QTest::mouseMove(window(), QPoint(window()->width() - 5, window()->height() - 5));
    expectReadable(window(), QStringLiteral("nav-4c-live-stream-no-match-light"),
                   {QStringLiteral("No lectures match \"STOP zebra\"")});
    ASSERT_TRUE(press(QStringLiteral("sidebarThemeButton")));
    ASSERT_TRUE(waitUntil([&] { return isDark(); }));
    ASSERT_TRUE(press(QStringLiteral("streamSearchField")));
    // The press above gave the field the focus, so select-all and Delete act on its text.
    QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(window(), Qt::Key_Delete);
    ASSERT_TRUE(waitUntil([&] { return moduleTitles().size() == 4; })) << moduleTitles().join(u", ").toStdString();
    EXPECT_FALSE(anyShown(QStringLiteral("streamNoMatchText")));

    // Narrow: the bottom bar replaces the sidebar and the section stays.
    window()->resize(700, 800);
    ASSERT_TRUE(waitFor(QStringLiteral("bottomBar")));
    EXPECT_FALSE(anyShown(QStringLiteral("sidebar")));
    // Swapping the layout must not reset the selection to Home, in either direction.
    EXPECT_EQ(selectedSection(), 2);
    EXPECT_TRUE(anyShown(QStringLiteral("onlineStreamScreen")));
    settledScreenshot(window(), QStringLiteral("nav-5-narrow"));
    window()->resize(1280, 800);
    ASSERT_TRUE(waitFor(QStringLiteral("sidebar")));
    EXPECT_FALSE(anyShown(QStringLiteral("bottomBar")));
    EXPECT_EQ(selectedSection(), 2);
    settledScreenshot(window(), QStringLiteral("nav-6-wide"));

    // Back: Escape on another section returns Home; on Home it asks, and Cancel stays.
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor(QStringLiteral("dashboardScreen")));
    EXPECT_EQ(selectedSection(), 0);
    // The first Escape only changes the section; it must not open the exit question as well.
    EXPECT_FALSE(dialogOpen(window(), QStringLiteral("exitDialog")));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(window(), QStringLiteral("exitDialog")); }));
    settledScreenshot(window(), QStringLiteral("nav-7-exit-dialog"));
    ASSERT_TRUE(press(QStringLiteral("exitCancelButton")));
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(window(), QStringLiteral("exitDialog")); }));
    EXPECT_TRUE(anyShown(QStringLiteral("dashboardScreen")));

    // The mouse's back button works like Escape.
    ASSERT_TRUE(press(QStringLiteral("sidebarItem4")));
    ASSERT_TRUE(waitUntil([&] { return selectedSection() == 4; }));
    QQuickItem *nav = expectItem(QStringLiteral("mainNavigationScreen"));
    // mouseClick expects window coordinates, so a point inside the navigation screen is mapped to
    // the scene first.
    QTest::mouseClick(window(), Qt::BackButton, Qt::NoModifier, nav->mapToScene({600, 300}).toPoint());
    ASSERT_TRUE(waitUntil([&] { return selectedSection() == 0; }));
}

TEST_F(MainNavigationTest, StudentWithoutAccessIsSteeredToEnrolment)
{
    // The guest account must have no course access at this point, or the enrolment card and the
    // banner would not appear.
    ASSERT_NO_FATAL_FAILURE(signIn(DevService::guestEmail, DevService::guestPassword));
    ASSERT_TRUE(waitFor(QStringLiteral("courseCardNotEnrolled")));
    EXPECT_EQ(text(QStringLiteral("profileStatusChip")), QStringLiteral("FREE USER"));
    EXPECT_FALSE(anyShown(QStringLiteral("profileAccessLine")));
    settledScreenshot(window(), QStringLiteral("nav-8-home-free-user"));

    ASSERT_TRUE(press(QStringLiteral("sidebarItem2")));
    ASSERT_TRUE(waitFor(QStringLiteral("moduleCard1")));
    ASSERT_TRUE(waitFor(QStringLiteral("purchaseBanner")));
    QQuickItem *stream = expectItem(QStringLiteral("streamButton_1"));
    // The pointer is used on the next line, so a missing button has to end the test here.
    ASSERT_TRUE(stream);
    EXPECT_TRUE(stream->isEnabled()) << "the tap decides, so it can be tapped";
    ASSERT_TRUE(press(QStringLiteral("streamButton_1")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(window(), QStringLiteral("enrolmentDialog")); }));
    settledScreenshot(window(), QStringLiteral("nav-9-enrolment-dialog"));
    ASSERT_TRUE(press(QStringLiteral("enrolmentCloseButton")));
    // The dialog must be gone before the same button is pressed again further down.
    ASSERT_TRUE(waitUntil([&] { return !dialogOpen(window(), QStringLiteral("enrolmentDialog")); }));

    // Access granted on the website: "Refresh Status" removes the banner.
    service->admin("POST", QStringLiteral("/admin/entitlements"),
                   R"({"email":"guest@lumivesta.dev","hasCourseAccess":true,"status":"active","daysRemaining":30})");
    // The service already grants access, yet the dialog is expected once more: the app goes on
    // with the status it knows until it is refreshed.
    ASSERT_TRUE(press(QStringLiteral("streamButton_1")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpen(window(), QStringLiteral("enrolmentDialog")); }));
    ASSERT_TRUE(press(QStringLiteral("enrolmentRefreshButton")));
    // The banner must disappear from the window altogether, as it does for an enrolled student,
    // not just be hidden.
    ASSERT_TRUE(waitUntil([&] { return !findItem(window(), QStringLiteral("purchaseBanner")); }));
    ASSERT_TRUE(
        waitUntil([&] { return text(QStringLiteral("noticeText")) == QStringLiteral("Access status refreshed"); }));
    // Takes the access away again, which puts the account back into the state this test expects at
    // its start.
    service->admin(
        "POST", QStringLiteral("/admin/entitlements"),
        R"({"email":"guest@lumivesta.dev","hasCourseAccess":false,"hasOfflineDrmAccess":false,"status":"expired","daysRemaining":0})");
}
