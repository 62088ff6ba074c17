#include "transfer_commands.h"

#include "base/midi_settings.h"
#include "library_commands.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "midi/program_services.h"
#include "midi/thread_mailbox.h"
#include "printed_name.h"
#include "transfer/transfer_view.h"
#include "transfer/transfers.h"
#include "usage.h"

#include <atomic>
#include <chrono>
#include <csignal>

#include <unistd.h>

namespace tessaloom::cli {

namespace {

constexpr std::chrono::milliseconds kJoinLimit{5000};

class CliView : public transfer::TransferView {
public:
    CliView(Console& console, std::string file, std::string verb, std::string unit)
        : m_console(console), m_file(std::move(file)), m_verb(std::move(verb)),
          m_unit(std::move(unit)) {}

    std::filesystem::path ListedFilePath() override { return m_file; }
    void SetProgressRange(int maximum) override {
        m_maximum = maximum;
        m_lastPercent = -1;
    }
    void SetProgressPosition(int position) override {
        const int maximum = m_maximum;
        const int percent = maximum > 0 ? static_cast<int>(100LL * position / maximum) : 100;
        // The end of a transfer sets 0 again; the line keeps the furthest point reached. A log
        // file (no terminal) gets a line every 10%, a terminal one line redrawn at each percent.
        const int step = m_terminal ? 1 : 10;
        if (m_lastPercent >= 0 && (position == 0 || percent / step == m_lastPercent / step))
            return;
        ShowLine(position, percent);
    }
    void SelectFirstPatch() override {}
    void SetLastSentFile(const std::string&) override {}
    void RefreshLibrary() override {}
    // The send's line ends as the send did, at 100%; the read-back gets lines of its own.
    void BeginVerify() override {
        ShowCompleted();
        m_console.EndLine();
        m_verb = "verify";
        m_unit = "parts";
    }

    // A completed transfer's line ends at 100%: the send reports each message as it begins, so
    // its last report is the start of the last message.
    void ShowCompleted() {
        const int maximum = m_maximum;
        if (m_lastPercent < 100 && maximum > 0)
            ShowLine(maximum, 100);
    }

private:
    void ShowLine(int position, int percent) {
        m_lastPercent = percent;
        const std::string line = m_verb + " " + std::to_string(position) + "/" +
                                 std::to_string(m_maximum) + " " + m_unit + " (" +
                                 std::to_string(percent) + "%)";
        if (m_terminal)
            m_console.Progress(line);
        else
            m_console.Message(line);
    }

    Console& m_console;
    std::string m_file;
    std::string m_verb;
    std::string m_unit;
    const bool m_terminal = ::isatty(STDERR_FILENO) != 0;
    std::atomic<int> m_maximum{0};
    int m_lastPercent = -1; // the transfer's thread, then the main thread once it has ended
};

} // namespace

int Ports(const Options& options) {
    std::string error;
    const auto driver = MakeDriver(options, error);
    if (!driver) {
        std::cerr << error << '\n';
        return kUsageStatus;
    }
    // A port's name comes from the system or another program: printed escaped as a file's is.
    const auto print = [](const char* title, const std::vector<std::string>& names) {
        std::cout << title << ":\n";
        for (std::size_t i = 0; i < names.size(); ++i)
            std::cout << "  " << i << "  " << PrintedName(names[i]) << '\n';
    };
    print("outputs", driver->OutputNames());
    print("inputs", driver->InputNames());
    return FinishOutput();
}

int Transfer(const Options& options, bool receive) {
    const std::string command = receive ? "receive" : "send";
    if (options.positional.size() != 2)
        return UsageError(command + " needs one FILE", command);
    const std::string file = options.positional[1];
    const auto timing = IntOption(options, "--timing", 2, 0, 8);
    const auto deviceId = IntOption(options, "--device-id", 17, 1, 128);
    const auto channel = IntOption(options, "--channel", 1, 1, 16);
    if (!timing || !deviceId || !channel)
        return kUsageStatus;
    const auto flag = [&options](const char* name) {
        return std::find(options.flags.begin(), options.flags.end(), name) != options.flags.end();
    };
    const bool verify = flag("--verify");
    if (verify && receive)
        return UsageError("--verify is an option of send", command);
    const bool all = flag("--all");
    const bool card = flag("--card");
    if ((all || card) && !receive)
        return UsageError(std::string(all ? "--all" : "--card") + " is an option of receive",
                          command);
    if (all && card)
        return UsageError("receive takes --all or --card, not both", command);
    const transfer::ReceiveScope scope = all    ? transfer::ReceiveScope::WholeInstrument
                                         : card ? transfer::ReceiveScope::Card
                                                : transfer::ReceiveScope::Patches;
    // A verified send reads the patches back: it needs the input as a receive does.
    const bool needsInput = receive || verify;
    if (needsInput && !options.values.contains("--in"))
        return UsageError(command + (verify ? " --verify" : "") + " needs --in PORT", command);
    if (!options.values.contains("--out"))
        return UsageError(command + " needs --out PORT", command);

    std::string error;
    std::shared_ptr<midi::MidiDriver> driver = MakeDriver(options, error);
    if (!driver) {
        std::cerr << error << '\n';
        return kUsageStatus;
    }
    const auto outName = ResolvePort(driver->OutputNames(), options.values.at("--out"), "output");
    std::optional<std::string> inName = std::string(kNoPortName);
    if (needsInput)
        inName = ResolvePort(driver->InputNames(), options.values.at("--in"), "input");
    if (!outName || !inName)
        return 1;

    Console console;
    // Ends the ports, the driver and the prompter, in this order, before `app` goes.
    ProgramServices services;
    auto ownPrompter = std::make_unique<CliPrompter>(console);
    CliPrompter& prompter = *ownPrompter;
    services.InstallPrompter(std::move(ownPrompter));
    services.InstallDriver(driver);
    // The patches come in parts, the other blocks in Data Sets of their own lengths.
    const char* const unit = !receive                                   ? "bytes"
                             : scope == transfer::ReceiveScope::Patches ? "parts"
                                                                        : "Data Sets";
    CliView view(console, file, receive ? "receive" : "send", unit);
    g_midiOutName = *outName;
    g_midiInName = *inName;
    g_midiTiming = *timing;
    g_deviceId = *deviceId;
    g_midiChannel = *channel;

    // The ports' notices come to this thread, which serves them while it waits for the end.
    midi::ServedMailbox mailbox;
    midi::DefaultMidiTarget target;
    const auto relay = std::make_shared<midi::MainThreadRelay>(&mailbox, &target);
    OpenMidiOut(g_midiOutName, g_midiOut, relay.get());
    if (!g_midiOut.IsOpen())
        return 1;

    int status = 1;
    {
        transfer::Transfers transfers(&view, relay);
        std::atomic<bool> finished{false};
        transfers.SetFinished([&finished, &mailbox](const transfer::TransferResult&) {
            finished = true;
            mailbox.Post([] {}); // wakes the main thread at once
        });
        // A closed terminal (SIGHUP) ends a transfer as Ctrl-C does: stopped, nothing saved.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, OnInterrupt);

        const bool started =
            receive ? transfers.ReceiveDumpTo(file, scope) : transfers.SendDumpFile(verify);
        // Ctrl-C is looked for every 100 ms.
        while (started &&
               !mailbox.ServeUntil([&] { return finished || g_interrupted; }, std::chrono::hours(1),
                                   std::chrono::milliseconds(100))) {
        }
        transfers.StopAndJoin(kJoinLimit);
        const transfer::TransferResult result = transfers.LastResult();
        if (result.completed && !g_interrupted)
            view.ShowCompleted();
        console.EndLine();
        // The window's line for the outcome ("Sent FILE (64 patches) in 45.2 s"), the file's
        // name escaped.
        const std::string endLine = PrintedName(transfer::TransferEndLine(result));
        if (result.completed && !g_interrupted) {
            std::cout << endLine << '\n';
            status = FinishOutput();
        } else if (g_interrupted) {
            // A stopped receive says what became of its file.
            console.Message(result.error.empty() ? std::string("interrupted")
                                                 : "interrupted: " + CliWords(result.error));
            if (!endLine.empty())
                console.Message(endLine);
        } else if (prompter.Warnings() == 0) {
            // Messages already shown need no repeating; a silent end still needs its reason.
            console.Message(result.error.empty() ? std::string("the transfer failed")
                                                 : CliWords(result.error));
        }
    }
    // Before the relay goes: a port's last notices are posted to it.
    CloseMidiPorts();
    relay->Detach();
    mailbox.ServeWaiting();
    services.End();
    return status;
}

} // namespace tessaloom::cli
