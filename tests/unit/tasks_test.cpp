#include "core/Tasks.h"
#include "support/WarningLog.h"

#include <QLoggingCategory>
#include <QObject>
#include <coroutine>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <stdexcept>
#include <utility>
#include <vector>

Q_LOGGING_CATEGORY(lcTasksTest, "TasksTest")

using namespace lumivesta;
using lumivesta::test::WarningLog;

namespace {

// A wait the test ends by hand: a task suspends on opened() and resumes inside open(), so
// each case decides exactly when its tasks go on, with no timer.
class Gate {
public:
    struct Wait {
        Gate *gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiting) { gate->m_waiting.push_back(waiting); }
        void await_resume() const noexcept {}
    };
    Wait opened() { return Wait{this}; }
    void open()
    {
        for (const auto waiting : std::exchange(m_waiting, {}))
            waiting.resume();
    }

private:
    std::vector<std::coroutine_handle<>> m_waiting;
};

enum class Ending { value, throwsAtOnce, throwsAfterWaiting, throwsNoStdException };

QCoro::Task<int> work(Gate &gate, Ending ending)
{
    if (ending == Ending::throwsAtOnce)
        throw std::runtime_error("the store is closed");
    co_await gate.opened();
    if (ending == Ending::throwsAfterWaiting)
        throw std::runtime_error("no answer");
    if (ending == Ending::throwsNoStdException)
        throw 42;
    co_return 7;
}

QCoro::Task<> workWithoutValue(Gate &gate, Ending ending)
{
    const int value = co_await work(gate, ending);
    Q_UNUSED(value);
}

using Lines = std::vector<std::string>;

} // namespace

// Each ending of a detached task: its value reaches the follow-up, or its exception is
// logged under the caller's category with the name of the work, whether it was thrown before
// the task first waited (the task has already ended when detach is called) or after.
TEST(DetachTest, AnEscapedExceptionIsLoggedWithTheCallersCategory)
{
    const struct {
        const char *name;
        Ending ending;
        const char *logged; // nullptr: nothing
    } cases[] = {
        {"value", Ending::value, nullptr},
        {"throws before waiting", Ending::throwsAtOnce, "[TasksTest] Saving the notes failed: the store is closed"},
        {"throws after waiting", Ending::throwsAfterWaiting, "[TasksTest] Saving the notes failed: no answer"},
        {"throws no std::exception", Ending::throwsNoStdException,
         "[TasksTest] Saving the notes failed: an exception that is no std::exception"},
    };
    for (const auto &c : cases) {
        for (const bool withValue : {true, false}) {
            WarningLog log;
            Gate gate;
            QObject context;
            std::optional<int> received;
            bool followedUp = false;
            if (withValue)
                detach(work(gate, c.ending), &context, lcTasksTest(), "Saving the notes", [&](int v) { received = v; });
            else
                detach(workWithoutValue(gate, c.ending), &context, lcTasksTest(), "Saving the notes",
                       [&] { followedUp = true; });
            if (c.ending == Ending::throwsAtOnce) {
                EXPECT_EQ(log.lines, Lines{c.logged}) << c.name << ": logged at once";
            } else {
                EXPECT_TRUE(log.lines.empty()) << c.name << ": nothing before the task ends";
                gate.open();
                EXPECT_EQ(log.lines, c.logged ? Lines{c.logged} : Lines{}) << c.name;
            }
            const bool succeeded = c.ending == Ending::value;
            EXPECT_EQ(withValue ? received == 7 : followedUp, succeeded)
                << c.name << ": the follow-up runs after success only";
        }
    }
}

TEST(DetachTest, WithoutAFollowUpTheFailureIsStillLogged)
{
    WarningLog log;
    Gate gate;
    QObject context;
    detach(work(gate, Ending::throwsAfterWaiting), &context, lcTasksTest(), "Sign-out");
    detach(workWithoutValue(gate, Ending::throwsAtOnce), &context, lcTasksTest(), "Forced sign-out");
    EXPECT_EQ(log.lines, Lines{"[TasksTest] Forced sign-out failed: the store is closed"});
    gate.open();
    EXPECT_EQ(log.lines, (Lines{"[TasksTest] Forced sign-out failed: the store is closed",
                                "[TasksTest] Sign-out failed: no answer"}));
}

// A screen closed while its task waits: the follow-up, which would touch the screen, never
// runs (under the sanitizers a call would be a use after free); a failure is still logged.
TEST(DetachTest, AContextGoneBeforeTheEndStopsTheFollowUp)
{
    for (const Ending ending : {Ending::value, Ending::throwsAfterWaiting}) {
        WarningLog log;
        Gate gate;
        auto screen = std::make_unique<QObject>();
        QObject *freed = screen.get();
        bool followedUp = false;
        detach(work(gate, ending), freed, lcTasksTest(), "Refresh", [&, freed](int) {
            followedUp = true;
            freed->setObjectName(QStringLiteral("touched"));
        });
        detach(workWithoutValue(gate, ending), freed, lcTasksTest(), "Refresh", [&, freed] {
            followedUp = true;
            freed->setObjectName(QStringLiteral("touched"));
        });
        screen.reset();
        gate.open();
        EXPECT_FALSE(followedUp);
        const Lines failures = ending == Ending::value ? Lines{}
                                                       : Lines{"[TasksTest] Refresh failed: no answer",
                                                               "[TasksTest] Refresh failed: no answer"};
        EXPECT_EQ(log.lines, failures);
    }
}

// A busy flag must end however the work ended: such a follow-up runs after a failure too (which
// is still logged), but never once its context is gone.
TEST(DetachTest, AFollowUpEvenAfterFailureRunsAfterEveryEndingWhileItsContextExists)
{
    for (const Ending ending : {Ending::value, Ending::throwsAtOnce, Ending::throwsAfterWaiting}) {
        for (const bool contextGone : {false, true}) {
            WarningLog log;
            Gate gate;
            auto screen = std::make_unique<QObject>();
            QObject *context = screen.get();
            int followUps = 0;
            detach(workWithoutValue(gate, ending), context, lcTasksTest(), "Refresh", evenAfterFailure([&, context] {
                       ++followUps;
                       context->setObjectName(QStringLiteral("idle"));
                   }));
            if (contextGone)
                screen.reset();
            gate.open();
            const bool ranBeforeTheContextWent = ending == Ending::throwsAtOnce;
            EXPECT_EQ(followUps, contextGone && !ranBeforeTheContextWent ? 0 : 1)
                << int(ending) << (contextGone ? " context gone" : " context alive");
            EXPECT_EQ(log.lines.size(), ending == Ending::value ? 0u : 1u) << int(ending);
        }
    }
}

TEST(DetachTest, ANullContextNeverRunsTheFollowUp)
{
    Gate gate;
    bool followedUp = false;
    detach(work(gate, Ending::value), nullptr, lcTasksTest(), "Start-up", [&] { followedUp = true; });
    gate.open();
    EXPECT_FALSE(followedUp);
}
