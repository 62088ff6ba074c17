#include "midi/main_thread_relay.h"

#include "midi/done_notice.h"
#include "midi/midi_ports.h"

#include <QMetaObject>
#include <QObject>

namespace tessaloom::midi {

void MainThreadRelay::Detach() {
    std::lock_guard lock(m_mutex);
    m_context = nullptr;
    m_target = nullptr;
}

template <typename F> void MainThreadRelay::Post(F call) {
    std::lock_guard lock(m_mutex);
    if (!m_context)
        return;
    MidiNotificationTarget* target = m_target;
    QMetaObject::invokeMethod(
        m_context, [target, call] { call(*target); }, Qt::QueuedConnection);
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
