#pragma once

#include <QCoroTask>
#include <exception>
#include <functional>

namespace lumivesta::test {

// Runs a task to its end and hands back the exception it ended with, if any. (QCoro's
// waitFor does not return when a task fails before its first suspension.)
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    QCoro::waitFor([](QCoro::Task<T> t, std::exception_ptr &out) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            out = std::current_exception();
        }
    }(std::move(task), failure));
    return failure;
}

template <typename E>
bool failsWith(std::exception_ptr failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace lumivesta::test
