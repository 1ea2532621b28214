#pragma once

#include <QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

namespace lumivesta {

namespace detail {

// One line under the caller's category: "<what> failed: <reason>".
void logEscapedFailure(const QLoggingCategory &category, const char *what, std::exception_ptr failure);

struct NoFollowUp {};

template <typename Callback>
struct EvenAfterFailure {
    Callback callback;
};

template <typename T>
inline constexpr bool isEvenAfterFailure = false;
template <typename Callback>
inline constexpr bool isEvenAfterFailure<EvenAfterFailure<Callback>> = true;

template <typename T, typename FollowUp>
QCoro::Task<> runDetached(QCoro::Task<T> task, QPointer<QObject> context, const QLoggingCategory &category,
                          const char *what, FollowUp followUp)
{
    // A failure is logged whether or not the context still exists: the category outlives
    // every object, and a failure nobody reads is how faults went unseen.
    if constexpr (isEvenAfterFailure<FollowUp>) {
        try {
            co_await std::move(task);
        } catch (...) {
            logEscapedFailure(category, what, std::current_exception());
        }
        if (context)
            followUp.callback();
    } else {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                if constexpr (!std::is_same_v<FollowUp, NoFollowUp>) {
                    if (context)
                        followUp();
                }
            } else {
                T value = co_await std::move(task);
                if constexpr (std::is_invocable_v<FollowUp, T>) {
                    if (context)
                        followUp(std::move(value));
                } else if constexpr (!std::is_same_v<FollowUp, NoFollowUp>) {
                    if (context)
                        followUp();
                }
            }
        } catch (...) {
            logEscapedFailure(category, what, std::current_exception());
        }
    }
}

} // namespace detail

// The guard every coroutine of a screen controller, state holder or service takes first:
//     const auto self = guard(this);
//     ... co_await ...;
//     if (!self)
//         co_return;
// and checks after every co_await, and in every catch, before it touches a member, a signal or
// a dependency it reaches through the object: the object may have been destroyed during the
// wait (a screen closed, a holder or service ended before the app). What the rest of the body
// needs is copied into locals before the first wait.
template <typename T>
requires std::is_base_of_v<QObject, T>
[[nodiscard]] QPointer<T> guard(T *owner)
{
    return QPointer<T>(owner);
}

// The same guard for an object that is no QObject: it keeps a Lifetime member, and each of its
// coroutines takes `const auto self = m_lifetime.guard();` first and checks it the same way.
class Lifetime {
public:
    class Guard {
    public:
        explicit operator bool() const { return *m_alive; }

    private:
        friend class Lifetime;
        explicit Guard(std::shared_ptr<const bool> alive) : m_alive(std::move(alive)) {}
        std::shared_ptr<const bool> m_alive;
    };

    Lifetime() = default;
    ~Lifetime() { *m_alive = false; }
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;

    [[nodiscard]] Guard guard() const { return Guard(m_alive); }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// One line under the category for a failure caught where nothing else reports it:
// "<what> failed: <reason>", also for an exception that is no std::exception.
inline void logFailure(const QLoggingCategory &category, const char *what, std::exception_ptr failure)
{
    detail::logEscapedFailure(category, what, std::move(failure));
}

// A follow-up that runs once the task has ended, also when it failed (after the failure is
// logged): for what must end in every case, such as a busy flag.
template <typename Callback>
requires std::is_invocable_v<Callback> detail::EvenAfterFailure<Callback> evenAfterFailure(Callback callback)
{
    return {std::move(callback)};
}

// Every task started without being awaited goes through here. QCoro tasks start at once and
// keep running when their Task object is dropped, but an exception they end with would be
// dropped with it: here it is logged under the caller's category as "<what> failed: ...".
// `what` is a literal naming the work ("Sign-out"). The follow-up, if any, runs only while
// `context` exists (a null context never runs it), with the task's value when it takes one;
// after a failure it runs only when given as evenAfterFailure(...). The task's own body must
// still check after each co_await that what it touches exists: detach cannot stop a running
// coroutine.
template <typename T>
void detach(QCoro::Task<T> task, QObject *context, const QLoggingCategory &category, const char *what)
{
    detail::runDetached(std::move(task), QPointer<QObject>(context), category, what, detail::NoFollowUp{});
}

template <typename T, typename FollowUp>
requires std::is_invocable_v<FollowUp> ||(!std::is_void_v<T> && std::is_invocable_v<FollowUp, T>)
    || detail::isEvenAfterFailure<FollowUp> void detach(QCoro::Task<T> task, QObject *context,
                                                        const QLoggingCategory &category, const char *what,
                                                        FollowUp followUp)
{
    detail::runDetached(std::move(task), QPointer<QObject>(context), category, what, std::move(followUp));
}

} // namespace lumivesta
