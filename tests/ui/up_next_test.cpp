// The end of a lesson in a real window, with a real engine and the development service
// serving short lessons: the card that names the module's next lesson, counts down and plays
// it in place of the one that ended, and that the student can cancel with Escape, with its
// Cancel button or from the keyboard; none after the module's last lesson.
#include "support/TestMedia.h"
#include "ui/Contrast.h"
#include "ui/PlayerWindow.h"
#include "ui/ThemeProvider.h"

#include <QImage>
#include <QRegularExpression>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// The first module's three lessons, a few seconds each: an end is reached soon after a seek.
// Long enough that a lesson left at its end has a saved position past the first 5 seconds.
QString makeMedia(const TempDir &dir)
{
    for (const char *id : {"1", "2", "3"})
        makeLessonVideo(dir.file(QStringLiteral("media/basics_%1.mp4").arg(QLatin1String(id))), 8,
                        QStringLiteral("640x360"));
    return dir.file(QStringLiteral("media"));
}

const QString kSecondTitle = QStringLiteral("Reading a Trader's Chart: Price & Volume");
const QString kThirdTitle = QStringLiteral("Order Types: Market, Limit, Stop");

enum class Theme { Dark, Light };
const char *themeName(Theme theme)
{
    return theme == Theme::Dark ? "dark" : "light";
}

class UpNextLesson : public PlayerWindowSuite<UpNextLesson> {
public:
    static QStringList serviceArguments() { return servingMediaFrom(makeMedia(mediaFolder())); }

protected:
    static QObject *engine(QObject *controller) { return controller->property("player").value<QObject *>(); }
    static QString videoId(QObject *controller)
    {
        return controller->property("video").toMap().value(QStringLiteral("id")).toString();
    }
    // The card is on screen, not only created.
    bool cardShown() const
    {
        QQuickItem *card = item(QStringLiteral("upNextCard"));
        return card && card->isVisible();
    }
    bool counting() const
    {
        QQuickItem *card = item(QStringLiteral("upNextCard"));
        return card && card->parentItem()->property("counting").toBool();
    }

    // The controller of the player screen showing this lesson, once it plays.
    QObject *playingLesson(const QString &id)
    {
        QObject *controller = nullptr;
        const bool found = waitUntil(
            [&] {
                controller = waitForPlayer();
                return controller && videoId(controller) == id && controller->property("playing").toBool();
            },
            20000);
        return found ? controller : nullptr;
    }

    // Plays the lesson to its end from a second before it, the way the seek bar does.
    void playToTheEnd(QObject *controller)
    {
        QObject *player = engine(controller);
        ASSERT_TRUE(player);
        ASSERT_TRUE(waitUntil([&] { return player->property("duration").toDouble() > 2; }, 10000));
        const double end = player->property("duration").toDouble();
        const bool endedBefore = player->property("ended").toBool();
        QMetaObject::invokeMethod(player, "seekTo", Q_ARG(double, end - 1.0));
        QMetaObject::invokeMethod(player, "play");
        if (endedBefore) {
            ASSERT_TRUE(waitUntil([&] { return !player->property("ended").toBool(); })) << "the seek leaves the end";
        }
        ASSERT_TRUE(waitUntil([&] { return player->property("ended").toBool(); }, 10000))
            << "at " << player->property("position").toDouble() << " of " << end;
    }

    QString remaining() const { return text(QStringLiteral("upNextCountdown")); }

    // The card keeps the keyboard: Tab walks to the button, which then has the focus.
    bool tabTo(const QString &button)
    {
        for (int presses = 0; presses < 40; ++presses) {
            QQuickItem *target = item(button);
            if (target && target->hasActiveFocus())
                return true;
            QTest::keyClick(window(), Qt::Key_Tab);
        }
        QQuickItem *target = item(button);
        return target && target->hasActiveFocus();
    }

    // The lesson's picture changes over a few frames: the lesson plays, not a still frame.
    bool pictureMoves()
    {
        QQuickItem *video = item(QStringLiteral("videoItem"));
        if (!video)
            return false;
        const QRect area = video->mapRectToScene(QRectF(0, 0, video->width(), video->height())).toRect();
        const QImage before = window()->grabWindow().copy(area);
        return waitUntil([&] { return window()->grabWindow().copy(area) != before; }, 5000);
    }
};

class UpNextWindow : public UpNextLesson, public ::testing::WithParamInterface<Theme> {
protected:
    QString shotName(const char *step) const
    {
        return QStringLiteral("up-next-%1-%2").arg(QLatin1String(step), QLatin1String(themeName(GetParam())));
    }

    // The student's theme, chosen with the sidebar's switch before the lesson opens.
    void chooseTheme()
    {
        if (GetParam() == Theme::Dark)
            return;
        ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarThemeButton")));
        const QColor light = ThemeProvider::lightTheme().background;
        ASSERT_TRUE(waitUntil([&] { return window()->color() == light; })) << "the switch turns the frame light";
    }
};

} // namespace

TEST_P(UpNextWindow, TheNextLessonOfTheModuleFollowsUnlessTheStudentCancels)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    ASSERT_NO_FATAL_FAILURE(chooseTheme());
    QObject *controller = streamFromLectureList(QStringLiteral("1"));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000))
        << controller->property("errorText").toString().toStdString();
    EXPECT_FALSE(cardShown()) << "nothing over a lesson that plays";

    // The end of the first lesson: the card names the second one and counts down.
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(controller));
    ASSERT_TRUE(waitUntil([&] { return cardShown(); })) << "the card comes with the end of the lesson";
    EXPECT_EQ(text(QStringLiteral("upNextTitle")), kSecondTitle);
    EXPECT_EQ(text(QStringLiteral("upNextHeading")), QStringLiteral("Up next"));
    EXPECT_TRUE(
        text(QStringLiteral("upNextCountdown")).contains(QRegularExpression(QStringLiteral("^Playing in [1-5]s$"))))
        << text(QStringLiteral("upNextCountdown")).toStdString();
    EXPECT_TRUE(counting());
    ContrastOptions options;
    options.exempt << QStringLiteral("watermarkText"); // faint on purpose
    expectReadable(window(), shotName("card"),
                   {kSecondTitle, QStringLiteral("Up next"), QStringLiteral("Cancel"), QStringLiteral("Play now")},
                   options);

    // Escape closes the card, not the player: the countdown stops, the lesson stays.
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !cardShown(); }));
    EXPECT_FALSE(counting()) << "a cancelled countdown does not go on unseen";
    EXPECT_FALSE(playerClosed()) << "the first Escape only closes the card";
    EXPECT_EQ(videoId(waitForPlayer()), QStringLiteral("1"));
    EXPECT_EQ(text(QStringLiteral("modeBadgeText")), QStringLiteral("● ONLINE"));
    settledScreenshot(window(), shotName("cancelled"));

    // The end again: this time the countdown runs out and the second lesson plays in place of
    // the first, streamed as a lesson opened from a list (it is not stored).
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(controller));
    ASSERT_TRUE(waitUntil([&] { return cardShown(); })) << "a cancelled card comes back at the next end";
    QObject *second = playingLesson(QStringLiteral("2"));
    ASSERT_TRUE(second) << "the countdown's end plays the next lesson";
    QQuickItem *stack = item(QStringLiteral("rootStack"));
    ASSERT_TRUE(stack);
    ASSERT_TRUE(waitUntil([&] { return !stack->property("busy").toBool(); }));
    EXPECT_EQ(stack->property("depth").toInt(), 2) << "the next lesson replaces the one that ended";
    EXPECT_EQ(text(QStringLiteral("modeBadgeText")), QStringLiteral("● ONLINE"));
    EXPECT_FALSE(cardShown());
    EXPECT_TRUE(pictureMoves()) << "the second lesson's picture moves";
    screenshot(window(), shotName("second-lesson"));

    // The second lesson's end: from the keyboard, Tab reaches Cancel and Enter presses it.
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(second));
    ASSERT_TRUE(waitUntil([&] { return cardShown(); }));
    EXPECT_EQ(text(QStringLiteral("upNextTitle")), kThirdTitle);
    ASSERT_TRUE(tabTo(QStringLiteral("upNextCancel")));
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !cardShown(); }));
    EXPECT_FALSE(counting());
    EXPECT_EQ(videoId(waitForPlayer()), QStringLiteral("2"));

    // Again, and Tab to "Play now", Enter: the third lesson plays at once.
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(second));
    ASSERT_TRUE(waitUntil([&] { return cardShown(); }));
    ASSERT_TRUE(tabTo(QStringLiteral("upNextPlayNow")));
    QTest::keyClick(window(), Qt::Key_Return);
    QObject *third = playingLesson(QStringLiteral("3"));
    ASSERT_TRUE(third) << "Play now plays the next lesson";

    // The module's last lesson: its end offers nothing, and Escape closes the player.
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(third));
    ASSERT_TRUE(nextFrame(window()));
    EXPECT_FALSE(cardShown()) << "no card after the module's last lesson";
    settledScreenshot(window(), shotName("last-lesson-ended"));
    QTest::keyClick(window(), Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return playerClosed(); }));
}

INSTANTIATE_TEST_SUITE_P(BothThemes, UpNextWindow, ::testing::Values(Theme::Dark, Theme::Light),
                         [](const ::testing::TestParamInfo<Theme> &info) {
                             return std::string(themeName(info.param));
                         });

// A next lesson the student has downloaded plays from its stored copy, as it would opened from
// the dashboard, even though the lesson that ended was streamed from the lecture list; and
// none starts while the app is in the background or while the student writes a note.
TEST_F(UpNextLesson, ADownloadedNextLessonPlaysFromItsStoredCopyAndNoneStartsInTheBackground)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    QObject *controller = streamFromLectureList(QStringLiteral("2"));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("playerDownload")));
    ASSERT_TRUE(waitUntil(
        [&] {
            QQuickItem *pin = item(QStringLiteral("offlinePin"));
            return pin && pin->isVisible();
        },
        30000))
        << "the second lesson is stored";
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("playerBack")));
    ASSERT_TRUE(waitUntil([&] { return playerClosed(); }));

    controller = openPlayerWith(QStringLiteral("streamButton_1"));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000));
    EXPECT_FALSE(controller->property("offlinePlayback").toBool()) << "the lecture list streams";
    // The app going to the background takes the offer away: nothing starts while the
    // student is away.
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(controller));
    ASSERT_TRUE(waitUntil([&] { return cardShown() && counting(); }));
    window()->hide();
    EXPECT_TRUE(waitUntil([&] { return !cardShown() && !counting(); })) << "the countdown stops in the background";
    window()->show();
    ASSERT_TRUE(activate(window()));
    EXPECT_EQ(videoId(waitForPlayer()), QStringLiteral("1"));

    // A note being written as the lesson ends holds the countdown: the next lesson would take
    // the dialog, and what was typed, with the screen it replaces.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("tabNotes")));
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(controller));
    ASSERT_TRUE(waitUntil([&] { return cardShown() && counting(); }));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("addNoteButton")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("noteTitleField")));
    for (const char key : std::string("Key idea"))
        QTest::keyClick(window(), key);
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("noteTitleField")) == QStringLiteral("Key idea"); }));
    EXPECT_TRUE(waitUntil([&] { return !counting(); })) << "the countdown holds while the student types";
    EXPECT_TRUE(cardShown());
    EXPECT_EQ(videoId(waitForPlayer()), QStringLiteral("1"));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("noteCancelButton")));
    EXPECT_TRUE(waitUntil([&] { return counting(); })) << "and goes on once the dialog is closed";
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("upNextPlayNow")));
    QObject *second = playingLesson(QStringLiteral("2"));
    ASSERT_TRUE(second) << "Play now plays the next lesson";
    EXPECT_TRUE(second->property("offlinePlayback").toBool()) << second->property("errorText").toString().toStdString();
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("modeBadgeText")) == QStringLiteral("● OFFLINE DRM"); }));
    EXPECT_TRUE(pictureMoves()) << "the stored copy plays";
    screenshot(window(), QStringLiteral("up-next-stored-copy"));
}

// Up next into a lesson already watched to its end opens that lesson at its start: opened at
// its last second it would end at once and offer the next one, racing through the module.
TEST_F(UpNextLesson, ALessonWatchedToItsEndPlaysFromItsStartWhenUpNextReachesIt)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    QObject *controller = streamFromLectureList(QStringLiteral("2"));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000));
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(controller));
    ASSERT_TRUE(waitUntil([&] { return cardShown(); }));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !cardShown(); }));
    // Left at its end: its position is saved there.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("playerBack")));
    ASSERT_TRUE(waitUntil([&] { return playerClosed() && stackSettled(); }));

    controller = openPlayerWith(QStringLiteral("streamButton_1"));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000));
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(controller));
    ASSERT_TRUE(waitUntil([&] { return cardShown(); }));
    EXPECT_EQ(text(QStringLiteral("upNextTitle")), kSecondTitle);
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("upNextPlayNow")));

    QObject *second = playingLesson(QStringLiteral("2"));
    ASSERT_TRUE(second) << "the watched lesson plays";
    EXPECT_LT(second->property("position").toDouble(), 3.0) << "from its start, not from its end";
    // It plays on through its first seconds instead of ending and offering the third lesson.
    ASSERT_TRUE(waitUntil([&] { return second->property("position").toDouble() >= 2.5 || cardShown(); }, 10000));
    EXPECT_FALSE(cardShown()) << "no Up next straight after it opened";
    EXPECT_TRUE(second->property("playing").toBool());
    EXPECT_TRUE(pictureMoves());
    screenshot(window(), QStringLiteral("up-next-watched-lesson-from-start"));
}

// Writing a note pauses the lesson and lets it play on when the dialog closes; as the lesson
// ends behind an open dialog the countdown holds wherever the keyboard is in the dialog.
TEST_F(UpNextLesson, WritingANotePausesTheLessonAndHoldsTheCountdown)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    QObject *controller = streamFromLectureList(QStringLiteral("1"));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("tabNotes")));

    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("addNoteButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("addNoteDialog")); }));
    EXPECT_TRUE(waitUntil([&] { return !controller->property("playing").toBool(); }, 5000))
        << "the lesson waits while the note is written";
    const double at = controller->property("position").toDouble();
    EXPECT_FALSE(waitUntil([&] { return controller->property("position").toDouble() > at + 0.5; }, 1500))
        << "and does not move on behind the dialog";
    settledScreenshot(window(), QStringLiteral("up-next-note-dialog-paused"));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("noteCancelButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("addNoteDialog")); }));
    EXPECT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 5000)) << "it plays on after";

    // The lesson ends; the card counts down; a note dialog holds it, also with the keyboard
    // on the dialog's buttons rather than in a text field.
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(controller));
    ASSERT_TRUE(waitUntil([&] { return cardShown() && counting(); }));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("addNoteButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("addNoteDialog")); }));
    EXPECT_TRUE(waitUntil([&] { return !counting(); })) << "the countdown holds while the dialog is open";
    QTest::keyClick(window(), Qt::Key_Tab);
    QTest::keyClick(window(), Qt::Key_Tab);
    QQuickItem *focused = window()->activeFocusItem();
    ASSERT_TRUE(focused);
    EXPECT_FALSE(focused->property("cursorPosition").isValid())
        << "the keyboard is on a button: " << focused->objectName().toStdString();
    const QString shownCount = remaining();
    EXPECT_FALSE(waitUntil([&] { return counting() || remaining() != shownCount || !cardShown(); }, 2500))
        << "the countdown stays held: " << remaining().toStdString();
    EXPECT_EQ(videoId(waitForPlayer()), QStringLiteral("1"));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("noteCancelButton")));
    EXPECT_TRUE(waitUntil([&] { return counting(); })) << "and goes on once the dialog is closed";
    EXPECT_TRUE(playingLesson(QStringLiteral("2"))) << "then the next lesson plays";
}

// Offline, Up next goes to the next stored lesson of the module (the one between is not
// stored) and the badge says what the player does: "OFFLINE DRM" for a stored copy, never
// "ONLINE" while the app has no connection. The module's questions show from their stored
// copy, with the question the student asked online, marked as needing a connection.
TEST_F(UpNextLesson, OfflineUpNextGoesToTheNextStoredLessonAndTheQuestionsShowFromTheirCopy)
{
    auto own = std::make_unique<DevService>(servingMediaFrom(mediaFolder().file(QStringLiteral("media"))));
    ASSERT_TRUE(own->ready());
    QProcessEnvironment env;
    env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), own->baseUrl().toString());
    const auto run = [&] {
        app = std::make_unique<AppRuntime>(testConfig(dir, env));
        ASSERT_TRUE(QCoro::waitFor(app->start()));
        ASSERT_TRUE(activate(window()));
        ASSERT_TRUE(waitUntil([&] { return item(QStringLiteral("mainNavigationScreen")) != nullptr; }, 15000));
    };
    ASSERT_NO_FATAL_FAILURE(storeSignIn(dir, env, DevService::enrolledEmail, DevService::enrolledPassword));
    ASSERT_NO_FATAL_FAILURE(run());

    // Online: the first and the third lesson are downloaded, not the second.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem1")));
    ASSERT_TRUE(waitShown(QStringLiteral("downloadButton_1"), 15000));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadButton_1")));
    ASSERT_TRUE(waitShown(QStringLiteral("playOfflineButton_1"), 30000));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("downloadButton_3")));
    ASSERT_TRUE(waitShown(QStringLiteral("playOfflineButton_3"), 30000));
    EXPECT_TRUE(shown(QStringLiteral("downloadButton_2")));

    // The second lesson streams (the last one played) and the student asks about it.
    QObject *controller = streamFromLectureList(QStringLiteral("2"));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("tabQa")));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("askDoubtButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("askDoubtSheet")); }));
    const QString question = QStringLiteral("Does the stop move with the trend?");
    for (const QChar c : question)
        QTest::keyClick(window(), c.toLatin1());
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("doubtTitleField")) == question; }))
        << text(QStringLiteral("doubtTitleField")).toStdString();
    // Without a description the service turns it down: the sheet comes back with the reason
    // and with what was written.
    QTest::keyClick(window(), Qt::Key_Return); // Enter in the title submits
    ASSERT_TRUE(waitUntil(
        [&] { return shown(QStringLiteral("askDoubtError")) && dialogOpened(QStringLiteral("askDoubtSheet")); },
        10000));
    EXPECT_TRUE(text(QStringLiteral("askDoubtError")).startsWith(QStringLiteral("Your doubt was not sent: ")))
        << text(QStringLiteral("askDoubtError")).toStdString();
    EXPECT_EQ(text(QStringLiteral("doubtTitleField")), question) << "nothing written is lost";
    QQuickItem *submit = item(QStringLiteral("doubtSubmitButton"));
    ASSERT_TRUE(submit);
    EXPECT_TRUE(QRectF(0, 0, window()->width(), window()->height())
                    .contains(submit->mapRectToScene(QRectF(0, 0, submit->width(), submit->height()))))
        << "the sheet, grown by the reason, stays inside the window";
    settledScreenshot(window(), QStringLiteral("up-next-ask-refused"));
    QTest::keyClick(window(), Qt::Key_Tab);
    for (const QChar c : QStringLiteral("When price makes a higher low"))
        QTest::keyClick(window(), c.toLatin1());
    QTest::keyClick(window(), Qt::Key_Return, Qt::ControlModifier); // Ctrl+Enter submits
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("askDoubtSheet")); }, 10000));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("questionTitle_0")) == question; }, 10000))
        << "the question just asked is in the list at once";
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("playerBack")));
    ASSERT_TRUE(waitUntil([&] { return playerClosed() && stackSettled(); }));

    // The service goes away; the app starts again, offline.
    app.reset();
    own.reset();
    ASSERT_NO_FATAL_FAILURE(run());
    ContrastOptions options;
    options.exempt << QStringLiteral("watermarkText"); // faint on purpose

    // "Resume Video" opens the second lesson, which is not stored: it cannot play, and the
    // badge does not claim the player is online.
    ASSERT_TRUE(waitShown(QStringLiteral("continueButton"), 15000));
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("continueButton")));
    controller = waitForPlayer();
    ASSERT_TRUE(controller);
    EXPECT_EQ(videoId(controller), QStringLiteral("2"));
    ASSERT_TRUE(waitUntil([&] { return !controller->property("errorText").toString().isEmpty(); }, 20000));
    EXPECT_EQ(text(QStringLiteral("modeBadgeText")), QStringLiteral("● OFFLINE"));
    ASSERT_TRUE(waitShown(QStringLiteral("errorOverlay")));
    expectReadable(window(), QStringLiteral("up-next-offline-badge-dark"),
                   {QStringLiteral("● OFFLINE"), QStringLiteral("Retry")}, options);
    ASSERT_NO_FATAL_FAILURE(useTheme(false));
    expectReadable(window(), QStringLiteral("up-next-offline-badge-light"),
                   {QStringLiteral("● OFFLINE"), QStringLiteral("Retry")}, options);
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("playerBack")));
    ASSERT_TRUE(waitUntil([&] { return playerClosed() && stackSettled(); }));

    // The first lesson from the downloads: its end offers the third, the next stored one.
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem1")));
    ASSERT_TRUE(waitShown(QStringLiteral("playOfflineButton_1"), 15000));
    controller = openPlayerWith(QStringLiteral("playOfflineButton_1"));
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("playing").toBool(); }, 20000))
        << controller->property("errorText").toString().toStdString();
    EXPECT_EQ(text(QStringLiteral("modeBadgeText")), QStringLiteral("● OFFLINE DRM"));
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(controller));
    ASSERT_TRUE(waitUntil([&] { return cardShown(); })) << "a stored lesson follows in the module";
    EXPECT_EQ(text(QStringLiteral("upNextTitle")), kThirdTitle) << "the second lesson is not stored";
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("upNextPlayNow")));
    QObject *third = playingLesson(QStringLiteral("3"));
    ASSERT_TRUE(third) << "the third lesson plays from its stored copy";
    EXPECT_TRUE(third->property("offlinePlayback").toBool());
    EXPECT_EQ(text(QStringLiteral("modeBadgeText")), QStringLiteral("● OFFLINE DRM"));
    EXPECT_TRUE(third->property("errorText").toString().isEmpty());
    EXPECT_TRUE(pictureMoves());

    // The module's questions: the stored copy with the one asked online, and the line that
    // says the latest need a connection; never "No Q&A yet".
    QMetaObject::invokeMethod(engine(third), "pause");
    ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("tabQa")));
    ASSERT_TRUE(waitUntil(
        [&] { return shown(QStringLiteral("questionTitle_0")) && text(QStringLiteral("questionTitle_0")) == question; },
        10000));
    EXPECT_TRUE(waitShown(QStringLiteral("qaNeedsConnection")));
    EXPECT_FALSE(shown(QStringLiteral("qaEmpty")));
    const QString line = text(QStringLiteral("qaNeedsConnection")).left(48); // as the contrast report names it
    expectReadable(window(), QStringLiteral("up-next-offline-qa-light"),
                   {question, line, QStringLiteral("● OFFLINE DRM")}, options);
    ASSERT_NO_FATAL_FAILURE(useTheme(true));
    expectReadable(window(), QStringLiteral("up-next-offline-qa-dark"),
                   {question, line, QStringLiteral("● OFFLINE DRM")}, options);

    // No later lesson of the module is stored: nothing follows the third.
    QMetaObject::invokeMethod(engine(third), "play");
    ASSERT_NO_FATAL_FAILURE(playToTheEnd(third));
    EXPECT_FALSE(waitUntil([&] { return cardShown(); }, 1500)) << "no Up next after the last stored lesson";
}
