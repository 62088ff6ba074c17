#pragma once

// Closing an RtMidi output safely on JACK.
//
// RtMidi 5's JACK output frees its message ring buffer before it closes its JACK client, so a
// process cycle that is running at that moment reads freed memory and the program crashes on
// closing the port (seen at shutdown under load). With the port closed first, every later cycle
// returns at once; waiting out the cycle in flight leaves nothing for the destructor to race.

#include <rtmidi/RtMidi.h>

#include <chrono>
#include <thread>

namespace tessaloom::midi {

// The wait when the server's period is not known: longer than a JACK period at any usual setting
// (2048 frames at 48 kHz is 43 ms).
inline constexpr std::chrono::milliseconds kJackCycleSettle{50};

// Call right before an RtMidiOut on JACK is destroyed; `period` is the server's period.
inline void PrepareRtMidiOutForDestruction(RtMidiOut& out, std::chrono::microseconds period) {
    // isPortOpen() says nothing of a virtual port, and closePort() of a closed one does nothing.
    if (out.getCurrentApi() != RtMidi::UNIX_JACK)
        return;
    // What was sent last (the controllers that silence the instrument before a close) waits in
    // RtMidi's ring buffer for the next cycle. RtMidi's closePort asks that cycle to tell it when
    // it has emptied the ring buffer into the port, and waits for it (one second at most) before
    // the port goes: the messages are carried in that cycle.
    try {
        out.closePort();
    } catch (const RtMidiError&) {
    }
    // A cycle that began before the port was gone has ended one period later.
    std::this_thread::sleep_for(period);
}

// For a program that does not know the server's period (the standalone instrument, benchmarks).
inline void PrepareRtMidiOutForDestruction(RtMidiOut& out) {
    PrepareRtMidiOutForDestruction(out, kJackCycleSettle);
}

} // namespace tessaloom::midi
