#pragma once

#include "platform/hxthreadname.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace HxJackLimits {
// How long a request to a server may take, its wait for its turn included. A server that
// has not answered by then is taken as lost.
constexpr int ServerAnswerMs = 10000;
} // namespace HxJackLimits

// The process's requests to JACK servers (open and ports, activation and connections,
// deactivation, close), one at a time, late ones included. Closing a client ends its notice
// thread wherever that thread is, and a notice that another client's call brought it may be
// holding one of the library's own locks just then, which is never released: every client
// of the process waits on it from then on. So every call of the process that opens, closes
// or changes a client takes the one turn.
//
// A library call that waits on a server takes no time limit, so a request runs on a thread
// of its own and is waited for at most ServerAnswerMs. It ends in one of three ways:
// - Answered: the answer came in time.
// - Left: the server did not answer in time. The request's thread stays on it, holding the
//   turn, and hands the answer, when it comes at last, to the request's late handler.
// - NotMade: the turn did not come in time, or its holder is a request already left (the
//   server is known to be silent, so nobody waits a second bound for it). Nothing was
//   asked; what the request's unmade handler must do is done in turn by whichever thread
//   gives the turn back next.
// Either way a request that did not answer leaves its client to its handlers, which must
// undo or close whatever would otherwise be left with the server.
class HxJackRequests
{
public:
    enum class Outcome { Answered, Left, NotMade };

    // Any thread but the library's. *answer is set when the request was answered. late runs
    // on the request's thread, in turn; unmade, in turn, on another thread later (an empty
    // one stands for nothing to do).
    template<typename Answer>
    static Outcome ask(std::function<Answer()> ask, std::function<void(const Answer &)> late,
                       std::function<void()> unmade, Answer *answer);

    // Any thread but the library's. Runs call once the turn is free, waiting as long as that
    // takes: for a call of the process's own that is not a driver's request (another client
    // of the library in this process).
    static void callInTurn(const std::function<void()> &call);

private:
    // The state a request shares with its thread, which may outlive the one who asked.
    template<typename Answer> struct Pending
    {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;    // guarded by mutex
        bool givenUp = false; // guarded by mutex
        Answer answer{};      // guarded by mutex
    };

    // False, with unmade queued to be done in turn, when the turn does not come by the
    // deadline or its holder is a request already left.
    static bool takeTurn(std::chrono::steady_clock::time_point deadline,
                         std::function<void()> unmade);
    // Does what requests not made left to be done, then lets the turn go.
    static void giveTurn();
    // The turn's holder has been given up on; the caller holds the request's lock, so the
    // request cannot have given the turn back yet.
    static void holderLeft();
    // The left holder heard from its server again.
    static void holderAnswered();
};

template<typename Answer>
HxJackRequests::Outcome HxJackRequests::ask(std::function<Answer()> ask,
                                            std::function<void(const Answer &)> late,
                                            std::function<void()> unmade, Answer *answer)
{
    const auto deadline = std::chrono::steady_clock::now()
                          + std::chrono::milliseconds(HxJackLimits::ServerAnswerMs);
    if (!takeTurn(deadline, std::move(unmade)))
        return Outcome::NotMade;
    auto pending = std::make_shared<Pending<Answer>>();
    std::thread worker([pending, ask = std::move(ask), late = std::move(late)] {
        const Answer got = ask();
        bool left = false;
        {
            const std::lock_guard<std::mutex> lock(pending->mutex);
            left = pending->givenUp;
            if (!left) {
                pending->answer = got;
                pending->done = true;
                pending->answered.notify_one();
            }
        }
        if (left) {
            holderAnswered();
            late(got);
        }
        giveTurn();
    });
    std::unique_lock<std::mutex> lock(pending->mutex);
    const bool answered
        = pending->answered.wait_until(lock, deadline, [&] { return pending->done; });
    if (!answered) {
        pending->givenUp = true;
        holderLeft();
        // Named only now, while it cannot have ended (it needs the lock for that): the
        // library's threads (the client's notices, its process thread) take the name of the
        // thread that makes them, and those of a request answered in time keep the program's.
        HxPlatform::setThreadName(worker, "request thread");
    }
    worker.detach();
    if (!answered)
        return Outcome::Left;
    *answer = pending->answer;
    return Outcome::Answered;
}
