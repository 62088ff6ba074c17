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

// Longer than a JACK period at any usual setting (2048 frames at 48 kHz is 43 ms).
inline constexpr std::chrono::milliseconds kJackCycleSettle{50};

// Call right before an RtMidiOut is destroyed.
inline void PrepareRtMidiOutForDestruction(RtMidiOut& out) {
    // isPortOpen() says nothing of a virtual port, and closePort() of a closed one does nothing.
    if (out.getCurrentApi() != RtMidi::UNIX_JACK)
        return;
    // What was sent last (the controllers that silence the instrument before a close) waits in
    // RtMidi's ring buffer for the next cycle; closing the port first would drop it.
    std::this_thread::sleep_for(kJackCycleSettle);
    try {
        out.closePort();
    } catch (const RtMidiError&) {
    }
    std::this_thread::sleep_for(kJackCycleSettle);
}

} // namespace tessaloom::midi
