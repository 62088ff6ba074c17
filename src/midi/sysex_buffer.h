#pragma once

// The one buffer through which every SysEx message goes out. At most one holder at a time: whoever
// finds it held gives up. Taking it is one atomic step, so two threads can never both hold it.

#include "midi/done_notice.h"
#include "midi/midi_driver.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <thread>

namespace tessaloom {

inline constexpr std::size_t kSysexDataAreaSize = 2048;

// Shown when the instrument's side does not answer in time.
inline constexpr char kNotRespondingText[] =
    "Your JD990 doesn't seem to be responding. Please check:\n\n"
    "- Is the JD990 switched on?\n\n"
    "- Are both midi cables connected to your midi interface?\n\n"
    "- Have you selected the correct ports in the\n"
    "  \"Midi Settings\" window?\n\n"
    "- Does the midi channel and device ID you've selected\n"
    "  in \"Midi Settings\" match those specified on the \"Midi\"\n"
    "  page of the System Setup screen on the JD990?";

// The thread that serves the ports' notices (the main window's thread; MainThreadRelay sets it
// to the thread it is made on). A message sent from it does not wait for its done notice; with
// none set (the default id), every sender waits.
void SetNotificationThread(std::thread::id thread);

// Takes the buffer for a message of `length` bytes. False, without a message, when it is held.
bool AllocSysexBuffer(int length);

// The held buffer's data area (2048 bytes), where a caller builds its message.
std::span<std::uint8_t> SysexData();

// Points the held buffer at message bytes of the caller's own (a message inside a loaded dump
// file, possibly longer than the data area). They must stay in place until SendSysexBuffer returns.
void PointSysexBufferAt(std::span<const std::uint8_t> message);

// The message the held buffer will send: the first `length` bytes of the data area, or the bytes it
// was pointed at.
std::span<const std::uint8_t> SysexMessage();

// How long the output has, beyond a message's time on the wire, to report it done.
inline constexpr std::chrono::milliseconds kDoneNoticeGrace{2000};

// The wait for the done notice of a message of `length` bytes: its wire time and the grace. A
// message of more than 6,250 bytes takes longer than 2 s on a DIN cable.
std::chrono::milliseconds DoneNoticeTimeout(std::size_t length,
                                            std::chrono::milliseconds grace = kDoneNoticeGrace);

// Sends the held message on g_midiOut. Off the notification thread (a worker) it waits
// DoneNoticeTimeout for this message's own done notice and shows kNotRespondingText on a
// time-out; on the notification thread it does not wait. Driver errors are shown with the
// driver's text. The buffer is always released; true when the message went out.
bool SendSysexBuffer();

// Hands the held message to g_midiOut with `ticket` and releases the buffer, without waiting and
// without showing anything. `length` is set to the message's length.
midi::MidiStatus HandOverSysexBuffer(std::size_t& length,
                                     midi::DoneTicket ticket = midi::kNoTicket);

// What became of a message sent with SendSysexBufferAndWait.
struct LongMessageSent {
    enum class Outcome {
        Done,          // its last byte has left the output at `leftAt`
        Failed,        // the driver refused it: `error` holds the driver's text
        NotResponding, // no done notice in time: `error` holds kNotRespondingText
        Cancelled,     // the notice was cancelled (a stop) before the message was done
    };
    Outcome outcome = Outcome::Failed;
    std::chrono::steady_clock::time_point leftAt;
    std::string error;
};

// Hands the held message over under `notice`'s ticket and waits for that message's own done
// notice, its wire time and `grace` at most; another thread may end the wait by cancelling the
// notice. For a worker that paces its messages (a transfer, an audition): the pause after the
// message counts from `leftAt`. Shows nothing; the buffer is always released.
LongMessageSent SendSysexBufferAndWait(midi::DoneNotice& notice,
                                       std::chrono::milliseconds grace = kDoneNoticeGrace);

// Releases the held buffer (a caller that only built a message, e.g. to write it to a file).
void FreeSysexBuffer();

// True while someone holds the buffer.
bool SysexBufferHeld();

} // namespace tessaloom
