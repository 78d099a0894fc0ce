#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// Runs call on a thread of its own and waits for it at most ms. A call that has not come back
// by then gives nothing, and its thread is let go (detached): it stays where the call is held
// (for a JACK call, until its server answers or dies: a killed server answers every waiting
// call with an error), ends when the call returns at last, and hands what the call returned
// to lateResult, so that nothing it made is left behind.
template<typename Result>
std::optional<Result> callWithin(int ms, std::function<Result()> call,
                                 std::function<void(Result)> lateResult = {})
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable returned;
        std::optional<Result> result;
        bool givenUp = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, call = std::move(call), lateResult = std::move(lateResult)] {
        Result result = call();
        std::unique_lock<std::mutex> lock(shared->mutex);
        if (shared->givenUp) {
            lock.unlock();
            if (lateResult)
                lateResult(std::move(result));
            return;
        }
        shared->result = std::move(result);
        shared->returned.notify_one();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    if (!shared->returned.wait_for(lock, std::chrono::milliseconds(ms),
                                   [&] { return shared->result.has_value(); }))
        shared->givenUp = true;
    return shared->result;
}
