#pragma once

// An auto-reset event with a timed wait, and a slot that holds one or none of them.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace tessaloom::midi {

class AutoResetEvent {
public:
    using Clock = std::chrono::steady_clock;

    // `at`: the moment the signal stands for (when a message ended), which a waiter may count
    // from; the latest one counts when the event is set again before a wait takes it.
    void Set(Clock::time_point at = Clock::now()) {
        {
            std::lock_guard lock(m_mutex);
            m_signalled = true;
            m_setAt = at;
        }
        m_cv.notify_one();
    }

    // True when the event was set within the time-out; the wait takes the signal, and `setAt`,
    // when given, gets the moment it stands for.
    bool Wait(std::chrono::milliseconds timeout, Clock::time_point* setAt = nullptr) {
        std::unique_lock lock(m_mutex);
        if (!m_cv.wait_for(lock, timeout, [this] { return m_signalled; }))
            return false;
        m_signalled = false;
        if (setAt)
            *setAt = m_setAt;
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled = false;
    Clock::time_point m_setAt;
};

enum class WaitResult { Signalled, TimedOut, NoEvent };

// A process-wide event that exists only while a worker thread runs: set from the main window's
// thread, waited for by the worker. Setting or waiting while there is none does nothing; the
// event a waiter holds stays alive until its wait ends even if the slot is closed meanwhile.
class EventSlot {
public:
    void Create() { Install(std::make_shared<AutoResetEvent>()); }
    // Puts an event that its owner keeps (a transfer's own) where the port's notices find it.
    void Install(std::shared_ptr<AutoResetEvent> event) {
        std::lock_guard lock(m_mutex);
        m_event = std::move(event);
    }
    void Close() {
        std::lock_guard lock(m_mutex);
        m_event.reset();
    }
    bool Exists() const {
        std::lock_guard lock(m_mutex);
        return m_event != nullptr;
    }
    void Set(AutoResetEvent::Clock::time_point at = AutoResetEvent::Clock::now()) {
        if (auto event = Get())
            event->Set(at);
    }
    WaitResult Wait(std::chrono::milliseconds timeout) {
        auto event = Get();
        if (!event)
            return WaitResult::NoEvent;
        return event->Wait(timeout) ? WaitResult::Signalled : WaitResult::TimedOut;
    }

private:
    std::shared_ptr<AutoResetEvent> Get() const {
        std::lock_guard lock(m_mutex);
        return m_event;
    }
    mutable std::mutex m_mutex;
    std::shared_ptr<AutoResetEvent> m_event;
};

} // namespace tessaloom::midi
