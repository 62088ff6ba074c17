#pragma once

// Hands a port's notifications on: an output's done notice goes to the DoneNotice of the message's
// own sender and the input's SysEx notice to the receiving worker's event, right on the driver's
// thread (a worker waits for them, and nothing of the window is touched); short
// input messages and the device notices are carried over to the main window's thread, where the
// motif recorder and the device handling run.

#include "midi/midi_driver.h"
#include "midi/thread_mailbox.h"

#include <chrono>
#include <cstdint>
#include <mutex>

namespace tessaloom::midi {

// What the main window does with the ports' notifications, called on its own thread.
class MidiNotificationTarget {
public:
    virtual ~MidiNotificationTarget() = default;
    virtual void RecordShortMessage(std::uint32_t packed) = 0;
    // The driver heard that MIDI devices came, went or were renamed.
    virtual void OnMidiDevicesChanged() {}
};

// Delivers the done notices (DeliverDoneNotice) and sets g_sysexReceivedEvent at once, and posts
// each short message and device notice to the thread of `mailbox` (the window's, or a tool's main
// thread). Calls still queued when the mailbox goes are dropped with it, so the target may die
// with its mailbox.
// The relay must outlive every port opened with it; a port that may outlive the mailbox (held by a
// transfer's worker) shares the relay, and the mailbox's owner detaches it before it goes, after
// which the posts are dropped.
class MainThreadRelay : public MidiListener {
public:
    // Made on `mailbox`'s thread, which thereby becomes the thread that serves the ports' notices
    // (SetNotificationThread): a SysEx message sent from it never waits for its done notice.
    MainThreadRelay(ThreadMailbox* mailbox, MidiNotificationTarget* target);

    // Waits for a call being posted right now, then drops all later posts.
    void Detach();

    void OnLongMessageDone(DoneTicket ticket,
                           std::chrono::steady_clock::time_point leftAt) override;
    void OnLongData(InputBuffer* buffer) override;
    void OnShortData(std::uint32_t packed) override;
    // The driver's device notice (MidiDriver::SetDeviceNotice), carried like the others.
    void OnDevicesChanged();

private:
    template <typename F> void Post(F call);

    std::mutex m_mutex;
    ThreadMailbox* m_mailbox;
    MidiNotificationTarget* m_target;
};

// The notification handling of a program without a main window (the command-line tool, core
// tests): short messages are ignored.
class DefaultMidiTarget : public MidiNotificationTarget {
public:
    void RecordShortMessage(std::uint32_t) override {}
};

} // namespace tessaloom::midi
