#pragma once

// The one buffer through which every SysEx message goes out. At most one holder at a time: whoever
// finds it held gives up. Taking it is one atomic step, so two threads can never both hold it.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessaloom {

inline constexpr std::size_t kSysexDataAreaSize = 2048;

// Shown when the instrument's side does not answer in time.
extern const char* const g_notRespondingText;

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

// Sends the held message on g_midiOut. On a thread where g_sysexSentEvent exists (a transfer's
// worker) it waits up to 2000 ms for the done notice and shows g_notRespondingText on a time-out;
// elsewhere it does not wait. Driver errors are shown with the driver's text. The buffer is always
// released; true when the message went out.
bool SendSysexBuffer();

// Releases the held buffer (a caller that only built a message, e.g. to write it to a file).
void FreeSysexBuffer();

// True while someone holds the buffer.
bool SysexBufferHeld();

} // namespace tessaloom
