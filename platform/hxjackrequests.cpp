#include "platform/hxjackrequests.h"

#include <deque>

namespace {

// The turn is taken by the thread that asks and given back by the request's own thread,
// which a mutex does not allow.
class RequestTurn
{
public:
    bool take(std::chrono::steady_clock::time_point deadline, std::function<void()> unmade)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_free.wait_until(lock, deadline, [this] { return !m_taken || m_holderLeft; })
            && !m_taken) {
            m_taken = true;
            return true;
        }
        // Still taken: whoever holds it gives it back through give(), which does this.
        if (unmade)
            m_unmade.push_back(std::move(unmade));
        return false;
    }

    void take()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_free.wait(lock, [this] { return !m_taken; });
        m_taken = true;
    }

    void give()
    {
        for (;;) {
            std::function<void()> job;
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                if (m_unmade.empty()) {
                    m_taken = false;
                    m_holderLeft = false;
                    break;
                }
                job = std::move(m_unmade.front());
                m_unmade.pop_front();
            }
            job();
        }
        // All: a waiter whose time ran out as it was woken would swallow a single wake.
        m_free.notify_all();
    }

    void setHolderLeft(bool left)
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_holderLeft = left;
        }
        // Those waiting for the turn stop waiting at once.
        if (left)
            m_free.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_free;
    bool m_taken = false;                       // guarded by m_mutex
    bool m_holderLeft = false;                  // guarded by m_mutex
    std::deque<std::function<void()>> m_unmade; // guarded by m_mutex
};

// Never destroyed: a request thread left on a server may give the turn back while the
// program ends.
RequestTurn &requestTurn()
{
    static RequestTurn *const turn = new RequestTurn;
    return *turn;
}

} // namespace

void HxJackRequests::callInTurn(const std::function<void()> &call)
{
    requestTurn().take();
    call();
    requestTurn().give();
}

bool HxJackRequests::takeTurn(std::chrono::steady_clock::time_point deadline,
                              std::function<void()> unmade)
{
    return requestTurn().take(deadline, std::move(unmade));
}

void HxJackRequests::giveTurn()
{
    requestTurn().give();
}

void HxJackRequests::holderLeft()
{
    requestTurn().setHolderLeft(true);
}

void HxJackRequests::holderAnswered()
{
    requestTurn().setHolderLeft(false);
}
