// Where the navigator sends each request: the provided screen, or the placeholder for a
// destination that is not part of the build, never nothing.
#include "ui/Navigator.h"

#include "support/LogCapture.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// Each test gets its own fixture, so screens provided in one test are unknown to the next. The
// member order matters: the spy needs the navigator's address and so comes after it, and
// destruction runs in reverse, with the engine going last and deleting the components parented to
// it.
class NavigatorTest : public ::testing::Test {
protected:
    // The engine is the parent and owns the component, so tests never delete it. They compare only
    // the pointer and create no object from it. The name goes unescaped into a QML string literal,
    // so it must hold no quote or backslash.
    QQmlComponent *screen(const char *name)
    {
        auto *component = new QQmlComponent(&engine, &engine);
        component->setData(QByteArray("import QtQml\nQtObject { objectName: \"") + name + "\" }", QUrl());
        return component;
    }
    // The one stack request the last call made: (mode, screen, properties, destination).
    QList<QVariant> onlyRequest()
    {
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions returning void.
        EXPECT_EQ(requests.count(), 1);
        // Taking the request out empties the spy, so a test can make another call and again expect
        // a count of 1. With no request the result is an empty list, which callers must guard
        // against before indexing.
        return requests.isEmpty() ? QList<QVariant>() : requests.takeFirst();
    }

    QQmlEngine engine;
    Navigator navigator;
    // The spy records while the signal is emitted, so tests read it straight after the call
    // without running an event loop.
    QSignalSpy requests{&navigator, &Navigator::stackRequested};
};

} // namespace

TEST_F(NavigatorTest, ProvidedScreensOpenInTheModeAsked)
{
    QQmlComponent *login = screen("login");
    QQmlComponent *home = screen("home");
    navigator.provide(Navigator::Login, login);
    navigator.provide(Navigator::SignedIn, home);

    struct Case {
        // A call through a member pointer gets no default arguments, so the loop below always
        // passes the properties.
        void (Navigator::*call)(Navigator::Destination, const QVariantMap &);
        Navigator::Mode mode;
        Navigator::Destination destination;
        QQmlComponent *screen;
    };
    // Login appears under two modes, which shows that the mode follows from the method called and
    // not from the destination.
    const Case cases[] = {
        {&Navigator::replaceAll, Navigator::ReplaceAll, Navigator::Login, login},
        {&Navigator::push, Navigator::Push, Navigator::SignedIn, home},
        {&Navigator::replace, Navigator::Replace, Navigator::Login, login},
    };
    for (const Case &c : cases) {
        const QVariantMap properties{{QStringLiteral("from"), QStringLiteral("test")}};
        (navigator.*c.call)(c.destination, properties);
        const QList<QVariant> request = onlyRequest();
        // Stops the test before request[0] to request[3] are read from a shorter list.
        ASSERT_EQ(request.size(), 4);
        EXPECT_EQ(request[0].value<Navigator::Mode>(), c.mode);
        EXPECT_EQ(request[1].value<QQmlComponent *>(), c.screen);
        EXPECT_EQ(request[2].toMap(), properties) << "the properties reach the screen unchanged";
        EXPECT_EQ(request[3].value<Navigator::Destination>(), c.destination);
    }
}

TEST_F(NavigatorTest, AnUnbuiltDestinationOpensThePlaceholderWithItsTitle)
{
    QQmlComponent *placeholder = screen("placeholder");
    navigator.provide(Navigator::Placeholder, placeholder);
    // A provided placeholder does not make the destinations it stands in for available.
    EXPECT_FALSE(navigator.isAvailable(Navigator::Plans));

    navigator.push(Navigator::Plans, {{QStringLiteral("plan"), 3}});
    const QList<QVariant> request = onlyRequest();
    ASSERT_EQ(request.size(), 4);
    EXPECT_EQ(request[0].value<Navigator::Mode>(), Navigator::Push);
    EXPECT_EQ(request[1].value<QQmlComponent *>(), placeholder);
    const QVariantMap properties = request[2].toMap();
    EXPECT_EQ(properties.value(QStringLiteral("heading")).toString(), QStringLiteral("Plans"));
    EXPECT_EQ(properties.value(QStringLiteral("destination")).toInt(), int(Navigator::Plans));
    EXPECT_FALSE(properties.contains(QStringLiteral("plan"))) << "the placeholder has no such property to set";
    // The request still names the destination asked for, not Placeholder, although the
    // placeholder's component is the one opened.
    EXPECT_EQ(request[3].value<Navigator::Destination>(), Navigator::Plans);

    // Once the screen is part of the build, the same call opens it.
    QQmlComponent *plans = screen("plans");
    navigator.provide(Navigator::Plans, plans);
    navigator.push(Navigator::Plans);
    // value(1) yields an invalid QVariant on an empty list, so a missing request shows up as a
    // null pointer and not as a read out of range.
    EXPECT_EQ(onlyRequest().value(1).value<QQmlComponent *>(), plans);
}

// The window loads its screens after the first frame; a request that comes sooner gets them
// loaded at once and opens the real screen, not the placeholder.
TEST_F(NavigatorTest, AScreenAskedForBeforeTheScreensAreLoadedIsLoadedThenOpened)
{
    QQmlComponent *placeholder = screen("placeholder");
    QQmlComponent *login = screen("login");
    int wanted = 0;
    // Emitter and context live in the same thread, so the handler runs inside replaceAll, and
    // Login is provided by the time the emit returns.
    QObject::connect(&navigator, &Navigator::screensWanted, &navigator, [&] {
        ++wanted;
        navigator.provide(Navigator::Login, login);
        // With both provided, opening the wrong one would show up as a different pointer at the
        // check below.
        navigator.provide(Navigator::Placeholder, placeholder);
    });

    navigator.replaceAll(Navigator::Login);
    EXPECT_EQ(wanted, 1);
    EXPECT_EQ(onlyRequest().value(1).value<QQmlComponent *>(), login);

    navigator.replaceAll(Navigator::Login);
    EXPECT_EQ(wanted, 1) << "a provided screen is opened without asking again";
    EXPECT_EQ(onlyRequest().value(1).value<QQmlComponent *>(), login);
}

TEST_F(NavigatorTest, WithoutAPlaceholderNothingOpensAndTheFaultIsLogged)
{
    // Created before the call so that it catches what push logs. Nothing is provided and nobody
    // answers screensWanted here.
    test::LogCapture log;
    navigator.push(Navigator::Store);
    EXPECT_EQ(requests.count(), 0);
    EXPECT_TRUE(log.lines().join('\n').contains(QStringLiteral("no placeholder")))
        << log.lines().join('\n').toStdString();
}

TEST_F(NavigatorTest, ThePlayerOpensOverTheCurrentScreenWithTheLesson)
{
    QQmlComponent *player = screen("player");
    navigator.provide(Navigator::Player, player);
    const QVariantMap video{{QStringLiteral("id"), QStringLiteral("v1")},
                            {QStringLiteral("moduleKey"), QStringLiteral("m1")}};
    const QVariantMap module{{QStringLiteral("key"), QStringLiteral("m1")},
                             {QStringLiteral("title"), QStringLiteral("Basics")}};

    // The two flags differ so that a swap would be noticed: true must arrive as isOfflineMode and
    // false as forceOnline.
    navigator.openPlayer(video, module, true, false);
    const QList<QVariant> request = onlyRequest();
    ASSERT_EQ(request.size(), 4);
    EXPECT_EQ(request[0].value<Navigator::Mode>(), Navigator::Push);
    EXPECT_EQ(request[1].value<QQmlComponent *>(), player);
    const QVariantMap properties = request[2].toMap();
    EXPECT_EQ(properties.value(QStringLiteral("video")).toMap(), video);
    EXPECT_EQ(properties.value(QStringLiteral("module")).toMap(), module);
    EXPECT_TRUE(properties.value(QStringLiteral("isOfflineMode")).toBool());
    EXPECT_FALSE(properties.value(QStringLiteral("forceOnline")).toBool());
}

TEST_F(NavigatorTest, OnlyTheFiveSectionsCanBeOpened)
{
    QSignalSpy sections(&navigator, &Navigator::sectionRequested);
    // 0 and 4 are the ends of the accepted range, -1 and 5 lie just outside it. Of the six values
    // 0, 2 and 4 get through, in that order, and the others emit nothing.
    for (int section : {-1, 0, 2, 4, 5, 99})
        navigator.openSection(section);
    ASSERT_EQ(sections.count(), 3);
    EXPECT_EQ(sections[0][0].toInt(), 0);
    EXPECT_EQ(sections[1][0].toInt(), 2);
    EXPECT_EQ(sections[2][0].toInt(), 4);
}
