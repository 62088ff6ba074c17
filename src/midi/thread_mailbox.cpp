/*
 * Hands calls from any thread to one owning thread, which runs them in the order they were posted.
 * Post queues a call under m_mutex and gives at most one wake-up until the owner's RunQueued
 * clears the pending flag. RunQueued then pops one call at a time and runs it outside the lock.
 * ServedMailbox's wake-up only sets a flag and signals a condition variable. A thread with no
 * event loop drives it through ServeUntil or ServeWaiting, which call RunQueued themselves.
 */
#include "midi/thread_mailbox.h"

#include <algorithm>
#include <utility>

namespace tessaloom::midi {

ThreadMailbox::ThreadMailbox(std::function<void()> wakeUp) : m_wakeUp(std::move(wakeUp)) {}

void ThreadMailbox::Post(std::function<void()> call) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_calls.push_back(std::move(call));
        if (m_wakeUpPending)
            return;
        m_wakeUpPending = true;
    }
    // The wake-up is given after the lock is released, so an owner that runs RunQueued at once
    // does not block on m_mutex.
    m_wakeUp();
}

void ThreadMailbox::Close() {
    // `dropped` is declared before the lock, so it is destroyed after the lock is released: the
    // dropped calls and what they captured are destroyed outside m_mutex.
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_calls);
}

void ThreadMailbox::RunQueued() {
    {
        std::lock_guard lock(m_mutex);
        // The pending flag is cleared before draining, so a post that arrives during the loop
        // gives a fresh wake-up rather than being lost.
        m_wakeUpPending = false;
    }
    for (;;) {
        std::function<void()> call;
        bool wakeUp = false;
        {
            std::lock_guard lock(m_mutex);
            if (m_calls.empty())
                return;
            call = std::move(m_calls.front());
            m_calls.pop_front();
            // Should this call wait in a nested event loop (a message box), the calls behind it
            // run there.
            if (!m_calls.empty() && !m_wakeUpPending)
                wakeUp = m_wakeUpPending = true;
        }
        if (wakeUp)
            m_wakeUp();
        // The call runs outside the lock, so it may Post or Close without deadlocking.
        call();
    }
}

ServedMailbox::ServedMailbox() : ThreadMailbox([this] { Wake(); }) {}

void ServedMailbox::Wake() {
    {
        std::lock_guard lock(m_wakeMutex);
        m_wakeUp = true;
    }
    m_woken.notify_one();
}

void ServedMailbox::ServeWaiting() {
    bool woken = false;
    {
        std::lock_guard lock(m_wakeMutex);
        // The flag is cleared here, so each Wake leads to at most one RunQueued.
        woken = std::exchange(m_wakeUp, false);
    }
    if (woken)
        RunQueued();
}

bool ServedMailbox::ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                               std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        ServeWaiting();
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::unique_lock lock(m_wakeMutex);
        // The predicate is checked under the lock, so a Wake that lands between ServeWaiting and
        // this wait is not missed. The interval bound makes sure `done` is checked again even with
        // no wake-up.
        m_woken.wait_until(lock, std::min(deadline, now + interval), [this] { return m_wakeUp; });
    }
}

} // namespace tessaloom::midi
