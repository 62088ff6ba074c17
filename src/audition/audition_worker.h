#pragma once

// The audition worker: hears the patches the user selects without holding up the window. A
// selection hands its request over and returns at once; the worker writes it into the instrument
// on a thread of its own. While it writes, a newer request replaces any waiting one, so only the
// newest waits: the worker finishes the message on the wire and its pause, drops the rest of the
// outdated audition and writes the newest whole. A patch that sounds is therefore never torn.
//
// Every pause counts from the message's end on the wire (the output's done notice), on the
// given Waiter's clock. After a whole patch the worker starts the preview when auto-preview is on.

#include "audition/patch_audition.h"
#include "audition/preview_player.h"
#include "audition/preview_settings.h"
#include "audition/waiter.h"
#include "protocol/sysex_layout.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tessaloom::audition {

struct AuditionRequest {
    enum class Kind {
        // A patch of a dump file, into the temporary area with three Data Sets and their pauses;
        // a preview playing is stopped first.
        FilePatch,
        // A patch of the file the instrument holds: one Program Change, no pause.
        ProgramChange,
        // A bank slot: three Data Sets with the same pauses, a preview playing goes on.
        SlotBody,
    };
    Kind kind = Kind::FilePatch;
    std::filesystem::path path; // FilePatch: the dump file
    int index = 0;              // FilePatch, ProgramChange: the patch's position, 0 for "11"
    protocol::PatchBody body{}; // SlotBody
};

// The patch list's selection: a Program Change when `path` (the file's full path) is the last-sent
// file as it was sent (IsLastSentFile), the file's patch otherwise.
AuditionRequest SelectionRequest(const std::filesystem::path& path, int index,
                                 const LastSentFile& lastSent);

// The MIDI settings one audition is written with, read once as it starts: a change in the
// settings dialog takes effect with the next audition, never within a patch.
struct AuditionMidiSettings {
    protocol::DeviceByte device;
    int channel = 1; // 1..16
    int pauseMs = 0; // after each Data Set
};

class AuditionWorker {
public:
    // The player, settings and waiter must outlive the worker.
    AuditionWorker(PreviewPlayer& player, const PreviewSettings& settings,
                   Waiter& waiter = RealTime());
    // Stops as Shutdown does.
    ~AuditionWorker();
    AuditionWorker(const AuditionWorker&) = delete;
    AuditionWorker& operator=(const AuditionWorker&) = delete;

    // Hands a request over and returns at once; it replaces a request still waiting.
    void Submit(AuditionRequest request);

    // Called on the worker's thread with the outcome of every request it took up (a replaced
    // one too). Set before the first Submit.
    void SetFinished(std::function<void(const AuditionResult&)> finished) {
        m_finished = std::move(finished);
    }

    // Drops a waiting request and waits until the one being written has finished the message on
    // the wire and its pause (what a transfer needs before it takes the output). False when it
    // is still writing after `limit`.
    bool Quiesce(std::chrono::milliseconds limit);
    // Waits until no request waits or is written; false after `timeout`.
    bool WaitIdle(std::chrono::milliseconds timeout);
    bool Busy() const;
    // The outcome of the last request taken up.
    AuditionResult LastResult() const;

    // The program ends: a waiting request is dropped, a pause under way is cut short (the message
    // on the wire still ends), and the thread is joined.
    void Shutdown();

private:
    void Loop();
    AuditionResult Write(const AuditionRequest& request);
    AuditionResult WriteFilePatch(const AuditionRequest& request, const AuditionMidiSettings& midi);
    // The three Data Sets of `body` into the temporary area, each followed by its pause; only
    // parts within the first `bytesRead` bytes go out.
    AuditionResult WriteParts(const protocol::PatchBody& body, std::size_t bytesRead,
                              const AuditionMidiSettings& midi);
    // True when the audition under way is to end before its next message.
    bool Outdated();
    // Sends the held SysEx buffer and waits for its done notice: the moment its last byte left,
    // on the waiter's clock; none on a failure (`error` says why).
    std::optional<PreviewClock::time_point> SendHeld(std::string& error);
    // Waits until `deadline`; only Shutdown cuts it short.
    void PauseUntil(PreviewClock::time_point deadline);

    PreviewPlayer& m_player;
    const PreviewSettings& m_settings;
    Waiter& m_waiter;
    std::function<void(const AuditionResult&)> m_finished;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<AuditionRequest> m_pending;
    bool m_writing = false;
    bool m_quiescing = false; // the one under way ends after its message and pause
    bool m_quit = false;
    AuditionResult m_lastResult;
    std::thread m_thread;
};

} // namespace tessaloom::audition
