/*
 * Forwards a transfer worker's calls to the window through a mutex-guarded pointer that can be set
 * to null. It also holds the state the worker shares with the thread that started it: a stop flag,
 * two auto-reset events for the port's sent and received notices, the result, and a finished flag.
 * RequestStop sets the flag under m_stopMutex, wakes every Sleep and PauseAfter through m_stopCv,
 * and sets both events so that a blocked WaitFor returns and reports Stopped. SendHeldBuffer hands
 * the held SysEx buffer to the port and waits for its sent notice. The result and the finished
 * flag are kept under m_mutex.
 */
#include "library/transfer_control.h"

#include "base/midi_settings.h"
#include "base/prompter.h"
#include "midi/device_watcher.h"
#include "midi/midi_ports.h"

#include <thread>

namespace tessaloom::library {

namespace {
// A refused buffer is asked for again every 2 ms for up to 1000 ms, which is at most about 500
// attempts.
constexpr std::chrono::milliseconds kBufferRetryFor{1000};
constexpr std::chrono::milliseconds kBufferRetryStep{2};
} // namespace

const char* const kSysexBufferBusyText =
    "The SysEx buffer is in use by another operation, so the transfer was stopped.\n"
    "Please try again.";

bool GuardedView::TryDetach() {
    // Returns false instead of blocking when a forwarded call holds the mutex, so the caller can
    // try again.
    std::unique_lock lock(m_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    // Once this is null, every forwarding method below does nothing, and ListedFilePath returns an
    // empty path.
    m_view = nullptr;
    return true;
}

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

void GuardedView::BeginVerify() {
    std::lock_guard lock(m_mutex);
    if (m_view)
        m_view->BeginVerify();
}

// The loss count is taken now, so DeviceLost reports only losses that happen after this transfer
// was created. The pause comes from the timings or, when they give none, from SysexDelayMs.
TransferControl::TransferControl(TransferView* view, const TransferTimings& timings)
    : m_lossesAtStart(MidiDeviceLosses().count), m_timings(timings),
      m_pause(timings.pause.value_or(std::chrono::milliseconds(SysexDelayMs()))),
      m_sentEvent(std::make_shared<midi::AutoResetEvent>()),
      m_receivedEvent(std::make_shared<midi::AutoResetEvent>()), m_view(view) {}

void TransferControl::RequestStop() {
    {
        // The flag is set under the same mutex the cv predicates use, so a Sleep that has just
        // checked it cannot miss the notify.
        std::lock_guard lock(m_stopMutex);
        m_stop = true;
    }
    m_stopCv.notify_all();
    // A wait that checked the stop just before it was asked for ends at this signal.
    m_sentEvent->Set();
    m_receivedEvent->Set();
}

std::optional<std::string> TransferControl::DeviceLost() const {
    const DeviceLosses losses = MidiDeviceLosses();
    // An unchanged count means no loss during this transfer. After several losses, only the last
    // loss's text is returned.
    if (losses.count == m_lossesAtStart)
        return std::nullopt;
    return losses.lastText;
}

bool TransferControl::Sleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(m_stopMutex);
    // wait_for yields the predicate's value, so this is true after the full duration and false
    // when a stop ended the wait.
    return !m_stopCv.wait_for(lock, duration, [this] { return m_stop.load(); });
}

bool TransferControl::PauseAfter(Clock::time_point end) {
    std::unique_lock lock(m_stopMutex);
    // The pause is counted from `end`, not from now. If `end` was 5 ms ago and m_pause is 20 ms,
    // this waits 15 ms; if that moment has already passed, it returns at once.
    return !m_stopCv.wait_until(lock, end + m_pause, [this] { return m_stop.load(); });
}

void TransferControl::InstallEvents(bool receiving) {
    // The received event is installed only for a receive, but RemoveEvents closes both.
    g_sysexSentEvent.Install(m_sentEvent);
    if (receiving)
        g_sysexReceivedEvent.Install(m_receivedEvent);
}

void TransferControl::RemoveEvents() {
    g_sysexSentEvent.Close();
    g_sysexReceivedEvent.Close();
}

TransferControl::Wait TransferControl::WaitFor(midi::AutoResetEvent& event,
                                               std::chrono::milliseconds timeout,
                                               Clock::time_point* at) {
    // A stop that is already known returns before the event is waited on.
    if (m_stop)
        return Wait::Stopped;
    // A timeout that coincides with a stop is reported as Stopped.
    if (!event.Wait(timeout, at))
        return m_stop ? Wait::Stopped : Wait::TimedOut;
    // A stop wakes the waits by setting the events; that is no notice from the port.
    return m_stop ? Wait::Stopped : Wait::Signalled;
}

TransferControl::Wait TransferControl::WaitForSent(std::chrono::milliseconds timeout,
                                                   Clock::time_point* at) {
    return WaitFor(*m_sentEvent, timeout, at);
}

TransferControl::Wait TransferControl::WaitForReceived(std::chrono::milliseconds timeout,
                                                       Clock::time_point* at) {
    return WaitFor(*m_receivedEvent, timeout, at);
}

TransferControl::Send TransferControl::SendHeldBuffer(std::string& error,
                                                      Clock::time_point* doneAt) {
    std::size_t length = 0;
    if (const midi::MidiStatus status = HandOverSysexBuffer(length); !status) {
        error = status.errorText;
    } else {
        // The timeout comes from the message length that HandOverSysexBuffer filled in and from
        // the configured notice grace.
        switch (WaitForSent(DoneNoticeTimeout(length, m_timings.noticeGrace), doneAt)) {
        case Wait::Signalled:
            return Send::Done;
        case Wait::TimedOut:
            error = g_notRespondingText;
            break;
        case Wait::Stopped:
            return Send::Stopped;
        }
    }
    // The device went away during this message: its output was closed under the send, so the
    // message met no port or its done notice never came. Its going is what to tell, not "not
    // responding".
    if (const auto lost = DeviceLost())
        error = *lost;
    // Reached on a failed hand-over or a timeout, with `error` holding the port's text, the
    // not-responding text, or the lost device's text.
    return Send::Failed;
}

void TransferControl::Fail(const std::string& text) {
    {
        std::lock_guard lock(m_mutex);
        m_result.completed = false;
        // Only the first failure's text is kept, though later failures still show their own
        // warning.
        if (m_result.error.empty())
            m_result.error = text;
    }
    // Nothing is shown once a stop has been requested.
    if (!m_stop && g_prompter)
        g_prompter->ShowWarning(text);
}

void TransferControl::FailSilently(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_result.completed = false;
    if (m_result.error.empty())
        m_result.error = text;
}

void TransferControl::SetCompleted() {
    std::lock_guard lock(m_mutex);
    // Does not clear an error recorded earlier.
    m_result.completed = true;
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
        // Set under m_mutex so that WaitFinished's predicate cannot miss the notify.
        m_finished = true;
    }
    m_finishedCv.notify_all();
}

bool TransferControl::WaitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    // True as soon as the worker is finished, false when the timeout passes first.
    return m_finishedCv.wait_for(lock, timeout, [this] { return m_finished; });
}

bool TransferControl::Finished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

bool TakeSysexBuffer(TransferControl& control, int length, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + kBufferRetryFor;
    // On a stop, this returns false and leaves `error` untouched, so the caller shows nothing.
    while (!AllocSysexBuffer(length)) {
        if (control.StopRequested())
            return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            error = kSysexBufferBusyText;
            return false;
        }
        // The result is ignored: a stop is caught by the check at the top of the next pass.
        control.Sleep(kBufferRetryStep);
    }
    return true;
}

} // namespace tessaloom::library
