#pragma once

// The SysEx messages of a Standard MIDI File, as a stream the patch reader reads like a dump
// file's bytes. Not for use beyond the reader.

#include "protocol/byte_source.h"

#include <string>

namespace tessaloom::protocol {

struct MidiSysexStream {
    // The whole SysEx messages of all tracks, back to back, in time order: a message at the time
    // of its first packet, messages of the same time in track order. A message split over an F0
    // packet and F7 packets is put back together; one that its track never ends is left out.
    Bytes bytes;
    // Empty for a sound file; else what is wrong and where. The messages before the damage are in
    // `bytes`.
    std::string damage;
    // Set when reading stopped at kMaxMidiSysexMessages, however sound the file: the messages
    // before are in `bytes`.
    bool tooManyMessages = false;
};

// The most SysEx messages a MIDI file is read for. A bank is 192 messages and a dump of the whole
// instrument a few hundred; a file of millions of tiny events would otherwise cost memory by its
// events, not its size.
inline constexpr std::size_t kMaxMidiSysexMessages = 4096;

// Reads the file of `source`, which begins with "MThd".
void ReadMidiSysex(ByteSource& source, MidiSysexStream& out);

} // namespace tessaloom::protocol
