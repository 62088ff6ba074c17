#include "library/transfers.h"

#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "base/prompter.h"
#include "library/dump_receiver.h"
#include "library/dump_sender.h"
#include "library/dump_writer.h"
#include "midi/midi_ports.h"
#include "midi/precise_timing.h"

#include <QCoreApplication>
#include <QThread>

namespace tessaloom::library {

const char* const kTransferRunningText =
    "A transfer with the JD990 is still running.\n\nPlease wait until it has finished.";
const char* const kReceiveNeedsOutputText =
    "No MIDI output is open, so the JD990 cannot be asked for its patches.\n\n"
    "Choose the devices in \"Midi Settings\".";
const char* const kReceiveNeedsInputText =
    "No MIDI input is open, so the JD990's answers cannot be received.\n\n"
    "Choose the devices in \"Midi Settings\".";

namespace {

constexpr std::chrono::milliseconds kDestructorJoinLimit{3000};
constexpr std::chrono::milliseconds kJoinSlice{5};

// The worker may be waiting for a message box or a window call it carried over to the main
// thread. User input stays queued: no new command may start while the transfer is being ended.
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

Transfers::Transfers(TransferView* view, std::shared_ptr<midi::MidiListener> inputListener)
    : m_view(view), m_inputListener(std::move(inputListener)) {}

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
    auto control = std::make_shared<TransferControl>(m_view, m_timings);
    m_control = control;
    // The worker owns a share of what it uses, the listener its input reports to included.
    m_thread = std::thread(
        [control, work = std::move(work), finished = m_finished, listener = m_inputListener] {
            // Every message and pause is due at a moment; a busy machine would wake it late.
            midi::AskForRealtimeScheduling();
            work(*control);
            // Before the transfer counts as ended, so that a shutdown waiting for it keeps serving
            // the main thread's events while this runs.
            if (finished)
                finished(control->Result());
            control->MarkFinished();
        });
}

bool Transfers::SendDumpFile(bool verify) {
    if (RefuseWhileRunning())
        return false;
    // Asked here, on the main thread: the file the user sees listed is the one sent.
    const std::filesystem::path path = m_view ? m_view->ListedFilePath() : std::filesystem::path();
    if (path.empty())
        return false;
    if (m_stopPreview)
        m_stopPreview();
    // Before anything goes out: a send that cannot be read back would change the instrument's
    // memory unchecked.
    if (verify && !OpenPortsForReceive())
        return false;
    const SendOptions options{verify};
    Start([path, options](TransferControl& control) { RunDumpSender(control, path, options); });
    return true;
}

bool Transfers::ReceiveDump() {
    if (RefuseWhileRunning())
        return false;
    if (m_stopPreview)
        m_stopPreview();
    // Before the file name is asked for: a receive without both ports could only fail.
    if (!OpenPortsForReceive())
        return false;
    FileDialogOptions options;
    options.initialDir = g_libraryDir;
    options.defaultName = "dump.syx";
    options.defaultExtension = "syx";
    options.filter = "Sysex file (*.syx);;All files (*)";
    options.confirmOverwrite = true;
    const std::optional<std::string> path =
        g_prompter ? g_prompter->SaveFile(options) : std::nullopt;
    if (!path) {
        CloseMidiInput();
        return false;
    }
    return StartReceive(*path);
}

bool Transfers::ReceiveDumpTo(const std::string& path) {
    if (RefuseWhileRunning())
        return false;
    if (m_stopPreview)
        m_stopPreview();
    if (!OpenPortsForReceive())
        return false;
    return StartReceive(path);
}

bool Transfers::OpenPortsForReceive() {
    if (!g_midiOut.IsOpen()) {
        ShowWarning(kReceiveNeedsOutputText);
        return false;
    }
    StartMidiInput(m_inputListener.get());
    if (!g_midiIn.IsOpen()) {
        // A chosen device that is there but would not open has been named by the opening
        // already, with the driver's reason: one message is enough.
        const std::string name = g_midiInName;
        const bool told =
            name != kNoPortName && g_midiDriver && !g_midiDriver->InputNames().empty();
        if (!told)
            ShowWarning(kReceiveNeedsInputText);
        return false;
    }
    return true;
}

bool Transfers::StartReceive(const std::string& path) {
    auto file = std::make_shared<DumpWriter>();
    std::string error;
    if (!file->Open(path, error)) {
        CloseMidiInput();
        ShowWarning("Unable to create " + path + ":\n" + error);
        return false;
    }
    Start([file](TransferControl& control) { RunDumpReceiver(control, *file); });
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
    // A driver call that never returns: the worker keeps its own state and the listener alive,
    // and can no longer reach the window.
    const auto detachDeadline = std::chrono::steady_clock::now() + limit;
    while (!control->View().TryDetach() && std::chrono::steady_clock::now() < detachDeadline)
        ServeMainThreadEvents();
    m_thread.detach();
    return false;
}

} // namespace tessaloom::library
