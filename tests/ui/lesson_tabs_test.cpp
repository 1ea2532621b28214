// The three pages under the lesson video in a real window, with a real engine and the
// development service: the overview's volume presets and download card, the notes with their
// dialog and their marks on the seek bar, the questions with their sheet, and the keyboard.
#include "core/ApiService.h"
#include "ui/Contrast.h"
#include "ui/PlayerWindow.h"
#include "ui/ThemeProvider.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QUrlQuery>
#include <cmath>
#include <QFileInfo>
#include <QWheelEvent>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

class LessonTabsWindow : public PlayerWindowSuite<LessonTabsWindow> {
public:
    static QStringList serviceArguments() { return servingMediaFrom(makeFirstLessonMedia(mediaFolder())); }

protected:
    // Opens the player as the lecture list (forceOnline) and the dashboard do; returns its
    // controller once the lesson plays.
    QObject *openPlaying(bool forceOnline)
    {
        QObject *controller = openFirstLesson(false, forceOnline);
        if (!controller || !waitUntil([&] { return controller->property("playing").toBool(); }, 20000))
            return nullptr;
        return controller;
    }
    // A student signed in, on the first lesson as the lecture list opens it, paused; `controller`
    // is the player's.
    void startPaused(QObject *&controller)
    {
        ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
        controller = openPlaying(true);
        ASSERT_TRUE(controller);
        ASSERT_NO_FATAL_FAILURE(pause(controller));
    }
    void closePlayer()
    {
        click(window(), item(QStringLiteral("playerBack")));
        ASSERT_TRUE(waitUntil([&] { return playerClosed(); }));
    }
    static QObject *engine(QObject *controller) { return controller->property("player").value<QObject *>(); }

    // The shown item of that name: a list keeps delegates it has let go of for a while.
    QQuickItem *item(const QString &name) const override { return shownItem(name); }
    bool noticeShown(const QString &message) const
    {
        QQuickItem *notice = item(QStringLiteral("notice"));
        return notice && notice->opacity() > 0 && text(QStringLiteral("noticeText")) == message;
    }

    // Turns the mouse wheel over the page until the item is inside it, as a student scrolls
    // to what lies below the fold.
    void scrollTo(const QString &pageName, const QString &name)
    {
        QQuickItem *page = item(pageName);
        QQuickItem *target = item(name);
        ASSERT_TRUE(page && target) << name.toStdString();
        const auto inside = [&] {
            const QRectF area = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
            const QRectF at = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
            return area.contains(at);
        };
        for (int turn = 0; turn < 40 && !inside(); ++turn) {
            const QRectF area = page->mapRectToScene(QRectF(0, 0, page->width(), page->height()));
            const QRectF at = target->mapRectToScene(QRectF(0, 0, target->width(), target->height()));
            const QPointF over = area.center();
            // The pointer goes over the page first, as a student's does before turning the wheel.
            QTest::mouseMove(window(), over.toPoint());
            QWheelEvent wheel(over, window()->mapToGlobal(over.toPoint()), QPoint(),
                              QPoint(0, at.top() < area.top() ? 120 : -120), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            // Stamped with the time it is turned: the page measures the wheel's speed between events.
            wheel.setTimestamp(ulong(QDeadlineTimer::current().deadline()));
            QGuiApplication::sendEvent(window(), &wheel);
            // The page glides on after a turn: where the item comes to rest is where it is.
            waitUntil([&] { return !page->property("moving").toBool(); });
        }
        ASSERT_TRUE(inside()) << name.toStdString() << " cannot be scrolled into view";
    }
    void press(const QString &pageName, const QString &name)
    {
        ASSERT_NO_FATAL_FAILURE(scrollTo(pageName, name));
        ASSERT_TRUE(shown(name)) << name.toStdString();
        ASSERT_NO_FATAL_FAILURE(clearNoticeOver(item(name)));
        ASSERT_TRUE(clickWhenReady(window(), [&] { return item(name); })) << name.toStdString();
    }
    // The notice bar lies over the bottom of the window for a while; a student who wants
    // what is under it clicks it away first.
    void clearNoticeOver(QQuickItem *target)
    {
        QQuickItem *notice = item(QStringLiteral("notice"));
        if (!notice || notice->opacity() == 0)
            return;
        const QRectF bar = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
        if (!bar.intersects(target->mapRectToScene(QRectF(0, 0, target->width(), target->height()))))
            return;
        click(window(), notice);
        ASSERT_TRUE(waitUntil([&] { return notice->opacity() == 0; }));
    }
    // Readable in the test's theme, the watermark left out (faint on purpose).
    void readable(const QString &shotName, const QStringList &mustMeasure)
    {
        ContrastOptions options;
        options.exempt << QStringLiteral("watermarkText");
        expectReadable(window(), shotName, mustMeasure, options);
    }
    // The lesson held still, so that what is drawn can be compared and measured.
    void pause(QObject *controller)
    {
        QMetaObject::invokeMethod(engine(controller), "pause");
        ASSERT_TRUE(waitUntil([&] { return !controller->property("playing").toBool(); }));
    }
    // A tooltip showing this text: the style's one tooltip of the window, drawn in its overlay.
    bool toolTipShown(const QString &message) const
    {
        const std::function<bool(QQuickItem *)> showing = [&](QQuickItem *at) {
            if (at->inherits("QQuickText") && at->isVisible() && at->property("text").toString() == message)
                return true;
            const QList<QQuickItem *> children = at->childItems();
            return std::any_of(children.begin(), children.end(), showing);
        };
        return showing(window()->contentItem());
    }
    // Typed key by key into whatever has the keyboard.
    void type(const QString &words) const
    {
        for (const QChar c : words)
            QTest::keyClick(window(), c.toLatin1());
    }
    QString cardTitle() const { return text(QStringLiteral("downloadCardTitle")); }
    // The service refuses the next download once: started from the overview, it is interrupted.
    void startRefusedDownload()
    {
        service->clearFaults();
        service->fault({{"path", "/api/v1/app/drm/download"}, {"status", 403}, {"times", 1}});
        ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadStart")));
        ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Download Interrupted"); }, 15000))
            << cardTitle().toStdString();
    }
    bool cardSays(const QString &start) const { return cardTitle().startsWith(start); }

    // The stored lesson files under the app's documents folder.
    QStringList lessonFiles() const
    {
        QStringList found;
        QDirIterator it(dir.file(QStringLiteral("Documents")), {QStringLiteral("*.enc")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    }
    qint64 lessonBytes() const { return QFileInfo(mediaFolder().file(QStringLiteral("media/basics_1.mp4"))).size(); }
};

} // namespace

// The overview of a streamed lesson: title and module, the presets set the engine's volume
// and the badge follows it, and the download card follows the entry through download, pause,
// resume, cancel, a failure, completion and removal, which asks first.
TEST_F(LessonTabsWindow, TheOverviewFollowsTheEngineAndTheDownload)
{
    QObject *controller = nullptr;
    ASSERT_NO_FATAL_FAILURE(startPaused(controller));
    EXPECT_EQ(text(QStringLiteral("overviewTitle")), QStringLiteral("How the Stock Market Works"));
    EXPECT_EQ(text(QStringLiteral("overviewModule")), QStringLiteral("Module: Stock Market Basics"));
    EXPECT_EQ(text(QStringLiteral("playbackModeText")),
              QStringLiteral("This lecture is streaming securely online with real-time dynamic watermark forensics."));

    // Each feature line has its check mark beside it, and the four presets share the width evenly.
    for (const char *line : {"0", "1"}) {
        SCOPED_TRACE(line);
        QQuickItem *check = item(QStringLiteral("featureCheck_") + QLatin1String(line));
        QQuickItem *words = item(QStringLiteral("featureText_") + QLatin1String(line));
        ASSERT_TRUE(check && words);
        EXPECT_TRUE(check->isVisible());
        EXPECT_EQ(check->property("text").toString(), QStringLiteral("✓"));
        const QRectF mark = check->mapRectToScene(check->boundingRect());
        const QRectF beside = words->mapRectToScene(words->boundingRect());
        EXPECT_NEAR(mark.top(), beside.top(), 2.0) << "the mark sits on its own line, not on another";
        EXPECT_LT(mark.right(), beside.left());
    }
    QQuickItem *firstChip = item(QStringLiteral("overviewPreset_50"));
    ASSERT_TRUE(firstChip);
    for (const char *chip : {"overviewPreset_100", "overviewPreset_150", "overviewPreset_200"}) {
        ASSERT_TRUE(item(QLatin1String(chip)));
        EXPECT_NEAR(item(QLatin1String(chip))->width(), firstChip->width(), 1.0) << chip;
    }
    const QRectF chips = item(QStringLiteral("overviewPreset_50"))
                             ->mapRectToScene(firstChip->boundingRect())
                             .united(item(QStringLiteral("overviewPreset_200"))
                                         ->mapRectToScene(item(QStringLiteral("overviewPreset_200"))->boundingRect()));
    const QQuickItem *card = item(QStringLiteral("audioCard"));
    EXPECT_NEAR(chips.width(), card->width() - 32, 1.0) << "the presets span the card";

    // The presets act on the engine; the badge shows what the engine reports.
    EXPECT_EQ(text(QStringLiteral("volumeBadge")), QStringLiteral("100%"));
    const struct {
        const char *preset;
        double volume;
        const char *badge;
    } presets[] = {{"overviewPreset_150", 150, "150% (Boost)"},
                   {"overviewPreset_50", 50, "50%"},
                   {"overviewPreset_200", 200, "200% (Boost)"},
                   {"overviewPreset_100", 100, "100%"}};
    for (const auto &preset : presets) {
        SCOPED_TRACE(preset.preset);
        ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QLatin1String(preset.preset)));
        EXPECT_TRUE(waitUntil([&] { return engine(controller)->property("volume").toDouble() == preset.volume; }));
        EXPECT_TRUE(waitUntil([&] { return text(QStringLiteral("volumeBadge")) == QLatin1String(preset.badge); }))
            << text(QStringLiteral("volumeBadge")).toStdString();
    }

    // No entry yet.
    EXPECT_EQ(cardTitle(), QStringLiteral("Save for Offline Playback"));
    EXPECT_EQ(text(QStringLiteral("downloadCardText")),
              QStringLiteral("Download encrypted video to watch without internet."));

    // A slowed transfer: started, paused, resumed, cancelled.
    service->fault({{"path", "/api/v1/app/drm/download"}, {"bytesPerSecond", lessonBytes() / 20}});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadStart")));
    EXPECT_TRUE(waitUntil([&] { return noticeShown(QStringLiteral("Downloading lecture for offline viewing...")); }));
    ASSERT_TRUE(waitUntil([&] { return cardSays(QStringLiteral("Downloading Lecture (")); }, 10000))
        << cardTitle().toStdString();
    ASSERT_TRUE(waitUntil([&] { return cardTitle() != QStringLiteral("Downloading Lecture (0%)"); }, 15000));
    EXPECT_TRUE(shown(QStringLiteral("downloadCardProgress")));
    ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("overviewTab"), QStringLiteral("downloadCancel")));
    readable(QStringLiteral("lesson-tabs-overview-downloading-dark"),
             {QStringLiteral("Pause"), QStringLiteral("Restart")});

    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadPause")));
    ASSERT_TRUE(waitUntil([&] { return cardSays(QStringLiteral("Download Paused (")); }, 10000))
        << cardTitle().toStdString();
    EXPECT_FALSE(shown(QStringLiteral("downloadPause")));
    readable(QStringLiteral("lesson-tabs-overview-paused-dark"), {QStringLiteral("Resume")});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadResume")));
    ASSERT_TRUE(waitUntil([&] { return cardSays(QStringLiteral("Downloading Lecture (")); }, 10000))
        << cardTitle().toStdString();
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadCancel")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Save for Offline Playback"); }, 10000))
        << cardTitle().toStdString();

    // A transfer the service refuses (a refusal that cannot pass, so it is not tried again by
    // itself): Clear forgets it.
    service->clearFaults();
    service->fault({{"path", "/api/v1/app/drm/download"}, {"status", 403}});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadStart")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Download Interrupted"); }, 15000))
        << cardTitle().toStdString();
    EXPECT_EQ(text(QStringLiteral("downloadCardText")), QStringLiteral("Tap Retry to restart downloading."));
    ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("overviewTab"), QStringLiteral("downloadRetry")));
    ASSERT_NO_FATAL_FAILURE(clearNoticeOver(item(QStringLiteral("downloadRetry"))));
    readable(QStringLiteral("lesson-tabs-overview-failed-dark"), {QStringLiteral("Retry")});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadClear")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Save for Offline Playback"); }, 10000))
        << cardTitle().toStdString();

    // Then one that is refused once more and retried by the student to its end.
    ASSERT_NO_FATAL_FAILURE(startRefusedDownload());
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadRetry")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Downloaded for Offline Viewing"); }, 30000))
        << cardTitle().toStdString();
    EXPECT_EQ(text(QStringLiteral("downloadCardText")),
              QStringLiteral("Encrypted DRM file saved locally. Zero-lag RAM playback."));
    ASSERT_EQ(lessonFiles().size(), 1);

    // Removing asks first; Escape and Cancel keep the file, and Escape leaves the player open.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadRemove")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("removeOfflineDialog")); }));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("removeOfflineDialog")); }));
    EXPECT_FALSE(playerClosed()) << "Escape closes the dialog, not the player";
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadRemove")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("removeOfflineDialog")); }));
    click(window(), item(QStringLiteral("removeCancelButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("removeOfflineDialog")); }));
    EXPECT_EQ(cardTitle(), QStringLiteral("Downloaded for Offline Viewing"));
    EXPECT_EQ(lessonFiles().size(), 1);

    // Playing from the stored copy, the removal waits and says why.
    ASSERT_NO_FATAL_FAILURE(closePlayer());
    controller = openPlaying(false);
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("offlinePlayback").toBool(); }));
    EXPECT_EQ(
        text(QStringLiteral("playbackModeText")),
        QStringLiteral("This lecture is running in offline zero-plaintext RAM chunk decryption mode. No decrypted "
                       "file exists on disk."));
    ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("overviewTab"), QStringLiteral("downloadRemove")));
    EXPECT_FALSE(item(QStringLiteral("downloadRemove"))->isEnabled());
    QQuickItem *remove = item(QStringLiteral("downloadRemove"));
    QTest::mouseMove(window(), remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint());
    EXPECT_TRUE(waitUntil([&] {
        return toolTipShown(
            QStringLiteral("Remove offline file: not while this lesson plays from it. Close the lesson or "
                           "open it online first."));
    })) << "the disabled action says why";
    bool deleted = true;
    QObject *lessonDownload = findObject(item(QStringLiteral("videoPlayerScreen")),
                                         "lumivesta::LessonDownloadController");
    ASSERT_TRUE(lessonDownload);
    QMetaObject::invokeMethod(lessonDownload, "deleteDownload", Q_RETURN_ARG(bool, deleted));
    EXPECT_FALSE(deleted) << "the controller refuses it too";
    EXPECT_EQ(lessonFiles().size(), 1);

    // Streamed again, the confirmed removal deletes the file.
    ASSERT_NO_FATAL_FAILURE(closePlayer());
    controller = openPlaying(true);
    ASSERT_TRUE(controller);
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadRemove")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("removeOfflineDialog")); }));
    click(window(), item(QStringLiteral("removeConfirmButton")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Save for Offline Playback"); }, 10000))
        << cardTitle().toStdString();
    EXPECT_TRUE(lessonFiles().isEmpty());
}

namespace {

// What the service holds for the student now, asked over the app's own client.
QJsonArray serviceList(AppRuntime &app, const QString &path, const QUrlQuery &query, const QString &member)
{
    ApiService &api = *app.services().api;
    const QByteArray body = QCoro::waitFor([&]() -> QCoro::Task<QByteArray> {
        QString p = path;
        QUrlQuery q = query;
        const ApiReply reply = co_await api.send("GET", std::move(p), std::nullopt, std::move(q));
        co_return reply.body;
    }());
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isArray() ? document.array() : document.object().value(member).toArray();
}

QUrlQuery lessonQuery(bool withVideo)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("subject"), QStringLiteral("basics"));
    if (withVideo)
        query.addQueryItem(QStringLiteral("videoId"), QStringLiteral("1"));
    return query;
}

} // namespace

// Notes: a title of spaces sends nothing; a note saved with Enter at a known position is first
// in the list and a mark on the seek bar; the card and the mark jump to their place; a note the
// service refuses comes back in the dialog with the reason; the player's keys stay out of the
// fields, and Escape closes the dialog before the player.
TEST_F(LessonTabsWindow, NotesAreKeptAtTheirPlaceAndLeadBackToIt)
{
    QObject *controller = nullptr;
    ASSERT_NO_FATAL_FAILURE(startPaused(controller));
    QObject *player = engine(controller);
    const auto seek = [&](double seconds) {
        QMetaObject::invokeMethod(player, "seekTo", Q_ARG(double, seconds));
        return waitUntil([&] { return std::abs(controller->property("position").toDouble() - seconds) < 0.5; });
    };
    const auto position = [&] { return controller->property("position").toDouble(); };

    // The tabs are reached with Tab and walked with the arrows.
    item(QStringLiteral("playerBox"))->forceActiveFocus();
    for (int press = 0; press < 30 && window()->activeFocusItem() != item(QStringLiteral("tabOverview")); ++press)
        QTest::keyClick(window(), Qt::Key_Tab);
    ASSERT_EQ(window()->activeFocusItem(), item(QStringLiteral("tabOverview"))) << "Tab reaches the tab bar";
    QTest::keyClick(window(), Qt::Key_Right);
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("notesTab")); }));
    EXPECT_EQ(window()->activeFocusItem(), item(QStringLiteral("tabNotes")));
    EXPECT_LT(position(), 1) << "the arrows walked the tabs, they did not seek";
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("notesEmpty")); }, 10000));
    EXPECT_EQ(text(QStringLiteral("notesEmpty")), QStringLiteral("No notes yet for this lecture"));

    ASSERT_TRUE(seek(12));
    EXPECT_EQ(text(QStringLiteral("addNoteButton")), QStringLiteral("+  Add Note at 00:12"));

    // A title of spaces: neither Save nor Enter sends it.
    click(window(), item(QStringLiteral("addNoteButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("addNoteDialog")); }));
    EXPECT_EQ(text(QStringLiteral("addNoteTitle")), QStringLiteral("Add Note at 00:12"));
    type(QStringLiteral("   "));
    click(window(), item(QStringLiteral("noteSaveButton")));
    QTest::keyClick(window(), Qt::Key_Return);
    EXPECT_TRUE(dialogOpened(QStringLiteral("addNoteDialog")));
    // Keys typed into a field are words: F and Space do not reach the player.
    click(window(), item(QStringLiteral("noteTitleField")));
    type(QStringLiteral("f m"));
    EXPECT_EQ(text(QStringLiteral("noteTitleField")), QStringLiteral("   f m"));
    EXPECT_FALSE(item(QStringLiteral("videoPlayerScreen"))->property("fullscreen").toBool());
    EXPECT_FALSE(controller->property("playing").toBool());
    // Escape closes the dialog; a second one closes the player.
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("addNoteDialog")); }));
    EXPECT_FALSE(playerClosed()) << "Escape closes the dialog before the player";
    EXPECT_TRUE(
        serviceList(*app, QStringLiteral("/api/v1/app/notes"), lessonQuery(true), QStringLiteral("notes")).isEmpty())
        << "a blank title sends nothing";

    // Saved with Enter in the title.
    click(window(), item(QStringLiteral("addNoteButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("addNoteDialog")); }));
    EXPECT_EQ(text(QStringLiteral("noteTitleField")), QString()) << "the dialog opens empty";
    type(QStringLiteral("  Entry trigger  "));
    QTest::keyClick(window(), Qt::Key_Tab);
    type(QStringLiteral("Wait for the close above the band"));
    item(QStringLiteral("noteTitleField"))->forceActiveFocus();
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("addNoteDialog")); }));
    ASSERT_TRUE(
        waitUntil([&] { return text(QStringLiteral("noteTitle_0")) == QStringLiteral("Entry trigger"); }, 10000));
    EXPECT_EQ(text(QStringLiteral("noteStamp_0")), QStringLiteral("00:12"));
    EXPECT_EQ(text(QStringLiteral("noteContent_0")), QStringLiteral("Wait for the close above the band"));
    EXPECT_FALSE(shown(QStringLiteral("notePending_0"))) << "the service took it";

    // A second one, with the button, is shown first.
    ASSERT_TRUE(seek(30));
    click(window(), item(QStringLiteral("addNoteButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("addNoteDialog")); }));
    EXPECT_TRUE(waitUntil([&] { return window()->activeFocusItem() == item(QStringLiteral("noteTitleField")); }))
        << "the title has the keyboard: "
        << (window()->activeFocusItem() ? window()->activeFocusItem()->metaObject()->className() : "none") << " "
        << (window()->activeFocusItem() ? window()->activeFocusItem()->objectName().toStdString() : "");
    type(QStringLiteral("Exit rule"));
    click(window(), item(QStringLiteral("noteSaveButton")));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("noteTitle_0")) == QStringLiteral("Exit rule"); }, 10000))
        << "a note without a description is saved: " << text(QStringLiteral("addNoteError")).toStdString();
    EXPECT_EQ(text(QStringLiteral("noteStamp_0")), QStringLiteral("00:30"));
    EXPECT_EQ(text(QStringLiteral("noteTitle_1")), QStringLiteral("Entry trigger"));
    EXPECT_FALSE(shown(QStringLiteral("noteContent_0"))) << "no description, no empty line";
    // The dialog dims the window until its fade-out has ended and takes the clicks meant for
    // what lies under it until then, as it does for a student's.
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("addNoteDialog")); }));

    // A card jumps to its note.
    ASSERT_TRUE(seek(35));
    QQuickItem *older = item(QStringLiteral("noteCard_1"));
    QTest::mouseMove(window(), older->mapToScene(QPointF(older->width() / 2, older->height() / 2)).toPoint());
    click(window(), older);
    EXPECT_TRUE(waitUntil([&] { return std::abs(position() - 12) < 0.5; })) << position();

    // Each note is a mark on the seek bar at its place; hovering names it, a click goes there.
    QQuickItem *bar = item(QStringLiteral("seekBar"));
    ASSERT_TRUE(bar);
    QQuickItem *mark = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (mark = item(QStringLiteral("noteMark_0"))) && mark->isVisible(); }));
    ASSERT_TRUE(item(QStringLiteral("noteMark_1")));
    const auto markAt = [&](const QString &name) {
        QQuickItem *m = item(name);
        const double centre = m->x() + m->width() / 2 - bar->property("leftPadding").toReal();
        return centre / bar->property("availableWidth").toReal() * controller->property("duration").toDouble();
    };
    EXPECT_NEAR(markAt(QStringLiteral("noteMark_0")), 30, 0.5);
    EXPECT_NEAR(markAt(QStringLiteral("noteMark_1")), 12, 0.5);
    const QPoint over = mark->mapToScene(QPointF(mark->width() / 2, mark->height() / 2)).toPoint();
    QTest::mouseMove(window(), over);
    EXPECT_TRUE(waitUntil([&] { return toolTipShown(QStringLiteral("00:30  Exit rule")); }));
    screenshot(window(), QStringLiteral("lesson-tabs-note-marks"));
    QTest::mouseClick(window(), Qt::LeftButton, Qt::NoModifier, over);
    EXPECT_TRUE(waitUntil([&] { return std::abs(position() - 30) < 0.5; })) << position();

    // The service refuses a title over 200 characters: the dialog comes back with the reason
    // and what was written.
    const QString longTitle(201, QLatin1Char('t'));
    click(window(), item(QStringLiteral("addNoteButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("addNoteDialog")); }));
    type(longTitle);
    click(window(), item(QStringLiteral("noteSaveButton")));
    ASSERT_TRUE(waitUntil(
        [&] { return shown(QStringLiteral("addNoteError")) && dialogOpened(QStringLiteral("addNoteDialog")); }, 10000))
        << "a refused note is not dropped silently";
    EXPECT_EQ(text(QStringLiteral("addNoteError")), QStringLiteral("Field 'title' is longer than 200 characters"));
    EXPECT_EQ(text(QStringLiteral("noteTitleField")), longTitle);
    click(window(), item(QStringLiteral("noteCancelButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("addNoteDialog")); }));
    EXPECT_EQ(text(QStringLiteral("noteTitle_0")), QStringLiteral("Exit rule"));
}

// Past an hour: the dialog names the position with its hours, and the note's badge counts
// the minutes on (62:05), as the notes list of the service shows it.
// A suite of its own: its notes stay out of the other tests' lesson, which starts with none.
class LessonTabsLongLesson : public LessonTabsWindow {};

TEST_F(LessonTabsLongLesson, NotesPastAnHourNameTheirPlace)
{
    QObject *controller = nullptr;
    ASSERT_NO_FATAL_FAILURE(startPaused(controller));
    ASSERT_TRUE(clickWhenReady(window(), [&] { return item(QStringLiteral("tabNotes")); }));
    ASSERT_TRUE(
        waitUntil([&] { return shown(QStringLiteral("notesTab")) && !shown(QStringLiteral("notesSpinner")); }, 10000));

    // The lesson here is short: the dialog is opened at the places a long one would have.
    const struct {
        double seconds;
        const char *title;
        const char *dialogTitle;
        const char *badge;
    } cases[] = {{3725, "An hour in", "Add Note at 1:02:05", "62:05"},
                 {4503.9, "Later still", "Add Note at 1:15:03", "75:03"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.seconds);
        QObject *dialog = popup(QStringLiteral("addNoteDialog"));
        ASSERT_TRUE(dialog);
        QMetaObject::invokeMethod(dialog, "openAt", Q_ARG(QVariant, c.seconds));
        ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("addNoteDialog")); }));
        EXPECT_EQ(text(QStringLiteral("addNoteTitle")), QLatin1String(c.dialogTitle));
        type(QLatin1String(c.title));
        QTest::keyClick(window(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("addNoteDialog")); }));
        ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("noteTitle_0")) == QLatin1String(c.title); }, 10000))
            << text(QStringLiteral("addNoteError")).toStdString();
        EXPECT_EQ(text(QStringLiteral("noteStamp_0")), QLatin1String(c.badge));
    }
}

// Questions: a title of spaces sends nothing; a question asked through the sheet is listed,
// waiting, with the green notice; the instructor's answer is there when the lesson opens again.
TEST_F(LessonTabsWindow, AQuestionIsAskedAndItsAnswerArrives)
{
    QObject *controller = nullptr;
    ASSERT_NO_FATAL_FAILURE(startPaused(controller));
    QMetaObject::invokeMethod(engine(controller), "seekTo", Q_ARG(double, 21.0));
    ASSERT_TRUE(waitUntil([&] { return std::abs(controller->property("position").toDouble() - 21) < 0.5; }));

    ASSERT_TRUE(clickWhenReady(window(), [&] { return item(QStringLiteral("tabQa")); }));
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("qaTab")); }));
    const int before = int(
        serviceList(*app, QStringLiteral("/api/v1/app/qa"), lessonQuery(false), QStringLiteral("questions")).size());
    if (before == 0) {
        ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("qaEmpty")); }, 10000));
        EXPECT_EQ(text(QStringLiteral("qaEmpty")), QStringLiteral("No Q&A yet for this module"));
    }

    // A title of spaces: Submit and Enter send nothing; Escape closes the sheet, not the player.
    click(window(), item(QStringLiteral("askDoubtButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("askDoubtSheet")); }));
    EXPECT_EQ(text(QStringLiteral("askPositionChip")), QStringLiteral("⏱ 00:21"));
    EXPECT_EQ(text(QStringLiteral("askLessonTitle")), QStringLiteral("How the Stock Market Works"));
    type(QStringLiteral("  "));
    click(window(), item(QStringLiteral("doubtSubmitButton")));
    QTest::keyClick(window(), Qt::Key_Return);
    EXPECT_TRUE(dialogOpened(QStringLiteral("askDoubtSheet")));
    // Submit is twice as wide as Cancel.
    EXPECT_NEAR(item(QStringLiteral("doubtSubmitButton"))->width(),
                2 * item(QStringLiteral("doubtCancelButton"))->width(), 1.0);
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("askDoubtSheet")); }));
    EXPECT_FALSE(playerClosed());
    EXPECT_EQ(
        serviceList(*app, QStringLiteral("/api/v1/app/qa"), lessonQuery(false), QStringLiteral("questions")).size(),
        before)
        << "a blank title sends nothing";

    const QString title = QStringLiteral("Which candle confirms the pullback?");
    click(window(), item(QStringLiteral("askDoubtButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("askDoubtSheet")); }));
    EXPECT_EQ(text(QStringLiteral("doubtTitleField")), QString()) << "the sheet opens empty";
    type(title);
    item(QStringLiteral("doubtDescriptionField"))->forceActiveFocus();
    type(QStringLiteral("The second green one or the third?"));
    click(window(), item(QStringLiteral("doubtSubmitButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("askDoubtSheet")); }));
    EXPECT_TRUE(waitUntil(
        [&] { return noticeShown(QStringLiteral("Doubt submitted to instructor! You will be notified on reply.")); },
        10000));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("questionTitle_0")) == title; }, 10000));
    const QString byline = text(QStringLiteral("questionByline_0"));
    EXPECT_TRUE(byline.startsWith(QStringLiteral("By ")) && byline.endsWith(QStringLiteral(" • 0 answers")))
        << byline.toStdString();
    click(window(), item(QStringLiteral("questionCard_0")));
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("questionWaiting_0")); }));
    EXPECT_EQ(text(QStringLiteral("questionWaiting_0")), QStringLiteral("Waiting for instructor review..."));
    EXPECT_EQ(text(QStringLiteral("questionDescription_0")), QStringLiteral("The second green one or the third?"));

    // The instructor answers; the lesson opened again shows it.
    const QJsonArray listed = serviceList(*app, QStringLiteral("/api/v1/app/qa"), lessonQuery(false),
                                          QStringLiteral("questions"));
    ASSERT_FALSE(listed.isEmpty());
    const QJsonObject asked = listed.at(0).toObject();
    ASSERT_EQ(asked.value(QLatin1String("title")).toString(), title);
    const QJsonValue id = asked.value(QLatin1String("id"));
    const QJsonObject answer{{"questionId", id.isString() ? QJsonValue(id.toString().toInt()) : id},
                             {"author", "Coach"},
                             {"content", "The third: it closes above the band."}};
    service->admin("POST", QStringLiteral("/admin/qa/answer"), QJsonDocument(answer).toJson(QJsonDocument::Compact));
    ASSERT_NO_FATAL_FAILURE(closePlayer());
    controller = openPlaying(true);
    ASSERT_TRUE(controller);
    ASSERT_TRUE(clickWhenReady(window(), [&] { return item(QStringLiteral("tabQa")); }));
    ASSERT_TRUE(waitUntil([&] { return text(QStringLiteral("questionTitle_0")) == title; }, 10000));
    // The list of the module is shown while it is asked for again.
    EXPECT_TRUE(waitUntil(
        [&] { return text(QStringLiteral("questionByline_0")).endsWith(QStringLiteral(" • 1 answer")); }, 10000))
        << text(QStringLiteral("questionByline_0")).toStdString();
    click(window(), item(QStringLiteral("questionCard_0")));
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("answer_0_0")); }));
    EXPECT_EQ(text(QStringLiteral("answer_0_0")), QStringLiteral("Coach: The third: it closes above the band."));
    EXPECT_FALSE(shown(QStringLiteral("questionWaiting_0")));
}

namespace {

enum class Theme { Dark, Light };

const char *themeName(Theme theme)
{
    return theme == Theme::Dark ? "dark" : "light";
}

void PrintTo(Theme theme, std::ostream *out)
{
    *out << themeName(theme);
}

// The pages, their dialog and sheet, read in both themes, each state on its own screenshot
// named lesson-tabs-themed-<what>-<theme>.png.
class LessonTabsThemes : public LessonTabsWindow, public ::testing::WithParamInterface<Theme> {
protected:
    ThemeData themeData() const
    {
        return GetParam() == Theme::Light ? ThemeProvider::lightTheme() : ThemeProvider::darkTheme();
    }

    // The theme chosen before this start, as the settings screen stores it; then the start
    // with the student signed in, once the window shows that theme's background.
    void startInTheme()
    {
        QProcessEnvironment env;
        env.insert(QStringLiteral("LUMIVESTA_BASE_URL"), service->baseUrl().toString());
        {
            AppRuntime before(testConfig(dir, env));
            SecureStorageService &storage = *before.services().storage;
            QCoro::waitFor(storage.init());
            QCoro::waitFor(
                storage.write(QString::fromLatin1(keys::appThemeMode), QLatin1String(themeName(GetParam()))));
        }
        ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
        ASSERT_TRUE(waitUntil([&] {
            const QImage shot = window()->grabWindow();
            return shot.pixelColor(shot.width() - 6, shot.height() - 6) == themeData().background;
        })) << "the window shows the "
            << themeName(GetParam()) << " theme";
    }
    // A notice lies over the bottom of the window for a while; clicked away, it shows what is under it.
    void dismissNotice()
    {
        if (QQuickItem *notice = item(QStringLiteral("notice")); notice && notice->opacity() > 0) {
            click(window(), notice);
            ASSERT_TRUE(waitUntil([&] { return notice->opacity() == 0; }));
        }
    }
    void readableIn(const QString &what, const QStringList &mustMeasure)
    {
        ASSERT_NO_FATAL_FAILURE(dismissNotice());
        readable(QStringLiteral("lesson-tabs-themed-%1-%2").arg(what, QLatin1String(themeName(GetParam()))),
                 mustMeasure);
    }
    // The list row whose title reads `title`; -1 if none.
    int rowOf(const QString &prefix, const QString &title) const
    {
        for (int row = 0; row < 20; ++row) {
            if (text(prefix + QString::number(row)) == title)
                return row;
        }
        return -1;
    }
    void seekTo(QObject *controller, double seconds)
    {
        QMetaObject::invokeMethod(engine(controller), "seekTo", Q_ARG(double, seconds));
        ASSERT_TRUE(waitUntil([&] { return std::abs(controller->property("position").toDouble() - seconds) < 0.5; }));
    }
    void ask(const QString &title, const QString &details, const char *sheetShot = nullptr)
    {
        // The green notice of the last question lies over the sheet's buttons until it goes.
        ASSERT_NO_FATAL_FAILURE(dismissNotice());
        ASSERT_TRUE(clickWhenReady(window(), [&] { return item(QStringLiteral("askDoubtButton")); }));
        ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("askDoubtSheet")); }));
        type(title);
        item(QStringLiteral("doubtDescriptionField"))->forceActiveFocus();
        type(details);
        if (sheetShot)
            readableIn(QLatin1String(sheetShot), {QStringLiteral("Ask Instructor a Doubt"),
                                                  QStringLiteral("Doubt Title"), QStringLiteral("Detailed Description"),
                                                  QStringLiteral("Submit Doubt ➤"), QStringLiteral("Cancel"), title});
        // The sheet slides in from the bottom: Submit is pressed where it has come to rest.
        ASSERT_TRUE(clickWhenReady(window(), [&] { return item(QStringLiteral("doubtSubmitButton")); }));
        ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("askDoubtSheet")); }));
        ASSERT_TRUE(waitUntil(
            [&] {
                return noticeShown(QStringLiteral("Doubt submitted to instructor! You will be notified on reply."));
            },
            10000));
        ASSERT_TRUE(waitUntil([&] { return rowOf(QStringLiteral("questionTitle_"), title) >= 0; }, 10000));
    }
};

} // namespace

TEST_P(LessonTabsThemes, EveryPageDialogAndSheetIsReadable)
{
    ASSERT_NO_FATAL_FAILURE(startInTheme());
    QObject *controller = openPlaying(true);
    ASSERT_TRUE(controller);
    ASSERT_NO_FATAL_FAILURE(pause(controller));

    // The overview, and its download card through its states.
    readableIn(QStringLiteral("overview"),
               {QStringLiteral("How the Stock Market Works"), QStringLiteral("Audio & Loudness Controls"),
                QStringLiteral("100%"), QStringLiteral("150% ⚡"), QStringLiteral("✓"),
                QStringLiteral("Dynamic Loudness (+20dB) Active"), QStringLiteral("Dual Stereo (Both Ears) Active")});
    service->fault({{"path", "/api/v1/app/drm/download"}, {"bytesPerSecond", lessonBytes() / 20}});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadStart")));
    ASSERT_TRUE(waitUntil([&] { return cardSays(QStringLiteral("Downloading Lecture (")); }, 10000))
        << cardTitle().toStdString();
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadPause")));
    ASSERT_TRUE(waitUntil([&] { return cardSays(QStringLiteral("Download Paused (")); }, 10000))
        << cardTitle().toStdString();
    ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("overviewTab"), QStringLiteral("downloadCancel")));
    ASSERT_NO_FATAL_FAILURE(dismissNotice());
    ASSERT_TRUE(waitUntil(
        [&] { return cardSays(QStringLiteral("Download Paused (")) && shown(QStringLiteral("downloadResume")); }));
    readableIn(QStringLiteral("overview-paused"), {cardTitle(), QStringLiteral("Resume"), QStringLiteral("Cancel")});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadCancel")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Save for Offline Playback"); }, 10000));
    ASSERT_NO_FATAL_FAILURE(startRefusedDownload());
    ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("overviewTab"), QStringLiteral("downloadRetry")));
    ASSERT_NO_FATAL_FAILURE(clearNoticeOver(item(QStringLiteral("downloadRetry"))));
    readableIn(QStringLiteral("overview-failed"),
               {QStringLiteral("Download Interrupted"), QStringLiteral("Tap Retry to restart downloading."),
                QStringLiteral("Retry")});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadRetry")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Downloaded for Offline Viewing"); }, 30000))
        << cardTitle().toStdString();
    ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("overviewTab"), QStringLiteral("downloadRemove")));
    ASSERT_NO_FATAL_FAILURE(clearNoticeOver(item(QStringLiteral("downloadRemove"))));
    readableIn(QStringLiteral("overview-downloaded"), {QStringLiteral("Downloaded for Offline Viewing")});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadRemove")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("removeOfflineDialog")); }));
    readableIn(QStringLiteral("remove-dialog"),
               {QStringLiteral("Remove offline file?"), QStringLiteral("Remove"), QStringLiteral("Cancel")});
    click(window(), item(QStringLiteral("removeCancelButton")));
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("removeOfflineDialog")); }));
    // Escape closes the dialog, not the player, and removes nothing.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadRemove")));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("removeOfflineDialog")); }));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("removeOfflineDialog")); }));
    EXPECT_FALSE(playerClosed());
    EXPECT_EQ(cardTitle(), QStringLiteral("Downloaded for Offline Viewing"));

    // Notes: the dialog, then the list.
    const QString theme = QLatin1String(themeName(GetParam()));
    ASSERT_TRUE(clickWhenReady(window(), [&] { return item(QStringLiteral("tabNotes")); }));
    ASSERT_TRUE(
        waitUntil([&] { return shown(QStringLiteral("notesTab")) && !shown(QStringLiteral("notesSpinner")); }, 10000));
    const QStringList notes{QStringLiteral("Entry trigger ") + theme, QStringLiteral("Exit rule ") + theme};
    for (int n = 0; n < notes.size(); ++n) {
        ASSERT_NO_FATAL_FAILURE(seekTo(controller, n == 0 ? 12 : 30));
        ASSERT_TRUE(clickWhenReady(window(), [&] { return item(QStringLiteral("addNoteButton")); }));
        ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("addNoteDialog")); }));
        type(notes[n]);
        QTest::keyClick(window(), Qt::Key_Tab);
        type(QStringLiteral("Wait for the close above the band"));
        if (n == 0)
            readableIn(
                QStringLiteral("add-note-dialog"),
                {QStringLiteral("Add Note at 00:12"), QStringLiteral("Save Note"), QStringLiteral("Cancel"), notes[n]});
        click(window(), item(QStringLiteral("noteSaveButton")));
        ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("addNoteDialog")); }));
        ASSERT_TRUE(waitUntil([&] { return rowOf(QStringLiteral("noteTitle_"), notes[n]) >= 0; }, 10000));
    }
    readableIn(QStringLiteral("notes"), {QStringLiteral("+ Add Note at 00:30"), notes[0], notes[1],
                                         QStringLiteral("00:12"), QStringLiteral("00:30")});

    // Questions: one answered, one waiting, both opened.
    ASSERT_TRUE(clickWhenReady(window(), [&] { return item(QStringLiteral("tabQa")); }));
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("qaTab")); }));

    // The description's hint is read in full, also in a window too narrow for it on one line;
    // Escape closes the sheet and only the sheet.
    const QSize wide = window()->size();
    window()->resize(560, wide.height());
    ASSERT_TRUE(waitUntil([&] { return window()->width() == 560; }));
    ASSERT_NO_FATAL_FAILURE(dismissNotice());
    ASSERT_TRUE(clickWhenReady(window(), [&] { return item(QStringLiteral("askDoubtButton")); }));
    ASSERT_TRUE(waitUntil([&] { return dialogOpened(QStringLiteral("askDoubtSheet")); }));
    const QString hintText = QStringLiteral(
        "Explain what you tried, the exact chart candlestick, or where you need clarification...");
    QQuickItem *descriptionField = item(QStringLiteral("doubtDescriptionField"));
    ASSERT_TRUE(descriptionField);
    QQuickItem *hint = findShownText(descriptionField, hintText);
    ASSERT_TRUE(hint) << "the hint is shown in the empty description";
    EXPECT_FALSE(hint->property("truncated").toBool()) << "the hint is cut off";
    EXPECT_GE(hint->property("lineCount").toInt(), 2) << "it wraps in a narrow sheet";
    QQuickItem *view = descriptionField->parentItem();
    while (view && !view->inherits("QQuickScrollView"))
        view = view->parentItem();
    ASSERT_TRUE(view);
    const QRectF shownArea = view->mapRectToScene(QRectF(0, 0, view->width(), view->height()));
    const QRectF hintArea = hint->mapRectToScene(QRectF(0, 0, hint->width(), hint->property("contentHeight").toReal()));
    EXPECT_TRUE(shownArea.contains(hintArea)) << "every line of the hint lies inside the field";
    readableIn(QStringLiteral("ask-sheet-hint"),
               {hintText.left(48), QStringLiteral("e.g. Can you explain the entry trigger on pullback?").left(48)});
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogClosed(QStringLiteral("askDoubtSheet")); }));
    EXPECT_FALSE(playerClosed());
    window()->resize(wide);
    ASSERT_TRUE(waitUntil([&] { return window()->size() == wide; }));
    const QString answered = QStringLiteral("Which candle confirms it? ") + theme;
    const QString waiting = QStringLiteral("Where does the stop go? ") + theme;
    ASSERT_NO_FATAL_FAILURE(ask(answered, QStringLiteral("The second green one or the third?"), "ask-sheet"));
    ASSERT_NO_FATAL_FAILURE(ask(waiting, QStringLiteral("Under the candle or the band?")));
    const QJsonArray listed = serviceList(*app, QStringLiteral("/api/v1/app/qa"), lessonQuery(false),
                                          QStringLiteral("questions"));
    const auto asked = std::find_if(listed.begin(), listed.end(), [&](const QJsonValue &q) {
        return q.toObject().value(QLatin1String("title")).toString() == answered;
    });
    ASSERT_NE(asked, listed.end());
    const QJsonValue id = asked->toObject().value(QLatin1String("id"));
    const QJsonObject answer{{"questionId", id.isString() ? QJsonValue(id.toString().toInt()) : id},
                             {"author", "Coach"},
                             {"content", "The third: it closes above the band."}};
    service->admin("POST", QStringLiteral("/admin/qa/answer"), QJsonDocument(answer).toJson(QJsonDocument::Compact));
    ASSERT_NO_FATAL_FAILURE(closePlayer());
    // A taller window, so that both opened questions fit under the video.
    window()->resize(window()->width(), 1040);
    controller = openPlaying(true);
    ASSERT_TRUE(controller);
    ASSERT_NO_FATAL_FAILURE(pause(controller));
    ASSERT_TRUE(clickWhenReady(window(), [&] { return item(QStringLiteral("tabQa")); }));
    int answeredRow = -1;
    int waitingRow = -1;
    ASSERT_TRUE(waitUntil(
        [&] {
            answeredRow = rowOf(QStringLiteral("questionTitle_"), answered);
            waitingRow = rowOf(QStringLiteral("questionTitle_"), waiting);
            return answeredRow >= 0 && waitingRow >= 0
                   && text(QStringLiteral("questionByline_%1").arg(answeredRow))
                          .endsWith(QStringLiteral(" • 1 answer"));
        },
        10000));
    for (const int row : {answeredRow, waitingRow}) {
        ASSERT_TRUE(clickWhenReady(window(), [&] { return item(QStringLiteral("questionCard_%1").arg(row)); }));
        ASSERT_TRUE(waitUntil([&] {
            return shown(row == answeredRow ? QStringLiteral("answer_%1_0").arg(row)
                                            : QStringLiteral("questionWaiting_%1").arg(row));
        }));
    }
    ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("qaList"), QStringLiteral("answer_%1_0").arg(answeredRow)));
    readableIn(QStringLiteral("qa"),
               {answered, waiting, QStringLiteral("Coach: The third: it closes above the band."),
                QStringLiteral("Waiting for instructor review..."), QStringLiteral("? Ask Instructor a Doubt")});
}

INSTANTIATE_TEST_SUITE_P(BothThemes, LessonTabsThemes, ::testing::Values(Theme::Dark, Theme::Light),
                         [](const ::testing::TestParamInfo<Theme> &info) {
                             return std::string(themeName(info.param));
                         });
