#pragma once

// Simulated time for the players and the audition worker: a wait ends at once, the clock jumping
// to its deadline, unless an action scheduled before the deadline (a stop, a track bar moved, a
// new selection) makes the waiter's condition true first; the clock then stands at that action's
// moment. So a preview of seconds plays in no time, and what a stop leaves behind is exact.

#include "audition/waiter.h"

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace tessaloom::test {

class SimulatedWaiter final : public audition::Waiter {
public:
    using TimePoint = audition::PreviewClock::time_point;

    audition::PreviewClock::time_point Now() override {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    std::chrono::milliseconds Elapsed() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Now() - m_start);
    }

    // Milliseconds from the start to `at`.
    long long MsSinceStart(TimePoint at) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(at - m_start).count();
    }

    // Runs `action` (on the waiting thread, without the waiter's lock) when the simulated time
    // reaches `after` past the start.
    void At(std::chrono::milliseconds after, std::function<void()> action) {
        std::lock_guard lock(m_mutex);
        m_actions.emplace(m_start + after, std::move(action));
    }

    // How long each wait asked for, from the moment it began to its deadline.
    std::vector<std::chrono::milliseconds> Waits() {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable&, TimePoint deadline,
                   const std::function<bool()>& done) override {
        {
            std::lock_guard own(m_mutex);
            m_waits.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - m_now));
        }
        for (;;) {
            if (done())
                return true;
            std::function<void()> action;
            {
                std::lock_guard own(m_mutex);
                const auto next = m_actions.begin();
                if (next == m_actions.end() || next->first > deadline) {
                    m_now = std::max(m_now, deadline);
                    break;
                }
                m_now = std::max(m_now, next->first);
                action = std::move(next->second);
                m_actions.erase(next);
            }
            lock.unlock();
            action();
            lock.lock();
        }
        return done();
    }

private:
    std::mutex m_mutex;
    const TimePoint m_start = audition::PreviewClock::now();
    TimePoint m_now = m_start;
    std::multimap<TimePoint, std::function<void()>> m_actions;
    std::vector<std::chrono::milliseconds> m_waits;
};

} // namespace tessaloom::test
