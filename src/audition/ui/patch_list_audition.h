#pragma once

// Hearing the patch the user selects, without holding up the window: the library view's selection,
// a search result and a bank slot each hand their patch to the one audition worker and return at
// once. While a send or receive owns the ports, a selection is refused with a short note in the
// window.

#include "audition/audition_worker.h"
#include "base/ui/qt_thread_mailbox.h"
#include "library/ui/library_view.h"

#include <QDialog>
#include <QProgressBar>

#include <chrono>
#include <functional>
#include <optional>

namespace tessaloom::ui {

// Shown while a send or receive runs, instead of hearing a patch or a preview.
inline constexpr const char* kBusyWithTransferNote = "Hearing patches waits for the transfer";
// Shown when a send or receive cannot start because an audition still writes to the instrument.
inline constexpr const char* kAuditionStillWritingText =
    "A patch is still being written to the JD-990 to be heard, so the transfer did not start.\n\n"
    "Wait a moment and try again. If this message comes back, check the MIDI connection and the "
    "output chosen in MIDI Settings.";

class PatchListAudition {
public:
    PatchListAudition(QDialog* window, audition::PreviewPlayer& player);

    // Whether a send or receive runs: then every audition is refused.
    void SetTransferRunning(std::function<bool()> transferRunning) {
        m_transferRunning = std::move(transferRunning);
    }

    // A change of the library view's selection: the selected patch of the selected file sounds
    // (a Program Change for the last-sent file); nothing when no patch is selected.
    void OnPatchSelected(const std::optional<library::PatchPlace>& place);
    // A search result: the patch with Data Sets, also from the last-sent file.
    void AuditionFilePatch(const library::PatchPlace& place);
    // A bank slot's patch.
    void AuditionSlot(const protocol::PatchBody& body);

    // Before a transfer takes the ports: the audition under way ends after its message on the
    // wire and its pause, a waiting one is dropped. False, after a message that says so, when the
    // worker is still writing after the limit (an output that never reports a message done).
    bool Quiesce();
    // How long Quiesce waits; tests shorten it.
    void SetQuiesceLimit(std::chrono::milliseconds limit) { m_quiesceLimit = limit; }
    // Shutdown, before the player and the ports go.
    void Shutdown() { m_worker.Shutdown(); }

    audition::AuditionWorker& Worker() { return m_worker; }

private:
    bool Refused();
    void Submit(audition::AuditionRequest request);

    QDialog* m_window;
    std::function<bool()> m_transferRunning;
    std::chrono::milliseconds m_quiesceLimit;
    // The worker's failures, shown on the window's thread; made before the worker and gone
    // after it.
    QtThreadMailbox m_mailbox;
    audition::AuditionWorker m_worker;
};

} // namespace tessaloom::ui
