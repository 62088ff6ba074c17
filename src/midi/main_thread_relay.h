#pragma once

// Carries a port's notifications from the driver's thread to the main window's thread, where the
// handlers of the MIDI ports run.

#include "midi/midi_driver.h"

#include <cstdint>
#include <mutex>

class QObject;

namespace tessaloom::midi {

// What the main window does with the ports' notifications, called on its own thread.
class MidiNotificationTarget {
public:
    virtual ~MidiNotificationTarget() = default;
    virtual void OnSysexSent() = 0;
    virtual void OnSysexReceived() = 0;
    virtual void RecordShortMessage(std::uint32_t packed) = 0;
    // The driver heard that MIDI devices came, went or were renamed.
    virtual void OnMidiDevicesChanged() {}
};

// Posts each notification as a queued call on `context`'s thread. Calls still queued when the
// context object is destroyed are dropped by Qt, so the target may die with its context. The
// relay must outlive every port opened with it; a port that may outlive the context (held by a
// transfer's worker) shares the relay, and the context's owner detaches it before it goes, after
// which notices are dropped.
class MainThreadRelay : public MidiListener {
public:
    MainThreadRelay(QObject* context, MidiNotificationTarget* target)
        : m_context(context), m_target(target) {}

    // Waits for a notice being posted right now, then drops all later ones.
    void Detach();

    void OnLongMessageDone() override;
    void OnLongData(InputBuffer* buffer) override;
    void OnShortData(std::uint32_t packed) override;
    // The driver's device notice (MidiDriver::SetDeviceNotice), carried like the others.
    void OnDevicesChanged();

private:
    template <typename F> void Post(F call);

    std::mutex m_mutex;
    QObject* m_context;
    MidiNotificationTarget* m_target;
};

// The notification handling of a program without a main window (the command-line tool, core
// tests): the two events are set and short messages are ignored.
class DefaultMidiTarget : public MidiNotificationTarget {
public:
    void OnSysexSent() override;
    void OnSysexReceived() override;
    void RecordShortMessage(std::uint32_t) override {}
};

} // namespace tessaloom::midi
