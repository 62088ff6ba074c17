#pragma once

// The MIDI services the program needs of the platform, as one small interface with two
// implementations: RtMidi (ALSA sequencer or JACK) and the in-process virtual JD-990.
//
// A driver lists devices by name and opens them by index. An open port is an object; closing it
// is destroying it (after a reset, which the owner does). Notifications come from whatever thread
// the driver runs its callbacks on: the MidiListener given at open time receives them there.
// MainThreadRelay (main_thread_relay.h) sets a transfer's events right there and carries short
// messages over to the main window's thread.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tessaloom::midi {

// How long a message of `bytes` bytes takes on a DIN cable: 10 bits a byte at 31,250 baud.
constexpr std::chrono::microseconds WireTime(std::size_t bytes) {
    return std::chrono::microseconds(static_cast<long long>(bytes) * 320);
}

// Names one long message, so that its done notice reaches whoever waits for that very message and
// nobody else (DoneNotice, done_notice.h). kNoTicket: nobody waits for the message's notice.
using DoneTicket = std::uint64_t;
inline constexpr DoneTicket kNoTicket = 0;

// The text every driver of the program gives when an operation meets no open port.
inline constexpr const char* kMidiPortNotOpenText =
    "The MIDI port is not open. Choose the devices in \"Midi Settings\".";

// What a port on a JACK server that has ended says, and what a transfer it ends says.
inline constexpr const char* kJackServerStoppedText =
    "The JACK server stopped: nothing more can be sent or received.\n\nStart JACK again, then "
    "try again. The Tessaloom window opens its MIDI ports again by itself once a server runs.";

// Outcome of a driver call: ok, or the driver's own text for what went wrong.
struct MidiStatus {
    bool ok = true;
    std::string errorText;

    static MidiStatus Ok() { return {}; }
    static MidiStatus Error(std::string text) { return {false, std::move(text)}; }
    explicit operator bool() const { return ok; }
};

// A buffer queued at an input for one incoming SysEx message (the role of a MIDIHDR). The input
// fills data with at most data.size() bytes of the next SysEx message, sets bytesRecorded, and
// then notifies OnLongData. A reset hands back every queued buffer with bytesRecorded as it is
// (0 when nothing arrived), each with its own OnLongData.
struct InputBuffer {
    std::span<std::uint8_t> data;
    std::size_t bytesRecorded = 0;
    // Set once the input has filled the buffer (never by a reset's hand-back): with several
    // buffers queued, the one that waits for them reads it to learn which are filled, and may
    // then read their bytes while the input still runs.
    std::atomic<bool> filled{false};
};

// Receives a port's notifications, on the driver's thread.
class MidiListener {
public:
    virtual ~MidiListener() = default;
    // The output has finished the long message handed over with `ticket`: for a DIN cable, its
    // last byte has left the port. `leftAt` is that moment, which may lie a little before the call
    // when the driver's thread ran late; a pause after the message counts from it.
    virtual void OnLongMessageDone(DoneTicket ticket,
                                   std::chrono::steady_clock::time_point leftAt) = 0;
    // An input buffer was filled (or handed back by a reset).
    virtual void OnLongData(InputBuffer* buffer) = 0;
    // A short message arrived: status in bits 0..7, data bytes in bits 8..15 and 16..23.
    virtual void OnShortData(std::uint32_t packed) = 0;
};

class MidiOutPort {
public:
    virtual ~MidiOutPort() = default;
    // Silences the instrument's notes and ends any message in flight (its done notice follows).
    virtual void Reset() = 0;
    virtual MidiStatus SendShort(std::uint32_t packed) = 0;
    // Hands a whole SysEx message to the port; the bytes are copied before the call returns.
    // OnLongMessageDone follows with `ticket` once the message has gone out (or a reset ended it),
    // exactly once for every message the call accepted, and never for one it refused.
    virtual MidiStatus SendLong(std::span<const std::uint8_t> message, DoneTicket ticket) = 0;
    // Why the port carries nothing any more although it is open: the MIDI system under it has
    // stopped (the JACK server ended). Empty while it works. Such a port refuses every send with
    // this text; whoever holds it drops it and opens the device again once a system runs.
    virtual std::string SystemStoppedText() const { return {}; }
};

class MidiInPort {
public:
    virtual ~MidiInPort() = default;
    virtual void Reset() = 0; // stops input and hands back every queued buffer
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Queues a buffer for the next SysEx message. The buffer stays the caller's; it must stay
    // valid until it has been handed back by OnLongData (filled, or by Reset).
    virtual MidiStatus AddBuffer(InputBuffer* buffer) = 0;
    // As for an output: why the port hears nothing any more, empty while it works.
    virtual std::string SystemStoppedText() const { return {}; }
};

template <typename Port> struct OpenResult {
    std::shared_ptr<Port> port; // none on failure
    std::string errorText;
};

class MidiDriver {
public:
    virtual ~MidiDriver() = default;
    virtual std::vector<std::string> OutputNames() = 0;
    virtual std::vector<std::string> InputNames() = 0;
    virtual OpenResult<MidiOutPort> OpenOutput(std::size_t index, MidiListener* listener) = 0;
    virtual OpenResult<MidiInPort> OpenInput(std::size_t index, MidiListener* listener) = 0;
    // The text shown when an operation meets a port that is not open.
    virtual std::string NotOpenText() const = 0;
    // Why the driver found no MIDI system to work with when it started (no ALSA sequencer, no
    // JACK server), with what to do about it; empty when it found one.
    virtual std::string StartupError() const { return {}; }

    // Devices come and go: a USB interface plugged in, a JACK client started or ended. A driver
    // that hears of it calls the notice (on a thread of its own, perhaps several times for one
    // change) while NotifiesDeviceChanges() is true; while it is false, whoever follows the
    // devices looks at the lists from time to time instead. An empty notice removes the one set;
    // once SetDeviceNotice has returned, the old notice is not running and is not called again.
    virtual void SetDeviceNotice(std::function<void()> notice) { (void)notice; }
    virtual bool NotifiesDeviceChanges() const { return false; }
};

} // namespace tessaloom::midi
