#include "midi/main_thread_relay.h"

#include "midi/midi_ports.h"

#include <QMetaObject>
#include <QObject>

namespace tessaloom::midi {

void MainThreadRelay::OnLongMessageDone() {
    MidiNotificationTarget* target = m_target;
    QMetaObject::invokeMethod(
        m_context, [target] { target->OnSysexSent(); }, Qt::QueuedConnection);
}

void MainThreadRelay::OnLongData(InputBuffer*) {
    MidiNotificationTarget* target = m_target;
    QMetaObject::invokeMethod(
        m_context, [target] { target->OnSysexReceived(); }, Qt::QueuedConnection);
}

void MainThreadRelay::OnShortData(std::uint32_t packed) {
    MidiNotificationTarget* target = m_target;
    QMetaObject::invokeMethod(
        m_context, [target, packed] { target->RecordShortMessage(packed); }, Qt::QueuedConnection);
}

void DefaultMidiTarget::OnSysexSent() {
    tessaloom::OnSysexSent();
}

void DefaultMidiTarget::OnSysexReceived() {
    tessaloom::OnSysexReceived();
}

} // namespace tessaloom::midi
