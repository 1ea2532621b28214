// The app on a scaled display (QT_SCALE_FACTOR, set by this executable's main before the
// application object exists): the main screens, photographed as scale-<percent>-*.png, have
// every text measured and readable and none cut short, every picture drawn from a drawing or
// from pixels enough for its size on this display, and the sidebar still gives way to the
// bottom bar below 768 logical pixels.
#include "ui/Contrast.h"
#include "ui/Navigator.h"
#include "ui/PlayerWindow.h"

#include <QImageReader>
#include <QQmlContext>
#include <QQmlEngine>

#ifndef LV_SCALE_PERCENT
#error "LV_SCALE_PERCENT must name the scale this executable runs at"
#endif

// The suite is named after its scale (ScaledWindowAt150), so each executable's cases have
// names of their own in ctest.
#define LV_CAT_(a, b) a##b
#define LV_CAT(a, b) LV_CAT_(a, b)
#define ScaledWindow LV_CAT(ScaledWindowAt, LV_SCALE_PERCENT)

using namespace lumivesta;
using namespace lumivesta::test;

namespace {

QString localPath(const QUrl &url)
{
    return url.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + url.path() : url.toLocalFile();
}

// Pictures that would look blurred on this display: a raster drawn larger than its pixels, or
// a drawing rendered at a smaller size than it is shown (then stretched).
void findBlurredPictures(QQuickItem *item, qreal scale, QStringList &faults, int &checked)
{
    if (!item || !item->isVisible())
        return;
    if (item->inherits("QQuickImage")) {
        QUrl source = item->property("source").toUrl();
        // As written in its file ("icons/bag.svg"): relative to that file.
        if (const QQmlContext *context = qmlContext(item); context && source.isRelative())
            source = context->resolvedUrl(source);
        const QSizeF shown(item->property("paintedWidth").toReal(), item->property("paintedHeight").toReal());
        if (!source.isEmpty() && !shown.isEmpty()) {
            ++checked;
            const QString path = localPath(source);
            const QString where = (item->objectName().isEmpty() ? QString() : item->objectName() + u' ')
                                  + source.toString();
            if (path.endsWith(QLatin1String(".svg"))) {
                // A drawing is rendered at its sourceSize (times the display's scale).
                const QSize rendered = item->property("sourceSize").toSize();
                if (rendered.width() + 1 < shown.width() || rendered.height() + 1 < shown.height())
                    faults << QStringLiteral("%1: drawing rendered at %2x%3, shown at %4x%5")
                                  .arg(where)
                                  .arg(rendered.width())
                                  .arg(rendered.height())
                                  .arg(shown.width())
                                  .arg(shown.height());
            } else {
                const QSize pixels = QImageReader(path).size();
                if (!pixels.isValid() || pixels.width() + 1 < shown.width() * scale
                    || pixels.height() + 1 < shown.height() * scale)
                    faults << QStringLiteral("%1: %2x%3 pixels shown over %4x%5 display pixels")
                                  .arg(where)
                                  .arg(pixels.width())
                                  .arg(pixels.height())
                                  .arg(shown.width() * scale)
                                  .arg(shown.height() * scale);
            }
        }
    }
    for (QQuickItem *child : item->childItems())
        findBlurredPictures(child, scale, faults, checked);
}

// Texts shown cut short: elided, or with lines left out.
void findCutTexts(QQuickItem *item, QStringList &faults, int &checked)
{
    if (!item || !item->isVisible() || item->opacity() <= 0)
        return;
    if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty()) {
        ++checked;
        if (item->property("truncated").toBool()) {
            const QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                              : item->objectName();
            faults << QStringLiteral("%1: \"%2\" is cut at %3 px wide")
                          .arg(name, item->property("text").toString())
                          .arg(item->width());
        }
    }
    for (QQuickItem *child : item->childItems())
        findCutTexts(child, faults, checked);
}

class ScaledWindow : public PlayerWindowSuite<ScaledWindow> {
protected:
    QString shotName(const QString &screen) const
    {
        return QStringLiteral("scale-%1-%2").arg(LV_SCALE_PERCENT).arg(screen);
    }

    // The screen at this scale: photographed, every text readable and whole, every picture sharp.
    void expectSharpAndWhole(const QString &screen, const QStringList &mustMeasure)
    {
        ASSERT_TRUE(waitUntil([&] { return stackSettled(); }));
        EXPECT_DOUBLE_EQ(window()->devicePixelRatio(), LV_SCALE_PERCENT / 100.0);
        expectReadable(window(), shotName(screen), mustMeasure);

        QStringList faults;
        int pictures = 0;
        int texts = 0;
        findBlurredPictures(window()->contentItem(), window()->devicePixelRatio(), faults, pictures);
        findCutTexts(window()->contentItem(), faults, texts);
        EXPECT_GT(texts, 0) << screen.toStdString();
        EXPECT_TRUE(faults.isEmpty()) << screen.toStdString() << " at " << LV_SCALE_PERCENT << "%:\n"
                                      << faults.join(u'\n').toStdString();
    }

    void openSection(int index, const QString &ready)
    {
        ASSERT_TRUE(clickWhenReady(window(), QStringLiteral("sidebarItem%1").arg(index)));
        ASSERT_TRUE(waitShown(ready, 15000)) << ready.toStdString();
    }
};

} // namespace

TEST_F(ScaledWindow, LoginScreen)
{
    ASSERT_NO_FATAL_FAILURE(startAppAt(app, dir, service->baseUrl()));
    window()->resize(1280, 800);
    ASSERT_TRUE(waitShown(QStringLiteral("googleButton"), 15000));
    expectSharpAndWhole(QStringLiteral("login"), {QStringLiteral("Sign in with Google")});
}

TEST_F(ScaledWindow, MainScreensOfAnEnrolledStudent)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    window()->resize(1280, 800);
    ASSERT_TRUE(waitShown(QStringLiteral("continueCard"), 15000));
    ASSERT_NO_FATAL_FAILURE(useTheme(true));
    expectSharpAndWhole(QStringLiteral("home"), {QStringLiteral("NEXT UP"), QStringLiteral("Home")});

    ASSERT_NO_FATAL_FAILURE(openSection(1, QStringLiteral("downloadModuleList")));
    expectSharpAndWhole(QStringLiteral("downloads"), {QStringLiteral("Downloads")});
    ASSERT_NO_FATAL_FAILURE(openSection(2, QStringLiteral("moduleCard1")));
    expectSharpAndWhole(QStringLiteral("lecture-list"), {QStringLiteral("Stock Market Basics")});
    ASSERT_NO_FATAL_FAILURE(openSection(3, QStringLiteral("storeList")));
    expectSharpAndWhole(QStringLiteral("store"), {QStringLiteral("Store")});
    ASSERT_NO_FATAL_FAILURE(openSection(4, QStringLiteral("accountList")));
    expectSharpAndWhole(QStringLiteral("account"), {QStringLiteral("Demo Student")});

    QQmlEngine *engine = qmlEngine(window()->contentItem());
    ASSERT_TRUE(engine);
    auto *navigator = engine->singletonInstance<Navigator *>(qmlTypeId("Lumivesta.Ui", 1, 0, "Navigator"));
    ASSERT_TRUE(navigator);
    navigator->push(Navigator::Plans);
    ASSERT_TRUE(waitShown(QStringLiteral("plansList"), 15000));
    expectSharpAndWhole(QStringLiteral("plans"), {});
}

// The frame switches at the same logical width whatever the scale: the sidebar from 768
// pixels, the bottom bar below.
TEST_F(ScaledWindow, SidebarGivesWayToTheBottomBarBelow768LogicalPixels)
{
    ASSERT_NO_FATAL_FAILURE(startApp(DevService::enrolledEmail, DevService::enrolledPassword));
    const struct {
        int width;
        bool sidebar;
    } cases[] = {{900, true}, {768, true}, {767, false}, {600, false}, {800, true}};
    // Widths a 1920 pixels wide display holds at 200 %: a window is kept on its screen.
    QQuickItem *frame = item(QStringLiteral("mainNavigationScreen"));
    for (const auto &c : cases) {
        window()->resize(c.width, 600);
        ASSERT_TRUE(waitUntil([&] { return qRound(frame->width()) == c.width; }))
            << c.width << " became " << frame->width();
        ASSERT_TRUE(waitUntil([&] {
            return shown(c.sidebar ? QStringLiteral("sidebar") : QStringLiteral("bottomBar"));
        })) << c.width
            << " logical pixels";
        EXPECT_FALSE(shown(c.sidebar ? QStringLiteral("bottomBar") : QStringLiteral("sidebar"))) << c.width;
    }
    window()->resize(700, 600);
    ASSERT_TRUE(waitShown(QStringLiteral("bottomBar")));
    expectSharpAndWhole(QStringLiteral("home-narrow"), {QStringLiteral("Home")});
}
