// Every kind of button the screens use, laid over the app's own window (its theme, its ring and
// its keys): Enter and Space press each exactly once, and the ring the keyboard's place gets
// stands out against the button and against what it is drawn on, in both themes.
#include "support/Unreachable.h"
#include "ui/Contrast.h"
#include "ui/UiHarness.h"

#include <QQmlComponent>
#include <QQmlEngine>

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

// The buttons on the grounds they are met on: a screen's background, a surface panel, the
// course card and a dialog. One handles Enter itself, as some screens' controls do.
const char *const kScene = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Lumivesta.Ui

Rectangle {
    id: scene
    color: ThemeProvider.theme.background
    z: 1000
    ColumnLayout {
        x: 24; y: 24
        spacing: 16
        RowLayout {
            spacing: 16
            Button { objectName: "plainButton"; text: "Sign in with Email && Password" }
            Button { objectName: "highlightedButton"; text: "Highlighted"; highlighted: true }
            Button { objectName: "flatButton"; text: "Flat"; flat: true }
            AccentButton { objectName: "accentButton"; text: "Start Lecture" }
        }
        Rectangle {
            color: ThemeProvider.theme.surface
            border.color: ThemeProvider.theme.cardBorder
            radius: 12
            implicitWidth: surfaceRow.implicitWidth + 32
            implicitHeight: surfaceRow.implicitHeight + 32
            RowLayout {
                id: surfaceRow
                x: 16; y: 16
                spacing: 16
                ToolButton { objectName: "toolButton"; text: "Tool" }
                RoundButton { objectName: "roundButton"; text: "R" }
                ItemDelegate { objectName: "itemDelegate"; text: "A row"; focusPolicy: Qt.StrongFocus }
                AccentButton { objectName: "accentOnSurface"; text: "Enroll Now" }
                Button {
                    objectName: "ownEnterButton"
                    text: "Own Enter"
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
            }
        }
        Rectangle {
            implicitWidth: cardRow.implicitWidth + 32
            implicitHeight: cardRow.implicitHeight + 32
            radius: 16
            gradient: Gradient {
                GradientStop { position: 0; color: ThemeProvider.theme.courseCardFrom }
                GradientStop { position: 1; color: ThemeProvider.theme.courseCardTo }
            }
            RowLayout {
                id: cardRow
                x: 16; y: 16
                spacing: 16
                CardButton { objectName: "cardButton"; text: "Continue"; Layout.preferredWidth: 160 }
                CardButton {
                    objectName: "outlinedCardButton"; text: "Outlined"; Layout.preferredWidth: 160
                    fillColor: "transparent"; borderColor: ThemeProvider.theme.onCourseCard
                    textColor: ThemeProvider.theme.onCourseCard
                }
            }
        }
        Button { objectName: "openDialogButton"; text: "Delete"; onClicked: dialog.open() }
    }
    ConfirmDialog {
        id: dialog
        objectName: "confirmDialog"
        title: "Delete the lesson?"
        text: "It is removed from this computer."
        confirmText: "Delete"
    }
}
)";

const QStringList kButtons{
    QStringLiteral("plainButton"),  QStringLiteral("highlightedButton"), QStringLiteral("flatButton"),
    QStringLiteral("accentButton"), QStringLiteral("toolButton"),        QStringLiteral("roundButton"),
    QStringLiteral("itemDelegate"), QStringLiteral("accentOnSurface"),   QStringLiteral("ownEnterButton"),
    QStringLiteral("cardButton"),   QStringLiteral("outlinedCardButton")};

// Every case starts from the same place: the app on its login screen with the scene laid over
// it. The app starts once for the suite; each case gets the scene back as it was (the theme,
// no dialog open, no button focused, the pointer off the scene).
class ButtonKeys : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new TempDir;
        ASSERT_NO_FATAL_FAILURE(startAppAt(app, *dir, unreachableUrl()));
        ASSERT_TRUE(waitUntil([&] { return findItem(app->window(), QStringLiteral("loginScreen")); }, 15000));
        app->window()->resize(1280, 800);
        QQmlComponent component(qmlEngine(app->window()));
        component.setData(kScene, QUrl(QStringLiteral("qrc:/button_keys_scene.qml")));
        QObject *made = component.create();
        ASSERT_TRUE(made) << component.errorString().toStdString();
        scene.reset(qobject_cast<QQuickItem *>(made));
        ASSERT_TRUE(scene);
        scene->setParentItem(app->window()->contentItem());
        scene->setSize(app->window()->size());
        startedDark = isDark();
    }
    static void TearDownTestSuite()
    {
        scene.reset();
        app.reset();
        delete dir;
        dir = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(app && scene) << "the app did not start with the scene";
        ASSERT_TRUE(useTheme(*app, startedDark));
        QObject *dialog = popup(QStringLiteral("confirmDialog"));
        QMetaObject::invokeMethod(dialog, "close");
        ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
        window()->contentItem()->forceActiveFocus();
        QTest::mouseMove(window(), QPoint(window()->width() - 5, window()->height() - 5));
        // The keys go to the window that is active.
        QGuiApplication::sync();
        window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    }
    static bool isDark()
    {
        QObject *theme = app->root()->findChild<QObject *>(QStringLiteral("ThemeProvider"));
        return theme && theme->property("isDark").toBool();
    }
    static QQuickWindow *window() { return app->window(); }
    static QQuickItem *button(const QString &name) { return findItem(scene.get(), name); }
    static QObject *popup(const QString &name) { return findPopup(scene.get(), name); }
    // As Tab puts it there: the keyboard's place is marked.
    static void focusByTab(QQuickItem *item) { item->forceActiveFocus(Qt::TabFocusReason); }

    // The ring `item` has with the keyboard, measured against the same place without it.
    FocusRingFinding ringOf(QQuickItem *item, const QString &shotName)
    {
        focusByTab(item);
        EXPECT_TRUE(waitUntil([&] { return item->hasActiveFocus(); }));
        EXPECT_TRUE(waitForStillFrame(window()));
        const QImage focused = window()->grabWindow();
        item->setFocus(false);
        window()->contentItem()->forceActiveFocus();
        EXPECT_TRUE(waitUntil([&] { return !item->hasActiveFocus(); }));
        EXPECT_TRUE(waitForStillFrame(window()));
        const QImage unfocused = window()->grabWindow();
        const qreal scale = focused.devicePixelRatio();
        const QRectF place = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        const QRect pixels = QRectF(place.topLeft() * scale, place.size() * scale).toAlignedRect();
        saveArtifact(focused.copy(pixels.adjusted(-12, -12, 12, 12)), shotName);
        return measureFocusRing(focused, unfocused, pixels, scale);
    }

    static inline TempDir *dir = nullptr;
    static inline std::unique_ptr<AppRuntime> app;
    static inline std::unique_ptr<QQuickItem> scene;
    static inline bool startedDark = true;
};

} // namespace

// Enter, the keypad's Enter and Space each press the focused button once, whichever kind it is;
// a button that takes Enter itself is not pressed a second time.
TEST_F(ButtonKeys, EnterAndSpacePressEachKindOfButtonOnce)
{
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
    for (const QString &name : kButtons) {
        QQuickItem *item = button(name);
        ASSERT_TRUE(item) << name.toStdString();
        spies.emplace_back(name, std::make_unique<QSignalSpy>(item, SIGNAL(clicked())));
    }
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        for (const QString &name : kButtons) {
            SCOPED_TRACE(name.toStdString() + ", " + QKeySequence(key).toString().toStdString());
            QQuickItem *item = button(name);
            focusByTab(item);
            ASSERT_TRUE(waitUntil([&] { return item->hasActiveFocus(); }));
            for (auto &[spyName, spy] : spies)
                spy->clear();
            QTest::keyClick(window(), key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
            for (auto &[spyName, spy] : spies)
                EXPECT_EQ(spy->count(), spyName == name ? 1 : 0) << spyName.toStdString() << " was pressed";
        }
    }
}

// The dialog's buttons: Enter on its confirm button confirms once and closes it, Enter on
// Cancel closes it without confirming.
TEST_F(ButtonKeys, EnterPressesTheDialogsButtonsOnce)
{
    QObject *dialog = popup(QStringLiteral("confirmDialog"));
    ASSERT_TRUE(dialog);
    QSignalSpy confirmed(dialog, SIGNAL(confirmed()));
    for (const char *dismiss : {"confirmDialogConfirmButton", "confirmDialogCancelButton"}) {
        SCOPED_TRACE(dismiss);
        confirmed.clear();
        focusByTab(button(QStringLiteral("openDialogButton")));
        QTest::keyClick(window(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }))
            << "Enter on a button that opens a dialog";
        QQuickItem *contentItem = dialog->property("contentItem").value<QQuickItem *>();
        QQuickItem *target = findItem(contentItem, QLatin1String(dismiss));
        ASSERT_TRUE(target);
        focusByTab(target);
        ASSERT_TRUE(waitUntil([&] { return target->hasActiveFocus(); }));
        QTest::keyClick(window(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
        EXPECT_EQ(confirmed.count(), QLatin1String(dismiss) == QLatin1String("confirmDialogConfirmButton") ? 1 : 0);
    }
}

// Each kind of button, focused as Tab focuses it, has a ring of at least 2 px that stands out
// 3:1 against the button's own colours and against the ground it is drawn on, in both themes.
TEST_F(ButtonKeys, EachKindOfButtonHasARingThatStandsOut)
{
    for (const bool dark : {true, false}) {
        ASSERT_TRUE(useTheme(*app, dark));
        QTest::mouseMove(window(), QPoint(window()->width() - 5, window()->height() - 5));
        const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const QString &name : kButtons) {
            const FocusRingFinding ring = ringOf(button(name), QStringLiteral("focus-ring-%1-%2").arg(name, theme));
            EXPECT_TRUE(ring.marked()) << name.toStdString() << " (" << theme.toStdString()
                                       << "): " << ring.describe().toStdString();
        }
        // The dialog's own two.
        QObject *dialog = popup(QStringLiteral("confirmDialog"));
        QMetaObject::invokeMethod(dialog, "open");
        ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
        QQuickItem *contentItem = dialog->property("contentItem").value<QQuickItem *>();
        for (const char *name : {"confirmDialogConfirmButton", "confirmDialogCancelButton"}) {
            QQuickItem *item = findItem(contentItem, QLatin1String(name));
            ASSERT_TRUE(item);
            const FocusRingFinding ring = ringOf(item,
                                                 QStringLiteral("focus-ring-%1-%2").arg(QLatin1String(name), theme));
            EXPECT_TRUE(ring.marked()) << name << " (" << theme.toStdString() << "): " << ring.describe().toStdString();
        }
        QMetaObject::invokeMethod(dialog, "close");
        ASSERT_TRUE(waitUntil([&] { return !dialog->property("visible").toBool(); }));
    }
}

// A press with the mouse puts no ring on the button: the ring shows where Tab put the keyboard.
TEST_F(ButtonKeys, AMousePressShowsNoRing)
{
    QQuickItem *item = button(QStringLiteral("plainButton"));
    ASSERT_TRUE(waitForStillFrame(window()));
    const QImage before = window()->grabWindow();
    ASSERT_TRUE(clickWhenReady(window(), [&] { return item; }));
    ASSERT_TRUE(waitUntil([&] { return item->hasActiveFocus(); }));
    QTest::mouseMove(window(), QPoint(window()->width() - 5, window()->height() - 5));
    ASSERT_TRUE(waitForStillFrame(window()));
    const QImage after = window()->grabWindow();
    const qreal scale = after.devicePixelRatio();
    const QRectF place = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRect pixels = QRectF(place.topLeft() * scale, place.size() * scale).toAlignedRect();
    const FocusRingFinding ring = measureFocusRing(after, before, pixels, scale);
    EXPECT_FALSE(ring.marked()) << ring.describe().toStdString();
}
