// A student with the keyboard alone, in a real window against the development service: signs
// in with e-mail and password, visits every section, opens a lesson from the lecture list,
// pauses it, leaves it and comes back. Only key presses reach the window; each control the
// keyboard lands on looks different from when it is not focused, in both themes.
#include "ui/Contrast.h"
#include "ui/PlayerWindow.h"

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

class KeyboardJourney : public PlayerWindowSuite<KeyboardJourney> {
public:
    static QStringList serviceArguments() { return servingMediaFrom(makeFirstLessonMedia(mediaFolder())); }

protected:
    // The item holding the keyboard, or the named control it sits in (a text field's inner
    // editor, a button's content).
    bool focusIsOn(const QString &name) const
    {
        for (QQuickItem *at = window()->activeFocusItem(); at; at = at->parentItem()) {
            if (at->objectName() == name)
                return true;
        }
        return false;
    }
    QString focusName() const
    {
        for (QQuickItem *at = window()->activeFocusItem(); at; at = at->parentItem()) {
            if (!at->objectName().isEmpty())
                return at->objectName();
        }
        return QStringLiteral("<none>");
    }

    // Presses Tab until the named control has the keyboard; the controls passed on the way are
    // written into `path` for the failure message.
    bool tabTo(const QString &name, int most = 40)
    {
        path.clear();
        for (int press = 0; press <= most; ++press) {
            if (focusIsOn(name))
                return true;
            QTest::keyClick(window(), Qt::Key_Tab);
            path << focusName();
        }
        return false;
    }
    void pressOn(const QString &name, Qt::Key key = Qt::Key_Space)
    {
        ASSERT_TRUE(tabTo(name)) << name.toStdString() << " never took the keyboard; Tab went through "
                                 << path.join(u", ").toStdString();
        QTest::keyClick(window(), key);
    }
    void type(const QString &text)
    {
        for (const QChar ch : text)
            QTest::sendKeyEvent(QTest::Click, window(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }

    // The control with the keyboard is drawn differently from the same control without it: its
    // picture is compared with the one after the keyboard moved on.
    void expectFocusMarked(const QString &name)
    {
        ASSERT_TRUE(focusIsOn(name));
        QQuickItem *control = window()->activeFocusItem();
        while (control && control->objectName() != name)
            control = control->parentItem();
        ASSERT_TRUE(control);
        const QRect area = control->mapRectToScene(QRectF(0, 0, control->width(), control->height())).toAlignedRect().adjusted(-4, -4, 4, 4)
                               .intersected(QRect(QPoint(0, 0), window()->size()));
        ASSERT_TRUE(waitForStillFrame(window()));
        const QImage focused = window()->grabWindow().copy(area);
        control->setFocus(false);
        window()->contentItem()->forceActiveFocus();
        ASSERT_TRUE(waitUntil([&] { return !focusIsOn(name); }));
        ASSERT_TRUE(waitForStillFrame(window()));
        const QImage unfocused = window()->grabWindow().copy(area);
        EXPECT_NE(focused, unfocused) << name.toStdString() << ": the keyboard's place is not shown";
        saveArtifact(focused, QStringLiteral("keyboard-focus-") + name);
    }

    // Walks the screen's keyboard stops with Tab until they come round again, and answers the
    // stops whose place inside the window does not look different once the keyboard has moved
    // on. `stops` counts the stops seen; `places` are where they are, in the order Tab took.
    QStringList unmarkedStops(int &stops, QList<QPair<QString, QRectF>> *places = nullptr)
    {
        QStringList unmarked;
        QList<QQuickItem *> seen;
        waitForStillFrame(window());
        QImage before = window()->grabWindow();
        const qreal scale = before.devicePixelRatio();
        for (int press = 0; press < 60; ++press) {
            QQuickItem *current = window()->activeFocusItem();
            QTest::keyClick(window(), Qt::Key_Tab);
            waitForStillFrame(window());
            const QImage after = window()->grabWindow();
            if (current && current != window()->contentItem()) {
                if (seen.contains(current))
                    break;
                seen << current;
                // Where the screen put the keyboard for its own keys (the player's box), not a
                // stop Tab goes to.
                if (!current->activeFocusOnTab()) {
                    before = after;
                    continue;
                }
                // Its own rectangle: a text field's bounding rectangle is only its text's.
                const QRectF place = current->mapRectToScene(QRectF(0, 0, current->width(), current->height()));
                if (places)
                    *places << qMakePair(focusNameOf(current), place);
                if (QRectF(QPointF(0, 0), window()->size()).contains(place.center())) {
                    const QRect pixels = QRectF(place.topLeft() * scale, place.size() * scale).toAlignedRect()
                                             .adjusted(-6, -6, 6, 6).intersected(before.rect());
                    if (before.copy(pixels) == after.copy(pixels)) {
                        unmarked << focusNameOf(current);
                        saveArtifact(before.copy(pixels), QStringLiteral("keyboard-unmarked-") + focusNameOf(current));
                    }
                }
            }
            before = after;
        }
        stops = int(seen.size());
        return unmarked;
    }
    // Stops of the section (right of the sidebar) that Tab takes against the reading order: up
    // the screen, or leftwards along the same line.
    static QStringList againstReadingOrder(const QList<QPair<QString, QRectF>> &places, qreal sectionLeft)
    {
        QStringList faults;
        const QPair<QString, QRectF> *previous = nullptr;
        for (const auto &stop : places) {
            if (stop.second.center().x() < sectionLeft)
                continue;
            if (previous) {
                const QRectF &a = previous->second;
                const QRectF &b = stop.second;
                const bool sameLine = qAbs(a.center().y() - b.center().y()) < qMin(a.height(), b.height()) / 2;
                const bool back = sameLine ? b.center().x() < a.center().x() : b.center().y() < a.center().y();
                if (back)
                    faults << previous->first + QStringLiteral(" then ") + stop.first;
            }
            previous = &stop;
        }
        return faults;
    }
    static QString focusNameOf(QQuickItem *item)
    {
        for (QQuickItem *at = item; at; at = at->parentItem()) {
            if (!at->objectName().isEmpty())
                return at == item ? at->objectName()
                                  : QString::fromLatin1(item->metaObject()->className()) + QStringLiteral(" in ") + at->objectName();
        }
        return QString::fromLatin1(item->metaObject()->className());
    }

    // From the lecture list, with keys only: the first lesson's Stream, then Space once it
    // plays. Answers the player's controller, paused.
    void playAndPauseFirstLesson(QObject *&player)
    {
        ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("sidebarItem2")));
        ASSERT_TRUE(waitShown(QStringLiteral("streamButton_1"), 15000));
        ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("streamButton_1")));
        player = waitForPlayer();
        ASSERT_TRUE(player);
        ASSERT_TRUE(waitUntil([&] { return player->property("playing").toBool(); }, 20000));
        QTest::keyClick(window(), Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return !player->property("playing").toBool(); }))
            << "Space did not pause; the keyboard is on " << focusName().toStdString();
    }

    QStringList path;
};

} // namespace

TEST_F(KeyboardJourney, SignInEverySectionAndALessonWithKeysOnly)
{
    ASSERT_NO_FATAL_FAILURE(startAppAt(app, dir, service->baseUrl()));
    ASSERT_TRUE(activate(window()));
    window()->resize(1280, 800);
    ASSERT_TRUE(waitShown(QStringLiteral("showEmailFormButton"), 15000));

    // Sign-in: the e-mail form, the two fields, Enter.
    ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("showEmailFormButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("emailField")));
    ASSERT_TRUE(tabTo(QStringLiteral("emailField"))) << path.join(u", ").toStdString();
    type(QString::fromLatin1(DevService::enrolledEmail));
    QTest::keyClick(window(), Qt::Key_Tab);
    ASSERT_TRUE(focusIsOn(QStringLiteral("passwordField"))) << "Tab from the e-mail went to " << focusName().toStdString();
    type(QString::fromLatin1(DevService::enrolledPassword));
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitShown(QStringLiteral("mainNavigationScreen"), 20000));
    ASSERT_TRUE(waitShown(QStringLiteral("continueCard"), 15000));

    // Every section from the sidebar, each marked while it has the keyboard, in both themes.
    const struct {
        int index;
        const char *screen;
    } sections[] = {{1, "courseDownloadsScreen"}, {2, "onlineStreamScreen"}, {3, "shopScreen"},
                    {4, "devicesScreen"}, {0, "dashboardScreen"}};
    for (const bool dark : {true, false}) {
        ASSERT_NO_FATAL_FAILURE(useTheme(dark));
        for (const auto &section : sections) {
            const QString item = QStringLiteral("sidebarItem%1").arg(section.index);
            ASSERT_NO_FATAL_FAILURE(pressOn(item));
            ASSERT_TRUE(waitShown(QLatin1String(section.screen), 15000)) << section.screen;
            ASSERT_TRUE(focusIsOn(item) || tabTo(item));
            ASSERT_NO_FATAL_FAILURE(expectFocusMarked(item));
        }
    }
    ASSERT_NO_FATAL_FAILURE(useTheme(true));

    // The lecture list: the first lesson's Stream, Space pauses, Escape leaves.
    QObject *player = nullptr;
    ASSERT_NO_FATAL_FAILURE(playAndPauseFirstLesson(player));
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return playerClosed() && stackSettled(); }, 10000));
    ASSERT_TRUE(waitShown(QStringLiteral("onlineStreamScreen")));

    // Back in the list, the keyboard goes on: the lesson again, and out.
    ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("streamButton_1")));
    player = waitForPlayer();
    ASSERT_TRUE(player);
    QTest::keyClick(window(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return playerClosed() && stackSettled(); }, 10000));
    ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("sidebarItem0")));
    ASSERT_TRUE(waitShown(QStringLiteral("dashboardScreen")));
}

// Every control the keyboard reaches on the main screens shows that it has it, in both themes,
// and Tab takes them in reading order.
TEST_F(KeyboardJourney, EveryKeyboardStopOfTheMainScreensIsMarked)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    window()->resize(1280, 800);
    ASSERT_TRUE(waitShown(QStringLiteral("continueCard"), 15000));
    const struct {
        int index;
        const char *ready;
    } sections[] = {{0, "continueCard"}, {2, "streamButton_1"}, {4, "signOutButton"}};
    for (const bool dark : {true, false}) {
        ASSERT_NO_FATAL_FAILURE(useTheme(dark));
        for (const auto &section : sections) {
            ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("sidebarItem%1").arg(section.index)));
            ASSERT_TRUE(waitShown(QLatin1String(section.ready), 15000)) << section.ready;
            int stops = 0;
            QList<QPair<QString, QRectF>> places;
            const QStringList unmarked = unmarkedStops(stops, &places);
            const QStringList backwards = againstReadingOrder(places, item(QStringLiteral("sidebar"))->width());
            EXPECT_TRUE(backwards.isEmpty()) << "the screen of " << section.ready << ", Tab against the reading order:\n"
                                             << backwards.join(u'\n').toStdString();
            EXPECT_GT(stops, 6) << section.ready;
            EXPECT_TRUE(unmarked.isEmpty()) << (dark ? "dark" : "light") << ", the screen of " << section.ready
                                            << ": no mark while it has the keyboard:\n"
                                            << unmarked.join(u'\n').toStdString();
        }
    }

    // The player, paused so that only the keyboard's mark changes the picture.
    ASSERT_NO_FATAL_FAILURE(useTheme(true));
    QObject *player = nullptr;
    ASSERT_NO_FATAL_FAILURE(playAndPauseFirstLesson(player));
    int stops = 0;
    const QStringList unmarked = unmarkedStops(stops);
    EXPECT_GT(stops, 4);
    EXPECT_TRUE(unmarked.isEmpty()) << "the player: no mark while it has the keyboard:\n" << unmarked.join(u'\n').toStdString();
}

// The login screen's controls, the Google page and the e-mail form, show the keyboard's place
// and take it in reading order, in both themes.
TEST_F(KeyboardJourney, LoginScreenStopsAreMarkedInReadingOrder)
{
    ASSERT_NO_FATAL_FAILURE(startAppAt(app, dir, service->baseUrl()));
    ASSERT_TRUE(activate(window()));
    window()->resize(1280, 800);
    ASSERT_TRUE(waitShown(QStringLiteral("showEmailFormButton"), 15000));
    for (const bool dark : {true, false}) {
        ASSERT_NO_FATAL_FAILURE(useTheme(dark));
        for (const QString &form : {QStringLiteral("google"), QStringLiteral("e-mail")}) {
            if (form == QLatin1String("e-mail")) {
                ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("showEmailFormButton")));
                ASSERT_TRUE(waitShown(QStringLiteral("emailField")));
            }
            int stops = 0;
            QList<QPair<QString, QRectF>> places;
            const QStringList unmarked = unmarkedStops(stops, &places);
            EXPECT_GE(stops, 2) << form.toStdString();
            EXPECT_TRUE(unmarked.isEmpty()) << (dark ? "dark" : "light") << ", " << form.toStdString()
                                            << ": no mark while it has the keyboard:\n" << unmarked.join(u'\n').toStdString();
            const QStringList backwards = againstReadingOrder(places, 0);
            EXPECT_TRUE(backwards.isEmpty()) << form.toStdString() << ", Tab against the reading order:\n"
                                             << backwards.join(u'\n').toStdString();
            if (form == QLatin1String("e-mail")) {
                ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("backToGoogleButton")));
                ASSERT_TRUE(waitShown(QStringLiteral("googleButton")));
            }
        }
    }
}
