#include "library/transfer_control.h"

#include "base/prompter.h"
#include "midi/sysex_buffer.h"

#include <algorithm>
#include <thread>

namespace tessaloom::library {

namespace {
// Short enough that a stop is noticed at once, long enough that an idle wait costs nothing.
constexpr std::chrono::milliseconds kSlice{20};
constexpr std::chrono::milliseconds kBufferRetryFor{1000};
constexpr std::chrono::milliseconds kBufferRetryStep{2};
} // namespace

const char* const kSysexBufferBusyText =
    "The SysEx buffer is in use by another operation, so the transfer was stopped.\n"
    "Please try again.";

bool GuardedView::TryDetach() {
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    m_view = nullptr;
    return true;
}

std::string GuardedView::ListedFilePath() {
    std::lock_guard lock(m_mutex);
    return m_view ? m_view->ListedFilePath() : std::string();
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

bool TransferControl::Sleep(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (m_stop)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(deadline - now, kSlice));
    }
}

TransferControl::Wait TransferControl::WaitFor(midi::EventSlot& event,
                                               std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (m_stop)
            return Wait::Stopped;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero())
            return Wait::TimedOut;
        switch (event.Wait(std::min(left, kSlice))) {
        case midi::WaitResult::Signalled:
            // A stop wakes the waits by setting the events; that is no notice from the port.
            return m_stop ? Wait::Stopped : Wait::Signalled;
        case midi::WaitResult::TimedOut:
            break;
        case midi::WaitResult::NoEvent:
            // Only this thread closes the events, so this cannot happen during its waits.
            return Wait::TimedOut;
        }
    }
}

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

void TransferControl::FailSilently(const std::string& text) {
    std::lock_guard lock(m_mutex);
    if (m_result.error.empty())
        m_result.error = text;
}

void TransferControl::SetCompleted() {
    std::lock_guard lock(m_mutex);
    m_result.completed = true;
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

bool TransferControl::WaitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_finishedCv.wait_for(lock, timeout, [this] { return m_finished; });
}

bool TransferControl::Finished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

bool TakeSysexBuffer(TransferControl& control, int length) {
    const auto deadline = std::chrono::steady_clock::now() + kBufferRetryFor;
    while (!AllocSysexBuffer(length)) {
        if (control.StopRequested())
            return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            control.Fail(kSysexBufferBusyText);
            return false;
        }
        std::this_thread::sleep_for(kBufferRetryStep);
    }
    return true;
}

} // namespace tessaloom::library
