#pragma once

// Calls handed from any thread (a transfer's worker, a MIDI port's callback, an index build) to
// the thread of the window that owns the mailbox, run there one by one in the order posted.
//
// Each call and everything it captured waits in a queue under a lock of the program's own, and
// only a bare wake-up goes through Qt's event queue. Qt's own locks are invisible to
// ThreadSanitizer (Qt is not built with it); a lock of the program's is not, so every value a
// worker hands over here is seen as handed over, under any load.

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

namespace tessaloom::midi {

class ThreadMailbox : public QObject {
    Q_OBJECT
public:
    // Lives on the thread that makes it; `parent`, when given, owns it.
    explicit ThreadMailbox(QObject* parent = nullptr);

    // From any thread. A call posted from the mailbox's own thread also waits for the event
    // loop, behind the calls posted before it. Dropped once the mailbox is closed.
    void Post(std::function<void()> call);
    // On the mailbox's thread: the calls still waiting are dropped, and so is every later post.
    void Close();

Q_SIGNALS:
    // Carries no value: what to run stays in the queue.
    void WakeUp();

private:
    // Runs every call queued, also those posted meanwhile; a call that waits in a nested event
    // loop (a message box) does not hold back the calls behind it.
    void RunQueued();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_calls;
    bool m_wakeUpPending = false;
    bool m_closed = false;
};

} // namespace tessaloom::midi
