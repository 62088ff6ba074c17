#include "midi/done_notice.h"

#include <atomic>
#include <unordered_map>

namespace tessaloom::midi {

namespace {

// Tickets are never used twice in a run, so a late notice can only find its own notice or none.
std::atomic<DoneTicket> g_lastTicket{kNoTicket};

// The notices waited for, by ticket. A notice is set with the registry's lock held, so it cannot
// be destroyed while it is being set.
std::mutex g_registryMutex;
std::unordered_map<DoneTicket, DoneNotice*> g_registry;

} // namespace

DoneNotice::DoneNotice() : m_ticket(++g_lastTicket) {
    std::lock_guard lock(g_registryMutex);
    g_registry.emplace(m_ticket, this);
}

DoneNotice::~DoneNotice() {
    std::lock_guard lock(g_registryMutex);
    g_registry.erase(m_ticket);
}

DoneNotice::Outcome DoneNotice::Wait(std::chrono::milliseconds timeout, Clock::time_point* leftAt) {
    std::unique_lock lock(m_mutex);
    if (!m_cv.wait_for(lock, timeout, [this] { return m_done || m_cancelled; }))
        return Outcome::TimedOut;
    if (m_cancelled)
        return Outcome::Cancelled;
    if (leftAt)
        *leftAt = m_leftAt;
    return Outcome::Done;
}

void DoneNotice::Cancel() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    m_cv.notify_all();
}

void DoneNotice::Set(Clock::time_point leftAt) {
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
        m_leftAt = leftAt;
    }
    m_cv.notify_all();
}

void DeliverDoneNotice(DoneTicket ticket, std::chrono::steady_clock::time_point leftAt) {
    if (ticket == kNoTicket)
        return;
    std::lock_guard lock(g_registryMutex);
    if (const auto it = g_registry.find(ticket); it != g_registry.end())
        it->second->Set(leftAt);
}

std::size_t WaitingDoneNotices() {
    std::lock_guard lock(g_registryMutex);
    return g_registry.size();
}

} // namespace tessaloom::midi
