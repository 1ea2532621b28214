// The three pages under the lesson video in a real window, with a real engine and the
// development service: the overview's volume presets and download card, the notes with their
// dialog and their marks on the seek bar, the questions with their sheet, and the keyboard.
#include "support/TestMedia.h"
#include "ui/Contrast.h"
#include "ui/PlayerWindow.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QWheelEvent>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

QString makeMedia(const TempDir &dir)
{
    makeLessonVideo(dir.file(QStringLiteral("media/basics_1.mp4")), 40, QStringLiteral("640x360"));
    return dir.file(QStringLiteral("media"));
}

const QVariantMap kLesson{{"id", "1"},
                          {"title", "How the Stock Market Works"},
                          {"moduleKey", "basics"},
                          {"durationSeconds", 40},
                          {"downloadUrl", "/api/v1/app/drm/download?subject=basics&videoId=1"},
                          {"streamUrl", "/api/video/stream?subject=basics&videoId=1"}};
const QVariantMap kModule{{"key", "basics"}, {"title", "Stock Market Basics"}};

class LessonTabsWindow : public PlayerWindowSuite<LessonTabsWindow> {
public:
    static QStringList serviceArguments() { return servingMediaFrom(makeMedia(mediaFolder())); }

protected:
    // Opens the player as the lecture list (forceOnline) and the dashboard do; returns its
    // controller once the lesson plays.
    QObject *openPlaying(bool forceOnline)
    {
        QVariant pushed;
        if (!QMetaObject::invokeMethod(window(), "openPlayer", Q_RETURN_ARG(QVariant, pushed), Q_ARG(QVariant, kLesson),
                                       Q_ARG(QVariant, kModule), Q_ARG(QVariant, false), Q_ARG(QVariant, forceOnline)))
            return nullptr;
        QObject *controller = waitForPlayer();
        if (!controller || !waitUntil([&] { return controller->property("playing").toBool(); }, 20000))
            return nullptr;
        return controller;
    }
    void closePlayer()
    {
        click(window(), item(QStringLiteral("playerBack")));
        ASSERT_TRUE(waitUntil([&] { return playerClosed(); }));
    }
    static QObject *engine(QObject *controller) { return controller->property("player").value<QObject *>(); }

    QObject *popup(const QString &name) const { return findPopup(window()->contentItem(), name); }
    bool opened(const QString &name) const
    {
        QObject *found = popup(name);
        return found && found->property("opened").toBool();
    }
    bool closed(const QString &name) const
    {
        QObject *found = popup(name);
        return !found || !found->property("visible").toBool();
    }
    bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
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
            QWheelEvent wheel(over, window()->mapToGlobal(over.toPoint()), QPoint(), QPoint(0, at.top() < area.top() ? 120 : -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QGuiApplication::sendEvent(window(), &wheel);
            QTest::qWait(20);
        }
        ASSERT_TRUE(inside()) << name.toStdString() << " cannot be scrolled into view";
    }
    void press(const QString &pageName, const QString &name)
    {
        ASSERT_NO_FATAL_FAILURE(scrollTo(pageName, name));
        ASSERT_TRUE(shown(name)) << name.toStdString();
        ASSERT_NO_FATAL_FAILURE(clearNoticeOver(item(name)));
        click(window(), item(name));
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
    QString cardTitle() const { return text(QStringLiteral("downloadCardTitle")); }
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
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    QObject *controller = openPlaying(true);
    ASSERT_TRUE(controller);
    ASSERT_NO_FATAL_FAILURE(pause(controller));
    EXPECT_EQ(text(QStringLiteral("overviewTitle")), QStringLiteral("How the Stock Market Works"));
    EXPECT_EQ(text(QStringLiteral("overviewModule")), QStringLiteral("Module: Stock Market Basics"));
    EXPECT_EQ(text(QStringLiteral("playbackModeText")),
              QStringLiteral("This lecture is streaming securely online with real-time dynamic watermark forensics."));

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
    EXPECT_EQ(text(QStringLiteral("downloadCardText")), QStringLiteral("Download encrypted video to watch without internet."));

    // A slowed transfer: started, paused, resumed, cancelled.
    service->fault({{"path", "/api/v1/app/drm/download"}, {"bytesPerSecond", lessonBytes() / 20}});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadStart")));
    EXPECT_TRUE(waitUntil([&] { return noticeShown(QStringLiteral("Downloading lecture for offline viewing...")); }));
    ASSERT_TRUE(waitUntil([&] { return cardSays(QStringLiteral("Downloading Lecture (")); }, 10000)) << cardTitle().toStdString();
    ASSERT_TRUE(waitUntil([&] { return cardTitle() != QStringLiteral("Downloading Lecture (0%)"); }, 15000));
    EXPECT_TRUE(shown(QStringLiteral("downloadCardProgress")));
    ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("overviewTab"), QStringLiteral("downloadCancel")));
    readable(QStringLiteral("lesson-tabs-overview-downloading-dark"), {QStringLiteral("Pause"), QStringLiteral("Restart")});

    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadPause")));
    ASSERT_TRUE(waitUntil([&] { return cardSays(QStringLiteral("Download Paused (")); }, 10000)) << cardTitle().toStdString();
    EXPECT_FALSE(shown(QStringLiteral("downloadPause")));
    readable(QStringLiteral("lesson-tabs-overview-paused-dark"), {QStringLiteral("Resume")});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadResume")));
    ASSERT_TRUE(waitUntil([&] { return cardSays(QStringLiteral("Downloading Lecture (")); }, 10000)) << cardTitle().toStdString();
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadCancel")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Save for Offline Playback"); }, 10000)) << cardTitle().toStdString();

    // A transfer the service breaks off: Clear forgets it.
    service->clearFaults();
    service->fault({{"path", "/api/v1/app/drm/download"}, {"status", 500}});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadStart")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Download Interrupted"); }, 15000)) << cardTitle().toStdString();
    EXPECT_EQ(text(QStringLiteral("downloadCardText")), QStringLiteral("Tap Retry to restart downloading."));
    ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("overviewTab"), QStringLiteral("downloadRetry")));
    ASSERT_NO_FATAL_FAILURE(clearNoticeOver(item(QStringLiteral("downloadRetry"))));
    readable(QStringLiteral("lesson-tabs-overview-failed-dark"), {QStringLiteral("Retry")});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadClear")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Save for Offline Playback"); }, 10000)) << cardTitle().toStdString();

    // Then one that fails once more and is retried to its end.
    service->clearFaults();
    service->fault({{"path", "/api/v1/app/drm/download"}, {"status", 500}, {"times", 1}});
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadStart")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Download Interrupted"); }, 15000)) << cardTitle().toStdString();
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadRetry")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Downloaded for Offline Viewing"); }, 30000))
        << cardTitle().toStdString();
    EXPECT_EQ(text(QStringLiteral("downloadCardText")), QStringLiteral("Encrypted DRM file saved locally. Zero-lag RAM playback."));
    ASSERT_EQ(lessonFiles().size(), 1);

    // Removing asks first; Escape and Cancel keep the file, and Escape leaves the player open.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadRemove")));
    ASSERT_TRUE(waitUntil([&] { return opened(QStringLiteral("removeOfflineDialog")); }));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return closed(QStringLiteral("removeOfflineDialog")); }));
    EXPECT_FALSE(playerClosed()) << "Escape closes the dialog, not the player";
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadRemove")));
    ASSERT_TRUE(waitUntil([&] { return opened(QStringLiteral("removeOfflineDialog")); }));
    click(window(), item(QStringLiteral("removeCancelButton")));
    ASSERT_TRUE(waitUntil([&] { return closed(QStringLiteral("removeOfflineDialog")); }));
    EXPECT_EQ(cardTitle(), QStringLiteral("Downloaded for Offline Viewing"));
    EXPECT_EQ(lessonFiles().size(), 1);

    // Playing from the stored copy, the removal waits and says why.
    ASSERT_NO_FATAL_FAILURE(closePlayer());
    controller = openPlaying(false);
    ASSERT_TRUE(controller);
    ASSERT_TRUE(waitUntil([&] { return controller->property("offlinePlayback").toBool(); }));
    EXPECT_EQ(text(QStringLiteral("playbackModeText")),
              QStringLiteral("This lecture is running in offline zero-plaintext RAM chunk decryption mode. No decrypted "
                             "file exists on disk."));
    ASSERT_NO_FATAL_FAILURE(scrollTo(QStringLiteral("overviewTab"), QStringLiteral("downloadRemove")));
    EXPECT_FALSE(item(QStringLiteral("downloadRemove"))->isEnabled());
    QQuickItem *remove = item(QStringLiteral("downloadRemove"));
    QTest::mouseMove(window(), remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint());
    EXPECT_TRUE(waitUntil([&] {
        return toolTipShown(QStringLiteral("Remove offline file: not while this lesson plays from it. Close the lesson or "
                                           "open it online first."));
    })) << "the disabled action says why";
    bool deleted = true;
    QMetaObject::invokeMethod(controller, "deleteDownload", Q_RETURN_ARG(bool, deleted));
    EXPECT_FALSE(deleted) << "the controller refuses it too";
    EXPECT_EQ(lessonFiles().size(), 1);

    // Streamed again, the confirmed removal deletes the file.
    ASSERT_NO_FATAL_FAILURE(closePlayer());
    controller = openPlaying(true);
    ASSERT_TRUE(controller);
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("overviewTab"), QStringLiteral("downloadRemove")));
    ASSERT_TRUE(waitUntil([&] { return opened(QStringLiteral("removeOfflineDialog")); }));
    click(window(), item(QStringLiteral("removeConfirmButton")));
    ASSERT_TRUE(waitUntil([&] { return cardTitle() == QStringLiteral("Save for Offline Playback"); }, 10000)) << cardTitle().toStdString();
    EXPECT_TRUE(lessonFiles().isEmpty());
}
