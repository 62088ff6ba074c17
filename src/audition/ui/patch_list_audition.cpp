#include "audition/ui/patch_list_audition.h"

#include "base/control_ids.h"
#include "base/library_paths.h"
#include "base/prompter.h"
#include "base/ui/browsing_note.h"
#include "base/ui/dialog_builder.h"
#include "midi/sysex_buffer.h"

namespace tessaloom::ui {

namespace {

// A message on the wire and its pause take well under this at the slowest timing; a transfer
// asked for meanwhile waits for them.
constexpr std::chrono::milliseconds kQuiesceLimit{3000};

} // namespace

PatchListAudition::PatchListAudition(QDialog* window, audition::PreviewPlayer& player)
    : m_window(window), m_quiesceLimit(kQuiesceLimit), m_worker(player, g_previewSettings) {
    // The worker never touches a widget: a driver's failure is shown on the window's thread. The
    // worker is joined before the window goes.
    m_worker.SetFinished([this](const audition::AuditionResult& r) {
        if (r.outcome != audition::AuditionResult::Outcome::SendFailed || r.error.empty())
            return;
        m_mailbox.Post([error = r.error] {
            if (g_prompter)
                g_prompter->ShowWarning(error);
        });
    });
}

bool PatchListAudition::Refused() {
    if (m_transferRunning && m_transferRunning()) {
        ShowBrowsingNote(m_window, QString::fromLatin1(kBusyWithTransferNote));
        return true;
    }
    ClearBrowsingNote(m_window);
    return false;
}

void PatchListAudition::Submit(audition::AuditionRequest request) {
    if (!Refused())
        m_worker.Submit(std::move(request));
}

void PatchListAudition::OnPatchSelected(const std::optional<library::PatchPlace>& place) {
    if (place)
        Submit(audition::SelectionRequest(place->file, place->index, CurrentLastSentFile()));
}

void PatchListAudition::AuditionFilePatch(const library::PatchPlace& place) {
    audition::AuditionRequest request;
    request.kind = audition::AuditionRequest::Kind::FilePatch;
    request.path = place.file;
    request.index = place.index;
    Submit(std::move(request));
}

void PatchListAudition::AuditionSlot(const protocol::PatchBody& body) {
    audition::AuditionRequest request;
    request.kind = audition::AuditionRequest::Kind::SlotBody;
    request.body = body;
    Submit(std::move(request));
}

bool PatchListAudition::Quiesce() {
    if (m_worker.Quiesce(m_quiesceLimit))
        return true;
    if (g_prompter)
        g_prompter->ShowWarning(kAuditionStillWritingText);
    return false;
}

} // namespace tessaloom::ui
