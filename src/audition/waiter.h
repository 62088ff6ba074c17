#pragma once

// The time of the players and the auditions: what time it is, and a wait until a moment that a
// stop (or any other condition) can end early. The program waits in real time; a test passes a
// simulated clock, so that a preview of seconds plays in no time and "nothing more is sent" is
// proved without sleeping.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tessaloom::audition {

using PreviewClock = std::chrono::steady_clock;

class Waiter {
public:
    virtual ~Waiter() = default;
    virtual PreviewClock::time_point Now() = 0;
    // With `lock` held on entry and on return: waits on `changed` until `done()` holds or
    // `deadline` has come; returns done(). Whoever makes done() true notifies `changed`.
    virtual bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                           PreviewClock::time_point deadline,
                           const std::function<bool()>& done) = 0;
};

// The steady clock and real waits.
class RealTimeWaiter final : public Waiter {
public:
    PreviewClock::time_point Now() override { return PreviewClock::now(); }
    bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   PreviewClock::time_point deadline, const std::function<bool()>& done) override {
        return changed.wait_until(lock, deadline, done);
    }
};

// The program's one real-time waiter.
Waiter& RealTime();

} // namespace tessaloom::audition
