/*
 * Implements the command-line audition, preview and record commands, each on a local
 * AuditionSession. The session sets the program's global MIDI settings, paths, profile, prompter
 * and driver. It opens ports whose notices a relay carries to a mailbox this thread serves, and it
 * undoes all of that in its destructor. Audition hands one patch of a file to the audition worker
 * and turns the outcome into a message and exit status. Preview applies the stored preview
 * settings, overridden by any options, and plays until the player ends or a signal arrives. Record
 * sends short input messages to a motif recorder for a set time or until a signal, then saves the
 * motif.
 */
#include "audition_commands.h"

#include "audition/audition_worker.h"
#include "audition/motif_recorder.h"
#include "audition/patch_audition.h"
#include "audition/preview_player.h"
#include "audition/preview_settings.h"
#include "base/midi_settings.h"
#include "base/profile_file.h"
#include "base/program_paths.h"
#include "base/settings_keys.h"
#include "library_commands.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "midi/thread_mailbox.h"
#include "printed_name.h"
#include "usage.h"
#include "words.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>

namespace tessaloom::cli {

namespace {

// The audition commands: the window's engines for one patch, one preview or one recording.
class AuditionSession {
public:
    // The prompter writes to this session's console; m_console is declared first, so it exists
    // before the prompter is built.
    AuditionSession() : m_prompter(m_console) {}
    ~AuditionSession() {
        // Order matters: the player's thread is joined and the ports closed first. Notices still
        // waiting in the mailbox are served while the relay and target they go to still exist.
        // Only then are the globals cleared.
        m_player.Join();
        CloseMidiPorts();
        m_mailbox.ServeWaiting();
        g_prompter = nullptr;
        g_midiDriver.reset();
    }

    // The MIDI settings, the program's files and the driver; false after saying why.
    bool Prepare(const Options& options) {
        // Each option falls back to its default when absent and must lie in its range; any failure
        // makes Prepare return false.
        const auto timing = IntOption(options, "--timing", 2, 0, 8);
        const auto deviceId = IntOption(options, "--device-id", 17, 1, 128);
        const auto channel = IntOption(options, "--channel", 1, 1, 16);
        if (!timing || !deviceId || !channel)
            return false;
        g_midiTiming = *timing;
        g_deviceId = *deviceId;
        g_midiChannel = *channel;
        const auto dir = options.values.find("--program-dir");
        // --program-dir, if given, serves as both program paths; otherwise the paths come from the
        // executable's directory.
        g_programPaths = dir != options.values.end() ? ProgramPaths{dir->second, dir->second}
                                                     : ProgramPathsForExecutable(ExecutableDir());
        g_profile.SetPath(ProgramFilePath("tessaloom.ini"));
        std::string error;
        m_driver = MakeDriver(options, error);
        if (!m_driver) {
            std::cerr << error << '\n';
            return false;
        }
        // The globals are set only on success, so a failed Prepare leaves g_prompter and
        // g_midiDriver as they were.
        g_prompter = &m_prompter;
        g_midiDriver = m_driver;
        return true;
    }

    bool OpenOutput(const Options& options) {
        // Callers check that --out was given before calling this.
        const auto name =
            ResolvePort(m_driver->OutputNames(), options.values.at("--out"), "output");
        if (!name)
            return false;
        g_midiOutName = *name;
        OpenMidiOut(g_midiOutName, g_midiOut, &m_relay);
        // The result is whether the output port actually opened, not only whether the name
        // resolved.
        return g_midiOut.IsOpen();
    }

    bool ChooseInput(const Options& options) {
        // Only stores the resolved name in g_midiInName; it opens no port.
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
        // Handlers are installed for all three signals before serving starts.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            std::signal(signal, OnInterrupt);
        // Ctrl-C and `done` are looked at every 20 ms, and at once after each notice.
        while (!m_mailbox.ServeUntil([&] { return done() || g_interrupted; }, std::chrono::hours(1),
                                     std::chrono::milliseconds(20))) {
        }
        // Returns done(), so an interrupt before completion gives false.
        return done();
    }

    midi::MidiListener* Listener() { return &m_relay; }
    audition::PreviewPlayer& Player() { return m_player; }
    Console& Out() { return m_console; }
    int Warnings() const { return m_prompter.Warnings(); }

    // Short input messages go to the recorder, as in the window.
    class RecordingTarget : public midi::DefaultMidiTarget {
    public:
        // Null while no recording runs, so short messages arriving then are dropped.
        audition::MotifRecorder* recorder = nullptr;
        void RecordShortMessage(std::uint32_t packed) override {
            if (recorder)
                recorder->RecordShortMessage(packed);
        }
    };
    RecordingTarget& Target() { return m_target; }

private:
    Console m_console;
    CliPrompter m_prompter;
    std::shared_ptr<midi::MidiDriver> m_driver;
    midi::ServedMailbox m_mailbox;
    RecordingTarget m_target;
    midi::MainThreadRelay m_relay{&m_mailbox, &m_target};
    audition::PreviewPlayer m_player{g_previewSettings};
};

// "11".."88": group digit and number digit, each 1..8.
std::optional<int> ParsePatchLabel(const std::string& label) {
    if (label.size() != 2 || label[0] < '1' || label[0] > '8' || label[1] < '1' || label[1] > '8')
        return std::nullopt;
    // Example: "11" gives 0, "23" gives 1*8+2 = 10, "88" gives 63.
    return (label[0] - '1') * 8 + (label[1] - '1');
}

} // namespace

int Audition(const Options& options) {
    // positional[0] is the command itself, so 3 means command, FILE and PATCH.
    if (options.positional.size() != 3)
        return UsageError("audition needs FILE and PATCH", "audition");
    if (!options.values.contains("--out"))
        return UsageError("audition needs --out PORT", "audition");
    const std::string file = options.positional[1];
    const auto index = ParsePatchLabel(options.positional[2]);
    if (!index)
        return UsageError("PATCH is a patch number from 11 to 88", "audition");
    // The session is built only after the arguments are valid, so a usage error touches no global.
    AuditionSession session;
    if (!session.Prepare(options))
        return 2;
    if (!session.OpenOutput(options))
        return 1;
    // A bare name would be looked for in the library directory; the command takes a path.
    const std::string path = std::filesystem::absolute(file).string();
    // The window's audition worker, for one patch and without a preview.
    const PreviewSettings noPreview;
    // A default PreviewSettings, so the worker sends the patch and plays nothing.
    audition::AuditionWorker worker(session.Player(), noPreview);
    audition::AuditionRequest request;
    request.path = path;
    request.index = *index;
    worker.Submit(request);
    // Waits up to a minute, then reads whatever result the worker last recorded.
    worker.WaitIdle(std::chrono::minutes(1));
    const audition::AuditionResult result = worker.LastResult();
    using Outcome = audition::AuditionResult::Outcome;
    switch (result.outcome) {
    // Loaded is the only success; every other outcome prints a message and returns 1.
    case Outcome::Loaded:
        return 0;
    case Outcome::CannotOpen:
        session.Out().Message("cannot read " + PrintedName(file));
        break;
    case Outcome::NoRecord:
        session.Out().Message(NoPatchText(file));
        break;
    case Outcome::FileEnded:
        // messagesSent counts how many of the patch's 3 messages went out before the file ended.
        session.Out().Message(PrintedName(file) + " ends within patch " + options.positional[2] +
                              ": " + std::to_string(result.messagesSent) +
                              " of 3 messages sent, the patch is incomplete");
        break;
    case Outcome::DamagedData:
        session.Out().Message(PrintedName(file) + ": patch " + options.positional[2] +
                              " holds a byte that is no SysEx data byte; " +
                              std::to_string(result.messagesSent) + " of 3 messages sent");
        break;
    default:
        // With no error text, a generic message is printed only if the prompter showed no warning,
        // so a failure is not reported twice.
        if (!result.error.empty())
            session.Out().Message(CliWords(result.error));
        else if (session.Warnings() == 0)
            session.Out().Message("the patch could not be sent");
        break;
    }
    return 1;
}

namespace {

// Absent gives the stored value unchecked. note gives 0, arpeggio 1, custom1..custom8 give 2..9;
// e.g. "custom3" gives 4.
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

} // namespace

int Preview(const Options& options) {
    if (options.positional.size() != 1)
        return UsageError("preview takes no FILE or other value, only options", "preview");
    if (!options.values.contains("--out"))
        return UsageError("preview needs --out PORT", "preview");
    AuditionSession session;
    if (!session.Prepare(options))
        return 2;
    // Stored settings are loaded first, so the options given here override them.
    LoadPreviewSettings();
    // A stored value outside its range plays as the player brings it in; one given here must be
    // in range.
    const auto type = PreviewTypeOption(options, g_previewSettings.type);
    // Each option's range comes from its settings key, the same range the stored value has.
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
    // The recorder only loads the custom motifs here, so a custom preview type has its notes.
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

int Record(const Options& options) {
    if (options.positional.size() != 2)
        return UsageError("record needs one MOTIF", "record");
    if (!options.values.contains("--in"))
        return UsageError("record needs --in PORT", "record");
    const std::string& motifText = options.positional[1];
    if (motifText.size() != 1 || motifText[0] < '1' || motifText[0] > '8')
        return UsageError("MOTIF is a custom motif number from 1 to 8", "record");
    // The default 0 means until Ctrl-C; a value given explicitly must lie in 1..86400.
    const auto seconds = IntOption(options, "--seconds", 0, 1, 24 * 3600);
    if (!seconds)
        return 2;
    AuditionSession session;
    if (!session.Prepare(options))
        return kUsageStatus;
    // An input that is not there is a failure, as an output that is not there is.
    if (!session.ChooseInput(options))
        return kFailureStatus;
    audition::MotifRecorder recorder(nullptr, session.Listener());
    session.Target().recorder = &recorder;
    session.LoadMotifs(recorder);
    // The same mapping as PreviewTypeOption: motif 5 gives type 6.
    g_previewSettings.type = 2 + (motifText[0] - '1');
    recorder.StartRecording();
    // The input is checked only after StartRecording.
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
    // With --seconds absent, `done` never holds and only a signal ends the recording.
    session.RunUntil([&] { return *seconds > 0 && std::chrono::steady_clock::now() >= end; });
    // The count is read before FinishRecording.
    const int recorded = recorder.RecordCount();
    // Nothing stays in memory once this command ends: a recording that cannot be saved is lost,
    // and is said so.
    const audition::MotifFileResult saved = recorder.FinishRecording();
    // Cleared so no further input message reaches the recorder once its recording has finished.
    session.Target().recorder = nullptr;
    if (!saved.ok) {
        session.Out().Message("custom motif " + motifText + " was not saved: cannot write " +
                              PrintedName(recorder.MotifFilePath().string()) + ": " + saved.error);
        return 1;
    }
    // Warnings shown by the prompter make the exit status 1 even when the motif was saved.
    if (session.Warnings() > 0)
        return 1;
    session.Out().Message(Count(static_cast<std::size_t>(recorded), "message", "messages") +
                          " recorded into custom motif " + motifText + ", saved to " +
                          PrintedName(recorder.MotifFilePath().string()));
    return 0;
}

} // namespace tessaloom::cli
