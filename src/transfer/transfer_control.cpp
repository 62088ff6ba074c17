/*
 * Turns outgoing Data Set messages into a record of what the instrument took, and gives a transfer
 * thread its stop, timing and result handling. InternalBytesOf and BlockWriteOf check a message's
 * framing, 7-bit data and checksum, then say which patch bytes or memory block it writes.
 * SendHeldBuffer uses them to fill the shared TransferResult once the held buffer is handed over.
 * TransferControl's sleeps and waits all end early on RequestStop, and an injected TransferWaiter
 * replaces the real clock and event timeouts. GuardedView forwards view calls under one mutex
 * until TryDetach cuts the view off.
 */
#include "transfer/transfer_control.h"

#include "base/midi_settings.h"
#include "base/prompter.h"
#include "midi/device_watcher.h"
#include "midi/midi_ports.h"

#include <algorithm>
#include <thread>

namespace tessaloom::transfer {

namespace {
// TakeSysexBuffer retries allocation for one second in 2 ms sleeps, about 500 tries, before giving
// up with kSysexBufferBusyText.
constexpr std::chrono::milliseconds kBufferRetryFor{1000};
constexpr std::chrono::milliseconds kBufferRetryStep{2};
} // namespace

const char* const kSysexBufferBusyText =
    "The SysEx buffer is in use by another operation, so the transfer was stopped.\n"
    "Please try again.";

// Empty unless the message is a whole, well-formed Data Set to an internal patch slot below
// kBankSlots whose checksum matches and whose offset lies inside the patch body.
std::optional<WrittenBytes> InternalBytesOf(std::span<const protocol::Byte> message) {
    // F0 41 dev 57 12, then the address: area, patch, the offset in the patch; data, sum, F7.
    if (message.size() <= protocol::kDataSetOverhead || message[0] != protocol::kExclusiveStart ||
        message[1] != protocol::kRolandId || message[3] != protocol::kJd990ModelId ||
        message[4] != protocol::kDataSetCommand || message[5] != protocol::kInternalPatchArea ||
        message[6] >= protocol::kBankSlots || message.back() != protocol::kEndOfExclusive)
        return std::nullopt;
    // Spans from the first address byte through the checksum: five header bytes before it and F7
    // after it, hence size minus 6. The checksum is computed over all of it but the last byte.
    const auto covered = message.subspan(5, message.size() - 6);
    if (std::any_of(covered.begin(), covered.end(), [](protocol::Byte b) { return b & 0x80; }) ||
        protocol::RolandChecksum(covered.first(covered.size() - 1)) != covered.back())
        return std::nullopt;
    // The two address bytes after the patch number are 7-bit digits, so 01 10 gives 128 + 16 =
    // 144.
    const std::size_t offset = std::size_t{message[7]} * 128 + message[8];
    const std::size_t data = message.size() - protocol::kDataSetOverhead;
    if (offset >= protocol::kPatchBodySize)
        return std::nullopt;
    // Data running past the patch body is counted only up to the body's end, so the byte range
    // never leaves the PatchBytes set.
    return WrittenBytes{message[6], offset, std::min(data, protocol::kPatchBodySize - offset)};
}

// Unlike InternalBytesOf this accepts any area: the four address bytes become a flat address, and
// a message whose address lies in no known block gives nothing.
std::optional<BlockWrite> BlockWriteOf(std::span<const protocol::Byte> message) {
    // F0 41 dev 57 12, the four address bytes, the data, the checksum, F7.
    if (message.size() <= protocol::kDataSetOverhead || message[0] != protocol::kExclusiveStart ||
        message[1] != protocol::kRolandId || message[3] != protocol::kJd990ModelId ||
        message[4] != protocol::kDataSetCommand || message.back() != protocol::kEndOfExclusive)
        return std::nullopt;
    const auto covered = message.subspan(5, message.size() - 6);
    if (std::any_of(covered.begin(), covered.end(), [](protocol::Byte b) { return b & 0x80; }) ||
        protocol::RolandChecksum(covered.first(covered.size() - 1)) != covered.back())
        return std::nullopt;
    const protocol::FlatAddress address =
        protocol::FlatAddressOf(message[5], message[6], message[7], message[8]);
    const protocol::MemoryBlock* block = protocol::BlockAt(address);
    if (!block)
        return std::nullopt;
    // The offset is taken from the block's base, and the count is clipped at the block's end, so
    // data spilling into the next block is not credited here.
    const std::size_t offset = address - block->base;
    const std::size_t data = message.size() - protocol::kDataSetOverhead;
    return BlockWrite{block, offset, std::min(data, block->Size() - offset)};
}

// A patch counts only when every one of its byte flags is set; a patch written in part adds
// nothing.
int WholePatches(const BytesWritten& written) {
    int whole = 0;
    for (const PatchBytes& bytes : written)
        whole += bytes.all() ? 1 : 0;
    return whole;
}

// Does not wait: it returns false while a forwarded call holds the mutex, and the caller must try
// again. Once it succeeds, every forwarding method below does nothing.
bool GuardedView::TryDetach() {
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    m_view = nullptr;
    return true;
}

// Gives an empty path after detaching.
std::filesystem::path GuardedView::ListedFilePath() {
    std::lock_guard lock(m_mutex);
    return m_view ? m_view->ListedFilePath() : std::filesystem::path();
}

void GuardedView::SetProgressRange(int maximum) {
    std::lock_guard lock(m_mutex);
    if (m_view)
        m_view->SetProgressRange(maximum);
}

void GuardedView::SetProgressPosition(int position) {
    std::lock_guard lock(m_mutex);
    if (m_view)
        m_view->SetProgressPosition(position);
}

void GuardedView::SelectFirstPatch() {
    std::lock_guard lock(m_mutex);
    if (m_view)
        m_view->SelectFirstPatch();
}

void GuardedView::SetLastSentFile(const std::string& path) {
    std::lock_guard lock(m_mutex);
    if (m_view)
        m_view->SetLastSentFile(path);
}

void GuardedView::RefreshLibrary() {
    std::lock_guard lock(m_mutex);
    if (m_view)
        m_view->RefreshLibrary();
}

void GuardedView::TransferEnded(const TransferResult& result) {
    std::lock_guard lock(m_mutex);
    if (m_view)
        m_view->TransferEnded(result);
}

void GuardedView::BeginVerify() {
    std::lock_guard lock(m_mutex);
    if (m_view)
        m_view->BeginVerify();
}

// The device-loss count is read here so that DeviceLost reports only losses during this transfer.
// The pause comes from the timings, or from the SysEx delay setting when none is given.
TransferControl::TransferControl(TransferView* view, const TransferTimings& timings,
                                 std::shared_ptr<TransferWaiter> waiter)
    : m_waiter(std::move(waiter)), m_lossesAtStart(MidiDeviceLosses().count), m_timings(timings),
      m_pause(timings.pause.value_or(std::chrono::milliseconds(SysexDelayMs()))),
      m_receivedEvent(std::make_shared<midi::AutoResetEvent>()), m_view(view) {}

// The flag is set under m_stopMutex so that a Sleep or PauseAfter between its predicate check and
// its wait cannot miss the notify.
void TransferControl::RequestStop() {
    {
        std::lock_guard lock(m_stopMutex);
        m_stop = true;
    }
    m_stopCv.notify_all();
    // A wait that checked the stop just before it was asked for ends at this signal.
    {
        std::lock_guard lock(m_noticeMutex);
        if (m_pendingNotice)
            m_pendingNotice->Cancel();
    }
    // Wakes WaitForReceived, which then reports Stopped rather than a notice.
    m_receivedEvent->Set();
}

std::optional<std::string> TransferControl::DeviceLost() const {
    const DeviceLosses losses = MidiDeviceLosses();
    if (losses.count == m_lossesAtStart)
        return std::nullopt;
    return losses.lastText;
}

TransferControl::Clock::time_point TransferControl::Now() const {
    return m_waiter ? m_waiter->Now() : Clock::now();
}

// True when the whole duration passed without a stop. With a waiter, time is advanced by the
// waiter instead of waiting, and the stop is checked before and after.
bool TransferControl::Sleep(std::chrono::milliseconds duration) {
    if (m_waiter) {
        if (!m_stop)
            m_waiter->PassUntil(m_waiter->Now() + duration);
        return !m_stop;
    }
    std::unique_lock lock(m_stopMutex);
    return !m_stopCv.wait_for(lock, duration, [this] { return m_stop.load(); });
}

// The pause is measured from when the last message left, so time already spent since then counts
// toward it.
bool TransferControl::PauseAfter(Clock::time_point end) {
    if (m_waiter) {
        if (!m_stop)
            m_waiter->PassUntil(end + m_pause);
        return !m_stop;
    }
    std::unique_lock lock(m_stopMutex);
    return !m_stopCv.wait_until(lock, end + m_pause, [this] { return m_stop.load(); });
}

// Only a receive installs the event; RemoveEvents closes it either way.
void TransferControl::InstallEvents(bool receiving) {
    if (receiving)
        g_sysexReceivedEvent.Install(m_receivedEvent);
}

void TransferControl::RemoveEvents() {
    g_sysexReceivedEvent.Close();
}

TransferControl::Wait TransferControl::WaitFor(midi::AutoResetEvent& event,
                                               std::chrono::milliseconds timeout,
                                               Clock::time_point* at) {
    // A stop already asked for ends the wait before the event is looked at.
    if (m_stop)
        return Wait::Stopped;
    // With a waiter the notice has come by now or does not come at all.
    const bool signalled =
        m_waiter ? event.Wait(std::chrono::milliseconds(0), at) : event.Wait(timeout, at);
    if (!signalled) {
        if (m_waiter)
            m_waiter->PassUntil(m_waiter->Now() + timeout);
        return m_stop ? Wait::Stopped : Wait::TimedOut;
    }
    // A stop wakes the waits by setting the events; that is no notice from the port.
    return m_stop ? Wait::Stopped : Wait::Signalled;
}

TransferControl::Wait TransferControl::WaitForReceived(std::chrono::milliseconds timeout,
                                                       Clock::time_point* at) {
    return WaitFor(*m_receivedEvent, timeout, at);
}

TransferControl::Send TransferControl::SendHeldBuffer(std::string& error,
                                                      Clock::time_point* doneAt) {
    // Read before the hand-over releases the buffer: a stopped send tells which patches the
    // instrument took.
    const std::optional<WrittenBytes> writes = InternalBytesOf(SysexMessage());
    std::optional<BlockWrite> other = BlockWriteOf(SysexMessage());
    // Internal and temporary patches are left out of otherBlocksWritten; only card patches and
    // non-patch blocks go there.
    if (other && other->block->kind == protocol::BlockKind::Patch &&
        other->block->area != protocol::MemoryArea::Card)
        other.reset(); // counted by its bytes above, or the temporary patch

    // The message's own notice: a notice of another sender's message, or one that comes after
    // this wait has ended, can never end it.
    auto notice = std::make_shared<midi::DoneNotice>();
    {
        std::lock_guard lock(m_noticeMutex);
        // Published so that RequestStop can cancel this very notice.
        m_pendingNotice = notice;
    }
    // Covers a stop that came between the last stop check and publishing the notice, when
    // RequestStop found nothing to cancel.
    if (m_stop)
        notice->Cancel(); // a stop asked for just before the notice was there to cancel
    const LongMessageSent sent = SendSysexBufferAndWait(*notice, m_timings.noticeGrace);
    {
        std::lock_guard lock(m_noticeMutex);
        m_pendingNotice.reset();
    }
    // The instrument has the part once it is done, and also when a stop ended only the wait: the
    // message was handed over and goes out whole, so a stopped send counts it among what it wrote.
    if (writes && (sent.outcome == LongMessageSent::Outcome::Done ||
                   sent.outcome == LongMessageSent::Outcome::Cancelled)) {
        std::lock_guard lock(m_mutex);
        // Sets the flag of each byte the message wrote, for WholePatches and the stopped send's
        // report.
        PatchBytes& bytes = m_result.bytesWritten[static_cast<std::size_t>(writes->patch)];
        for (std::size_t i = writes->offset; i < writes->offset + writes->size; ++i)
            bytes.set(i);
    }
    if (other && (sent.outcome == LongMessageSent::Outcome::Done ||
                  sent.outcome == LongMessageSent::Outcome::Cancelled)) {
        std::lock_guard lock(m_mutex);
        auto& taken = m_result.otherBlocksWritten;
        // Each block appears once, in the order of its first accepted message.
        if (std::find(taken.begin(), taken.end(), other->block) == taken.end())
            taken.push_back(other->block);
    }
    switch (sent.outcome) {
    case LongMessageSent::Outcome::Done:
        // A stop that came while the message finished still ends the send as Stopped, and doneAt
        // is left untouched.
        if (m_stop)
            return Send::Stopped;
        if (doneAt)
            *doneAt = sent.leftAt;
        return Send::Done;
    case LongMessageSent::Outcome::Cancelled:
        return Send::Stopped;
    case LongMessageSent::Outcome::NotResponding:
        // A stop during the wait is reported as a stop, not as a device that does not answer.
        if (m_stop)
            return Send::Stopped;
        error = sent.error;
        break;
    case LongMessageSent::Outcome::Failed:
        error = sent.error;
        break;
    }
    // The device went away during this message: its output was closed under the send, so the
    // message met no port or its done notice never came. Its going is what to tell, not "not
    // responding".
    if (const auto lost = DeviceLost())
        error = *lost;
    // The error holds the send's own text, or the device loss that replaced it.
    return Send::Failed;
}

// Only the first error is kept, so a later failure does not hide its cause. No warning is shown
// once a stop was asked for or when there is no prompter.
void TransferControl::Fail(const std::string& text) {
    {
        std::lock_guard lock(m_mutex);
        m_result.completed = false;
        if (m_result.error.empty())
            m_result.error = text;
    }
    if (!m_stop && g_prompter)
        g_prompter->ShowWarning(text);
}

// Like Fail, but never shows a warning.
void TransferControl::FailSilently(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_result.completed = false;
    if (m_result.error.empty())
        m_result.error = text;
}

void TransferControl::SetCompleted() {
    std::lock_guard lock(m_mutex);
    m_result.completed = true;
}

void TransferControl::SetOutcome(TransferKind kind, const std::filesystem::path& file,
                                 std::chrono::milliseconds took, ReceiveScope scope) {
    std::lock_guard lock(m_mutex);
    m_result.kind = kind;
    m_result.scope = scope;
    m_result.file = file;
    m_result.took = took;
    // A transfer is stopped only when a stop was asked for and it did not complete, so
    // SetCompleted must come before SetOutcome.
    m_result.stopped = m_stop && !m_result.completed;
}

void TransferControl::SetSummary(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_result.summary = text;
}

TransferResult TransferControl::Result() const {
    std::lock_guard lock(m_mutex);
    return m_result;
}

void TransferControl::MarkFinished() {
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_finishedCv.notify_all();
}

// False when the timeout passes before MarkFinished is called.
bool TransferControl::WaitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_finishedCv.wait_for(lock, timeout, [this] { return m_finished; });
}

bool TransferControl::Finished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

// False with no error text when a stop is asked for. Time is read and passed through the control,
// so an injected waiter drives the retry deadline too.
bool TakeSysexBuffer(TransferControl& control, int length, std::string& error) {
    const auto deadline = control.Now() + kBufferRetryFor;
    while (!AllocSysexBuffer(length)) {
        if (control.StopRequested())
            return false;
        if (control.Now() >= deadline) {
            error = kSysexBufferBusyText;
            return false;
        }
        control.Sleep(kBufferRetryStep);
    }
    return true;
}

} // namespace tessaloom::transfer
