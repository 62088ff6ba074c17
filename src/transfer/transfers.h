#pragma once

// The dump transfers with the instrument: sending a dump file and receiving the instrument's 64
// patches, its whole memory or its memory card's. At most one runs at a time, on a thread of its
// own; the window stays responsive and gets its progress through a TransferView. The ports' SysEx
// notices reach the worker straight from the driver's thread; the main thread has to keep serving
// events all the same, for the window's progress and any message the worker shows.

#include "midi/midi_driver.h"
#include "transfer/transfer_control.h"
#include "transfer/transfer_view.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace tessaloom::transfer {

// Shown when Send or Receive is asked for while a transfer runs.
extern const char* const kTransferRunningText;
// Shown when Receive is asked for without an open output or input.
extern const char* const kReceiveNeedsOutputText;
extern const char* const kReceiveNeedsInputText;

class Transfers {
public:
    // `view` must outlive the transfers (StopAndJoin ends them). The listener is the one the MIDI
    // input is opened with for a receive (the relay to the main thread); a worker shares it, so
    // it stays valid for as long as a worker could use it.
    Transfers(TransferView* view, std::shared_ptr<midi::MidiListener> inputListener);
    ~Transfers();
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;

    // Called on the main thread before every transfer starts: stops a playing preview and waits
    // for the audition under way. False when the ports did not become free: the transfer does
    // not start (the call has said why).
    void SetStopPreview(std::function<bool()> stopPreview) {
        m_stopPreview = std::move(stopPreview);
    }
    // Called on the worker thread as its very last step, with the outcome.
    void SetFinished(std::function<void(const TransferResult&)> finished) {
        m_finished = std::move(finished);
    }
    // The time-outs and pause of the transfers started from now on.
    void SetTimings(const TransferTimings& timings) { m_timings = timings; }

    // Button "Send" and a double-click in the file list: sends the file the library view lists.
    // Returns at once; false when there is nothing to send or it is refused because a transfer
    // runs (after the message). With `verify`, every patch sent is read back afterwards (both
    // ports are needed, checked first as for a receive) and the result tells how it went.
    bool SendDumpFile(bool verify = false);
    // Button "Receive...": checks the ports, asks for a file name (ReceiveFileName(scope)
    // suggested), then receives what `scope` names into it. False when refused, cancelled, or the
    // file cannot be created.
    bool ReceiveDump(ReceiveScope scope = ReceiveScope::Patches);
    // The receive without the file dialog.
    bool ReceiveDumpTo(const std::string& path, ReceiveScope scope = ReceiveScope::Patches);

    // Main thread only, like the two commands.
    bool IsRunning() const;
    // What runs; none when nothing does.
    std::optional<TransferKind> Running() const;
    // What the receive running (or the last one) asks for.
    ReceiveScope RunningScope() const { return m_scope; }
    // The file being sent or received into; empty when nothing runs.
    std::filesystem::path RunningFile() const;
    // The Stop button: asks a running transfer to end as soon as the message on the wire and its
    // done notice allow; returns at once. The end comes through the finished call as for any end:
    // a stopped receive saves nothing, a stopped send clears the last-sent file.
    void RequestStop();
    // Outcome of the last transfer, once it has ended.
    TransferResult LastResult() const;

    // For shutdown: asks a running transfer to stop and joins it. Every wait of a worker ends at
    // the stop, so this takes no longer than the driver call under way; the main thread's events
    // are served meanwhile (the worker may be waiting for a message box). True when no worker is
    // left. Should a driver call not return within `limit`, the worker is cut off from the view
    // and left to end on its own, keeping alive what it still uses.
    bool StopAndJoin(std::chrono::milliseconds limit);

private:
    bool RefuseWhileRunning();
    bool OpenPortsForReceive();
    bool StartReceive(const std::string& path, ReceiveScope scope);
    void Start(TransferKind kind, const std::filesystem::path& file,
               std::function<void(TransferControl&)> work,
               ReceiveScope scope = ReceiveScope::Patches);
    void ServeCarriedCalls();

    TransferView* m_view;
    std::shared_ptr<midi::MidiListener> m_inputListener;
    std::function<bool()> m_stopPreview;
    std::function<void(const TransferResult&)> m_finished;
    TransferTimings m_timings;
    std::shared_ptr<TransferControl> m_control;
    TransferKind m_kind = TransferKind::Send;
    ReceiveScope m_scope = ReceiveScope::Patches;
    std::filesystem::path m_file;
    std::thread m_thread;
};

// The name the file dialog of a receive of `scope` suggests.
std::string ReceiveFileName(ReceiveScope scope);
// "Patches are", "The whole instrument is", "The memory card is": what a receive of `scope` is
// receiving, as a sentence begins.
std::string ReceivingWhat(ReceiveScope scope);

// The line that tells how a transfer ended, FILE as the file's name: "Sent FILE (64 patches) in
// 14.2 s", "Received 64 patches into FILE in 41.0 s", "Received the whole instrument (system, 16
// performances, 64 patches, rhythm setup) into FILE in 9.1 s", or what a stop left; empty after a
// failure, which has its own message.
std::string TransferEndLine(const TransferResult& result);
// What a stopped send leaves in the instrument: which internal patches now hold the file's
// patches, which only part of their data, and that the others are as they were.
std::string SendStoppedText(const TransferResult& result);
// "11-18, 21, 23-24": the labels of the patches for which `take` holds, runs joined.
std::string PatchRanges(const BytesWritten& written, bool (*take)(const PatchBytes& bytes));

} // namespace tessaloom::transfer
