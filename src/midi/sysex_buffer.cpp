#include "midi/sysex_buffer.h"

#include "midi/midi_ports.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace tessaloom {
namespace {

// The thread that serves the ports' notices (the main window's) never waits for a done notice:
// the window must not stall for a message's wire time.
std::atomic<std::thread::id> g_notificationThread{};

bool OnNotificationThread() {
    return g_notificationThread.load() == std::this_thread::get_id();
}

// The holder flag is the one piece of shared state: taking it is a single compare-and-exchange,
// releasing it a release store, so whatever the holder wrote into the data area is visible to the
// next holder and never to two holders at once. The rest is touched only by the holder.
std::atomic<bool> g_sysexHeld{false};
std::array<std::uint8_t, kSysexDataAreaSize> g_sysexDataArea{};
std::size_t g_sysexLength = 0;
std::span<const std::uint8_t> g_sysexPointedAt;
bool g_sysexPointed = false;

} // namespace

void SetNotificationThread(std::thread::id thread) {
    g_notificationThread.store(thread);
}

bool AllocSysexBuffer(int length) {
    bool expected = false;
    if (!g_sysexHeld.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return false;
    // The block is a fixed array, so the allocation and lock failures of a movable memory block
    // cannot happen here. A new holder finds it zero-filled, as a fresh block would be.
    g_sysexDataArea.fill(0);
    g_sysexLength = length > 0 ? static_cast<std::size_t>(length) : 0;
    g_sysexPointedAt = {};
    g_sysexPointed = false;
    return true;
}

std::span<std::uint8_t> SysexData() {
    return g_sysexDataArea;
}

void PointSysexBufferAt(std::span<const std::uint8_t> message) {
    g_sysexPointedAt = message;
    g_sysexPointed = true;
}

std::span<const std::uint8_t> SysexMessage() {
    if (g_sysexPointed)
        return g_sysexPointedAt;
    // A length beyond the data area never reads past it.
    return std::span<const std::uint8_t>(g_sysexDataArea)
        .first(std::min(g_sysexLength, kSysexDataAreaSize));
}

std::chrono::milliseconds DoneNoticeTimeout(std::size_t length, std::chrono::milliseconds grace) {
    return std::chrono::ceil<std::chrono::milliseconds>(midi::WireTime(length)) + grace;
}

midi::MidiStatus HandOverSysexBuffer(std::size_t& length, midi::DoneTicket ticket) {
    const std::span<const std::uint8_t> message = SysexMessage();
    length = message.size();
    auto port = g_midiOut.Get();
    if (!port) {
        FreeSysexBuffer();
        // Names the chosen device when it is missing or has gone.
        return midi::MidiStatus::Error(MidiOutputProblem());
    }
    // Every port copies the message before SendLong returns, so the buffer may be released as
    // soon as the call is back, even after a time-out while the port is still sending.
    midi::MidiStatus status = port->SendLong(message, ticket);
    FreeSysexBuffer();
    return status;
}

LongMessageSent SendSysexBufferAndWait(midi::DoneNotice& notice, std::chrono::milliseconds grace) {
    LongMessageSent sent;
    std::size_t length = 0;
    if (const midi::MidiStatus status = HandOverSysexBuffer(length, notice.Ticket()); !status) {
        sent.outcome = LongMessageSent::Outcome::Failed;
        sent.error = status.errorText;
        return sent;
    }
    switch (notice.Wait(DoneNoticeTimeout(length, grace), &sent.leftAt)) {
    case midi::DoneNotice::Outcome::Done:
        sent.outcome = LongMessageSent::Outcome::Done;
        break;
    case midi::DoneNotice::Outcome::TimedOut:
        sent.outcome = LongMessageSent::Outcome::NotResponding;
        sent.error = kNotRespondingText;
        break;
    case midi::DoneNotice::Outcome::Cancelled:
        sent.outcome = LongMessageSent::Outcome::Cancelled;
        break;
    }
    return sent;
}

bool SendSysexBuffer() {
    if (OnNotificationThread()) {
        std::size_t length = 0;
        if (const midi::MidiStatus status = HandOverSysexBuffer(length); !status) {
            ShowMidiWarning(status.errorText);
            return false;
        }
        return true;
    }
    midi::DoneNotice notice;
    const LongMessageSent sent = SendSysexBufferAndWait(notice);
    if (sent.outcome == LongMessageSent::Outcome::Done)
        return true;
    ShowMidiWarning(sent.error);
    return false;
}

void FreeSysexBuffer() {
    g_sysexPointedAt = {};
    g_sysexPointed = false;
    g_sysexLength = 0;
    g_sysexHeld.store(false, std::memory_order_release);
}

bool SysexBufferHeld() {
    return g_sysexHeld.load(std::memory_order_acquire);
}

} // namespace tessaloom
