#include "core/AwaitSignals.h"

#include <QCoroTask>
#include <QCoreApplication>
#include <QObject>
#include <QString>
#include <coroutine>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <utility>
#include <vector>

// Which temporaries made inside a co_await expression the compiler destroys twice. Each case
// makes one kind, suspends the coroutine on it, resumes it later and counts every object
// made and destroyed by address.

namespace {

// Every live probe by address: a destruction of one that is not live is the fault.
struct Ledger {
    std::set<const void *> live;
    int made = 0;
    int destroyed = 0;
    int destroyedTwice = 0;
};

Ledger *ledger = nullptr;

struct Probe {
    Probe(int v) : value(v) { enter(); } // converting on purpose: the case of a converted argument
    Probe(const Probe &other) : value(other.value) { enter(); }
    Probe(Probe &&other) noexcept : value(other.value) { enter(); }
    ~Probe()
    {
        ++ledger->destroyed;
        if (ledger->live.erase(this) == 0)
            ++ledger->destroyedTwice;
    }
    void enter()
    {
        ++ledger->made;
        ledger->live.insert(this);
    }
    int value;
};

// An awaitable that suspends until the test resumes it.
class Gate {
public:
    struct Wait {
        Gate *gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { gate->m_waiting.push_back(h); }
        void await_resume() const noexcept {}
    };
    Wait opened() { return Wait{this}; }
    void open()
    {
        for (const auto h : std::exchange(m_waiting, {}))
            h.resume();
    }

private:
    std::vector<std::coroutine_handle<>> m_waiting;
};

// An awaitable made as a temporary inside co_await, as AnySignal(...) is.
struct ProbeAwaiter {
    Gate *gate;
    Probe probe;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { gate->opened().await_suspend(h); }
    int await_resume() const noexcept { return probe.value; }
};

QCoro::Task<int> takesProbe(Gate &gate, Probe probe)
{
    co_await gate.opened();
    co_return probe.value;
}

QCoro::Task<int> takesProbeRef(Gate &gate, const Probe &probe)
{
    const int value = probe.value;
    co_await gate.opened();
    co_return value;
}

QCoro::Task<int> takesText(Gate &gate, std::optional<QString> text)
{
    co_await gate.opened();
    co_return text ? int(text->size()) : -1;
}

class Emitter : public QObject {
    Q_OBJECT
signals:
    void fired();
};

class TemporariesInCoAwait : public ::testing::Test {
protected:
    void SetUp() override { ledger = &m_ledger; }
    void TearDown() override { ledger = nullptr; }

    void expectEachDestroyedOnce(const char *what)
    {
        EXPECT_GT(m_ledger.made, 0) << what;
        EXPECT_EQ(m_ledger.destroyedTwice, 0) << what;
        EXPECT_EQ(m_ledger.destroyed, m_ledger.made) << what;
        EXPECT_TRUE(m_ledger.live.empty()) << what;
    }

    Ledger m_ledger;
};

} // namespace

// g++ 12 destroys twice a class-type temporary that is the result of ?: or a member of a
// brace-initialised aggregate made inside a co_await expression (under the sanitizers a shared
// string made so is a use-after-free). When a compiler no longer does, this case fails and the
// rule in docs/architecture.md can go.
TEST_F(TemporariesInCoAwait, ConditionalResultsAndAggregateMembersOnThisCompiler)
{
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
    constexpr int expectedTwice = 1;
#else
    constexpr int expectedTwice = 0;
#endif
    struct Form {
        const char *name;
        std::function<QCoro::Task<>(Gate &, int &)> run;
        int value;
    };
    const Form forms[] = {
        {"a ?: result as argument",
         [](Gate &g, int &out) -> QCoro::Task<> { out = co_await takesProbe(g, out < 0 ? Probe(7) : Probe(8)); }, 8},
        {"an aggregate awaitable holding a temporary",
         [](Gate &g, int &out) -> QCoro::Task<> {
             out = co_await ProbeAwaiter{&g, Probe(4)};
         },
         4},
    };
    for (const Form &form : forms) {
        m_ledger = Ledger{};
        Gate gate;
        int seen = 0;
        auto task = form.run(gate, seen);
        gate.open();
        EXPECT_EQ(seen, form.value) << form.name;
        EXPECT_EQ(m_ledger.destroyedTwice, expectedTwice) << form.name;
        EXPECT_EQ(m_ledger.destroyed - m_ledger.made, expectedTwice) << form.name;
    }
}

// The forms the code uses: each temporary is destroyed exactly once.
TEST_F(TemporariesInCoAwait, ConvertedArgumentsAndNamedValuesAreDestroyedOnce)
{
    Gate gate;
    int seen = 0;
    // 5 becomes a Probe parameter, 6 a temporary Probe bound to a reference parameter.
    auto byValue = [](Gate &g, int &out) -> QCoro::Task<> { out = co_await takesProbe(g, 5); }(gate, seen);
    gate.open();
    EXPECT_EQ(seen, 5);
    auto byReference = [](Gate &g, int &out) -> QCoro::Task<> { out = co_await takesProbeRef(g, 6); }(gate, seen);
    gate.open();
    EXPECT_EQ(seen, 6);
    auto named = [](Gate &g, int &out) -> QCoro::Task<> {
        Probe chosen = out < 0 ? Probe(7) : Probe(8);
        ProbeAwaiter awaiter{&g, Probe(9)};
        out = co_await takesProbe(g, chosen);
        out += co_await awaiter;
    }(gate, seen);
    gate.open();
    gate.open();
    EXPECT_EQ(seen, 17);
    expectEachDestroyedOnce("converted arguments and named values");
}

// A shared string copied into a converted argument: destroyed twice, it would release the
// data under the other owner, which reads it afterwards.
TEST_F(TemporariesInCoAwait, ASharedStringInAConvertedArgument)
{
    Gate gate;
    const QString kept = QString::number(1234567890123LL) + QStringLiteral("-shared");
    int seen = 0;
    auto task = [](Gate &g, int &out, const QString &shared) -> QCoro::Task<> {
        out = co_await takesText(g, shared); // std::optional<QString> made from it in the expression
        const std::optional<QString> chosen = out > 0 ? std::optional<QString>(shared) : std::nullopt;
        out += co_await takesText(g, chosen);
    }(gate, seen, kept);
    gate.open();
    gate.open();
    EXPECT_EQ(seen, 2 * kept.size());
    EXPECT_EQ(kept, QStringLiteral("1234567890123-shared"));
}

// The case in the code: AnySignal made inside co_await by its constructor (no class-type
// temporary in it), resumed by the signal; the sanitizer build sees no second destruction of
// its shared state.
TEST(AnySignalInCoAwait, ATemporaryAnySignalResumesOnceAndIsGone)
{
    Emitter emitter;
    int resumed = 0;
    bool signalled = false;
    auto task = [](Emitter &e, int &count, bool &came) -> QCoro::Task<> {
        came = co_await lumivesta::AnySignal(&e, 5000, &Emitter::fired);
        ++count;
        came = came && co_await lumivesta::AnySignal(&e, 5000, &Emitter::fired);
        ++count;
    }(emitter, resumed, signalled);
    for (int i = 0; i < 2; ++i) {
        emit emitter.fired();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(resumed, 2);
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(task.isReady());
}

#include "coroutine_temporaries_test.moc"
