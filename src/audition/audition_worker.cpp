#include "audition/audition_worker.h"

#include "base/midi_settings.h"
#include "midi/auto_reset_event.h"
#include "midi/midi_ports.h"
#include "midi/sysex_buffer.h"
#include "protocol/patch_file_reader.h"

#include <algorithm>
#include <memory>

namespace tessaloom::audition {

namespace {

using std::chrono::milliseconds;
using Outcome = AuditionResult::Outcome;

AuditionMidiSettings MidiSettingsNow() {
    return {protocol::DeviceByteForId(g_deviceId.load()), g_midiChannel.load(), SysexDelayMs()};
}

} // namespace

AuditionRequest SelectionRequest(const std::filesystem::path& path, int index,
                                 const LastSentFile& lastSent) {
    AuditionRequest request;
    request.kind = IsLastSentFile(path, lastSent) ? AuditionRequest::Kind::ProgramChange
                                                  : AuditionRequest::Kind::FilePatch;
    request.path = path;
    request.index = index;
    return request;
}

AuditionWorker::AuditionWorker(PreviewPlayer& player, const PreviewSettings& settings,
                               Waiter& waiter)
    : m_player(player), m_settings(settings), m_waiter(waiter), m_thread([this] { Loop(); }) {}

AuditionWorker::~AuditionWorker() {
    Shutdown();
}

void AuditionWorker::Submit(AuditionRequest request) {
    {
        std::lock_guard lock(m_mutex);
        m_pending = std::move(request);
        m_quiescing = false;
    }
    m_changed.notify_all();
}

bool AuditionWorker::Quiesce(milliseconds limit) {
    std::unique_lock lock(m_mutex);
    m_pending.reset();
    m_quiescing = true;
    m_changed.notify_all();
    return m_changed.wait_for(lock, limit, [this] { return !m_writing; });
}

bool AuditionWorker::WaitIdle(milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return !m_writing && !m_pending; });
}

bool AuditionWorker::Busy() const {
    std::lock_guard lock(m_mutex);
    return m_writing || m_pending;
}

AuditionResult AuditionWorker::LastResult() const {
    std::lock_guard lock(m_mutex);
    return m_lastResult;
}

void AuditionWorker::Shutdown() {
    {
        std::lock_guard lock(m_mutex);
        m_pending.reset();
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void AuditionWorker::Loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || m_pending; });
        if (m_quit)
            return;
        const AuditionRequest request = std::move(*m_pending);
        m_pending.reset();
        m_writing = true;
        lock.unlock();
        const AuditionResult result = Write(request);
        if (m_finished)
            m_finished(result);
        lock.lock();
        m_lastResult = result;
        m_writing = false;
        m_changed.notify_all();
    }
}

bool AuditionWorker::Outdated() {
    std::lock_guard lock(m_mutex);
    return m_pending.has_value() || m_quiescing || m_quit;
}

void AuditionWorker::PauseUntil(PreviewClock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    m_waiter.WaitUntil(lock, m_changed, deadline, [this] { return m_quit; });
}

AuditionResult AuditionWorker::Write(const AuditionRequest& request) {
    AuditionResult result;
    const AuditionMidiSettings midi = MidiSettingsNow();
    switch (request.kind) {
    case AuditionRequest::Kind::ProgramChange:
        // The instrument holds this file's patches: select the patch there. A playing preview
        // goes on.
        SendShortMessage(
            PackShortMessage(ChannelStatus(kProgramChange, midi.channel), request.index & 0x7F));
        result.outcome = Outcome::ProgramChange;
        break;
    case AuditionRequest::Kind::FilePatch:
        result = WriteFilePatch(request, midi);
        break;
    case AuditionRequest::Kind::SlotBody:
        // Paced as a file's patch: the instrument needs the same time to store a slot's parts.
        result = WriteParts(request.body, protocol::kPatchBodySize, midi);
        break;
    }
    // Auto-preview: after every audition of a file's patch, whatever became of it (a file that
    // cannot be read still plays what the instrument holds), after a bank slot only once it is
    // whole; never after an outdated one, whose successor is about to be written.
    const bool slotIncomplete =
        request.kind == AuditionRequest::Kind::SlotBody && result.outcome != Outcome::Loaded;
    if (m_settings.autoPreview.load() && !slotIncomplete && !Outdated())
        m_player.Start();
    return result;
}

// The one place where the audition meets the output's done notice: the message's own notice, so
// no other sender's notice can be taken for this message's.
std::optional<PreviewClock::time_point> AuditionWorker::SendHeld(std::string& error) {
    midi::DoneNotice notice;
    const LongMessageSent sent = SendSysexBufferAndWait(notice);
    if (sent.outcome != LongMessageSent::Outcome::Done) {
        error = sent.error;
        return std::nullopt;
    }
    // How long ago the last byte left, on the waiter's clock.
    const auto since = std::max(PreviewClock::now() - sent.leftAt, PreviewClock::duration::zero());
    return m_waiter.Now() - since;
}

AuditionResult AuditionWorker::WriteFilePatch(const AuditionRequest& request,
                                              const AuditionMidiSettings& midi) {
    AuditionResult result;
    // Nothing is read or sent while a preview plays.
    m_player.Stop();
    // The patch as the patch list reads it, whatever the file's layout.
    const protocol::PatchRead read = protocol::ReadPatch(request.path, std::max(request.index, 0));
    if (read.status == protocol::PatchFileScanner::Status::CannotOpen) {
        result.outcome = Outcome::CannotOpen;
        return result;
    }
    if (read.status == protocol::PatchFileScanner::Status::NoRecord) {
        result.outcome = Outcome::NoRecord;
        return result;
    }
    return WriteParts(read.body, read.bytesRead, midi);
}

AuditionResult AuditionWorker::WriteParts(const protocol::PatchBody& body, std::size_t bytesRead,
                                          const AuditionMidiSettings& midi) {
    AuditionResult result;
    for (int part = 1; part <= protocol::kPartCount; ++part) {
        // A newer selection waits: the message on the wire has ended with its pause, and the rest
        // of this patch is not written.
        if (part > 1 && Outdated()) {
            result.outcome = Outcome::Replaced;
            return result;
        }
        const protocol::PartLayout& layout = protocol::Part(part);
        // Only whole parts go out: a file that ends within the patch sends the parts before.
        if (bytesRead < layout.bodyOffset + layout.dataBytes) {
            result.outcome = Outcome::FileEnded;
            return result;
        }
        // A byte above 7F inside a SysEx message would end it early on the instrument's side.
        const auto data =
            std::span<const protocol::Byte>(body).subspan(layout.bodyOffset, layout.dataBytes);
        if (std::any_of(data.begin(), data.end(), [](protocol::Byte b) { return b > 0x7F; })) {
            result.outcome = Outcome::DamagedData;
            return result;
        }
        if (!AllocSysexBuffer(static_cast<int>(layout.messageLength))) {
            result.outcome = Outcome::BufferHeld;
            return result;
        }
        protocol::BuildDataSetInto(SysexData().first(layout.messageLength), midi.device,
                                   protocol::kTemporaryPatchArea, 0, part, body);
        const auto end = SendHeld(result.error);
        if (!end) {
            result.outcome = Outcome::SendFailed;
            return result;
        }
        ++result.messagesSent;
        // The instrument needs time to store each part, counted from the part's last byte on the
        // wire; the preview starts once the last part's pause is over, and no later: the one
        // pause is what the instrument needs, and a longer wait only delays the note.
        PauseUntil(*end + milliseconds(midi.pauseMs));
    }
    result.outcome = Outcome::Loaded;
    return result;
}

} // namespace tessaloom::audition
