// tessaloom-cli-full: every command of tessaloom-cli, with Qt and the MIDI system loaded.
// tessaloom-cli runs the commands that only read files itself and becomes this program for the
// others (see main.cpp): the transfers, auditions, previews, recordings, ports and bank.

#include "audition/audition_worker.h"
#include "audition/motif_recorder.h"
#include "audition/patch_audition.h"
#include "audition/preview_player.h"
#include "audition/preview_settings.h"
#include "bank_commands.h"
#include "base/midi_settings.h"
#include "base/profile_file.h"
#include "base/program_paths.h"
#include "base/prompter.h"
#include "base/settings_keys.h"
#include "instrument/builtin_driver.h"
#include "library/transfer_view.h"
#include "library/transfers.h"
#include "library_commands.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "midi/precise_timing.h"
#include "midi/program_services.h"
#include "midi/rtmidi_driver.h"
#include "usage.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace tessaloom;
using cli::FinishOutput;
using cli::kUsage;

constexpr std::chrono::milliseconds kJoinLimit{5000};

// stderr is shared by the progress line (the transfer's thread) and the messages (any thread).
class Console {
public:
    void Progress(const std::string& line) {
        std::lock_guard lock(m_mutex);
        std::cerr << '\r' << line << std::flush;
        m_lineOpen = true;
    }
    void Message(const std::string& text) {
        std::lock_guard lock(m_mutex);
        EndLineLocked();
        std::cerr << text << '\n' << std::flush;
    }
    void EndLine() {
        std::lock_guard lock(m_mutex);
        EndLineLocked();
    }

private:
    void EndLineLocked() {
        if (m_lineOpen)
            std::cerr << '\n';
        m_lineOpen = false;
    }
    std::mutex m_mutex;
    bool m_lineOpen = false;
};

class CliView : public library::TransferView {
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

class CliPrompter : public Prompter {
public:
    explicit CliPrompter(Console& console) : m_console(console) {}

    void ShowWarning(const std::string& text) override {
        {
            std::lock_guard lock(m_mutex);
            ++m_warnings;
        }
        m_console.Message(text);
    }
    bool AskYesNo(const std::string&) override { return false; }
    std::optional<std::string> OpenFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> SaveFile(const FileDialogOptions&) override { return {}; }
    std::optional<std::string> ChooseDirectory(const std::string&) override { return {}; }

    int Warnings() const {
        std::lock_guard lock(m_mutex);
        return m_warnings;
    }

private:
    Console& m_console;
    mutable std::mutex m_mutex;
    int m_warnings = 0;
};

struct Options {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::vector<std::string> flags; // options without a value
};

std::optional<Options> ParseOptions(const std::vector<std::string>& args) {
    static const char* const kValued[] = {"--in",       "--out",   "--timing",      "--device-id",
                                          "--channel",  "--api",   "--type",        "--range",
                                          "--velocity", "--tempo", "--program-dir", "--seconds"};
    static const char* const kFlags[] = {"--verify"};
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0) {
            options.positional.push_back(arg);
            continue;
        }
        if (std::find(std::begin(kFlags), std::end(kFlags), arg) != std::end(kFlags)) {
            options.flags.push_back(arg);
            continue;
        }
        if (std::find(std::begin(kValued), std::end(kValued), arg) == std::end(kValued) ||
            i + 1 >= args.size()) {
            std::cerr << "unknown option or missing value: " << arg << '\n';
            return std::nullopt;
        }
        options.values[arg] = args[++i];
    }
    return options;
}

std::optional<int> IntOption(const Options& options, const std::string& name, int defaultValue,
                             int low, int high) {
    const auto it = options.values.find(name);
    if (it == options.values.end())
        return defaultValue;
    char* end = nullptr;
    const long value = std::strtol(it->second.c_str(), &end, 10);
    if (it->second.empty() || *end != '\0' || value < low || value > high) {
        std::cerr << name << " takes a number from " << low << " to " << high << '\n';
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::shared_ptr<midi::MidiDriver> MakeDriver(const Options& options, std::string& error) {
    const auto it = options.values.find("--api");
    if (it == options.values.end())
        return midi::MakeProgramMidiDriver();
    midi::SystemMidiApi api;
    if (it->second == "alsa") {
        api = midi::SystemMidiApi::Alsa;
    } else if (it->second == "jack") {
        api = midi::SystemMidiApi::Jack;
    } else {
        error = "--api takes alsa or jack";
        return nullptr;
    }
    return std::make_shared<midi::BuiltinDriver>(
        std::make_shared<midi::RtMidiDriver>(api),
        std::make_shared<instrument::InstrumentDriver>(midi::kBuiltinInstrumentName));
}

// A script must never talk to another port than the one it names, so unlike the window's
// settings there is no fall-back to the first device.
std::optional<std::string> ResolvePort(const std::vector<std::string>& names,
                                       const std::string& wanted, const char* kind) {
    // An empty name is part of every name: it would pick the only device there is.
    if (wanted.empty()) {
        std::cerr << "an empty name names no MIDI " << kind << " (see tessaloom-cli ports)\n";
        return std::nullopt;
    }
    if (std::find(names.begin(), names.end(), wanted) != names.end())
        return wanted;
    if (!wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned long index = std::strtoul(wanted.c_str(), nullptr, 10);
        if (index < names.size())
            return names[index];
    }
    std::vector<std::string> matches;
    for (const std::string& name : names)
        if (name.find(wanted) != std::string::npos)
            matches.push_back(name);
    if (matches.size() == 1)
        return matches.front();
    std::cerr << (matches.empty() ? "no MIDI " : "more than one MIDI ") << kind << " matches \""
              << wanted << "\" (see tessaloom-cli ports)\n";
    return std::nullopt;
}

int Ports(const Options& options) {
    std::string error;
    const auto driver = MakeDriver(options, error);
    if (!driver) {
        std::cerr << error << '\n';
        return 2;
    }
    const auto print = [](const char* title, const std::vector<std::string>& names) {
        std::cout << title << ":\n";
        for (std::size_t i = 0; i < names.size(); ++i)
            std::cout << "  " << i << "  " << names[i] << '\n';
    };
    print("outputs", driver->OutputNames());
    print("inputs", driver->InputNames());
    return FinishOutput();
}

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int) {
    g_interrupted = true;
}

int Transfer(int argc, char** argv, const Options& options, bool receive) {
    if (options.positional.size() != 2) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string file = options.positional[1];
    const auto timing = IntOption(options, "--timing", 2, 0, 8);
    const auto deviceId = IntOption(options, "--device-id", 17, 1, 128);
    const auto channel = IntOption(options, "--channel", 1, 1, 16);
    if (!timing || !deviceId || !channel)
        return 2;
    const bool verify =
        std::find(options.flags.begin(), options.flags.end(), "--verify") != options.flags.end();
    if (verify && receive) {
        std::cerr << "--verify is an option of send\n";
        return 2;
    }
    // A verified send reads the patches back: it needs the input as a receive does.
    const bool needsInput = receive || verify;
    if (!options.values.contains("--out") || (needsInput && !options.values.contains("--in"))) {
        std::cerr << kUsage;
        return 2;
    }

    QCoreApplication app(argc, argv);
    std::string error;
    std::shared_ptr<midi::MidiDriver> driver = MakeDriver(options, error);
    if (!driver) {
        std::cerr << error << '\n';
        return 2;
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
    CliView view(console, file, receive ? "receive" : "send", receive ? "parts" : "bytes");
    g_midiOutName = *outName;
    g_midiInName = *inName;
    g_midiTiming = *timing;
    g_deviceId = *deviceId;
    g_midiChannel = *channel;

    QObject context;
    midi::DefaultMidiTarget target;
    const auto relay = std::make_shared<midi::MainThreadRelay>(&context, &target);
    OpenMidiOut(g_midiOutName, g_midiOut, relay.get());
    if (!g_midiOut.IsOpen())
        return 1;

    int status = 1;
    {
        library::Transfers transfers(&view, relay);
        transfers.SetFinished([&app](const library::TransferResult&) {
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        // A closed terminal (SIGHUP) ends a transfer as Ctrl-C does: stopped, nothing saved.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, OnInterrupt);
        QTimer interruptWatch;
        QObject::connect(&interruptWatch, &QTimer::timeout, &app, [] {
            if (g_interrupted)
                QCoreApplication::quit();
        });
        interruptWatch.start(100);

        const bool started =
            receive ? transfers.ReceiveDumpTo(file) : transfers.SendDumpFile(verify);
        if (started)
            app.exec();
        transfers.StopAndJoin(kJoinLimit);
        const library::TransferResult result = transfers.LastResult();
        if (result.completed && !g_interrupted)
            view.ShowCompleted();
        console.EndLine();
        if (result.completed && !g_interrupted) {
            status = 0;
            if (!result.summary.empty()) {
                std::cout << result.summary << '\n';
                status = FinishOutput();
            }
        } else if (g_interrupted) {
            // A stopped receive says what became of its file.
            console.Message(result.error.empty() ? std::string("interrupted")
                                                 : "interrupted: " + result.error);
        } else if (prompter.Warnings() == 0) {
            // Messages already shown need no repeating; a silent end still needs its reason.
            console.Message(result.error.empty() ? std::string("the transfer failed")
                                                 : result.error);
        }
    }
    // Before the relay goes: a port's last notices are posted to it.
    CloseMidiPorts();
    relay->Detach();
    QCoreApplication::processEvents();
    services.End();
    return status;
}

// The audition commands: the window's engines for one patch, one preview or one recording.
class AuditionSession {
public:
    AuditionSession(int argc, char** argv) : m_app(argc, argv), m_prompter(m_console) {}
    ~AuditionSession() {
        m_player.Join();
        CloseMidiPorts();
        QCoreApplication::processEvents();
        g_prompter = nullptr;
        g_midiDriver.reset();
    }

    // The MIDI settings, the program's files and the driver; false after saying why.
    bool Prepare(const Options& options) {
        const auto timing = IntOption(options, "--timing", 2, 0, 8);
        const auto deviceId = IntOption(options, "--device-id", 17, 1, 128);
        const auto channel = IntOption(options, "--channel", 1, 1, 16);
        if (!timing || !deviceId || !channel)
            return false;
        g_midiTiming = *timing;
        g_deviceId = *deviceId;
        g_midiChannel = *channel;
        const auto dir = options.values.find("--program-dir");
        g_programPaths =
            dir != options.values.end()
                ? ProgramPaths{dir->second, dir->second}
                : ProgramPathsForExecutable(QCoreApplication::applicationDirPath().toStdString());
        g_profile.SetPath(ProgramFilePath("tessaloom.ini"));
        std::string error;
        m_driver = MakeDriver(options, error);
        if (!m_driver) {
            std::cerr << error << '\n';
            return false;
        }
        g_prompter = &m_prompter;
        g_midiDriver = m_driver;
        return true;
    }

    bool OpenOutput(const Options& options) {
        const auto name =
            ResolvePort(m_driver->OutputNames(), options.values.at("--out"), "output");
        if (!name)
            return false;
        g_midiOutName = *name;
        OpenMidiOut(g_midiOutName, g_midiOut, &m_relay);
        return g_midiOut.IsOpen();
    }

    bool ChooseInput(const Options& options) {
        const auto name = ResolvePort(m_driver->InputNames(), options.values.at("--in"), "input");
        if (name)
            g_midiInName = *name;
        return name.has_value();
    }

    // Every motif empty, then custom.dat as far as it reaches, as the window starts.
    void LoadMotifs(audition::MotifRecorder& recorder) {
        for (int motif = 0; motif < kCustomMotifCount; ++motif)
            EmptyCustomMotif(motif);
        recorder.LoadCustomMotifs();
    }

    // Serves the ports' notices until `done` holds or Ctrl-C; false on Ctrl-C.
    bool RunUntil(const std::function<bool()>& done) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, OnInterrupt);
        while (!done()) {
            if (g_interrupted)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    midi::MidiListener* Listener() { return &m_relay; }
    audition::PreviewPlayer& Player() { return m_player; }
    Console& Out() { return m_console; }
    int Warnings() const { return m_prompter.Warnings(); }

    // Short input messages go to the recorder, as in the window.
    class RecordingTarget : public midi::DefaultMidiTarget {
    public:
        audition::MotifRecorder* recorder = nullptr;
        void RecordShortMessage(std::uint32_t packed) override {
            if (recorder)
                recorder->RecordShortMessage(packed);
        }
    };
    RecordingTarget& Target() { return m_target; }

private:
    QCoreApplication m_app;
    Console m_console;
    CliPrompter m_prompter;
    std::shared_ptr<midi::MidiDriver> m_driver;
    QObject m_context;
    RecordingTarget m_target;
    midi::MainThreadRelay m_relay{&m_context, &m_target};
    audition::PreviewPlayer m_player{g_previewSettings};
};

// "11".."88": group digit and number digit, each 1..8.
std::optional<int> ParsePatchLabel(const std::string& label) {
    if (label.size() != 2 || label[0] < '1' || label[0] > '8' || label[1] < '1' || label[1] > '8')
        return std::nullopt;
    return (label[0] - '1') * 8 + (label[1] - '1');
}

int Audition(int argc, char** argv, const Options& options) {
    if (options.positional.size() != 3 || !options.values.contains("--out")) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string file = options.positional[1];
    const auto index = ParsePatchLabel(options.positional[2]);
    if (!index) {
        std::cerr << "PATCH is a patch number from 11 to 88\n";
        return 2;
    }
    AuditionSession session(argc, argv);
    if (!session.Prepare(options))
        return 2;
    if (!session.OpenOutput(options))
        return 1;
    // A bare name would be looked for in the library directory; the command takes a path.
    const std::string path = std::filesystem::absolute(file).string();
    // The window's audition worker, for one patch and without a preview.
    const PreviewSettings noPreview;
    audition::AuditionWorker worker(session.Player(), noPreview);
    audition::AuditionRequest request;
    request.path = path;
    request.index = *index;
    worker.Submit(request);
    worker.WaitIdle(std::chrono::minutes(1));
    const audition::AuditionResult result = worker.LastResult();
    using Outcome = audition::AuditionResult::Outcome;
    switch (result.outcome) {
    case Outcome::Loaded:
        return 0;
    case Outcome::CannotOpen:
        session.Out().Message("cannot open " + file);
        break;
    case Outcome::NoRecord:
        session.Out().Message(file + ": no patch record");
        break;
    case Outcome::FileEnded:
        session.Out().Message(file + " ends within patch " + options.positional[2] + ": " +
                              std::to_string(result.messagesSent) +
                              " of 3 messages sent, the patch is incomplete");
        break;
    case Outcome::DamagedData:
        session.Out().Message(file + ": patch " + options.positional[2] +
                              " holds a byte that is no SysEx data byte; " +
                              std::to_string(result.messagesSent) + " of 3 messages sent");
        break;
    default:
        if (!result.error.empty())
            session.Out().Message(result.error);
        else if (session.Warnings() == 0)
            session.Out().Message("the patch could not be sent");
        break;
    }
    return 1;
}

std::optional<int> PreviewTypeOption(const Options& options, int stored) {
    const auto it = options.values.find("--type");
    if (it == options.values.end())
        return stored;
    const std::string& type = it->second;
    if (type == "note")
        return 0;
    if (type == "arpeggio")
        return 1;
    if (type.size() == 7 && type.rfind("custom", 0) == 0 && type[6] >= '1' && type[6] <= '8')
        return 2 + (type[6] - '1');
    std::cerr << "--type takes note, arpeggio or custom1..custom8\n";
    return std::nullopt;
}

int Preview(int argc, char** argv, const Options& options) {
    if (options.positional.size() != 1 || !options.values.contains("--out")) {
        std::cerr << kUsage;
        return 2;
    }
    AuditionSession session(argc, argv);
    if (!session.Prepare(options))
        return 2;
    LoadPreviewSettings();
    // A stored value outside its range plays as the player brings it in; one given here must be
    // in range.
    const auto type = PreviewTypeOption(options, g_previewSettings.type);
    const auto inRange = [&](const char* option, int stored, const settings::IntKey& key) {
        return IntOption(options, option, stored, key.minimum, key.maximum);
    };
    const auto range = inRange("--range", g_previewSettings.range, settings::kPreviewRange);
    const auto velocity =
        inRange("--velocity", g_previewSettings.velocity, settings::kPreviewVelocity);
    const auto tempo = inRange("--tempo", g_previewSettings.tempo, settings::kPreviewTempo);
    if (!type || !range || !velocity || !tempo)
        return 2;
    g_previewSettings.type = *type;
    g_previewSettings.range = *range;
    g_previewSettings.velocity = *velocity;
    g_previewSettings.tempo = *tempo;
    audition::MotifRecorder recorder(nullptr, session.Listener());
    session.LoadMotifs(recorder);
    if (!session.OpenOutput(options))
        return 1;
    audition::PreviewPlayer& player = session.Player();
    player.Start();
    const bool finished =
        session.RunUntil([&] { return player.WaitForEnd(std::chrono::milliseconds(0)); });
    // Ctrl-C stops the preview as the window's Stop would: the note ends, the controllers close.
    player.Stop();
    if (!finished) {
        session.Out().Message("interrupted");
        return 1;
    }
    return 0;
}

int Record(int argc, char** argv, const Options& options) {
    if (options.positional.size() != 2 || !options.values.contains("--in")) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string& motifText = options.positional[1];
    if (motifText.size() != 1 || motifText[0] < '1' || motifText[0] > '8') {
        std::cerr << "MOTIF is a custom motif number from 1 to 8\n";
        return 2;
    }
    const auto seconds = IntOption(options, "--seconds", 0, 1, 24 * 3600);
    if (!seconds)
        return 2;
    AuditionSession session(argc, argv);
    if (!session.Prepare(options) || !session.ChooseInput(options))
        return 2;
    audition::MotifRecorder recorder(nullptr, session.Listener());
    session.Target().recorder = &recorder;
    session.LoadMotifs(recorder);
    g_previewSettings.type = 2 + (motifText[0] - '1');
    recorder.StartRecording();
    if (!g_midiIn.IsOpen()) {
        // The window would still show "Stop"; a script learns at once that nothing can arrive.
        recorder.AbandonRecording();
        session.Target().recorder = nullptr;
        return 1;
    }
    session.Out().Message(
        "recording custom motif " + motifText +
        (*seconds > 0 ? " for " + std::to_string(*seconds) + " s" : std::string(" until Ctrl-C")));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(*seconds);
    session.RunUntil([&] { return *seconds > 0 && std::chrono::steady_clock::now() >= end; });
    const int recorded = recorder.RecordCount();
    // Nothing stays in memory once this command ends: a recording that cannot be saved is lost,
    // and is said so.
    const audition::MotifFileResult saved = recorder.FinishRecording();
    session.Target().recorder = nullptr;
    if (!saved.ok) {
        session.Out().Message("custom motif " + motifText + " was not saved: cannot write " +
                              recorder.MotifFilePath().string() + ": " + saved.error);
        return 1;
    }
    if (session.Warnings() > 0)
        return 1;
    session.Out().Message(std::to_string(recorded) + " messages recorded into custom motif " +
                          motifText + ", saved to " + recorder.MotifFilePath().string());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (const std::optional<int> status = tessaloom::cli::RunLibraryCommand(args))
        return *status;
    tessaloom::midi::UsePreciseTimers();
    if (!args.empty() && args[0] == "bank")
        return tessaloom::cli::BankCommand(args);
    const std::optional<Options> options = ParseOptions(args);
    if (!options || options->positional.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string& command = options->positional[0];
    if (command == "ports" && options->positional.size() == 1)
        return Ports(*options);
    if (command == "send" || command == "receive")
        return Transfer(argc, argv, *options, command == "receive");
    if (command == "audition")
        return Audition(argc, argv, *options);
    if (command == "preview")
        return Preview(argc, argv, *options);
    if (command == "record")
        return Record(argc, argv, *options);
    std::cerr << kUsage;
    return 2;
}
