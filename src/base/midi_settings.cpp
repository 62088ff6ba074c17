/*
 * Starting values of the MIDI globals, and the SysEx pause derived from the current timing.
 */
#include "base/midi_settings.h"

namespace tessaloom {

SharedText g_midiOutName{kNoPortName};
SharedText g_midiInName{kNoPortName};
std::atomic<int> g_midiChannel{1};
std::atomic<int> g_deviceId{17};
std::atomic<int> g_midiTiming{2};

int SysexDelayMs() {
    return SysexDelayForTiming(g_midiTiming.load());
}

} // namespace tessaloom
