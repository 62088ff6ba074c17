#pragma once

// Calls handed from any thread (a transfer's worker, a MIDI port's callback, an index build) to
// the thread that owns the mailbox (the window's, or a command-line tool's main thread), run there
// one by one in the order posted.
//
// Each call and everything it captured waits in a queue under a lock of the program's own; the
// owner's thread is only woken, by the wake-up its owner gives: the window's posts a bare event to
// its event loop (QtThreadMailbox), a program without a window serves the mailbox itself
// (ServedMailbox). Qt's own locks are invisible to ThreadSanitizer (Qt is not built with it); a
// lock of the program's is not, so every value a worker hands over here is seen as handed over,
// under any load.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace tessaloom::midi {

class ThreadMailbox {
public:
    // `wakeUp` is called from any thread, never under the mailbox's lock, when calls wait and
    // no wake-up is pending: the owner's thread is then to call RunQueued once.
    explicit ThreadMailbox(std::function<void()> wakeUp);
    virtual ~ThreadMailbox() = default;
    ThreadMailbox(const ThreadMailbox&) = delete;
    ThreadMailbox& operator=(const ThreadMailbox&) = delete;

    // From any thread. A call posted from the mailbox's own thread also waits for the next
    // RunQueued, behind the calls posted before it. Dropped once the mailbox is closed.
    void Post(std::function<void()> call);
    // On the mailbox's thread: the calls still waiting are dropped, and so is every later post.
    void Close();

    // On the mailbox's thread, after a wake-up: runs every call queued, also those posted
    // meanwhile; a call that waits in a nested event loop (a message box) does not hold back the
    // calls behind it, for a new wake-up is given before it runs.
    void RunQueued();

private:
    std::function<void()> m_wakeUp;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
    bool m_wakeUpPending = false;
    bool m_closed = false;
};

// The mailbox of a program without an event loop (the command-line tool): its main thread waits
// here and runs the calls as they come.
class ServedMailbox : public ThreadMailbox {
public:
    ServedMailbox();

    // Runs the calls posted until `done` holds (checked after each wake-up and at least every
    // `interval`) or `timeout` has passed; true when `done` held.
    bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(20));
    // Runs what is queued now, without waiting.
    void ServeWaiting();

private:
    void Wake();

    std::mutex m_wakeMutex;
    std::condition_variable m_woken;
    bool m_wakeUp = false;
};

} // namespace tessaloom::midi
