#pragma once

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <tuple>

namespace lumivesta {

// Awaits the first of several signals of one object, its destruction, or a time limit.
// QCoro waits for one signal at a time and never returns when the object is destroyed
// meanwhile; a reply or socket that a client drops must not leave a coroutine hanging.
// The coroutine is resumed on a later turn of the event loop, never inside the emitter.
template <typename Object, typename... Signals>
class AnySignal {
public:
    AnySignal(Object *object, int timeoutMs, Signals... signalList)
        : m_object(object), m_timeoutMs(timeoutMs), m_signals(signalList...)
    {}

    bool await_ready() const noexcept { return m_object == nullptr; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_state = std::make_shared<State>();
        m_state->handle = handle;
        auto state = m_state;
        auto fire = [state] { State::fire(state); };
        std::apply([&](auto... s) { (state->connections.append(QObject::connect(m_object, s, qApp, fire)), ...); },
                   m_signals);
        state->connections.append(QObject::connect(m_object, &QObject::destroyed, qApp, fire));
        if (m_timeoutMs >= 0) {
            state->timer = new QTimer;
            state->timer->setSingleShot(true);
            QObject::connect(state->timer, &QTimer::timeout, qApp, fire);
            state->timer->start(m_timeoutMs);
        }
    }

    // True when a signal came (or the object went), false when the time ran out.
    bool await_resume() const noexcept { return !m_state || !m_state->timedOut; }

private:
    struct State {
        std::coroutine_handle<> handle;
        QList<QMetaObject::Connection> connections;
        QTimer *timer = nullptr;
        bool fired = false;
        bool timedOut = false;

        static void fire(const std::shared_ptr<State> &state)
        {
            if (state->fired)
                return;
            state->fired = true;
            for (const auto &c : std::as_const(state->connections))
                QObject::disconnect(c);
            if (state->timer) {
                state->timedOut = state->timer->isActive() == false;
                state->timer->stop();
                state->timer->deleteLater();
                state->timer = nullptr;
            }
            QMetaObject::invokeMethod(
                qApp, [handle = state->handle] { handle.resume(); }, Qt::QueuedConnection);
        }
    };

    Object *m_object;
    int m_timeoutMs;
    std::tuple<Signals...> m_signals;
    std::shared_ptr<State> m_state;
};

} // namespace lumivesta
