// The orders screen's rules against a provider whose service cannot be reached.
#include "core/ApiService.h"
#include "purchases/OrderProvider.h"
#include "purchases/OrdersController.h"
#include "support/TempSecureStore.h"
#include "support/Unreachable.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumivesta;

TEST(OrdersRules, WhatThePageShows)
{
    struct Case {
        bool loading;
        qsizetype orders;
        bool loadFailed;
        const char *view;
    };
    // Loading outranks everything else, even orders already held. After that, having orders
    // outranks a failure, and the failure only decides between "failed" and "empty" when there is
    // nothing to list.
    const Case cases[] = {
        {true, 0, false, "loading"}, {true, 3, true, "loading"},
        {false, 2, false, "list"},   {false, 2, true, "list"}, // a failed reload keeps the orders already shown
        {false, 0, false, "empty"},  {false, 0, true, "failed"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(OrdersController::viewOf(c.loading, c.orders, c.loadFailed), QLatin1String(c.view))
            << c.loading << c.orders << c.loadFailed;
    }
}

TEST(OrdersRules, PullingTheListDown)
{
    struct Case {
        double overshoot;
        const char *hint;
    };
    // A pull past the top is negative. Both limits are exclusive: exactly -10 shows no hint yet,
    // and exactly -80 still asks for more pulling.
    const Case cases[] = {
        {0, ""},
        {-10, ""},
        {-10.5, "Pull to refresh"},
        {-80, "Pull to refresh"},
        {-80.5, "Release to refresh"},
        {-300, "Release to refresh"},
        {25, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(OrdersController::pullHint(c.overshoot), QLatin1String(c.hint)) << c.overshoot;
}

// The members build on each other in order: the provider uses the api, and the controller is given
// the provider. They are destroyed in reverse, so the controller goes before the provider it
// points to.
class OrdersControllerTest : public ::testing::Test, protected test::TempSecureStore {
protected:
    void SetUp() override
    {
        QCoro::waitFor(secure.init());
        controller.setProvider(&provider);
    }

    // Runs the event loop until the load ends or ten seconds pass. It is true at once when nothing
    // is loading, so it says something only after a load has started.
    bool loaded()
    {
        return QTest::qWaitFor([&] { return !provider.isLoading(); }, 10000);
    }

    ApiService api{secure, ApiService::Options{test::unreachableUrl()}};
    OrderProvider provider{api, secure};
    OrdersController controller;
};

TEST_F(OrdersControllerTest, OpeningLoadsAndAFailureIsSaidInItsOwnWords)
{
    // Before the first load there is neither an order nor a failure, so the page counts as empty.
    EXPECT_EQ(controller.view(), QStringLiteral("empty"));
    EXPECT_EQ(controller.emptyTitle(), QStringLiteral("No Orders Found"));
    EXPECT_EQ(
        controller.emptyText(),
        QStringLiteral("Your course and book purchases will appear here along with live shipment delivery tracking."));
    // Attached after SetUp has given the controller its provider, so that change is not counted,
    // only those from the load.
    QSignalSpy changes(&controller, &OrdersController::changed);

    controller.open();
    // The load is marked as running inside open() itself, before the event loop has turned.
    EXPECT_EQ(controller.view(), QStringLiteral("loading"));
    EXPECT_FALSE(controller.canRefresh()) << "no second load while one runs";
    ASSERT_TRUE(loaded());
    EXPECT_GE(changes.size(), 2) << "the page follows the provider";
    EXPECT_EQ(controller.view(), QStringLiteral("failed"));
    EXPECT_TRUE(controller.canRefresh());
    EXPECT_EQ(controller.emptyTitle(), QStringLiteral("Could not load your orders"));
    EXPECT_FALSE(controller.emptyText().isEmpty());
    EXPECT_EQ(controller.emptyText(), provider.errorText()) << "not the text that says there are none";
}

TEST_F(OrdersControllerTest, OnlyAPullPastTheThresholdReloads)
{
    // The limit is exclusive here as well, in line with the hint.
    controller.released(-OrdersController::kPullToRefresh);
    EXPECT_FALSE(provider.isLoading()) << "let go at the threshold: nothing";
    controller.released(-OrdersController::kPullToRefresh - 1);
    EXPECT_TRUE(provider.isLoading());
    // Lets the load finish before the fixture is torn down.
    ASSERT_TRUE(loaded());
}
