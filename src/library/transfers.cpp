#include "library/transfers.h"

#include "base/library_paths.h"
#include "base/prompter.h"
#include "library/dump_receiver.h"
#include "library/dump_sender.h"
#include "midi/midi_ports.h"

#include <QCoreApplication>
#include <QThread>

namespace tessaloom::library {

const char* const kTransferRunningText =
    "A transfer with the JD990 is still running.\n\nPlease wait until it has finished.";

namespace {

constexpr std::chrono::milliseconds kDestructorJoinLimit{3000};
constexpr std::chrono::milliseconds kJoinSlice{5};

// The worker may be waiting for a call it carried over to the main thread (the listed file's
// name, a message box), and the ports' notices reach it only through the main thread's events.
// User input stays queued: no new command may start while the transfer is being ended.
void ServeMainThreadEvents() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents,
                                        static_cast<int>(kJoinSlice.count()));
}

void ShowWarning(const std::string& text) {
    if (g_prompter)
        g_prompter->ShowWarning(text);
}

} // namespace

Transfers::Transfers(TransferView* view, midi::MidiListener* inputListener)
    : m_view(view), m_inputListener(inputListener) {}

Transfers::~Transfers() {
    StopAndJoin(kDestructorJoinLimit);
}

bool Transfers::IsRunning() const {
    return m_control && !m_control->Finished();
}

TransferResult Transfers::LastResult() const {
    return m_control ? m_control->Result() : TransferResult{};
}

bool Transfers::RefuseWhileRunning() {
    if (!IsRunning())
        return false;
    ShowWarning(kTransferRunningText);
    return true;
}

void Transfers::Start(std::function<void(TransferControl&)> work) {
    if (m_thread.joinable())
        m_thread.join(); // the previous transfer, already finished
    auto control = std::make_shared<TransferControl>(m_view);
    m_control = control;
    m_thread = std::thread([control, work = std::move(work), finished = m_finished] {
        work(*control);
        // Before the transfer counts as ended, so that a shutdown waiting for it keeps serving
        // the main thread's events while this runs.
        if (finished)
            finished(control->Result());
        control->MarkFinished();
    });
}

bool Transfers::SendDumpFile() {
    if (RefuseWhileRunning())
        return false;
    if (m_stopPreview)
        m_stopPreview();
    Start([](TransferControl& control) { RunDumpSender(control); });
    return true;
}

bool Transfers::ReceiveDump() {
    if (RefuseWhileRunning())
        return false;
    if (m_stopPreview)
        m_stopPreview();
    FileDialogOptions options;
    options.initialDir = g_libraryDir;
    options.defaultName = "dump.syx";
    options.defaultExtension = "syx";
    options.filter = "Sysex file (*.syx);;All files (*)";
    options.confirmOverwrite = true;
    const std::optional<std::string> path =
        g_prompter ? g_prompter->SaveFile(options) : std::nullopt;
    if (!path)
        return false;
    return StartReceive(*path);
}

bool Transfers::ReceiveDumpTo(const std::string& path) {
    if (RefuseWhileRunning())
        return false;
    if (m_stopPreview)
        m_stopPreview();
    return StartReceive(path);
}

bool Transfers::StartReceive(const std::string& path) {
    auto file = std::make_shared<DumpWriter>();
    std::string error;
    if (!file->Open(path, error)) {
        if (m_thread.joinable())
            m_thread.join();
        m_control = std::make_shared<TransferControl>(m_view);
        m_control->Fail("Unable to create " + path + ":\n" + error);
        m_control->MarkFinished();
        return false;
    }
    // The new file is the instrument's from the moment it is chosen, before any request.
    if (m_view)
        m_view->SetLastSentFile(path);
    Start([file, listener = m_inputListener](TransferControl& control) {
        RunDumpReceiver(control, *file, listener);
    });
    return true;
}

bool Transfers::StopAndJoin(std::chrono::milliseconds limit) {
    if (!m_thread.joinable())
        return true;
    const std::shared_ptr<TransferControl> control = m_control;
    control->RequestStop();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool finished = false;
    for (;;) {
        // Wakes a wait for a port's notice at once, whichever wait the worker is in now.
        g_sysexSentEvent.Set();
        g_sysexReceivedEvent.Set();
        ServeMainThreadEvents();
        if (control->WaitFinished(kJoinSlice)) {
            finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    if (finished) {
        m_thread.join();
        return true;
    }
    // A driver call that never returns: the worker keeps its own state alive and can no longer
    // reach the window.
    const auto detachDeadline = std::chrono::steady_clock::now() + limit;
    while (!control->View().TryDetach() && std::chrono::steady_clock::now() < detachDeadline)
        ServeMainThreadEvents();
    m_thread.detach();
    return false;
}

} // namespace tessaloom::library
