/*
 * Routes port notifications: done notices and SysEx arrivals are handled at once on the driver's
 * thread, while short messages and device notices are posted to the mailbox's thread. Post holds
 * the mutex, so Detach waits for a post in progress and every later post finds no mailbox.
 */
#include "midi/main_thread_relay.h"

#include "midi/done_notice.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"

#include <thread>

namespace tessaloom::midi {

MainThreadRelay::MainThreadRelay(ThreadMailbox* mailbox, MidiNotificationTarget* target)
    : m_mailbox(mailbox), m_target(target) {
    SetNotificationThread(std::this_thread::get_id());
}

void MainThreadRelay::Detach() {
    std::lock_guard lock(m_mutex);
    m_mailbox = nullptr;
    m_target = nullptr;
}

template <typename F> void MainThreadRelay::Post(F call) {
    std::lock_guard lock(m_mutex);
    if (!m_mailbox)
        return;
    MidiNotificationTarget* target = m_target;
    // The target pointer is copied under the lock, so a queued call keeps the target it was posted
    // for.
    m_mailbox->Post([target, call] { call(*target); });
}

void MainThreadRelay::OnLongMessageDone(DoneTicket ticket,
                                        std::chrono::steady_clock::time_point leftAt) {
    DeliverDoneNotice(ticket, leftAt);
}

void MainThreadRelay::OnLongData(InputBuffer*) {
    // The buffer is not read here; only the arrival time is passed on.
    tessaloom::OnSysexReceived(std::chrono::steady_clock::now());
}

void MainThreadRelay::OnShortData(std::uint32_t packed) {
    Post([packed](MidiNotificationTarget& target) { target.RecordShortMessage(packed); });
}

void MainThreadRelay::OnDevicesChanged() {
    Post([](MidiNotificationTarget& target) { target.OnMidiDevicesChanged(); });
}

} // namespace tessaloom::midi
