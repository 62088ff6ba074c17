#pragma once

// What a sending or receiving thread shares with the Transfers object that started it: the stop
// request, the window (behind a guard that can cut the worker off from it), the outcome, and the
// waits and pauses that end early when a stop is asked for.

#include "library/transfer_view.h"
#include "midi/auto_reset_event.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace tessaloom::library {

// How a transfer ended. `error` holds the first message the transfer showed, or the reason it
// ended without one (a send of a file that cannot be read ends silently in the window).
struct TransferResult {
    bool completed = false;
    std::string error;
};

// Forwards to the window until Detach(); after that every call does nothing. Used only when a
// worker could not be joined in time, so it never calls into a window that is going away.
class GuardedView final : public TransferView {
public:
    explicit GuardedView(TransferView* view) : m_view(view) {}
    // False when the worker is inside a call to the window right now; try again later.
    bool TryDetach();

    std::string ListedFilePath() override;
    void SetProgressRange(int maximum) override;
    void SetProgressPosition(int position) override;
    void SelectFirstPatch() override;
    void SetLastSentFile(const std::string& path) override;
    void RefreshLibrary() override;

private:
    std::mutex m_mutex;
    TransferView* m_view;
};

class TransferControl {
public:
    explicit TransferControl(TransferView* view) : m_view(view) {}

    GuardedView& View() { return m_view; }

    void RequestStop() { m_stop = true; }
    bool StopRequested() const { return m_stop; }

    // A pause that ends early on a stop; false when it was cut short.
    bool Sleep(std::chrono::milliseconds duration);

    enum class Wait { Signalled, TimedOut, Stopped };
    // Waits up to `timeout` for the event, in short slices so that a stop is seen at once.
    Wait WaitFor(midi::EventSlot& event, std::chrono::milliseconds timeout);

    // Shows a failure through g_prompter and keeps the first one as the transfer's error. While
    // the program is shutting down nothing is shown: nobody is left to answer a message box.
    void Fail(const std::string& text);
    // Records why the transfer ended without showing anything.
    void FailSilently(const std::string& text);

    void SetCompleted();
    TransferResult Result() const;

    // The worker's very last step.
    void MarkFinished();
    bool WaitFinished(std::chrono::milliseconds timeout);
    bool Finished() const;

private:
    std::atomic<bool> m_stop{false};
    GuardedView m_view;
    mutable std::mutex m_mutex;
    std::condition_variable m_finishedCv;
    bool m_finished = false;
    TransferResult m_result;
};

// How long a transfer waits for the output's and the input's notices.
inline constexpr std::chrono::milliseconds kNoticeTimeout{2000};

// Takes the SysEx buffer for a message of `length` bytes. An audition on the main window's thread
// holds it only for the moment of one send, so a refusal is retried for a short while before the
// transfer gives up with a message.
bool TakeSysexBuffer(TransferControl& control, int length);

// Shown when the SysEx buffer stays held by another operation.
extern const char* const kSysexBufferBusyText;

} // namespace tessaloom::library
