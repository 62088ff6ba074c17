// tessaloom-cli: the librarian's engines for scripts, without the window. A nightly backup of the
// instrument is one `receive`; restoring it one `send`.

#include "base/midi_settings.h"
#include "base/prompter.h"
#include "instrument/builtin_driver.h"
#include "library/dump_files.h"
#include "library/transfer_view.h"
#include "library/transfers.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "midi/precise_timing.h"
#include "midi/rtmidi_driver.h"
#include "protocol/patch_file_reader.h"

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using namespace tessaloom;

constexpr const char* kUsage =
    "usage: tessaloom-cli names FILE\n"
    "       tessaloom-cli files DIR\n"
    "       tessaloom-cli ports [--api alsa|jack]\n"
    "       tessaloom-cli send FILE --out PORT [options]\n"
    "       tessaloom-cli receive FILE --in PORT --out PORT [options]\n"
    "options:\n"
    "  --timing N      pause after each SysEx message: 240 - 30 * N ms; 0 (slow) .. 6 (fast),\n"
    "                  7 and 8 for 30 and 0 ms (default 2)\n"
    "  --device-id N   the instrument's device ID, 1..128 (default 17)\n"
    "  --channel N     the instrument's MIDI channel, 1..16 (default 1)\n"
    "  --api alsa|jack the system's MIDI (default: ALSA when available, else JACK)\n"
    "PORT is a device name as `ports` lists it, a part of one that names a single device, or\n"
    "its number in that list.\n";

constexpr std::chrono::milliseconds kJoinLimit{5000};

int Names(const std::string& file) {
    const protocol::PatchNames result = protocol::ReadPatchNames(file);
    switch (result.status) {
    case protocol::PatchNames::Status::CannotOpen:
        std::cerr << "cannot open " << file << ": " << result.error << '\n';
        return 1;
    case protocol::PatchNames::Status::NoRecord:
        std::cerr << file << ": no patch record\n";
        return 1;
    case protocol::PatchNames::Status::Ok:
        break;
    }
    for (std::size_t i = 0; i < result.names.size(); ++i)
        std::cout << library::PatchEntryText(static_cast<int>(i), result.names[i]) << '\n';
    return 0;
}

int Files(const std::string& directory) {
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) {
        std::cerr << "cannot list " << directory << ": not a directory\n";
        return 1;
    }
    for (const std::string& name : library::ListDumpFiles(directory))
        std::cout << name << '\n';
    return 0;
}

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

    std::string ListedFilePath() override { return m_file; }
    void SetProgressRange(int maximum) override { m_maximum = maximum; }
    void SetProgressPosition(int position) override {
        const int maximum = m_maximum;
        const int percent = maximum > 0 ? static_cast<int>(100LL * position / maximum) : 100;
        // The end of a transfer sets 0 again; the line keeps the furthest point reached. A log
        // file (no terminal) gets a line every 10%, a terminal one line redrawn at each percent.
        const int step = m_terminal ? 1 : 10;
        if (m_lastPercent >= 0 && (position == 0 || percent / step == m_lastPercent / step))
            return;
        m_lastPercent = percent;
        const std::string line = m_verb + " " + std::to_string(position) + "/" +
                                 std::to_string(maximum) + " " + m_unit + " (" +
                                 std::to_string(percent) + "%)";
        if (m_terminal)
            m_console.Progress(line);
        else
            m_console.Message(line);
    }
    void SelectFirstPatch() override {}
    void SetLastSentFile(const std::string&) override {}
    void RefreshLibrary() override {}

private:
    Console& m_console;
    std::string m_file;
    std::string m_verb;
    std::string m_unit;
    const bool m_terminal = ::isatty(STDERR_FILENO) != 0;
    std::atomic<int> m_maximum{0};
    int m_lastPercent = -1; // touched by the transfer's thread only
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
};

std::optional<Options> ParseOptions(const std::vector<std::string>& args) {
    static const char* const kValued[] = {"--in",        "--out",     "--timing",
                                          "--device-id", "--channel", "--api"};
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.rfind("--", 0) != 0) {
            options.positional.push_back(arg);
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
    return 0;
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
    if (!options.values.contains("--out") || (receive && !options.values.contains("--in"))) {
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
    if (receive)
        inName = ResolvePort(driver->InputNames(), options.values.at("--in"), "input");
    if (!outName || !inName)
        return 1;

    Console console;
    CliPrompter prompter(console);
    CliView view(console, file, receive ? "receive" : "send", receive ? "parts" : "bytes");
    g_prompter = &prompter;
    g_midiDriver = driver;
    g_midiOutName = *outName;
    g_midiInName = *inName;
    g_midiTiming = *timing;
    g_sysexDelayMs = SysexDelayForTiming(*timing);
    g_deviceId = *deviceId;
    g_midiChannel = *channel;

    QObject context;
    midi::DefaultMidiTarget target;
    midi::MainThreadRelay relay(&context, &target);
    OpenMidiOut(g_midiOutName, g_midiOut, &relay);
    if (!g_midiOut.IsOpen()) {
        g_prompter = nullptr;
        return 1;
    }

    int status = 1;
    {
        library::Transfers transfers(&view, &relay);
        transfers.SetFinished([&app](const library::TransferResult&) {
            QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
        });
        std::signal(SIGINT, OnInterrupt);
        std::signal(SIGTERM, OnInterrupt);
        QTimer interruptWatch;
        QObject::connect(&interruptWatch, &QTimer::timeout, &app, [] {
            if (g_interrupted)
                QCoreApplication::quit();
        });
        interruptWatch.start(100);

        const bool started = receive ? transfers.ReceiveDumpTo(file) : transfers.SendDumpFile();
        if (started)
            app.exec();
        transfers.StopAndJoin(kJoinLimit);
        console.EndLine();
        const library::TransferResult result = transfers.LastResult();
        if (result.completed && !g_interrupted) {
            status = 0;
        } else {
            // Messages already shown need no repeating; a silent end still needs its reason.
            if (prompter.Warnings() == 0)
                console.Message(g_interrupted          ? std::string("interrupted")
                                : result.error.empty() ? std::string("the transfer failed")
                                                       : result.error);
        }
    }
    CloseMidiPorts();
    QCoreApplication::processEvents();
    g_prompter = nullptr;
    g_midiDriver.reset();
    return status;
}

} // namespace

int main(int argc, char** argv) {
    tessaloom::midi::UsePreciseTimers();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "names")
        return Names(args[1]);
    if (args.size() == 2 && args[0] == "files")
        return Files(args[1]);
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
    std::cerr << kUsage;
    return 2;
}
