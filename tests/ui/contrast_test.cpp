// Whether a student can read every screen and popup, in the dark and the light theme: each
// visible text and tinted icon is measured against what the window draws behind it
// (ui/Contrast.h). The screens are reached through their real buttons; the screenshots are
// named contrast-<screen>-<theme>.png.
#include "core/AppServices.h"
#include "core/DeviceService.h"
#include "core/SecureStorageService.h"
#include "core/StorageKeys.h"
#include "support/LogCapture.h"
#include "ui/Contrast.h"
#include "ui/PlayerWindow.h"
#include "ui/ThemeProvider.h"

#include <QJsonDocument>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// ---- The check itself, on scenes whose colours are known ----

struct Scene {
    // Given to SCOPED_TRACE, so a failed check inside the loop says which scene it came from.
    const char *name;
    // A whole QML document whose root must be a Window, because the test casts the created object
    // to QQuickWindow. If the scene has a popup to wait for, its objectName must be "dialog": that
    // is the one name the test looks up before it measures.
    const char *qml;
    // Compared as a complete list with the items the report calls failures, so a faint item left
    // out here fails the test just as a listed one that turns out readable does. The order is
    // free, since both sides are sorted first.
    QStringList failing;  // measured and too faint
    // Each name must be found in the report and reach the ratio the report requires for that item.
    // A readable item that is not listed here goes unnoticed; an unreadable one does not, because
    // of the failing list.
    QStringList readable; // measured and fine
    // Each name must be absent from the report. The test can only see that the lookup finds
    // nothing, so the name has to be spelled exactly as the report would give it. The disabled
    // button is listed by its label, "Inactive", not by its objectName.
    QStringList unseen;   // not measured: hidden, covered, disabled or behind a modal dialog
};

// The scenes are independent of each other, but "page" must stay first and keep "darkOnDark" and
// "faded": the test takes kScenes[0] again after its loop. "largeGrey" and "smallGrey" share the
// colour #888888, about 3.5:1 on white, and differ only in size: 26 pixels passes and 14 fails,
// which shows that the required ratio depends on the size of the text. In the menu scene both
// outer texts have the same strong colours, so only the popup lying over one of them can explain
// why it is not measured.
const Scene kScenes[] = {
    {"page",
     R"(import QtQuick
        import QtQuick.Controls
        Window {
            width: 420; height: 420; visible: true; color: "white"
            Column {
                x: 10; y: 10; spacing: 8
                Text { objectName: "greyOnWhite"; text: "Grey on white"; color: "#999999"; font.pixelSize: 14 }
                Text { objectName: "darkOnWhite"; text: "Dark on white"; color: "#1F2328"; font.pixelSize: 14 }
                Text { objectName: "largeGrey"; text: "Large grey"; color: "#888888"; font.pixelSize: 26 }
                Text { objectName: "smallGrey"; text: "Small grey"; color: "#888888"; font.pixelSize: 14 }
                Text { objectName: "faded"; text: "Faded black"; color: "black"; opacity: 0.25; font.pixelSize: 14 }
                Rectangle {
                    width: 200; height: 30; color: "#161B22"
                    Text { objectName: "darkOnDark"; anchors.centerIn: parent; text: "Dark on dark"; color: "#1F2328"; font.pixelSize: 14 }
                }
                Rectangle {
                    width: 200; height: 30; color: "#161B22"
                    Text { objectName: "whiteOnDark"; anchors.centerIn: parent; text: "White on dark"; color: "white"; font.pixelSize: 14 }
                }
                TextInput { objectName: "paleInput"; width: 200; text: "Typed pale"; color: "#BBBBBB"; font.pixelSize: 14 }
                Text { objectName: "hidden"; visible: false; text: "Hidden"; color: "#EEEEEE" }
                Item {
                    width: 200; height: 24
                    Text { objectName: "covered"; text: "Covered"; color: "#EEEEEE"; font.pixelSize: 14 }
                    Rectangle { anchors.fill: parent; color: "#1F2328" }
                }
                Button { objectName: "inactive"; enabled: false; text: "Inactive" }
            }
        })",
     {"greyOnWhite", "smallGrey", "faded", "darkOnDark", "paleInput"},
     {"darkOnWhite", "largeGrey", "whiteOnDark"},
     {"hidden", "covered", "Inactive"}},
    {"modal dialog",
     R"(import QtQuick
        import QtQuick.Controls
        Window {
            width: 420; height: 300; visible: true; color: "white"
            Text { objectName: "behindDialog"; x: 10; y: 10; text: "Behind the dialog"; color: "#BBBBBB"; font.pixelSize: 14 }
            Popup {
                objectName: "dialog"
                x: 60; y: 60; width: 300; height: 160
                modal: true
                visible: true
                background: Rectangle { color: "#161B22" }
                Column {
                    Text { objectName: "dialogTitle"; text: "Readable title"; color: "white"; font.pixelSize: 14 }
                    Text { objectName: "dialogHint"; text: "Unreadable hint"; color: "#30363D"; font.pixelSize: 14 }
                }
            }
        })",
     {"dialogHint"},
     {"dialogTitle"},
     {"behindDialog"}},
    {"opaque layer over the window",
     R"(import QtQuick
        import QtQuick.Controls
        Window {
            width: 420; height: 300; visible: true; color: "white"
            Text { objectName: "underLayer"; x: 10; y: 10; text: "Under the layer"; color: "#EEEEEE"; font.pixelSize: 14 }
            Rectangle {
                parent: Overlay.overlay
                anchors.fill: parent
                color: "black"
                Rectangle { width: 300; height: 40; color: "#EEEEEE" }
                Text { objectName: "onLayer"; x: 10; y: 60; text: "On the layer"; color: "white"; font.pixelSize: 14 }
                Text { objectName: "faintOnLayer"; x: 10; y: 90; text: "Faint on the layer"; color: "#333333"; font.pixelSize: 14 }
            }
        })",
     {"faintOnLayer"},
     {"onLayer"},
     {"underLayer"}},
    {"menu over a text",
     R"(import QtQuick
        import QtQuick.Controls
        Window {
            width: 420; height: 300; visible: true; color: "#202020"
            Text { objectName: "underMenu"; x: 20; y: 20; text: "Under the menu"; color: "#F0F0F0"; font.pixelSize: 14 }
            Text { objectName: "besideMenu"; x: 20; y: 200; text: "Beside the menu"; color: "#F0F0F0"; font.pixelSize: 14 }
            Popup {
                objectName: "dialog"
                x: 0; y: 0; width: 300; height: 120
                visible: true
                background: Rectangle { color: "white" }
                Text { objectName: "inMenu"; y: 50; text: "In the menu"; color: "#1F2328"; font.pixelSize: 14 }
            }
        })",
     {},
     {"inMenu", "besideMenu"},
     {"underMenu"}},
};

// White on black is (1.0 + 0.05) / (0.0 + 0.05) = 21, the largest ratio there is, and swapping the
// two colours must not change it.
TEST(ContrastCheck, RatiosFollowTheUsualFormula)
{
    EXPECT_DOUBLE_EQ(relativeLuminance(Qt::white), 1.0);
    EXPECT_DOUBLE_EQ(relativeLuminance(Qt::black), 0.0);
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::white, Qt::black), 21.0);
    EXPECT_DOUBLE_EQ(contrastRatio(Qt::black, Qt::white), 21.0);
    // These two neighbouring greys lie on either side of 4.5:1, the limit for text of normal size.
    // An error in the formula large enough to move one of them across the limit shows up here.
    // QColor ignores the alpha of a plain RGB number, so both are opaque.
    EXPECT_NEAR(contrastRatio(QColor(0x767676), Qt::white), 4.54, 0.01);
    EXPECT_NEAR(contrastRatio(QColor(0x777777), Qt::white), 4.48, 0.01);
}

// Builds every scene in a real window, grabs it and compares the report with the scene's three
// lists. Then it builds the first scene once more to look at the measured colours themselves, not
// just at the verdicts.
TEST(ContrastCheck, FindsTextAStudentCannotRead)
{
    for (const Scene &scene : kScenes) {
        SCOPED_TRACE(scene.name);
        // Each scene gets its own engine. It is declared before the component and the root object
        // so that it is destroyed after them; objects made by a QML engine must not outlive it.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        // The address gives the inline source a base for relative paths and a name in error
        // messages. The content comes from the string, so no such file has to exist.
        component.setData(scene.qml, QUrl::fromLocalFile(QStringLiteral("/scene.qml")));
        std::unique_ptr<QObject> root(component.create());
        // A mistake in the scene's QML leaves the root null, and the component's error string then
        // tells what is wrong and where.
        ASSERT_TRUE(root) << component.errorString().toStdString();
        auto *window = qobject_cast<QQuickWindow *>(root.get());
        ASSERT_TRUE(window);
        // Until the window is exposed there may be nothing drawn in it, and the grab below would
        // have no real background to measure against.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // "opened" turns true only when the popup has finished its opening transition. Measuring
        // earlier could catch it half transparent, with the window's colours still showing
        // through. Scenes without an object of this name skip the wait.
        if (QObject *dialog = root->findChild<QObject *>(QStringLiteral("dialog"))) {
            ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
        }

        // The check gets both the live window, for its items, and a picture of it, for the pixels
        // behind them. Both have to show the same moment, so nothing may change the scene between
        // the grab and the check.
        const ContrastReport report = checkContrast(window, window->grabWindow());
        QStringList failing;
        for (const ContrastFinding &finding : report.failures)
            failing << finding.item;
        // Sorting both lists leaves the order in which the items were visited out of the
        // comparison.
        failing.sort();
        QStringList expected = scene.failing;
        expected.sort();
        EXPECT_EQ(failing, expected) << report.describe().toStdString();
        for (const QString &name : scene.readable) {
            const ContrastFinding *finding = report.find(name);
            // An assertion that stops the test, because the pointer is used on the next line.
            ASSERT_TRUE(finding) << name.toStdString() << " was not measured";
            EXPECT_GE(finding->ratio, finding->required) << finding->describe().toStdString();
        }
        for (const QString &name : scene.unseen)
            EXPECT_FALSE(report.find(name)) << name.toStdString() << " was measured";
    }
    // The colours measured are the ones drawn: the background comes from the grab.
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData(kScenes[0].qml, QUrl::fromLocalFile(QStringLiteral("/scene.qml")));
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    // Both conditions in one assertion: the cast must have worked before the wait may use the
    // pointer.
    ASSERT_TRUE(window && QTest::qWaitForWindowExposed(window));
    const ContrastReport report = checkContrast(window, window->grabWindow());
    const ContrastFinding *darkOnDark = report.find(QStringLiteral("darkOnDark"));
    ASSERT_TRUE(darkOnDark);
    // An exact match is possible because the rectangle behind the text has one flat opaque colour,
    // and the grab returns it unchanged.
    EXPECT_EQ(darkOnDark->background, QColor(0x161B22));
    EXPECT_NEAR(darkOnDark->ratio, contrastRatio(QColor(0x1F2328), QColor(0x161B22)), 0.01);
    const ContrastFinding *faded = report.find(QStringLiteral("faded"));
    ASSERT_TRUE(faded);
    EXPECT_EQ(faded->background, QColor(Qt::white));
    // Black at opacity 0.25 over white keeps three quarters of the white: 0.75 × 255 = 191.25. One
    // step either way is allowed for rounding. The item's colour property is still plain black, so
    // this shows that its opacity is counted in.
    EXPECT_NEAR(faded->foreground.red(), 191, 1) << "a quarter of black over white";
}

// ---- The theme's colours ----

// What a colour with its alpha looks like over an opaque one.
QColor over(const QColor &colour, const QColor &under, double alpha = 1.0)
{
    // The colour's own alpha and the extra one multiply: a colour with alpha 0.5 drawn as a 15 %
    // tint covers 0.075 of the ground. The result is always opaque, which the contrast formula
    // needs, as it takes no account of what shines through.
    const double a = colour.alphaF() * alpha;
    return QColor::fromRgbF(float(colour.redF() * a + under.redF() * (1 - a)),
                            float(colour.greenF() * a + under.greenF() * (1 - a)),
                            float(colour.blueF() * a + under.blueF() * (1 - a)));
}

// The roles screens write text with read on the grounds they are meant for, in both themes,
// the status colours also on a 15 % tint of themselves (the chips and badges).
TEST(ThemeColours, TextRolesReadOnTheirGrounds)
{
    // Both themes are checked in one test without a window; the trace tells them apart in a
    // failure message.
    for (const ThemeData &theme : {ThemeProvider::darkTheme(), ThemeProvider::lightTheme()}) {
        SCOPED_TRACE(theme.dark ? "dark" : "light");
        struct Pair {
            QString what;
            QColor text;
            QColor ground;
        };
        // Texts with one or two fixed grounds of their own. They are compared as they stand,
        // without blending, so a theme that gave one of these colours an alpha would have to pass
        // it through over() first. The loops below add the roles that may appear on any of the
        // three general grounds.
        QList<Pair> pairs{
            {QStringLiteral("onPrimary on primary"), theme.onPrimary, theme.primary},
            {QStringLiteral("onDanger on danger"), theme.onDanger, theme.danger},
            {QStringLiteral("onHint on hint"), theme.onHint, theme.hint},
            {QStringLiteral("white on courseCardFrom"), Qt::white, theme.courseCardFrom},
            {QStringLiteral("white on courseCardTo"), Qt::white, theme.courseCardTo},
            {QStringLiteral("courseCardAction on white"), theme.courseCardAction, Qt::white},
            {QStringLiteral("white on restrictedCardFrom"), Qt::white, theme.restrictedCardFrom},
            {QStringLiteral("white on restrictedCardTo"), Qt::white, theme.restrictedCardTo},
            {QStringLiteral("restrictedCardFrom on white"), theme.restrictedCardFrom, Qt::white},
            {QStringLiteral("onErrorContainer on errorContainer"), theme.onErrorContainer, theme.errorContainer},
            {QStringLiteral("onGoogleButton on googleButton"), theme.onGoogleButton, theme.googleButton},
            {QStringLiteral("onGoogleButton on googleButtonDown"), theme.onGoogleButton, theme.googleButtonDown}};
        // Every general text role is paired with each of these. Together with the twelve fixed
        // pairs this makes 51 per theme: for each ground one pair for mutedText, seven plain ones
        // and five tinted ones.
        const QList<std::pair<const char *, QColor>> grounds{
            {"background", theme.background}, {"surface", theme.surface}, {"card", theme.card}};
        const QList<std::pair<const char *, QColor>> texts{
            {"textPrimary", theme.textPrimary}, {"textSecondary", theme.textSecondary},
            {"accentText", theme.accentText},   {"warningText", theme.warningText},
            {"infoText", theme.infoText},       {"errorText", theme.errorText},
            {"amberText", theme.amberText}};
        // mutedText is added apart from the other roles because it gets no tinted pair. All these
        // texts go through over() first, so a half transparent colour is judged by what it looks
        // like on that ground.
        for (const auto &[groundName, ground] : grounds) {
            pairs.append({QStringLiteral("mutedText on %1").arg(QLatin1String(groundName)),
                          over(theme.mutedText, ground), ground});
            for (const auto &[textName, text] : texts) {
                const QString what = QStringLiteral("%1 on %2").arg(QLatin1String(textName), QLatin1String(groundName));
                pairs.append({what, over(text, ground), ground});
                // The role's name decides: textPrimary and textSecondary begin with "text" and are
                // left out, while the other five count as status colours. A new role in the list
                // above therefore gets the tinted check unless its name starts that way. For the
                // tinted pair the ground is the text's own colour at 15 % over the plain ground,
                // which brings the two closer together and makes it the harder case.
                if (!what.startsWith(u"text"))
                    pairs.append({what + QStringLiteral(" tinted"), over(text, ground), over(text, ground, 0.15)});
            }
        }
        // 4.5:1 is the usual minimum for text of normal size, and it is asked of every pair,
        // whatever size a screen uses. The expectation does not stop the loop, so one run lists
        // all the pairs that fall short.
        for (const Pair &pair : pairs)
            EXPECT_GE(contrastRatio(pair.text, pair.ground), 4.5)
                << pair.what.toStdString() << ": " << pair.text.name().toStdString() << " on "
                << pair.ground.name().toStdString();
    }
}

// The ring around the control that has the keyboard: its colour stands out 3:1 on the theme's
// own grounds, and on every fill a control has, the ring's colour or its halo does (the ring
// takes the one that does, band by band).
TEST(ThemeColours, FocusRingStandsOutOnEveryGround)
{
    for (const ThemeData &theme : {ThemeProvider::darkTheme(), ThemeProvider::lightTheme()}) {
        SCOPED_TRACE(theme.dark ? "dark" : "light");
        // The two colours being 3:1 apart does not settle the fills below. A fill halfway between
        // them in contrast would reach only about 1.7:1 against each, the square root of 3, so
        // every fill has to be tested by itself.
        EXPECT_GE(contrastRatio(theme.focusRing, theme.focusHalo), 3.0) << "the ring's two colours";
        for (const QColor &ground : {theme.background, theme.surface, theme.card, theme.appBarBackground})
            EXPECT_GE(contrastRatio(theme.focusRing, ground), 3.0) << ground.name().toStdString();
        // One of the two colours is enough on a fill, hence the larger of the two ratios. The last
        // entry is computed, not a theme colour: the primary colour as a 15 % tint over the
        // surface.
        for (const QColor &fill :
             {theme.primary, theme.secondary, theme.danger, theme.hint, theme.courseCardFrom, theme.courseCardTo,
              theme.restrictedCardFrom, theme.restrictedCardTo, theme.googleButton, theme.onCourseCard,
              theme.errorContainer, theme.inset, over(theme.primary, theme.surface, 0.15)})
            EXPECT_GE(std::max(contrastRatio(theme.focusRing, fill), contrastRatio(theme.focusHalo, fill)), 3.0)
                << fill.name().toStdString();
    }
}

// ---- The app's screens ----

enum class Theme { Dark, Light };

// Used for the screenshot names, for the names of the parameterised tests and in failure messages.
// GoogleTest accepts only letters, digits and underscores in a test name, so the words must stay
// that plain.
const char *themeName(Theme theme)
{
    return theme == Theme::Dark ? "dark" : "light";
}

// GoogleTest finds this function through the type of its argument, so it has to stay in the same
// namespace as Theme. Without it a failure would not show the parameter by name.
void PrintTo(Theme theme, std::ostream *out)
{
    *out << themeName(theme);
}

// The watermark is faint on purpose: it must not hide the lesson.
const ContrastOptions kOptions{{QStringLiteral("watermarkText")}};

// Runs each test below once per theme against the real app window. A test calls start(), reaches a
// screen by clicks and keys, waits until it has stopped moving, and then calls readable(). The
// app's stored state lives in `dir` and outlasts a restart within the test, unless
// forgetEverything() clears it.
class ContrastWindow : public PlayerWindowSuite<ContrastWindow>, public ::testing::WithParamInterface<Theme> {
public:
    static QStringList serviceArguments() { return servingMediaFrom(makeFirstLessonMedia(mediaFolder())); }

protected:
    bool light() const { return GetParam() == Theme::Light; }
    QColor background() const
    {
        return (light() ? ThemeProvider::lightTheme() : ThemeProvider::darkTheme()).background;
    }

    // Measures what the window shows now, saved as contrast-<screen>-<theme>.png.
    void readable(const QString &screen, const QStringList &mustMeasure = {})
    {
        // The theme is part of the name so that the dark and the light run do not overwrite each
        // other's picture. The caller must have waited for fades and slides to end, since the
        // window is taken as it is at this moment; mustMeasure names what the screen is expected
        // to show by then.
        const QString name = QStringLiteral("contrast-%1-%2").arg(screen, QLatin1String(themeName(GetParam())));
        expectReadable(window(), name, mustMeasure, kOptions);
    }

    // A fresh start of the app on the stored state of `dir`. With an e-mail, the student has
    // signed in before; unless told otherwise, the test's theme was chosen before.
    void start(const QUrl &baseUrl, const char *email = nullptr, const char *password = nullptr,
               bool themeChosenBefore = true)
    {
        // The previous app has to be gone before another one is built on the same stored state.
        app.reset();
        QProcessEnvironment env;
        env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), baseUrl.toString());
        app = std::make_unique<AppRuntime>(testConfig(dir, env));
        SecureStorageService &storage = *app->services().storage;
        // The stored theme and the sign-in are written before the app starts, so that it finds
        // them as a returning student's would be found. The storage must be initialised before
        // anything is written to it.
        QCoro::waitFor(storage.init());
        // The dark run writes nothing, as the tests expect the app to be dark when no theme is
        // stored. With themeChosenBefore false the light run writes nothing either, and whatever
        // an earlier start left in `dir` decides.
        if (light() && themeChosenBefore)
            QCoro::waitFor(storage.write(QString::fromLatin1(keys::appThemeMode), QStringLiteral("light")));
        if (email)
            keepSignedIn(app->services(), email, password);
        // A failed assertion here only leaves this function, not the test that called it. That is
        // why the callers wrap start() and the other helpers in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(QCoro::waitFor(app->start()));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
        // Being visible is not enough for the tests that type or press Escape: an item gets active
        // focus only in an active window.
        window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    }

    // Dialogs are measured too: their items sit in the window's overlay.
    QQuickItem *item(const QString &name) const override { return anyItem(name); }
    // The screen has settled into the test's theme: its corner shows the theme's background.
    bool themeShown() const
    {
        // Looks at the pixel six in from the right and bottom edges; in a grab of 1280 by 720 that
        // is (1274, 714). The colour must match exactly, so the result stays false while the
        // colours are still changing or while something else covers or dims that corner.
        const QImage shot = window()->grabWindow();
        return shot.pixelColor(shot.width() - 6, shot.height() - 6) == background();
    }
    bool noticeShown(const QString &text) const
    {
        // Full opacity means that the fade has ended. The text is compared as well, because an
        // earlier notice may still be on screen when the next one is due.
        QQuickItem *notice = item(QStringLiteral("notice"));
        QQuickItem *label = item(QStringLiteral("noticeText"));
        return notice && label && notice->opacity() == 1.0 && label->property("text").toString() == text;
    }
    // One click, once the control takes clicks (a screen may still be sliding in), then the
    // outcome it must have.
    void clickThen(const QString &name, const std::function<bool()> &done)
    {
        // The wait for the outcome takes up to ten seconds and names the control that was clicked
        // if nothing came of it, so a failure points to the step and not to this helper.
        ASSERT_TRUE(clickWhenReady(window(), name)) << name.toStdString();
        ASSERT_TRUE(waitUntil(done, 10000)) << name.toStdString();
    }

    // Opens the player as the offline list and the dashboard do, once it has slid in.
    QObject *openPlayer(bool isOfflineMode)
    {
        // Returns null both when the player did not open and when the screens did not come to
        // rest, so callers need only one assertion.
        QObject *controller = openFirstLesson(isOfflineMode, false);
        return controller && waitUntil([&] { return stackSettled(); }) ? controller : nullptr;
    }

    // Nothing stored: a first start on this computer.
    void forgetEverything()
    {
        // The app goes first, since it works on the files that are about to be deleted. The folder
        // itself is made again, empty, because the next start() uses the same path.
        app.reset();
        QDir stored(dir.path());
        ASSERT_TRUE(stored.removeRecursively() && stored.mkpath(dir.path()));
    }

    // An image that cannot be loaded leaves a blank where the student expects an icon.
    void TearDown() override
    {
        // Looks through everything logged during the test, so a missing icon is reported even on a
        // screen whose texts all passed. "Cannot open" is the wording QML uses for an image file
        // it cannot load.
        for (const QString &line : log.lines())
            EXPECT_FALSE(line.contains(QLatin1String("Cannot open"))) << line.toStdString();
    }

    // A member, so it exists before the test body starts the app and also holds the messages of
    // the start.
    LogCapture log;
};

} // namespace

TEST_P(ContrastWindow, SplashSignInAndTheDeviceLimit)
{
    // A service of its own, because this test delays an answer and fills up an account's devices.
    // The shared `service` that other tests sign in to is left as it was.
    DevService own;
    ASSERT_TRUE(own.ready());

    // The splash of a returning student, held while the entitlements come late (longer than
    // the test looks at it: the next screen never slides in during the check).
    own.fault({{"path", "/api/v1/app/entitlements"}, {"delayMs", 30000}, {"times", 1}});
    // The delay is set before the app starts, so that this start's request for the entitlements
    // can run into it. It applies once and lasts 30 seconds, and the app is torn down long before
    // that.
    ASSERT_NO_FATAL_FAILURE(start(own.baseUrl(), DevService::enrolledEmail, DevService::enrolledPassword));
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem *spinner = item(QStringLiteral("splashSpinner"));
        // The fade is on the spinner's parent. An item's own opacity stays 1.0 while its parent
        // fades, so asking the spinner itself would say nothing.
        return spinner && spinner->parentItem()->opacity() == 1.0;
    })) << "the brand fades in";
    readable(QStringLiteral("splash"), {QStringLiteral("LUMIVESTA")});

    // The login screen: Google first, then the e-mail form, then a refused password.
    ASSERT_NO_FATAL_FAILURE(forgetEverything());
    // No e-mail this time, so the app has no session and opens the login screen. Clearing the
    // storage also removed the theme, which start() writes again in the light run.
    ASSERT_NO_FATAL_FAILURE(start(own.baseUrl()));
    // The button's fade and the slide of the screen are separate movements, and both must have
    // ended before the picture is taken.
    ASSERT_TRUE(waitUntil([&] { return fadedIn(QStringLiteral("googleButton")) && stackSettled(); }, 10000));
    readable(QStringLiteral("login-google"),
             {QStringLiteral("Welcome to Lumivesta"), QStringLiteral("Sign in with Google")});

    ASSERT_NO_FATAL_FAILURE(
        clickThen(QStringLiteral("showEmailFormButton"), [&] { return fadedIn(QStringLiteral("emailField")); }));
    readable(QStringLiteral("login-email-form"), {QStringLiteral("Registered Email"), QStringLiteral("Password")});

    // Signs in as a student would, by keyboard: Tab must lead from the e-mail field to the
    // password field, because the second text goes to whatever has the focus then, and Return
    // sends the form.
    const auto signIn = [&](const char *email, const char *password) {
        QQuickItem *emailField = item(QStringLiteral("emailField"));
        click(window(), emailField);
        ASSERT_TRUE(waitUntil([&] { return emailField->hasActiveFocus(); }));
        // The form is used twice in this test, and the e-mail of the refused attempt is still
        // there the second time. Without clearing both fields the new text would be added to the
        // old.
        emailField->setProperty("text", QString());
        typeText(window(), QString::fromLatin1(email));
        QTest::keyClick(window(), Qt::Key_Tab);
        item(QStringLiteral("passwordField"))->setProperty("text", QString());
        typeText(window(), QString::fromLatin1(password));
        QTest::keyClick(window(), Qt::Key_Return);
    };
    ASSERT_NO_FATAL_FAILURE(signIn(DevService::enrolledEmail, "wrong-password-1"));
    // The refusal is shown in two places, in the form and as a passing notice. Waiting for both
    // gets both into the same measurement.
    ASSERT_TRUE(waitUntil([&] {
        return fadedIn(QStringLiteral("errorBox")) && noticeShown(QStringLiteral("Invalid email or password"));
    }));
    readable(QStringLiteral("login-error"), {QStringLiteral("Invalid email or password")});

    // The device limit: the guest account already has two other computers.
    ASSERT_NO_FATAL_FAILURE(fillDevicePlaces(own, DevService::guestEmail, DevService::guestPassword));
    ASSERT_NO_FATAL_FAILURE(signIn(DevService::guestEmail, DevService::guestPassword));
    // Rows are counted from 0, so "deviceRow1" is the second of the two computers. Once it has
    // faded in, the list is complete enough to be measured.
    ASSERT_TRUE(waitUntil(
        [&] { return dialogOpened(QStringLiteral("deviceLimitDialog")) && fadedIn(QStringLiteral("deviceRow1")); },
        10000));
    readable(QStringLiteral("device-limit-dialog"),
             {QStringLiteral("Device Limit Reached"), QStringLiteral("Unlink"), QStringLiteral("Cancel")});

    click(window(), item(QStringLiteral("unlinkButton0")));
    // The dialog must be gone as well, or the notice would be measured with the dialog still on
    // screen.
    ASSERT_TRUE(waitUntil([&] {
        return dialogClosed(QStringLiteral("deviceLimitDialog"))
               && noticeShown(QStringLiteral("Device unlinked. Please log in again."));
    }));
    readable(QStringLiteral("login-success-notice"), {QStringLiteral("Device unlinked. Please log in again.")});
}

TEST_P(ContrastWindow, HomeLiveStreamAndTheUpdateAndExitDialogs)
{
    DevService own;
    ASSERT_TRUE(own.ready());
    // The release is announced before the app starts, with a number far above any real one, so
    // that the update dialog appears on every start in this test.
    own.admin("PUT", QStringLiteral("/admin/version"),
              R"({"version":"99.0.0","build":99,"changelog":"Faster offline downloads."})");

    // A returning student, offered the new release as the signed-in frame opens. The light
    // theme is chosen with the sidebar's switch and survives the restart.
    const auto openSignedIn = [&] {
        // The last argument keeps start() from storing a theme. On the second start the light run
        // therefore depends on what the sidebar's switch has stored, which is the point of the
        // restart.
        ASSERT_NO_FATAL_FAILURE(start(own.baseUrl(), DevService::enrolledEmail, DevService::enrolledPassword, false));
        ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("updateDialog")) && stackSettled(); }, 15000));
    };
    ASSERT_NO_FATAL_FAILURE(openSignedIn());
    // Only the light run restarts: it dismisses the dialog to get at the switch, turns the theme,
    // and opens the app again so that the update dialog can be measured in light colours. The dark
    // run goes on with its first start.
    if (light()) {
        click(window(), item(QStringLiteral("updateLaterButton")));
        ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("updateDialog")); }));
        click(window(), item(QStringLiteral("sidebarThemeButton")));
        ASSERT_TRUE(waitUntil([&] { return themeShown(); })) << "the switch turns the frame light";
        ASSERT_NO_FATAL_FAILURE(openSignedIn());
    }
    readable(QStringLiteral("update-dialog"),
             {QStringLiteral("New Update Available: v99.0.0"), QStringLiteral("Later")});
    click(window(), item(QStringLiteral("updateLaterButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("updateDialog")); }));

    // Home, with the pointer on the header's refresh button and its tooltip showing.
    ASSERT_TRUE(waitUntil([&] { return fadedIn(QStringLiteral("continueCard")) && themeShown(); }, 15000));
    QQuickItem *refresh = item(QStringLiteral("dashboardRefreshButton"));
    // The pointer is really moved to the middle of the button, as the tooltip depends on hovering.
    // Its text, "Refresh (F5)", is among those that must be measured.
    QTest::mouseMove(window(), refresh->mapToScene(QPointF(refresh->width() / 2, refresh->height() / 2)).toPoint());
    ASSERT_TRUE(waitUntil([&] { return refresh->property("hovered").toBool(); }));
    readable(QStringLiteral("home"),
             {QStringLiteral("Continue Learning"), QStringLiteral("ENROLLED"), QStringLiteral("Demo Student"),
              QStringLiteral("Refresh (F5)"), QStringLiteral("Start Lecture"), QStringLiteral("Offline Downloads")});

    // The lecture list.
    ASSERT_NO_FATAL_FAILURE(
        clickThen(QStringLiteral("sidebarItem2"), [&] { return fadedIn(QStringLiteral("onlineStreamScreen")); }));
    // The screen fades in before its rows do; the lectures come from the service, hence the second
    // and longer wait.
    ASSERT_TRUE(waitUntil([&] { return fadedIn(QStringLiteral("lessonRow_1")) && themeShown(); }, 15000));
    readable(QStringLiteral("live-stream"),
             {QStringLiteral("Online Live Stream"), QStringLiteral("Stock Market Basics"), QStringLiteral("Stream")});

    // Escape goes Home, and there asks before leaving.
    QTest::keyClick(window(), Qt::Key_Escape);
    // The second Escape may be sent only once Home is there: pressed on the lecture list it would
    // mean going back, not leaving.
    ASSERT_TRUE(waitUntil([&] { return fadedIn(QStringLiteral("dashboardScreen")); }));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("exitDialog")); }));
    readable(QStringLiteral("exit-dialog"),
             {QStringLiteral("Exit Lumivesta?"), QStringLiteral("Cancel"), QStringLiteral("Exit App")});
    click(window(), item(QStringLiteral("exitCancelButton")));
    EXPECT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("exitDialog")); }));
}

TEST_P(ContrastWindow, ThePlayerWithItsMenusFullscreenAndError)
{
    ASSERT_NO_FATAL_FAILURE(start(service->baseUrl(), DevService::enrolledEmail, DevService::enrolledPassword));
    ASSERT_TRUE(waitUntil([&] { return fadedIn(QStringLiteral("mainNavigationScreen")) && stackSettled(); }, 15000));

    // "Stream" on the lecture list.
    ASSERT_NO_FATAL_FAILURE(
        clickThen(QStringLiteral("sidebarItem2"), [&] { return fadedIn(QStringLiteral("onlineStreamScreen")); }));
    ASSERT_TRUE(waitUntil([&] { return fadedIn(QStringLiteral("streamButton_1")); }, 10000));
    // This waits only until the player screen exists. That it has slid in and that the lesson
    // plays are checked separately below, so a failure tells which of them did not happen.
    ASSERT_NO_FATAL_FAILURE(clickThen(QStringLiteral("streamButton_1"),
                                      [&] { return item(QStringLiteral("videoPlayerScreen")) != nullptr; }));
    QObject *controller = waitForPlayer();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return stackSettled(); }));
    // Starting the playback may take up to 20 seconds; if it fails, the player's own error text is
    // added to the message.
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000))
        << controller->property("errorText").toString().toStdString();

    // Paused, the controls stay on screen.
    click(window(), item(QStringLiteral("centrePlayPause")));
    ASSERT_TRUE(waitUntil([&] { return !controller->property("playing").toBool(); }));
    ASSERT_TRUE(waitUntil([&] { return fadedIn(QStringLiteral("seekBar")); }));
    readable(QStringLiteral("player"),
             {QStringLiteral("How the Stock Market Works"), QStringLiteral("←"), QStringLiteral("↓"),
              QStringLiteral("Overview"), QStringLiteral("Notes"), QStringLiteral("1.0x")});

    // The speed menu; choosing an entry closes it.
    click(window(), item(QStringLiteral("speedButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("speedMenu")); }));
    readable(QStringLiteral("player-speed-menu"),
             {QStringLiteral("0.75x"), QStringLiteral("1.25x"), QStringLiteral("2.0x")});
    // The entry of the rate chosen is marked (green) the next time the menu opens.
    const ThemeData video = ThemeProvider::darkTheme();
    // Object names carry the bare rate and labels the formatted one, "speed_1" and "1.0x", so both
    // are passed in. A missing entry or label gives an invalid colour, which fails the comparison
    // instead of crashing. The expected colours come from the dark theme in both runs, because the
    // player keeps them in the light theme too.
    const auto entryColour = [&](const QString &rate, const QString &label) {
        QQuickItem *entry = item(QStringLiteral("speed_") + rate);
        QQuickItem *text = entry ? findShownText(entry, label) : nullptr;
        return text ? text->property("color").value<QColor>() : QColor();
    };
    click(window(), item(QStringLiteral("speed_1.5")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("speedMenu")); }));
    QObject *engine = controller->property("player").value<QObject *>();
    ASSERT_TRUE(engine);
    // The menu is opened again only after the engine has taken over the rate, so that the marked
    // entry reflects a change that has happened.
    ASSERT_TRUE(waitUntil([&] { return engine->property("rate").toDouble() == 1.5; }));
    click(window(), item(QStringLiteral("speedButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("speedMenu")); }));
    EXPECT_EQ(entryColour(QStringLiteral("1.5"), QStringLiteral("1.5x")), video.accentText);
    EXPECT_EQ(entryColour(QStringLiteral("1"), QStringLiteral("1.0x")), video.textPrimary);
    // Back to normal speed, because the fullscreen check further down expects to find "1.0x" on
    // the controls.
    click(window(), item(QStringLiteral("speed_1")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("speedMenu")); }));

    // The volume panel, at 100 % and boosted: the slider's played track turns from the accent
    // green to orange.
    click(window(), item(QStringLiteral("volumeButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("volumePanel")); }));
    readable(QStringLiteral("player-volume-panel"),
             {QStringLiteral("Loudness Booster: Active"), QStringLiteral("Dual Stereo (Both Ears): On"),
              QStringLiteral("100%")});
    QQuickItem *slider = item(QStringLiteral("volumeSlider"));
    ASSERT_TRUE(slider);
    // All of the panel is in the window, its switches' labels too.
    QQuickItem *panelContent = popup(QStringLiteral("volumePanel"))->property("contentItem").value<QQuickItem *>();
    ASSERT_TRUE(panelContent);
    EXPECT_LE(panelContent->implicitWidth(), panelContent->width()) << "the panel's content is wider than the panel";
    // Uses the width the content asks for, not the one it was given, so labels that stick out of
    // the panel count as well.
    const QRectF panelArea = panelContent->mapRectToScene(
        QRectF(0, 0, panelContent->implicitWidth(), panelContent->height()));
    EXPECT_GE(panelArea.left(), 0);
    EXPECT_LE(panelArea.right(), window()->width()) << "the panel runs out of the window";
    const auto presetColour = [&](const QString &label) {
        QQuickItem *chip = findShownText(panelContent, label);
        return chip ? chip->property("color").value<QColor>() : QColor();
    };
    // Takes a new grab on each call, so a wait can follow the track until its colour has changed.
    // The pixel is what the student sees, whichever item paints it.
    const auto trackColour = [&] {
        // A point of the played part of the track, whatever the volume above a quarter.
        const qreal x = slider->property("leftPadding").toReal() + slider->property("availableWidth").toReal() * 0.2;
        const QPoint at = slider->mapToScene(QPointF(x, slider->height() / 2)).toPoint();
        return window()->grabWindow().pixelColor(at);
    };
    EXPECT_EQ(trackColour(), video.primary) << "at 100 % the track is green";
    // The preset chips are not inside the slider, so the search starts two levels above it. The
    // label with the lightning sign belongs to the chip; the plain "150%" measured below is a
    // different text.
    QQuickItem *boost = findShownText(item(QStringLiteral("volumeSlider"))->parentItem()->parentItem(),
                                      QStringLiteral("150%⚡"));
    ASSERT_TRUE(boost);
    click(window(), boost);
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("volumeSlider"))->property("value").toDouble() == 150; }));
    EXPECT_TRUE(waitUntil([&] { return trackColour() == video.warningText; }))
        << "boosted, the track is orange, not " << trackColour().name().toStdString();
    // The preset now chosen is the one marked, in orange.
    EXPECT_EQ(presetColour(QStringLiteral("150%⚡")), video.warningText);
    EXPECT_EQ(presetColour(QStringLiteral("100%")), video.textPrimary);
    readable(QStringLiteral("player-volume-boosted"), {QStringLiteral("150%")});
    click(window(),
          findShownText(item(QStringLiteral("volumeSlider"))->parentItem()->parentItem(), QStringLiteral("100%")));
    ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("volumeSlider"))->property("value").toDouble() == 100; }));
    // A press outside closes the panel.
    click(window(), findShownText(item(QStringLiteral("lessonTabs")), QStringLiteral("Overview")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("volumePanel")); }));

    // Fullscreen, from its button.
    QQuickItem *screen = item(QStringLiteral("videoPlayerScreen"));
    click(window(), item(QStringLiteral("fullscreenToggle")));
    // The property alone does not show that the picture has grown, so the width is compared too,
    // with less than a pixel of tolerance for fractional sizes.
    ASSERT_TRUE(waitUntil([&] {
        return screen->property("fullscreen").toBool()
               && std::abs(item(QStringLiteral("playerBox"))->width() - window()->width()) < 1;
    }));
    ASSERT_TRUE(waitUntil([&] { return fadedIn(QStringLiteral("seekBar")); }));
    readable(QStringLiteral("player-fullscreen"), {QStringLiteral("1.0x")});
    click(window(), item(QStringLiteral("fullscreenToggle")));
    ASSERT_TRUE(waitUntil([&] { return !screen->property("fullscreen").toBool(); }));

    // A lesson opened for offline play that is not stored: the error overlay.
    click(window(), item(QStringLiteral("playerBack")));
    // The first player has to be gone before the next is opened, or the lookups by name could
    // still find the old one. `screen` must not be used after this point.
    ASSERT_TRUE(waitUntil([&] { return !item(QStringLiteral("videoPlayerScreen")) && stackSettled(); }));
    controller = openPlayer(true);
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return fadedIn(QStringLiteral("errorOverlay")); }, 10000));
    readable(QStringLiteral("player-error"), {QStringLiteral("Retry")});
}

TEST_P(ContrastWindow, AStudentWithoutAccess)
{
    ASSERT_NO_FATAL_FAILURE(start(service->baseUrl(), DevService::guestEmail, DevService::guestPassword));
    ASSERT_TRUE(waitUntil(
        [&] { return fadedIn(QStringLiteral("courseCardNotEnrolled")) && stackSettled() && themeShown(); }, 15000));
    readable(QStringLiteral("home-free-user"), {QStringLiteral("FREE USER"), QStringLiteral("Refresh Access Status")});

    ASSERT_NO_FATAL_FAILURE(
        clickThen(QStringLiteral("sidebarItem2"), [&] { return fadedIn(QStringLiteral("onlineStreamScreen")); }));
    ASSERT_TRUE(waitUntil(
        [&] { return fadedIn(QStringLiteral("purchaseBanner")) && fadedIn(QStringLiteral("streamButton_1")); }, 15000));
    readable(QStringLiteral("live-stream-not-enrolled"),
             {QStringLiteral("COURSE ENROLLMENT REQUIRED"), QStringLiteral("Enroll Now")});

    // For a student without access the same button opens a dialog instead of the player.
    click(window(), item(QStringLiteral("streamButton_1")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("enrolmentDialog")); }));
    readable(QStringLiteral("enrolment-dialog"),
             {QStringLiteral("Enrollment Required"), QStringLiteral("Refresh Status")});
    click(window(), item(QStringLiteral("enrolmentCloseButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("enrolmentDialog")); }));

    // "Enroll Now" in the dialog leads to the plans, and their Back returns to the lectures.
    click(window(), item(QStringLiteral("streamButton_1")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("enrolmentDialog")); }));
    click(window(), item(QStringLiteral("enrolmentEnrollButton")));
    ASSERT_TRUE(waitUntil([&] { return fadedIn(QStringLiteral("plansScreen")) && stackSettled(); }));
    readable(QStringLiteral("plans-from-lectures"),
             {QStringLiteral("Masterclass Video Course"), QStringLiteral("Select Validity Plan")});
    click(window(), item(QStringLiteral("plansBackButton")));
    ASSERT_TRUE(waitUntil([&] { return !item(QStringLiteral("plansScreen")) && stackSettled(); }));
    EXPECT_TRUE(fadedIn(QStringLiteral("onlineStreamScreen"))) << "back where the student pressed it";

    // The button only leads to the dialog for this student, so the player is opened directly to
    // reach its locked panel.
    QObject *controller = openPlayer(false);
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return fadedIn(QStringLiteral("lockedPanel")); }, 20000));
    readable(QStringLiteral("player-locked"), {QStringLiteral("Enrolled Student Access Only"),
                                               QStringLiteral("Refresh Access Status"), QStringLiteral("Go Back")});
}

INSTANTIATE_TEST_SUITE_P(BothThemes, ContrastWindow, ::testing::Values(Theme::Dark, Theme::Light),
                         [](const ::testing::TestParamInfo<Theme> &info) {
                             // Names the runs by theme, as in
                             // BothThemes/ContrastWindow.AStudentWithoutAccess/dark, so one theme
                             // can be picked with a filter. Without this the runs would be
                             // numbered 0 and 1.
                             return std::string(themeName(info.param));
                         });
