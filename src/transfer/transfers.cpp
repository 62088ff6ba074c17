#include "transfer/transfers.h"

#include "base/library_paths.h"
#include "base/midi_settings.h"
#include "base/prompter.h"
#include "midi/midi_ports.h"
#include "midi/precise_timing.h"
#include "protocol/memory_blocks.h"
#include "transfer/dump_receiver.h"
#include "transfer/dump_sender.h"
#include "transfer/dump_writer.h"

#include <algorithm>
#include <cstdio>

namespace tessaloom::transfer {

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

// The device byte of a transfer starting now. The setting is read once per transfer: a change in
// the MIDI settings takes effect with the next one.
protocol::DeviceByte DeviceByteOfSetting() {
    return protocol::DeviceByteForId(g_deviceId.load());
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

std::optional<TransferKind> Transfers::Running() const {
    if (!IsRunning())
        return std::nullopt;
    return m_kind;
}

std::filesystem::path Transfers::RunningFile() const {
    return IsRunning() ? m_file : std::filesystem::path();
}

void Transfers::RequestStop() {
    if (IsRunning())
        m_control->RequestStop();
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

void Transfers::Start(TransferKind kind, const std::filesystem::path& file,
                      std::function<void(TransferControl&)> work, ReceiveScope scope) {
    if (m_thread.joinable())
        m_thread.join(); // the previous transfer, already finished
    auto control = std::make_shared<TransferControl>(m_view, m_timings);
    m_control = control;
    m_kind = kind;
    m_scope = scope;
    m_file = file;
    // The worker owns a share of what it uses, the listener its input reports to included.
    m_thread = std::thread([control, kind, scope, file, work = std::move(work),
                            finished = m_finished, listener = m_inputListener] {
        // Every message and pause is due at a moment; a busy machine would wake it late.
        midi::AskForRealtimeScheduling();
        const auto started = std::chrono::steady_clock::now();
        work(*control);
        control->SetOutcome(kind, file,
                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started),
                            scope);
        control->View().TransferEnded(control->Result());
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
    if (m_stopPreview && !m_stopPreview())
        return false;
    // Before anything goes out: a send that cannot be read back would change the instrument's
    // memory unchecked.
    if (verify && !OpenPortsForReceive())
        return false;
    const SendOptions options{verify, DeviceByteOfSetting(), g_midiChannel.load()};
    Start(TransferKind::Send, path,
          [path, options](TransferControl& control) { RunDumpSender(control, path, options); });
    return true;
}

bool Transfers::ReceiveDump(ReceiveScope scope) {
    if (RefuseWhileRunning())
        return false;
    if (m_stopPreview && !m_stopPreview())
        return false;
    // Before the file name is asked for: a receive without both ports could only fail.
    if (!OpenPortsForReceive())
        return false;
    FileDialogOptions options;
    options.initialDir = g_libraryDir;
    options.defaultName = ReceiveFileName(scope);
    options.defaultExtension = "syx";
    options.filter = "Sysex file (*.syx);;All files (*)";
    options.confirmOverwrite = true;
    const std::optional<std::string> path =
        g_prompter ? g_prompter->SaveFile(options) : std::nullopt;
    if (!path) {
        ReleaseMidiInput(InputUser::Receive);
        return false;
    }
    return StartReceive(*path, scope);
}

bool Transfers::ReceiveDumpTo(const std::string& path, ReceiveScope scope) {
    if (RefuseWhileRunning())
        return false;
    if (m_stopPreview && !m_stopPreview())
        return false;
    if (!OpenPortsForReceive())
        return false;
    return StartReceive(path, scope);
}

bool Transfers::OpenPortsForReceive() {
    if (!g_midiOut.IsOpen()) {
        ShowWarning(kReceiveNeedsOutputText);
        return false;
    }
    // The input has one user at a time: a motif recording keeps it until it is stopped.
    if (const InputLease lease = TakeMidiInput(InputUser::Receive, m_inputListener.get()); !lease) {
        ShowWarning(lease.refusal);
        return false;
    }
    if (!g_midiIn.IsOpen()) {
        ReleaseMidiInput(InputUser::Receive);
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

bool Transfers::StartReceive(const std::string& path, ReceiveScope scope) {
    auto file = std::make_shared<DumpWriter>();
    std::string error;
    if (!file->Open(path, error)) {
        ReleaseMidiInput(InputUser::Receive);
        ShowWarning("Unable to create " + path + ":\n" + error);
        return false;
    }
    Start(
        TransferKind::Receive, path,
        [file, device = DeviceByteOfSetting(), scope](TransferControl& control) {
            RunDumpReceiver(control, *file, device, scope);
        },
        scope);
    return true;
}

// The worker may be waiting for a message box or a window call it carried over to the main
// thread; the view serves them (but not user input: no new command may start while the
// transfer is being ended).
void Transfers::ServeCarriedCalls() {
    if (m_view)
        m_view->ServeCarriedCalls(kJoinSlice);
}

bool Transfers::StopAndJoin(std::chrono::milliseconds limit) {
    if (!m_thread.joinable())
        return true;
    const std::shared_ptr<TransferControl> control = m_control;
    control->RequestStop();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool finished = false;
    for (;;) {
        ServeCarriedCalls();
        if (control->WaitFinished(kJoinSlice)) {
            finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    if (finished) {
        m_thread.join();
        // What the worker carried over to the main thread in its last steps (the last-sent file
        // cleared after a stop) is done before the window goes, not dropped with it.
        ServeCarriedCalls();
        return true;
    }
    // A driver call that never returns: the worker keeps its own state and the listener alive,
    // and can no longer reach the window.
    const auto detachDeadline = std::chrono::steady_clock::now() + limit;
    while (!control->View().TryDetach() && std::chrono::steady_clock::now() < detachDeadline)
        ServeCarriedCalls();
    m_thread.detach();
    return false;
}

namespace {

std::string FileName(const std::filesystem::path& file) {
    return file.filename().string();
}

// "14.2 s", "1 min 05 s".
std::string Duration(std::chrono::milliseconds took) {
    const long long tenths = (took.count() + 50) / 100;
    char text[32];
    if (tenths < 600)
        std::snprintf(text, sizeof text, "%lld.%lld s", tenths / 10, tenths % 10);
    else
        std::snprintf(text, sizeof text, "%lld min %02lld s", tenths / 600, tenths / 10 % 60);
    return text;
}

std::string Patches(int count) {
    return std::to_string(count) + (count == 1 ? " patch" : " patches");
}

// What a completed receive brought in.
std::string Received(ReceiveScope scope) {
    const std::string performances =
        std::to_string(protocol::kPerformanceCount) + " performances, ";
    switch (scope) {
    case ReceiveScope::Patches:
        break;
    case ReceiveScope::WholeInstrument:
        return "the whole instrument (system, " + performances + Patches(protocol::kBankSlots) +
               ", rhythm setup)";
    case ReceiveScope::Card:
        return "the memory card (" + performances + Patches(protocol::kBankSlots) +
               ", rhythm setup)";
    }
    return Patches(protocol::kBankSlots);
}

} // namespace

std::string ReceiveFileName(ReceiveScope scope) {
    switch (scope) {
    case ReceiveScope::Patches:
        break;
    case ReceiveScope::WholeInstrument:
        return "JD-990 backup.syx";
    case ReceiveScope::Card:
        return "JD-990 card.syx";
    }
    return "dump.syx";
}

std::string ReceivingWhat(ReceiveScope scope) {
    switch (scope) {
    case ReceiveScope::Patches:
        break;
    case ReceiveScope::WholeInstrument:
        return "The whole instrument is";
    case ReceiveScope::Card:
        return "The memory card is";
    }
    return "Patches are";
}

std::string TransferEndLine(const TransferResult& result) {
    const std::string took = " in " + Duration(result.took);
    const std::string file = FileName(result.file);
    const bool receive = result.kind == TransferKind::Receive;
    if (result.completed) {
        // A verified send adds what the reading back found.
        const std::string summary = result.summary.empty() ? "" : ". " + result.summary;
        if (receive)
            return "Received " + Received(result.scope) + " into " + file + took + summary;
        // A file that writes no whole internal patch (the temporary patch, a performance) is
        // sent without a count that would say it wrote nothing.
        const int whole = WholePatches(result.bytesWritten);
        return "Sent " + file + (whole > 0 ? " (" + Patches(whole) + ")" : std::string()) + took +
               summary;
    }
    if (!result.stopped)
        return {};
    if (receive)
        return "Receive stopped: nothing was saved, " + file +
               (std::filesystem::exists(result.file) ? " is unchanged." : " was not written.");
    const bool anyWritten = std::any_of(result.bytesWritten.begin(), result.bytesWritten.end(),
                                        [](const PatchBytes& bytes) { return bytes.any(); });
    if (!anyWritten && !result.otherBlocksWritten.empty())
        return "Send of " + file + " stopped part way: the JD-990 holds a mix.";
    if (!anyWritten)
        return "Send of " + file + " stopped before the JD-990 took any patch.";
    return "Send of " + file + " stopped after " + Patches(WholePatches(result.bytesWritten)) +
           ": the JD-990 holds a mix.";
}

std::string PatchRanges(const BytesWritten& written, bool (*take)(const PatchBytes& bytes)) {
    std::string text;
    for (int first = 0; first < protocol::kBankSlots; ++first) {
        if (!take(written[static_cast<std::size_t>(first)]))
            continue;
        int last = first;
        while (last + 1 < protocol::kBankSlots && take(written[static_cast<std::size_t>(last + 1)]))
            ++last;
        if (!text.empty())
            text += ", ";
        text += protocol::SlotIndex{first}.Label();
        if (last > first)
            text += "-" + protocol::SlotIndex{last}.Label();
        first = last;
    }
    return text;
}

std::string SendStoppedText(const TransferResult& result) {
    const auto whole = [](const PatchBytes& bytes) { return bytes.all(); };
    const auto partly = [](const PatchBytes& bytes) { return bytes.any() && !bytes.all(); };
    const std::string file = FileName(result.file);
    const std::string wholeRanges = PatchRanges(result.bytesWritten, whole);
    const std::string partRanges = PatchRanges(result.bytesWritten, partly);
    // Blocks other than patches the instrument took: no longer as they were.
    const std::string others = BlockListText(result.otherBlocksWritten);
    const std::string othersTaken = others.empty() ? std::string()
                                                   : "It took data of the file for " + others +
                                                         ": they are no longer as they were.\n";
    if (wholeRanges.empty() && partRanges.empty())
        return "Sending " + file +
               " was stopped before the JD-990 took any of its patches: its internal patches "
               "are as they were." +
               (others.empty()
                    ? std::string()
                    : "\n\n" + othersTaken + "\nSend the whole file again to have a known set.");
    std::string text =
        "Sending " + file + " was stopped part way, so the JD-990 now holds a mix of patches.\n\n";
    // One patch is "patch 11", more "patches 11-13, 21".
    const auto count = [&](auto take) {
        return std::count_if(result.bytesWritten.begin(), result.bytesWritten.end(), take);
    };
    if (!wholeRanges.empty())
        text += std::string(count(whole) == 1 ? "Internal patch " : "Internal patches ") +
                wholeRanges +
                (count(whole) == 1 ? " now holds the patch of " : " now hold the patches of ") +
                file + ".\n";
    if (!partRanges.empty())
        text += count(partly) == 1
                    ? "Internal patch " + partRanges +
                          " got only part of its data; the rest of it is as it was.\n"
                    : "Internal patches " + partRanges +
                          " got only part of their data; the rest of them is as it was.\n";
    text += othersTaken;
    text += "All other internal patches are as they were.\n\nSend the whole file again, or "
            "send the instrument's old patches back, to have a known set.";
    return text;
}

} // namespace tessaloom::transfer
