/*
 * Checks how often the capture exclusion is requested and what is logged about its outcome, using
 * a scripted facility that counts calls. enableAntiCapture depends on state shared by the whole
 * process, so its test resets that state first. The log test calls _applyWindowsCaptureProtection
 * directly, which reaches the facility on each call and lets one service run through several
 * outcomes.
 */
#include "platform/CaptureExclusion.h"
#include "playback/SecurityService.h"
#include "support/LogCapture.h"

#include <QCoroTask>
#include <QStringList>
#include <gtest/gtest.h>

using namespace lumivesta;

namespace {

// Answers what the test sets and counts the requests.
class ScriptedCaptureExclusion final : public CaptureExclusion {
public:
    Outcome next = NoAppWindow{};
    int calls = 0;
    Outcome excludeAppWindows() override
    {
        ++calls;
        return next;
    }
};

class SecurityServiceTest : public ::testing::Test {
protected:
    test::LogCapture log;
};

} // namespace

// The attempt is once per process: the test starts as a new process would.
TEST_F(SecurityServiceTest, OneAttemptPerProcessEvenWithoutAnAppWindow)
{
    // Static state outlives each test and each SecurityService, so an earlier attempt in this
    // process would otherwise leave calls at 0.
    SecurityService::forgetAttempt();
    ScriptedCaptureExclusion facility;
    SecurityService security(&facility);
    QCoro::waitFor(security.enableAntiCapture());
    EXPECT_EQ(facility.calls, 1);
    EXPECT_TRUE(log.lines().isEmpty()) << "no app window: nothing to log";
    EXPECT_TRUE(SecurityService::attempted());

    // A window could be excluded from here on, but the first call used up the attempt although it
    // found none. Neither the same service nor a new one asks again, so calls stays at 1.
    facility.next = CaptureExclusion::Applied{1};
    QCoro::waitFor(security.enableAntiCapture());
    SecurityService another(&facility);
    QCoro::waitFor(another.enableAntiCapture());
    EXPECT_EQ(facility.calls, 1);
}

TEST_F(SecurityServiceTest, EachOutcomeHasItsLogLine)
{
    ScriptedCaptureExclusion facility;
    SecurityService security(&facility);
    // The number in Applied ends up in the line. Applied{0} is still logged, unlike NoAppWindow,
    // which leaves the log empty.
    const struct {
        CaptureExclusion::Outcome outcome;
        QString line;
    } cases[] = {
        {CaptureExclusion::Applied{1}, QStringLiteral("[SecurityService] Windows WDA_EXCLUDEFROMCAPTURE set: 1")},
        {CaptureExclusion::Applied{0}, QStringLiteral("[SecurityService] Windows WDA_EXCLUDEFROMCAPTURE set: 0")},
        {CaptureExclusion::Failed{QStringLiteral("SetWindowDisplayAffinity not found")},
         QStringLiteral("[SecurityService] Windows Win32 FFI error: SetWindowDisplayAffinity not found")},
    };
    for (const auto &c : cases) {
        log.clear();
        facility.next = c.outcome;
        security._applyWindowsCaptureProtection();
        EXPECT_EQ(log.lines(), QStringList{c.line});
    }

    log.clear();
    // A null facility takes the failure path and logs one line. Just the prefix is compared, so
    // the reason may be reworded freely.
    SecurityService(nullptr)._applyWindowsCaptureProtection();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines().at(0).startsWith(QStringLiteral("[SecurityService] Windows Win32 FFI error: ")));
}

#ifndef Q_OS_WIN
TEST_F(SecurityServiceTest, ThisPlatformReportsThatNoExclusionExists)
{
    // The result is dereferenced at once: the factory has to return an object here too, one that
    // answers Failed with a reason.
    const auto outcome = createSystemCaptureExclusion()->excludeAppWindows();
    ASSERT_TRUE(std::holds_alternative<CaptureExclusion::Failed>(outcome));
    EXPECT_FALSE(std::get<CaptureExclusion::Failed>(outcome).error.isEmpty());
}
#endif
