#pragma once

// What a sending or receiving thread shares with the Transfers object that started it: the stop
// request, the window (behind a guard that can cut the worker off from it), the transfer's own
// events, time-outs and pause, the outcome, and the waits and pauses, all of which end at once when
// a stop is asked for.

#include "midi/auto_reset_event.h"
#include "midi/sysex_buffer.h"
#include "protocol/memory_blocks.h"
#include "protocol/sysex_layout.h"
#include "transfer/transfer_view.h"

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaloom::transfer {

enum class TransferKind { Send, Receive };
// What a receive asks the instrument for: its 64 internal patches, its whole memory (the system
// settings, 16 performances, 64 patches and the rhythm setup) or the memory card's (16
// performances, 64 patches and a rhythm setup).
enum class ReceiveScope { Patches, WholeInstrument, Card };

// Which bytes of each internal patch a send has written, whatever the messages' split.
using PatchBytes = std::bitset<protocol::kPatchBodySize>;
using BytesWritten = std::array<PatchBytes, protocol::kBankSlots>;

// How a transfer ended. `error` holds the first message the transfer showed, or the reason it
// ended without one (a send of a file that cannot be read ends silently in the window).
struct TransferResult {
    bool completed = false;
    std::string error;
    TransferKind kind = TransferKind::Send;
    // What a receive asked for.
    ReceiveScope scope = ReceiveScope::Patches;
    // Ended because a stop was asked for (the Stop button, closing the window).
    bool stopped = false;
    // The file sent, or received into.
    std::filesystem::path file;
    // From the start of the worker to its end.
    std::chrono::milliseconds took{0};
    // The bytes of the internal patches that the instrument has taken (a send's).
    BytesWritten bytesWritten{};
    // The other blocks of the memory (the system settings, performances, the rhythm setup, a
    // card's) that the instrument has taken data for (a send's), in the order it took them.
    std::vector<const protocol::MemoryBlock*> otherBlocksWritten;
    // What a completed transfer has to tell beyond its end: "All 64 patches verified".
    std::string summary;
};

// The bytes of an internal patch a message writes, when it is a Data Set to the internal patches
// that the instrument takes (its checksum right): patch 0..63, from `offset` on, `size` bytes of
// the patch (none past its end).
struct WrittenBytes {
    int patch = 0;
    std::size_t offset = 0;
    std::size_t size = 0;
};
std::optional<WrittenBytes> InternalBytesOf(std::span<const protocol::Byte> message);

// Where a Data Set that the instrument takes (whole, its checksum right, no data byte above 7F)
// puts its data: the block at its address, `size` bytes from `offset`. The instrument drops what
// runs past the block's end, so `size` stops there. None for any other message.
struct BlockWrite {
    const protocol::MemoryBlock* block = nullptr;
    std::size_t offset = 0;
    std::size_t size = 0;
};
std::optional<BlockWrite> BlockWriteOf(std::span<const protocol::Byte> message);

// How many patches have every byte written.
int WholePatches(const BytesWritten& written);

// The time-outs and the pause of one transfer. The program uses the defaults; a test passes short
// ones, so that a time-out costs milliseconds.
struct TransferTimings {
    // Beyond a message's wire time, how long the output has to report it done.
    std::chrono::milliseconds noticeGrace = kDoneNoticeGrace;
    // How long the instrument has to answer a request.
    std::chrono::milliseconds answerTimeout{2000};
    // The pause after each message; none: the timing setting's, taken when the transfer starts.
    std::optional<std::chrono::milliseconds> pause;
};

// How a transfer's thread lets time pass. The program waits on the steady clock (no waiter); a
// fuzzer whose driver answers inside the calls themselves passes one that only moves a simulated
// clock on, so that a time-out or a pause costs nothing and a receive runs in microseconds.
class TransferWaiter {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~TransferWaiter() = default;
    virtual Clock::time_point Now() = 0;
    // Instead of blocking until `deadline`: the time has passed when it returns.
    virtual void PassUntil(Clock::time_point deadline) = 0;
};

// Forwards to the window until Detach(); after that every call does nothing. Used only when a
// worker could not be joined in time, so it never calls into a window that is going away.
class GuardedView final : public TransferView {
public:
    explicit GuardedView(TransferView* view) : m_view(view) {}
    // False when the worker is inside a call to the window right now; try again later.
    bool TryDetach();

    std::filesystem::path ListedFilePath() override;
    void SetProgressRange(int maximum) override;
    void SetProgressPosition(int position) override;
    void SelectFirstPatch() override;
    void SetLastSentFile(const std::string& path) override;
    void RefreshLibrary() override;
    void TransferEnded(const TransferResult& result) override;
    void BeginVerify() override;

private:
    std::mutex m_mutex;
    TransferView* m_view;
};

class TransferControl {
public:
    using Clock = std::chrono::steady_clock;

    // Without a waiter the waits block on the steady clock; with one, every wait that a signal
    // has not already ended lets its whole time pass through the waiter at once.
    TransferControl(TransferView* view, const TransferTimings& timings,
                    std::shared_ptr<TransferWaiter> waiter = nullptr);

    GuardedView& View() { return m_view; }
    const TransferTimings& Timings() const { return m_timings; }
    // The pause after each message, fixed for the whole transfer.
    std::chrono::milliseconds Pause() const { return m_pause; }

    // Ends every wait and pause of the worker at once, now and later.
    void RequestStop();
    bool StopRequested() const { return m_stop; }

    // The message of a device in use that went away since the transfer began (a JACK client
    // ended, an interface unplugged), which ends the transfer; none while all is well.
    std::optional<std::string> DeviceLost() const;

    // The transfer's clock: the steady clock, or the waiter's.
    Clock::time_point Now() const;

    // A pause that ends early on a stop; false when it was cut short.
    bool Sleep(std::chrono::milliseconds duration);
    // The pause after a message that ended at `end` (its last byte gone out, or the answer in):
    // until `end` + Pause(), on the steady clock, so that the time the notice took to reach this
    // thread is part of the pause and not added to it. Ends early on a stop; false then.
    bool PauseAfter(Clock::time_point end);

    // Puts the receive's event where the input's notices go (g_sysexReceivedEvent), and takes it
    // away again at its end. Each message sent waits for its own done notice (DoneNotice).
    void InstallEvents(bool receiving);
    void RemoveEvents();

    enum class Wait { Signalled, TimedOut, Stopped };
    // On Signalled, `at` (when given) gets the moment the notice stands for: when the message's
    // last byte left the output, when the answer came in.
    Wait WaitForReceived(std::chrono::milliseconds timeout, Clock::time_point* at = nullptr);

    enum class Send { Done, Failed, Stopped };
    // Sends the held SysEx buffer and waits for that message's own done notice: the message's wire
    // time and the notice grace. On Done, `doneAt` (when given) gets the moment the message's last
    // byte left. On Failed, `error` holds the driver's text or the not-responding message, or the
    // loss's message when a device in use went away since the transfer began. The buffer is
    // always released.
    Send SendHeldBuffer(std::string& error, Clock::time_point* doneAt = nullptr);

    // Shows a failure through g_prompter and keeps the first one as the transfer's error. While
    // the program is shutting down nothing is shown: nobody is left to answer a message box.
    void Fail(const std::string& text);
    // Records why the transfer ended without showing anything.
    void FailSilently(const std::string& text);

    void SetCompleted();
    // What the Transfers object knows of the transfer, kept with its outcome.
    void SetOutcome(TransferKind kind, const std::filesystem::path& file,
                    std::chrono::milliseconds took, ReceiveScope scope = ReceiveScope::Patches);
    void SetSummary(const std::string& text);
    TransferResult Result() const;

    // The worker's very last step.
    void MarkFinished();
    bool WaitFinished(std::chrono::milliseconds timeout);
    bool Finished() const;

private:
    Wait WaitFor(midi::AutoResetEvent& event, std::chrono::milliseconds timeout,
                 Clock::time_point* at);

    const std::shared_ptr<TransferWaiter> m_waiter;
    std::atomic<bool> m_stop{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopCv;
    const unsigned m_lossesAtStart;
    const TransferTimings m_timings;
    const std::chrono::milliseconds m_pause;
    std::mutex m_noticeMutex;
    std::shared_ptr<midi::DoneNotice> m_pendingNotice; // the message being sent, if any
    const std::shared_ptr<midi::AutoResetEvent> m_receivedEvent;
    GuardedView m_view;
    mutable std::mutex m_mutex;
    std::condition_variable m_finishedCv;
    bool m_finished = false;
    TransferResult m_result;
};

// Takes the SysEx buffer for a message of `length` bytes. An audition on the main window's thread
// holds it only for the moment of one send, so a refusal is retried for a short while before the
// transfer gives up. False when it stays held (`error` then says so) or a stop came first.
bool TakeSysexBuffer(TransferControl& control, int length, std::string& error);

// Shown when the SysEx buffer stays held by another operation.
extern const char* const kSysexBufferBusyText;

} // namespace tessaloom::transfer
