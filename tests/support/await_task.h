/*
 * Lets a plain test function block on a QCoro task while events are still delivered. awaitTask()
 * owns the loop, the result slot, the exception slot and the done flag; settle() awaits the task,
 * fills them in by reference and quits the loop. Those locals stay valid because awaitTask() does
 * not return before done is set.
 */
#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <utility>

namespace AwaitTask {

template<typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, std::optional<T> &result, std::exception_ptr &failure, bool &done,
                         QEventLoop &loop)
{
    try {
        result.emplace(co_await std::move(task));
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

inline QCoro::Task<void> settle(QCoro::Task<void> task, std::exception_ptr &failure, bool &done, QEventLoop &loop)
{
    try {
        co_await std::move(task);
    } catch (...) {
        failure = std::current_exception();
    }
    done = true;
    loop.quit();
}

} // namespace AwaitTask

// Runs a task to its end in a nested loop and gives its result, or throws
// its failure. (QCoro::waitFor never returns when the task throws.)
template<typename T>
T awaitTask(QCoro::Task<T> task)
{
    QEventLoop loop;
    std::optional<T> result;
    std::exception_ptr failure;
    bool done = false;
    AwaitTask::settle(std::move(task), result, failure, done, loop);
    // A task that never suspended has already called quit(), which would not end a loop started
    // afterwards.
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

inline void awaitTask(QCoro::Task<void> task)
{
    QEventLoop loop;
    std::exception_ptr failure;
    bool done = false;
    AwaitTask::settle(std::move(task), failure, done, loop);
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}
