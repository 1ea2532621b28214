// The session holder's change signals against the development course service: whatever an
// operation changes is announced by the signal of that property's group, and a group the
// operation leaves alone stays quiet, so the screens bound to it are not re-read.
#include "account/AuthProvider.h"
#include "core/ApiService.h"
#include "support/DevService.h"
#include "support/TempSecureStore.h"

#include <QCoroTask>
#include <QMetaProperty>
#include <QSignalSpy>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace lumivesta;

namespace {

class AuthProviderSignals : public test::DevServiceSuite<AuthProviderSignals>, protected test::TempSecureStore {
protected:
    void SetUp() override
    {
        QCoro::waitFor(secure.init());
        start();
    }

    // A fresh start of the app on the same stored state.
    void start()
    {
        auth.reset();
        api = std::make_unique<ApiService>(
            secure,
            ApiService::Options{service->baseUrl(), std::chrono::milliseconds(3000), std::chrono::milliseconds(3000)});
        auth = std::make_unique<AuthProvider>(*api, secure, devices, QStringLiteral("Fallback Student"));
    }

    std::map<QByteArray, QVariant> snapshot() const
    {
        std::map<QByteArray, QVariant> values;
        const QMetaObject *meta = auth->metaObject();
        // Starting at propertyOffset leaves out the properties inherited from the base class.
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
            values[meta->property(i).name()] = meta->property(i).read(auth.get());
        return values;
    }

    // Runs the operation and checks what it announced. Returns the names of the signals
    // that fired, for the checks of the group that must stay quiet.
    std::map<QByteArray, int> run(const char *what, const std::function<void()> &operation)
    {
        const QMetaObject *meta = auth->metaObject();
        std::map<QByteArray, std::unique_ptr<QSignalSpy>> spies;
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaMethod notify = meta->property(i).notifySignal();
            EXPECT_TRUE(notify.isValid()) << meta->property(i).name() << " has no change signal";
            const QByteArray name = notify.name();
            if (!spies.count(name))
                spies[name] = std::make_unique<QSignalSpy>(auth.get(), ("2" + notify.methodSignature()).constData());
        }

        const auto before = snapshot();
        operation();
        const auto after = snapshot();

        std::map<QByteArray, int> fired;
        for (const auto &[name, spy] : spies)
            fired[name] = int(spy->count());
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (before.at(property.name()) != after.at(property.name()))
                EXPECT_GT(fired[property.notifySignal().name()], 0)
                    << what << ": " << property.name() << " changed without "
                    << property.notifySignal().name().constData();
        }
        return fired;
    }

    // Declared before the provider so that it is destroyed after it.
    std::unique_ptr<ApiService> api;
    std::unique_ptr<AuthProvider> auth;
};

} // namespace

// Takes one provider through a refused sign-in, a sign-in, a refresh and a device reload, then a
// second one through a restored session and a sign-out. The steps build on each other, so their
// order matters.
TEST_F(AuthProviderSignals, EveryChangeIsAnnouncedByItsGroupAndOtherGroupsStayQuiet)
{
    const QString email = QString::fromLatin1(test::DevService::enrolledEmail);
    const QString password = QString::fromLatin1(test::DevService::enrolledPassword);

    auto fired = run("a refused sign-in", [&] {
        EXPECT_FALSE(QCoro::waitFor(auth->loginWithEmail(email, QStringLiteral("wrong password"))));
    });
    EXPECT_EQ(fired["studentChanged"], 0) << "nobody signed in or out";
    EXPECT_EQ(fired["accessChanged"], 0);
    EXPECT_FALSE(auth->errorMessage().value_or(QString()).isEmpty()) << "the refusal reached the holder";

    // The counts are not read here: run itself already fails if a property changes without its
    // signal.
    fired = run("a sign-in", [&] { EXPECT_TRUE(QCoro::waitFor(auth->loginWithEmail(email, password))); });
    EXPECT_TRUE(auth->isSignedIn());

    fired = run("a refresh of the entitlements", [&] { QCoro::waitFor(auth->refreshEntitlements()); });
    // A refresh concerns access alone, so the student and attempt groups must stay at zero.
    EXPECT_EQ(fired["studentChanged"], 0);
    EXPECT_EQ(fired["attemptChanged"], 0);
    EXPECT_GT(fired["accessChanged"], 0);

    fired = run("a reload of the devices", [&] { QCoro::waitFor(auth->loadDevices()); });
    EXPECT_EQ(fired["studentChanged"], 0);
    EXPECT_EQ(fired["accessChanged"], 0);
    EXPECT_FALSE(auth->devices().isEmpty());

    // The new provider has had no sign-in of its own, so the session must come back from the
    // stored state.
    start();
    fired = run("a restored session", [&] { EXPECT_TRUE(QCoro::waitFor(auth->checkAuthSession())); });
    EXPECT_TRUE(auth->isSignedIn());

    fired = run("a sign-out", [&] { QCoro::waitFor(auth->logout()); });
    EXPECT_FALSE(auth->isSignedIn());
    // Signing out must announce the student group, in contrast to the refused sign-in, which left
    // it quiet.
    EXPECT_GT(fired["studentChanged"], 0);
}
