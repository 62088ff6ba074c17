#pragma once

// What every input port does with what arrives: buffers queued for SysEx messages, filled one
// message each in the order they were queued, and short messages passed on, while the input runs.

#include "midi/midi_driver.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>

namespace tessaloom::midi {

class InputBufferQueue {
public:
    explicit InputBufferQueue(MidiListener* listener) : m_listener(listener) {}

    // Stops the input and hands back every queued buffer (bytesRecorded 0), each with its own
    // OnLongData.
    void Reset();
    void Start();
    void Stop();
    MidiStatus Add(InputBuffer* buffer);

    // One whole message as it arrived, on the driver's thread. A SysEx message fills the first
    // queued buffer, cut to its size; one that finds no buffer queued is lost, as on a real port.
    // Anything else of one to three bytes is a short message.
    void Deliver(std::span<const std::uint8_t> message);

private:
    MidiListener* m_listener;
    std::mutex m_mutex;
    bool m_started = false;
    std::deque<InputBuffer*> m_buffers;
};

} // namespace tessaloom::midi
