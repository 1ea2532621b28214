// How a feature reaches the shared state holders: by their type, through its QML engine.
#include "core/AppContext.h"
#include "support/TempAppServices.h"

#include <QBuffer>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

using namespace lumivesta;

namespace {

class AppContextTest : public ::testing::Test {
protected:
    test::TempAppServices app;
    AppContext context{app.services};
};

} // namespace

TEST_F(AppContextTest, HandsOutEachHolderByItsOwnTypeMadeWhenFirstAskedFor)
{
    // Made and kept here, the way the root makes and keeps its holders.
    std::unique_ptr<QTimer> timer;
    std::unique_ptr<QBuffer> buffer;
    context.registerHolder<QTimer>([&] {
        if (!timer)
            timer = std::make_unique<QTimer>();
        return timer.get();
    });
    context.registerHolder<QBuffer>([&] {
        if (!buffer)
            buffer = std::make_unique<QBuffer>();
        return buffer.get();
    });
    EXPECT_FALSE(timer || buffer) << "a holder was made before anyone asked for it";

    QBuffer *asked = context.holder<QBuffer>();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked, buffer.get());
    EXPECT_FALSE(timer) << "asking for one holder made another";
    QTimer *other = context.holder<QTimer>();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other, timer.get());
    EXPECT_EQ(context.holder<QBuffer>(), asked);
}

TEST_F(AppContextTest, QmlSingletonsComeFromTheEnginesContextAndOutliveTheEngine)
{
    QObject owner; // the root
    QPointer<QTimer> holder = new QTimer(&owner);
    holder->setInterval(1234);
    context.registerHolder<QTimer>([&] { return holder.data(); });
    // The create() of a holder's singleton, as the features write it.
    qmlRegisterSingletonType<QTimer>("AppContextTest", 1, 0, "Clock", [](QQmlEngine *engine, QJSEngine *) -> QObject * {
        return AppContext::qmlSingleton<QTimer>(engine);
    });

    {
        QQmlEngine engine;
        context.attachTo(engine);
        EXPECT_EQ(&AppContext::fromEngine(&engine), &context);
        QQmlComponent component(&engine);
        component.setData("import QtQml\nimport AppContextTest\nQtObject { property int interval: Clock.interval }",
                          QUrl());
        std::unique_ptr<QObject> screen(component.create());
        ASSERT_TRUE(screen) << component.errorString().toStdString();
        EXPECT_EQ(screen->property("interval").toInt(), 1234) << "the screen did not read the context's holder";
    }
    // An engine deletes the singletons it owns; a holder belongs to the root.
    EXPECT_TRUE(holder) << "the QML engine deleted the root's holder";
}

TEST_F(AppContextTest, AnAssemblyFaultEndsTheProgramNamingWhatIsMissing)
{
    QBuffer buffer;
    context.registerHolder<QBuffer>([&] { return &buffer; });
    QQmlEngine bare;
    // The engine has threads of its own: the dying statement runs in a fresh process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Holders are found by their exact type: a base class of one is not a holder.
    EXPECT_DEATH(context.holder<QIODevice>(), "has no QIODevice");
    EXPECT_DEATH(AppContext::fromEngine(&bare), "without an application context");
    EXPECT_DEATH(AppContext::fromEngine(nullptr), "without an application context");
}
