// A course screen's controller made by QML takes its holders and services from the
// application context of its engine.
#include "account/AuthProvider.h"
#include "core/AppContext.h"
#include "course/CurriculumProvider.h"
#include "course/ScreenContext.h"
#include "support/TempAppServices.h"

#include <QQmlEngine>
#include <gtest/gtest.h>

using namespace lumivesta;

TEST(ScreenContextFromEngine, TakesTheHoldersAndServicesOfTheEnginesContext)
{
    test::TempAppServices app;
    AppContext context(app.services);
    AuthProvider auth(context.api(), context.storage(), context.devices(), QString());
    CurriculumProvider curriculum(context.api(), context.storage(), context.devices());
    // Holders are registered by type, through a function that returns the address of the local
    // object. These objects therefore have to outlive any lookup made through the context.
    context.registerHolder<AuthProvider>([&] { return &auth; });
    context.registerHolder<CurriculumProvider>([&] { return &curriculum; });
    // Checked first because the comparisons below would also succeed with null, or an empty
    // address, on both sides.
    ASSERT_NE(app.services.platform.preferences, nullptr);
    ASSERT_NE(app.services.platform.urlOpener, nullptr);
    ASSERT_FALSE(app.services.config.baseUrl.isEmpty());

    QQmlEngine engine;
    // Has to come before fromEngine, which is given nothing but the engine to find the context by.
    context.attachTo(engine);
    const ScreenContext screen = ScreenContext::fromEngine(&engine);
    // Pointers are compared, so an equal but separate holder would fail.
    EXPECT_EQ(screen.auth, &auth);
    EXPECT_EQ(screen.curriculum, &curriculum);
    EXPECT_EQ(screen.preferences, app.services.platform.preferences.get());
    EXPECT_EQ(screen.urlOpener, app.services.platform.urlOpener.get());
    EXPECT_EQ(screen.siteUrl, app.services.config.baseUrl);
}
