#include "midi/main_thread_relay.h"

#include "midi/done_notice.h"
#include "midi/midi_ports.h"
#include "midi/thread_mailbox.h"

namespace tessaloom::midi {

MainThreadRelay::MainThreadRelay(QObject* context, MidiNotificationTarget* target)
    : m_mailbox(new ThreadMailbox(context)), m_target(target) {}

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
    m_mailbox->Post([target, call] { call(*target); });
}

void MainThreadRelay::OnLongMessageDone(DoneTicket ticket,
                                        std::chrono::steady_clock::time_point leftAt) {
    DeliverDoneNotice(ticket, leftAt);
}

void MainThreadRelay::OnLongData(InputBuffer*) {
    tessaloom::OnSysexReceived(std::chrono::steady_clock::now());
}

void MainThreadRelay::OnShortData(std::uint32_t packed) {
    Post([packed](MidiNotificationTarget& target) { target.RecordShortMessage(packed); });
}

void MainThreadRelay::OnDevicesChanged() {
    Post([](MidiNotificationTarget& target) { target.OnMidiDevicesChanged(); });
}

} // namespace tessaloom::midi
