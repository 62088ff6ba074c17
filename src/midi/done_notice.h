#pragma once

// A long message's own done notice. Whoever sends a long message and waits for it to leave the
// output makes a DoneNotice first and hands the message over with its ticket; the output's notice
// for that message sets this notice and no other. A notice of another sender's message (an
// audition between two messages of a transfer) can therefore never end the wait early, and a
// notice that comes after its sender stopped waiting (a time-out, a stop) is dropped instead of
// being taken by the next message.

#include "midi/midi_driver.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace tessaloom::midi {

class DoneNotice {
public:
    using Clock = std::chrono::steady_clock;
    enum class Outcome { Done, TimedOut, Cancelled };

    // Registers a fresh ticket: from now on the output's notice for it is kept here.
    DoneNotice();
    // Unregisters the ticket: a notice for it that comes later is dropped.
    ~DoneNotice();
    DoneNotice(const DoneNotice&) = delete;
    DoneNotice& operator=(const DoneNotice&) = delete;

    DoneTicket Ticket() const { return m_ticket; }

    // Until the message's notice has come (Done; `leftAt`, when given, gets the moment its last
    // byte left), the time-out has passed, or Cancel was called. A notice that came before the
    // wait began counts.
    Outcome Wait(std::chrono::milliseconds timeout, Clock::time_point* leftAt = nullptr);
    // Ends a wait now and every later one (a stop asked for on another thread).
    void Cancel();

    // From DeliverDoneNotice only.
    void Set(Clock::time_point leftAt);

private:
    const DoneTicket m_ticket;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    bool m_cancelled = false;
    Clock::time_point m_leftAt;
};

// The output's notice for the message handed over with `ticket` (on the driver's thread): sets
// that message's DoneNotice while it exists; a notice without a ticket, or for a notice that is
// gone, is dropped.
void DeliverDoneNotice(DoneTicket ticket, std::chrono::steady_clock::time_point leftAt);

// How many DoneNotices exist right now (none once every sender has finished waiting).
std::size_t WaitingDoneNotices();

} // namespace tessaloom::midi
