// The update check against the development service's version file.
#include "support/DevService.h"
#include "support/LogCapture.h"
#include "support/RecordingUrlOpener.h"
#include "support/Unreachable.h"
#include "updates/InAppUpdateService.h"

#include <QCoroTask>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// Drives a real update service against a version file that the tests place on the development
// service, and observes it from outside through signal spies, the recording opener and the
// captured log. A test sets up the server's answer, waits for a check to finish, then compares
// signal counts, which add up over the whole test. Whether a dialog counts as open is kept inside
// the update service between checks, so the order of checks and openDownload calls matters.
class UpdateCheckTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no check runs against a service
    // that did not come up.
    void SetUp() override { ASSERT_TRUE(service.ready()); }

    void serveVersionFile(const QByteArray &text) { service.admin("PUT", QStringLiteral("/admin/version"), text); }

    bool logged(const QString &text) const { return log.contains(text); }

    test::DevService service;
    test::RecordingUrlOpener opener;
    // Must stay below service and opener: members are built in declaration order, and this one
    // takes the base address and the opener's pointer.
    InAppUpdateService updates{service.baseUrl(), &opener};
    QObject screen; // stands for a screen that is shown
    test::LogCapture log;
};

} // namespace

TEST_F(UpdateCheckTest, NewerReleaseOpensOneDialogAndItsDownload)
{
    // Names no download address, so the installer expected below follows from the version: 1.0.11
    // gives /downloads/lumivesta-v1.0.11-setup.exe under the base address.
    serveVersionFile(R"({"version":"1.0.11","build":2,"changelog":"Faster downloads"})");
    QSignalSpy dialogs(&updates, &InAppUpdateService::updateDialogRequested);
    QSignalSpy notices(&updates, &InAppUpdateService::noticeRequested);

    QCoro::waitFor(updates.checkForInAppUpdate(nullptr, false));
    EXPECT_EQ(dialogs.count(), 0) << "without a screen nothing is shown";
    EXPECT_TRUE(logged(QStringLiteral("[InAppUpdateService] Checking server ") + service.baseUrl().toString()
                       + QStringLiteral("/downloads/version.json...")));

    QCoro::waitFor(updates.checkForInAppUpdate(&screen, false));
    // Fatal on purpose: the at(0) calls below need a recorded signal.
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.at(0).at(0).toString(), QStringLiteral("New Update Available: v1.0.11"));
    EXPECT_EQ(dialogs.at(0).at(1).toString(),
              QStringLiteral("Faster downloads\n\nTapping Update will download the new version with your current "
                             "setup seamlessly upgraded."));
    EXPECT_TRUE(updates.isUpdateDialogOpen());

    // Passing true asks for a notice when there is nothing new; with the dialog still open, this
    // check yields neither a notice nor a second dialog.
    QCoro::waitFor(updates.checkForInAppUpdate(&screen, true));
    EXPECT_EQ(dialogs.count(), 1) << "never two dialogs at once";
    EXPECT_EQ(notices.count(), 0);

    const QUrl installer = dialogs.at(0).at(2).toUrl();
    EXPECT_EQ(installer, QUrl(service.baseUrl().toString() + QStringLiteral("/downloads/lumivesta-v1.0.11-setup.exe")));
    // Opening the download also ends the dialog's open state, which lets the last check raise the
    // count from 1 to 2.
    EXPECT_TRUE(updates.openDownload(installer));
    EXPECT_FALSE(updates.isUpdateDialogOpen());
    EXPECT_EQ(opener.opened, QList<QUrl>{installer});

    QCoro::waitFor(updates.checkForInAppUpdate(&screen, false));
    EXPECT_EQ(dialogs.count(), 2) << "a closed dialog may open again";
}

TEST_F(UpdateCheckTest, OnlyWebAddressesAreOpened)
{
    // The dialog still appears and carries this address; the refusal comes only in openDownload.
    serveVersionFile(R"({"version":"9.0.0","platforms":{"windows":{"url":"file:///C:/Windows/system32/calc.exe"}}})");
    QSignalSpy dialogs(&updates, &InAppUpdateService::updateDialogRequested);
    QCoro::waitFor(updates.checkForInAppUpdate(&screen, false));
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_FALSE(updates.openDownload(dialogs.at(0).at(2).toUrl()));
    EXPECT_TRUE(opener.opened.isEmpty());
    // A refused address closes the dialog too, so it cannot block later checks.
    EXPECT_FALSE(updates.isUpdateDialogOpen());
}

TEST_F(UpdateCheckTest, UpToDateAndFailedChecksOnlyNotifyTheAccountScreen)
{
    QSignalSpy dialogs(&updates, &InAppUpdateService::updateDialogRequested);
    QSignalSpy notices(&updates, &InAppUpdateService::noticeRequested);

    serveVersionFile(R"({"version":"1.0.10","build":1})");
    QCoro::waitFor(updates.checkForInAppUpdate(&screen, false));
    EXPECT_EQ(notices.count(), 0);
    QCoro::waitFor(updates.checkForInAppUpdate(&screen, true));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(),
              QStringLiteral("Lumivesta is up to date with the latest version (v1.0.10)."));

    serveVersionFile("not json at all");
    QCoro::waitFor(updates.checkForInAppUpdate(&screen, true));
    ASSERT_EQ(notices.count(), 2) << "a file that is not an object means no update";
    EXPECT_EQ(notices.at(1).at(0).toString(),
              QStringLiteral("Lumivesta is up to date with the latest version (v1.0.10)."));

    // The fault covers both checks that follow: the silent one leaves the count at 2, the other
    // raises it to 3.
    service.fault({{"path", "/downloads/version.json"}, {"status", 503}});
    QCoro::waitFor(updates.checkForInAppUpdate(&screen, false));
    EXPECT_EQ(notices.count(), 2);
    QCoro::waitFor(updates.checkForInAppUpdate(&screen, true));
    ASSERT_EQ(notices.count(), 3);
    EXPECT_EQ(notices.at(2).at(0).toString(), QStringLiteral("Lumivesta is up to date (v1.0.10)."));
    EXPECT_TRUE(logged(QStringLiteral("[InAppUpdateService] Server update check error: HTTP status 503")));
    service.clearFaults();

    // A screen that went away during the check gets nothing.
    auto gone = std::make_unique<QObject>();
    // The task runs up to its first suspension with the screen alive, and the screen is destroyed
    // before the event loop can resume it. Passing true matters: a live screen would get a fourth
    // notice here.
    auto check = updates.checkForInAppUpdate(gone.get(), true);
    gone.reset();
    QCoro::waitFor(std::move(check));
    EXPECT_EQ(notices.count(), 3);
    EXPECT_EQ(dialogs.count(), 0);
}

TEST_F(UpdateCheckTest, UnreachableSiteIsLoggedAndReportedAsUpToDate)
{
    InAppUpdateService offline(test::unreachableUrl(), &opener);
    QSignalSpy notices(&offline, &InAppUpdateService::noticeRequested);
    QCoro::waitFor(offline.checkForInAppUpdate(&screen, true));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("Lumivesta is up to date (v1.0.10)."));
    // Only the prefix is matched, so any reason after the colon passes.
    EXPECT_TRUE(logged(QStringLiteral("[InAppUpdateService] Server update check error: ")));
}
