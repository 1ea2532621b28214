// A student with the keyboard alone, in a real window against the development service: signs
// in with e-mail and password, visits every section, opens a lesson from the lecture list,
// pauses it, leaves it and comes back. Only key presses reach the window; each control the
// keyboard lands on has a ring of 2 px or more that stands out 3:1 against the control and
// against its surroundings, in both themes.
#include "ui/AccessibleTree.h"
#include "ui/Contrast.h"
#include "ui/PlayerWindow.h"

#include <QScopeGuard>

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
    // On the login screen the app has just shown: the e-mail form opened and both fields
    // typed in, with keys only; the form is not sent yet.
    void typeSignIn(const char *email, const char *password)
    {
        ASSERT_TRUE(activate(window()));
        window()->resize(1280, 800);
        ASSERT_TRUE(waitShown(QStringLiteral("showEmailFormButton"), 15000));
        ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("showEmailFormButton")));
        ASSERT_TRUE(waitShown(QStringLiteral("emailField")));
        ASSERT_TRUE(tabTo(QStringLiteral("emailField"))) << path.join(u", ").toStdString();
        typeText(window(), QString::fromLatin1(email));
        QTest::keyClick(window(), Qt::Key_Tab);
        ASSERT_TRUE(focusIsOn(QStringLiteral("passwordField")))
            << "Tab from the e-mail went to " << focusName().toStdString();
        typeText(window(), QString::fromLatin1(password));
    }

    // The ring of a control that had the keyboard at `place` (in the window) in `focused`, and
    // not in `unfocused`, where Tab may have scrolled it by `moved` pixels and where `other`
    // (the control the keyboard went on to) has its own ring. Each picture is read only inside
    // the window.
    static FocusRingFinding ringOf(const QImage &focused, const QImage &unfocused, const QRectF &place,
                                   QPoint moved = {}, const QRectF &other = {})
    {
        const qreal scale = focused.devicePixelRatio();
        const auto pixelsOf = [scale](const QRectF &area) {
            return QRectF(area.topLeft() * scale, area.size() * scale).toAlignedRect();
        };
        const QRect box = pixelsOf(place);
        const int margin = int(std::ceil(10 * scale));
        const QRect read = box.adjusted(-margin, -margin, margin, margin) & focused.rect()
                           & unfocused.rect().translated(-moved);
        QRect ignore;
        if (!other.isEmpty()) {
            const int around = int(std::ceil(6 * scale));
            ignore = pixelsOf(other).adjusted(-around, -around, around, around).translated(-read.topLeft() - moved);
        }
        return measureFocusRing(focused.copy(read), unfocused.copy(read.translated(moved)),
                                box.translated(-read.topLeft()), scale, ignore);
    }

    // The control with the keyboard has a ring that stands out against it and its surroundings:
    // its picture is compared with the one after the keyboard left it.
    void expectFocusMarked(const QString &name)
    {
        ASSERT_TRUE(focusIsOn(name));
        QQuickItem *control = window()->activeFocusItem();
        while (control && control->objectName() != name)
            control = control->parentItem();
        ASSERT_TRUE(control);
        const QRectF place = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
        bool still = false;
        const QImage focused = stillPicture(window(), &still);
        ASSERT_TRUE(still);
        control->setFocus(false);
        window()->contentItem()->forceActiveFocus();
        ASSERT_TRUE(waitUntil([&] { return !focusIsOn(name); }));
        const QImage unfocused = stillPicture(window(), &still);
        ASSERT_TRUE(still);
        const FocusRingFinding ring = ringOf(focused, unfocused, place);
        EXPECT_TRUE(ring.marked()) << name.toStdString()
                                   << ": the keyboard's place is not shown: " << ring.describe().toStdString();
        const qreal scale = focused.devicePixelRatio();
        saveArtifact(
            focused.copy(QRectF(place.topLeft() * scale, place.size() * scale).toAlignedRect().adjusted(-8, -8, 8, 8)),
            QStringLiteral("keyboard-focus-") + name);
    }

    // What Tab went through, once round the stops of a screen or a dialog.
    struct Walk {
        int stops = 0;
        QList<QPair<QString, QRectF>> places; // where the stops are, in the order Tab took them
        QStringList unmarked;                 // no ring that stands out while it had the keyboard
        QStringList notControls;              // nothing a student can operate
        QStringList outside;                  // outside the open dialog, on the screen behind it
    };

    // Walks the keyboard stops with Tab until they come round again. A stop is marked when its
    // place inside the window looks different once the keyboard has moved on. `within`: the box
    // of an open modal dialog, which the keyboard must not leave.
    Walk walkStops(QQuickItem *within = nullptr)
    {
        Walk walk;
        QList<QQuickItem *> seen;
        QImage before = stillPicture(window());
        const qreal scale = before.devicePixelRatio();
        for (int press = 0; press < 60; ++press) {
            QQuickItem *current = window()->activeFocusItem();
            // Its own rectangle (a text field's bounding rectangle is only its text's), where it
            // was drawn with the keyboard; Tab may scroll it elsewhere.
            const QRectF focusedPlace = current
                                            ? current->mapRectToScene(QRectF(0, 0, current->width(), current->height()))
                                            : QRectF();
            const QRectF readPlace = current ? unscrolled(current, focusedPlace) : QRectF();
            QTest::keyClick(window(), Qt::Key_Tab);
            QQuickItem *next = window()->activeFocusItem();
            // The only stop keeps the keyboard: it is seen without it, and then given it back.
            const bool alone = current && current == next;
            if (alone) {
                current->setFocus(false);
                window()->contentItem()->forceActiveFocus();
            }
            const QImage after = stillPicture(window());
            if (alone)
                current->forceActiveFocus(Qt::TabFocusReason);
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
                const QString name = focusNameOf(current);
                if (!isControl(current))
                    walk.notControls << name;
                if (within && !within->isAncestorOf(current))
                    walk.outside << name;
                walk.places << qMakePair(name, readPlace);
                // The same stretch of the screen before and after, followed if Tab scrolled it.
                const QRectF place = current->mapRectToScene(QRectF(0, 0, current->width(), current->height()));
                const QRectF inWindow(QPointF(0, 0), window()->size());
                if (inWindow.contains(focusedPlace.center()) && inWindow.contains(place.center())) {
                    const QPoint moved = ((place.topLeft() - focusedPlace.topLeft()) * scale).toPoint();
                    const QRectF nextPlace = next && !alone
                                                 ? next->mapRectToScene(QRectF(0, 0, next->width(), next->height()))
                                                 : QRectF();
                    const FocusRingFinding ring = ringOf(before, after, focusedPlace, moved, nextPlace);
                    if (!ring.marked()) {
                        walk.unmarked << name + QStringLiteral(": ") + ring.describe();
                        const QRect shown = QRectF(focusedPlace.topLeft() * scale, focusedPlace.size() * scale)
                                                .toAlignedRect()
                                                .adjusted(-12, -12, 12, 12);
                        saveArtifact(before.copy(shown), QStringLiteral("keyboard-unmarked-") + name);
                        saveArtifact(after.copy(shown.translated(moved)),
                                     QStringLiteral("keyboard-unmarked-") + name + QStringLiteral("-after"));
                    }
                }
            }
            before = after;
        }
        walk.stops = int(seen.size());
        return walk;
    }
    // Tab once round the stops of what the window shows; each stop that is not wholly on
    // screen once the view has settled: outside the window, under `bar` (its own entries
    // aside), or outside the visible part of the list it scrolls in.
    QStringList stopsOutOfView(QQuickItem *bar)
    {
        const qreal barTop = bar->mapToScene(QPointF(0, 0)).y();
        QStringList hidden;
        QList<QQuickItem *> seen;
        for (int press = 0; press < 60; ++press) {
            QTest::keyClick(window(), Qt::Key_Tab);
            QQuickItem *current = window()->activeFocusItem();
            if (!current || seen.contains(current))
                break;
            seen << current;
            stillPicture(window());
            QRectF shown = QRectF(0, 0, window()->width(), bar->isAncestorOf(current) ? window()->height() : barTop);
            for (QQuickItem *up = current->parentItem(); up; up = up->parentItem()) {
                if (up->inherits("QQuickFlickable"))
                    shown &= up->mapRectToScene(QRectF(0, 0, up->width(), up->height()));
            }
            const QRectF place = current->mapRectToScene(QRectF(0, 0, current->width(), current->height()));
            // One taller than the part shown cannot be shown whole; its top is enough.
            const bool fits = place.height() <= shown.height();
            const bool inView = fits ? shown.adjusted(-1, -1, 1, 1).contains(place)
                                     : shown.contains(place.topLeft() + QPointF(1, 1));
            if (!inView)
                hidden << QStringLiteral("%1 at %2..%3, shown %4..%5")
                              .arg(focusNameOf(current))
                              .arg(place.top())
                              .arg(place.bottom())
                              .arg(shown.top())
                              .arg(shown.bottom());
        }
        return hidden;
    }
    // Where `item` (at `place` in the window) would be with every list it scrolls in at its
    // start: the order a student reads a page in does not change as it scrolls.
    static QRectF unscrolled(QQuickItem *item, QRectF place)
    {
        for (QQuickItem *up = item->parentItem(); up; up = up->parentItem()) {
            if (up->inherits("QQuickFlickable"))
                place.translate(up->property("contentX").toReal() - up->property("originX").toReal(),
                                up->property("contentY").toReal() - up->property("originY").toReal());
        }
        return place;
    }
    // Something a student operates: a button, a field, a slider, or an item that tells a screen
    // reader it is one (a card played with Enter), shown and enabled.
    static bool isControl(QQuickItem *item)
    {
        if (!item->isVisible() || !item->isEnabled() || item->width() <= 0 || item->height() <= 0
            || drawnOpacity(item) <= 0)
            return false;
        for (const char *type : {"QQuickAbstractButton", "QQuickTextInput", "QQuickTextEdit", "QQuickSlider",
                                 "QQuickComboBox", "QQuickSpinBox"}) {
            if (item->inherits(type))
                return true;
        }
        for (QObject *child : item->children()) {
            if (child->inherits("QQuickAccessibleAttached")) {
                const auto role = QAccessible::Role(child->property("role").toInt());
                return accessible_detail::isControlRole(role) || accessible_detail::isButtonRole(role);
            }
        }
        return false;
    }

    // One walk in each theme of what the window shows now, or of the open dialog `within`:
    // at least `leastStops`, each a control, marked, and in reading order from `sectionLeft`
    // on. `round`: the stops are all Tab goes through, so it comes back to the first. A picture
    // with the keyboard on a stop is kept of each theme.
    void expectKeyboardWalk(const QString &what, int leastStops, qreal sectionLeft = 0, QQuickItem *within = nullptr,
                            bool round = true)
    {
        for (const bool dark : {true, false}) {
            ASSERT_NO_FATAL_FAILURE(useTheme(dark));
            const std::string where =
                (what + (dark ? QStringLiteral(" (dark)") : QStringLiteral(" (light)"))).toStdString();
            const Walk walk = walkStops(within);
            EXPECT_GE(walk.stops, leastStops) << where;
            EXPECT_TRUE(walk.unmarked.isEmpty()) << where << ": no ring that stands out while it has the keyboard:\n"
                                                 << walk.unmarked.join(u'\n').toStdString();
            EXPECT_TRUE(walk.notControls.isEmpty()) << where << ": Tab stops on what is no control:\n"
                                                    << walk.notControls.join(u'\n').toStdString();
            EXPECT_TRUE(walk.outside.isEmpty()) << where << ": Tab leaves the dialog for the screen behind it:\n"
                                                << walk.outside.join(u'\n').toStdString();
            const QStringList backwards = againstReadingOrder(walk.places, sectionLeft, round);
            EXPECT_TRUE(backwards.isEmpty()) << where << ", Tab against the reading order:\n"
                                             << backwards.join(u'\n').toStdString();
            QTest::keyClick(window(), Qt::Key_Tab);
            saveArtifact(stillPicture(window()), QStringLiteral("keyboard-walk-%1-%2")
                                                     .arg(QString(what).replace(u' ', u'-'),
                                                          dark ? QStringLiteral("dark") : QStringLiteral("light")));
        }
        ASSERT_NO_FATAL_FAILURE(useTheme(true));
    }

    // A dialog opened from the control `opener` with `openKey` (by default Space, and Enter the
    // next time): its stops are walked, the keyboard stays inside it, Escape closes it, and so
    // do Space and Enter on `dismiss`; each time the keyboard goes back to the opener.
    struct DialogCase {
        const char *dialog;
        const char *opener;
        Qt::Key openKey; // Qt::Key_unknown: the key of the round
        const char *dismiss;
        int leastStops;
    };
    void expectDialogKeyboard(const DialogCase &c)
    {
        const QString dialog = QLatin1String(c.dialog);
        const QString opener = QLatin1String(c.opener);
        const auto open = [&](Qt::Key key) {
            ASSERT_TRUE(focusIsOn(opener) || tabTo(opener))
                << c.opener << " never took the keyboard; Tab went through " << path.join(u", ").toStdString();
            QTest::keyClick(window(), c.openKey == Qt::Key_unknown ? key : c.openKey);
            ASSERT_TRUE(waitUntil([&] { return dialogOpened(dialog); }, 15000))
                << c.dialog << " did not open with " << QKeySequence(key).toString().toStdString() << " on "
                << c.opener;
        };
        const auto closedBackOnOpener = [&](const char *how) {
            ASSERT_TRUE(waitUntil([&] { return dialogClosed(dialog); })) << c.dialog << " stayed open after " << how;
            EXPECT_TRUE(waitUntil([&] { return focusIsOn(opener); }))
                << c.dialog << " closed by " << how << ": the keyboard is on " << focusName().toStdString()
                << ", not on " << c.opener;
        };

        ASSERT_NO_FATAL_FAILURE(open(Qt::Key_Space));
        QObject *popup = findPopup(window()->contentItem(), dialog);
        QQuickItem *box = popup->property("contentItem").value<QQuickItem *>()->parentItem();
        ASSERT_NO_FATAL_FAILURE(expectKeyboardWalk(dialog, c.leastStops, 0, box));
        QTest::keyClick(window(), Qt::Key_Escape);
        ASSERT_NO_FATAL_FAILURE(closedBackOnOpener("Escape"));
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
            ASSERT_NO_FATAL_FAILURE(open(key));
            ASSERT_TRUE(tabTo(QLatin1String(c.dismiss), 20))
                << c.dismiss << " never took the keyboard; Tab went through " << path.join(u", ").toStdString();
            QTest::keyClick(window(), key);
            ASSERT_NO_FATAL_FAILURE(closedBackOnOpener(key == Qt::Key_Space ? "Space" : "Enter"));
        }
    }

    // Stops of the section (right of the sidebar) that Tab takes against the reading order: up
    // the screen, or leftwards along the same line.
    // `round`: the stops are all there are, and Tab may have started on any of them; they are
    // read from the one first in reading order.
    static QStringList againstReadingOrder(const QList<QPair<QString, QRectF>> &places, qreal sectionLeft,
                                           bool round = false)
    {
        QList<QPair<QString, QRectF>> stops;
        for (const auto &stop : places) {
            if (stop.second.center().x() >= sectionLeft)
                stops << stop;
        }
        const auto goesBack = [](const QRectF &a, const QRectF &b) {
            // A control inside another (a module's button on its header) is read after it.
            if (a.contains(b))
                return false;
            const bool sameLine = qAbs(a.center().y() - b.center().y()) < qMin(a.height(), b.height()) / 2;
            return sameLine ? b.center().x() < a.center().x() : b.center().y() < a.center().y();
        };
        if (round && !stops.isEmpty()) {
            qsizetype first = 0;
            for (qsizetype at = 1; at < stops.size(); ++at) {
                if (goesBack(stops[first].second, stops[at].second))
                    first = at;
            }
            std::rotate(stops.begin(), stops.begin() + first, stops.end());
        }
        QStringList faults;
        for (qsizetype at = 1; at < stops.size(); ++at) {
            if (goesBack(stops[at - 1].second, stops[at].second))
                faults << stops[at - 1].first + QStringLiteral(" then ") + stops[at].first;
        }
        return faults;
    }
    static QString focusNameOf(QQuickItem *item)
    {
        for (QQuickItem *at = item; at; at = at->parentItem()) {
            if (!at->objectName().isEmpty())
                return at == item ? at->objectName()
                                  : QString::fromLatin1(item->metaObject()->className()) + QStringLiteral(" in ")
                                        + at->objectName();
        }
        return QString::fromLatin1(item->metaObject()->className());
    }

    // An enrolled student signed in, on Home in a window of the usual size.
    void startAtHome()
    {
        ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
        window()->resize(1280, 800);
        ASSERT_TRUE(waitShown(QStringLiteral("continueCard"), 15000));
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

    // Sign-in: the e-mail form, the two fields, Enter.
    ASSERT_NO_FATAL_FAILURE(typeSignIn(DevService::enrolledEmail, DevService::enrolledPassword));
    QTest::keyClick(window(), Qt::Key_Return);
    ASSERT_TRUE(waitShown(QStringLiteral("mainNavigationScreen"), 20000));
    ASSERT_TRUE(waitShown(QStringLiteral("continueCard"), 15000));

    // Every section from the sidebar, each marked while it has the keyboard, in both themes.
    const struct {
        int index;
        const char *screen;
    } sections[] = {{1, "courseDownloadsScreen"},
                    {2, "onlineStreamScreen"},
                    {3, "shopScreen"},
                    {4, "devicesScreen"},
                    {0, "dashboardScreen"}};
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
    ASSERT_NO_FATAL_FAILURE(startAtHome());
    const struct {
        int index;
        const char *ready;
    } sections[] = {{0, "continueCard"}, {2, "streamButton_1"}, {4, "signOutButton"}};
    for (const bool dark : {true, false}) {
        ASSERT_NO_FATAL_FAILURE(useTheme(dark));
        for (const auto &section : sections) {
            ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("sidebarItem%1").arg(section.index)));
            ASSERT_TRUE(waitShown(QLatin1String(section.ready), 15000)) << section.ready;
            const Walk walk = walkStops();
            const QStringList backwards = againstReadingOrder(walk.places, item(QStringLiteral("sidebar"))->width());
            EXPECT_TRUE(backwards.isEmpty())
                << "the screen of " << section.ready << ", Tab against the reading order:\n"
                << backwards.join(u'\n').toStdString();
            EXPECT_GT(walk.stops, 6) << section.ready;
            EXPECT_TRUE(walk.unmarked.isEmpty()) << (dark ? "dark" : "light") << ", the screen of " << section.ready
                                                 << ": no ring that stands out while it has the keyboard:\n"
                                                 << walk.unmarked.join(u'\n').toStdString();
            EXPECT_TRUE(walk.notControls.isEmpty())
                << "the screen of " << section.ready << ": Tab stops on what is no control:\n"
                << walk.notControls.join(u'\n').toStdString();
        }
    }

    // The player, paused so that only the keyboard's mark changes the picture.
    ASSERT_NO_FATAL_FAILURE(useTheme(true));
    QObject *player = nullptr;
    ASSERT_NO_FATAL_FAILURE(playAndPauseFirstLesson(player));
    const Walk walk = walkStops();
    EXPECT_GT(walk.stops, 4);
    EXPECT_TRUE(walk.unmarked.isEmpty()) << "the player: no ring that stands out while it has the keyboard:\n"
                                         << walk.unmarked.join(u'\n').toStdString();
    EXPECT_TRUE(walk.notControls.isEmpty()) << "the player: Tab stops on what is no control:\n"
                                            << walk.notControls.join(u'\n').toStdString();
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
            const Walk walk = walkStops();
            EXPECT_GE(walk.stops, 2) << form.toStdString();
            EXPECT_TRUE(walk.unmarked.isEmpty()) << (dark ? "dark" : "light") << ", " << form.toStdString()
                                                 << ": no ring that stands out while it has the keyboard:\n"
                                                 << walk.unmarked.join(u'\n').toStdString();
            const QStringList backwards = againstReadingOrder(walk.places, 0);
            EXPECT_TRUE(backwards.isEmpty()) << form.toStdString() << ", Tab against the reading order:\n"
                                             << backwards.join(u'\n').toStdString();
            if (form == QLatin1String("e-mail")) {
                ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("backToGoogleButton")));
                ASSERT_TRUE(waitShown(QStringLiteral("googleButton")));
            }
        }
    }
}

// The sections, the screens pushed over them and the narrow frame not walked above: every stop
// a control, marked in both themes, in reading order.
TEST_F(KeyboardJourney, EveryOtherScreenIsWalkedInReadingOrder)
{
    ASSERT_NO_FATAL_FAILURE(startAtHome());
    const qreal sidebar = item(QStringLiteral("sidebar"))->width();

    // The first lesson stored with the keyboard, so that the stored lessons list it.
    ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("sidebarItem1")));
    ASSERT_TRUE(waitShown(QStringLiteral("downloadButton_1"), 15000));
    ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("downloadRow_1"), Qt::Key_Return));
    ASSERT_TRUE(waitShown(QStringLiteral("playOfflineButton_1"), 60000)) << "the lesson was not stored";

    // Each opened with Enter or Space on a control of the one before; a pushed screen is left
    // by its back button, after its dialog.
    const struct {
        const char *what;
        const char *opener;
        Qt::Key key;
        const char *ready;
        const char *back; // only a pushed screen's
        int leastStops;
        DialogCase dialog;
    } screens[] = {{"downloads section", "sidebarItem1", Qt::Key_Return, "downloadModuleCard1", nullptr, 8, {}},
                   {"stored lessons",
                    "viewDownloadedFilesButton",
                    Qt::Key_Space,
                    "storedLesson_1",
                    "downloadsBackButton",
                    2,
                    {"deleteOfflineDialog", "storedLesson_1", Qt::Key_Delete, "deleteOfflineCancelButton", 2}},
                   {"store section", "sidebarItem3", Qt::Key_Space, "enrollMasterclassButton", nullptr, 8, {}}};
    for (const auto &screen : screens) {
        ASSERT_NO_FATAL_FAILURE(pressOn(QLatin1String(screen.opener), screen.key));
        ASSERT_TRUE(waitShown(QLatin1String(screen.ready), 15000)) << screen.ready;
        if (screen.back) {
            ASSERT_NO_FATAL_FAILURE(expectKeyboardWalk(QLatin1String(screen.what), screen.leastStops));
            if (screen.dialog.dialog) {
                ASSERT_NO_FATAL_FAILURE(expectDialogKeyboard(screen.dialog));
            }
            ASSERT_NO_FATAL_FAILURE(pressOn(QLatin1String(screen.back)));
            ASSERT_TRUE(waitUntil([&] { return !item(QLatin1String(screen.ready)) && stackSettled(); })) << screen.what;
        } else {
            ASSERT_NO_FATAL_FAILURE(
                expectKeyboardWalk(QLatin1String(screen.what), screen.leastStops, sidebar, nullptr, false));
        }
    }

    // The orders, which a payment opens, with two of them: each card a stop, opened with Enter.
    const QJsonObject added = service->admin("POST", QStringLiteral("/admin/orders"),
                                             R"({"email":"student@lumivesta.dev","orders":[
        {"id":"b-1","orderId":"BK-1001","orderStatus":"shipped","createdAt":"2024-03-07T23:30:00Z","product":{"name":"Book","price":999}},
        {"id":"d-1","orderId":"EB-77","orderStatus":"pending","createdAt":"2026-11-20T08:00:00Z","product":{"name":"Cheat Sheet","price":149}}]})");
    const auto cleared = qScopeGuard(
        [&] { service->admin("DELETE", QStringLiteral("/admin/orders?email=student%40lumivesta.dev")); });
    ASSERT_EQ(added.value(QLatin1String("added")).toInt(), 2);
    ASSERT_NO_FATAL_FAILURE(push(Navigator::Orders, QStringLiteral("ordersScreen")));
    ASSERT_TRUE(waitShown(QStringLiteral("orderCard_EB-77"), 15000));
    ASSERT_NO_FATAL_FAILURE(expectKeyboardWalk(QStringLiteral("orders"), 4));
    ASSERT_TRUE(tabTo(QStringLiteral("orderHeader"))) << path.join(u", ").toStdString();
    QQuickItem *card = window()->activeFocusItem();
    while (card && !card->objectName().startsWith(QLatin1String("orderCard_")))
        card = card->parentItem();
    ASSERT_TRUE(card);
    const bool wasOpen = card->property("expanded").toBool();
    QTest::keyClick(window(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return card->property("expanded").toBool() != wasOpen; }))
        << "Enter on an order's card";
    ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("ordersBackButton")));
    ASSERT_TRUE(waitUntil([&] { return !item(QStringLiteral("ordersScreen")) && stackSettled(); }));

    // Narrow: Home and then the bottom bar, whose entries Space and Enter select.
    window()->resize(700, 800);
    ASSERT_TRUE(waitShown(QStringLiteral("bottomBar")));
    ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("bottomItem0")));
    ASSERT_TRUE(waitShown(QStringLiteral("continueCard"), 15000));
    ASSERT_NO_FATAL_FAILURE(expectKeyboardWalk(QStringLiteral("narrow home"), 8));
    // On a window too low for all of Home, the control Tab lands on is scrolled into view,
    // clear of the bottom bar.
    window()->resize(700, 520);
    QQuickItem *bar = item(QStringLiteral("bottomBar"));
    ASSERT_TRUE(waitUntil([&] { return bar->mapToScene(QPointF(0, bar->height())).y() == 520; }));
    ASSERT_TRUE(tabTo(QStringLiteral("continueButton"))) << path.join(u", ").toStdString();
    bool still = false;
    const QImage lowHome = stillPicture(window(), &still);
    ASSERT_TRUE(still);
    QQuickItem *button = item(QStringLiteral("continueButton"));
    const QRectF place = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
    EXPECT_TRUE(place.top() >= 0 && place.bottom() <= bar->mapToScene(QPointF(0, 0)).y())
        << "the keyboard is on Start Lecture, under the bottom bar or below the window: " << place.top() << ".."
        << place.bottom();
    saveArtifact(lowHome, QStringLiteral("keyboard-walk-narrow-low-home"));
    // And so in every section: each control Tab lands on is shown whole, inside the part of
    // its list that is on screen and clear of the bar.
    const struct {
        const char *entry;
        const char *ready;
    } sections[] = {{"bottomItem1", "downloadModuleCard1"},
                    {"bottomItem2", "moduleCard1"},
                    {"bottomItem3", "enrollMasterclassButton"},
                    {"bottomItem4", "devicesScreen"},
                    {"bottomItem0", "continueCard"}};
    for (const auto &section : sections) {
        ASSERT_NO_FATAL_FAILURE(pressOn(QLatin1String(section.entry)));
        ASSERT_TRUE(waitShown(QLatin1String(section.ready), 15000)) << section.ready;
        stillPicture(window(), &still);
        ASSERT_TRUE(still) << section.ready;
        const QStringList hidden = stopsOutOfView(bar);
        EXPECT_TRUE(hidden.isEmpty()) << section.ready << ": the keyboard went where it is not seen:\n"
                                      << hidden.join(u'\n').toStdString();
    }
    window()->resize(700, 800);
    ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("bottomItem3"), Qt::Key_Return));
    EXPECT_TRUE(waitShown(QStringLiteral("shopScreen"))) << "Enter on the bottom bar's Store";
    ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("bottomItem2")));
    EXPECT_TRUE(waitShown(QStringLiteral("onlineStreamScreen"))) << "Space on the bottom bar's Live Stream";
}

// The dialogs of an enrolled student, the section's and the player's.
TEST_F(KeyboardJourney, DialogsKeepTheKeyboardAndGiveItBack)
{
    ASSERT_NO_FATAL_FAILURE(startAtHome());
    service->admin("PUT", QStringLiteral("/admin/version"),
                   R"({"version":"99.0.0","build":99,"changelog":"Faster downloads"})");
    const auto released = qScopeGuard([&] {
        service->admin("PUT", QStringLiteral("/admin/version"),
                       R"({"version":"1.0.10","build":1,"changelog":"Initial release"})");
    });

    // `where` is pressed first, and `ready` shows once it is there.
    const struct {
        const char *where;
        const char *ready;
        DialogCase dialog;
    } cases[] = {
        {"sidebarItem0", "continueCard", {"exitDialog", "sidebarItem0", Qt::Key_Escape, "exitCancelButton", 2}},
        {"sidebarItem4",
         "signOutButton",
         {"deletionDialog", "deleteAccountLink", Qt::Key_unknown, "deletionDialogCancelButton", 2}},
        {"sidebarItem4",
         "signOutButton",
         {"updateDialog", "checkUpdatesLink", Qt::Key_unknown, "updateLaterButton", 2}},
        {"sidebarItem4",
         "signOutButton",
         {"signOutDialog", "signOutButton", Qt::Key_unknown, "signOutDialogCancelButton", 2}},
        {"sidebarItem2", "streamButton_1", {}},
        {"tabNotes", "addNoteButton", {"addNoteDialog", "addNoteButton", Qt::Key_unknown, "noteCancelButton", 4}},
        {"tabQa", "askDoubtButton", {"askDoubtSheet", "askDoubtButton", Qt::Key_unknown, "doubtCancelButton", 4}}};
    for (const auto &c : cases) {
        if (!c.dialog.dialog) {
            // On to the player, paused.
            QObject *player = nullptr;
            ASSERT_NO_FATAL_FAILURE(playAndPauseFirstLesson(player));
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(pressOn(QLatin1String(c.where)));
        ASSERT_TRUE(waitShown(QLatin1String(c.ready), 15000)) << c.ready;
        ASSERT_NO_FATAL_FAILURE(expectDialogKeyboard(c.dialog));
    }
}

// A student without access: the enrolment dialog on the lecture list, and the plans its
// banner's Enroll Now opens.
TEST_F(KeyboardJourney, EnrolmentDialogAndThePlansOfAStudentWithoutAccess)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::guestEmail, DevService::guestPassword));
    window()->resize(1280, 800);
    ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("sidebarItem2")));
    ASSERT_TRUE(waitShown(QStringLiteral("purchaseBanner"), 15000));
    ASSERT_NO_FATAL_FAILURE(
        expectDialogKeyboard({"enrolmentDialog", "streamButton_1", Qt::Key_unknown, "enrolmentCloseButton", 3}));

    ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("bannerEnrollButton")));
    ASSERT_TRUE(waitShown(QStringLiteral("plansScreen"), 15000));
    ASSERT_TRUE(waitShown(QStringLiteral("plan1"), 15000));
    ASSERT_NO_FATAL_FAILURE(expectKeyboardWalk(QStringLiteral("plans"), 4));
    ASSERT_NO_FATAL_FAILURE(pressOn(QStringLiteral("plansBackButton")));
    EXPECT_TRUE(waitUntil([&] { return !item(QStringLiteral("plansScreen")) && stackSettled(); }));
    EXPECT_TRUE(waitShown(QStringLiteral("purchaseBanner")));
}

// The device limit, met on signing in from a third computer.
TEST_F(KeyboardJourney, DeviceLimitDialogKeepsTheKeyboard)
{
    DevService own;
    ASSERT_TRUE(own.ready());
    ASSERT_NO_FATAL_FAILURE(startAtDeviceLimit(own));
    ASSERT_NO_FATAL_FAILURE(typeSignIn(DevService::guestEmail, DevService::guestPassword));
    ASSERT_NO_FATAL_FAILURE(
        expectDialogKeyboard({"deviceLimitDialog", "emailSignInButton", Qt::Key_unknown, "deviceDialogCancel", 3}));
}
