#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <coroutine>
#include <deque>
#include <utility>

namespace lumivesta {

// A mutual-exclusion lock for coroutines on one event loop: `co_await lock.lock()` gives a
// guard that releases it when it goes. Waiters get the lock in the order they asked; the
// next one is resumed on a later turn of the loop, so an unlock never runs its successor
// inside the releasing code.
class AsyncLock {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncLock *lock) : m_lock(lock) {}
        Guard(Guard &&other) noexcept : m_lock(std::exchange(other.m_lock, nullptr)) {}
        Guard &operator=(Guard &&other) noexcept
        {
            if (this != &other) {
                release();
                m_lock = std::exchange(other.m_lock, nullptr);
            }
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { release(); }

        void release()
        {
            if (auto *lock = std::exchange(m_lock, nullptr))
                lock->unlock();
        }

    private:
        AsyncLock *m_lock = nullptr;
    };

    class Acquire {
    public:
        explicit Acquire(AsyncLock &lock) : m_lock(lock) {}
        bool await_ready() noexcept
        {
            if (m_lock.m_locked)
                return false;
            m_lock.m_locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { m_lock.m_waiters.push_back(handle); }
        Guard await_resume() noexcept { return Guard(&m_lock); }

    private:
        AsyncLock &m_lock;
    };

    AsyncLock() = default;
    AsyncLock(const AsyncLock &) = delete;
    AsyncLock &operator=(const AsyncLock &) = delete;

    Acquire lock() { return Acquire(*this); }
    bool isLocked() const { return m_locked; }
    std::size_t waiting() const { return m_waiters.size(); }

private:
    void unlock()
    {
        if (m_waiters.empty()) {
            m_locked = false;
            return;
        }
        // Ownership passes straight to the next waiter; the lock stays taken meanwhile.
        const auto next = m_waiters.front();
        m_waiters.pop_front();
        QMetaObject::invokeMethod(
            qApp, [next] { next.resume(); }, Qt::QueuedConnection);
    }

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace lumivesta
