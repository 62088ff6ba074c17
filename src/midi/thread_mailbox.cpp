#include "midi/thread_mailbox.h"

#include <utility>

namespace tessaloom::midi {

ThreadMailbox::ThreadMailbox(QObject* parent) : QObject(parent) {
    connect(this, &ThreadMailbox::WakeUp, this, &ThreadMailbox::RunQueued, Qt::QueuedConnection);
}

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
    Q_EMIT WakeUp();
}

void ThreadMailbox::Close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(m_mutex);
    m_closed = true;
    dropped.swap(m_calls);
}

void ThreadMailbox::RunQueued() {
    {
        std::lock_guard lock(m_mutex);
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
            Q_EMIT WakeUp();
        call();
    }
}

} // namespace tessaloom::midi
