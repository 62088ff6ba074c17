/*
 * Turns the command line of the commands that talk to MIDI ports into what they use, and their
 * engine messages into its words. ParseOptions splits the arguments once into positionals, flags
 * and valued options; IntOption, MakeDriver and ResolvePort then read from what it returns.
 * CliWords rewrites the window's texts into texts that name the options instead. OnInterrupt only
 * sets the atomic g_interrupted.
 */
#include "midi_options.h"

#include "instrument/builtin_driver.h"
#include "midi/program_services.h"
#include "midi/rtmidi_driver.h"
#include "midi/sysex_buffer.h"
#include "printed_name.h"
#include "transfer/transfers.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tessaloom::cli {

std::string CliWords(const std::string& text) {
    // The window's text and the command line's, for the same fault. A message may carry one of
    // them with more after it ("Nothing was saved: ...").
    static const std::pair<std::string, std::string> kWords[] = {
        {kNotRespondingText,
         "The JD-990 does not seem to be responding. Please check:\n"
         "- Is the JD-990 switched on?\n"
         "- Are both MIDI cables connected to your MIDI interface?\n"
         "- Do --out and --in name the ports the JD-990 is connected to (see tessaloom-cli "
         "ports)?\n"
         "- Do --channel and --device-id (defaults 1 and 17) match those on the \"Midi\" page of\n"
         "  the System Setup screen on the JD-990?"},
        {transfer::kReceiveNeedsOutputText,
         "The MIDI output given with --out could not be opened, so the JD-990 cannot be asked for "
         "its patches."},
        {transfer::kReceiveNeedsInputText, "The MIDI input given with --in could not be opened, so "
                                           "the JD-990's answers cannot be received."},
    };
    std::string words = text;
    // The search resumes after the inserted text, so a replacement is never matched again, even
    // when it contains the text it replaced.
    for (const auto& [window, cli] : kWords)
        for (std::size_t at = words.find(window); at != std::string::npos;
             at = words.find(window, at + cli.size()))
            words.replace(at, window.size(), cli);
    return words;
}

// A repeated valued option keeps its last value, and a repeated flag is listed twice.
Options ParseOptions(const std::vector<std::string>& args) {
    static const char* const kValued[] = {"--in",       "--out",   "--timing",      "--device-id",
                                          "--channel",  "--api",   "--type",        "--range",
                                          "--velocity", "--tempo", "--program-dir", "--seconds"};
    static const char* const kFlags[] = {"--verify", "--all", "--card"};
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Anything not starting with "--" is positional, including "-" and "-x".
        if (arg.rfind("--", 0) != 0) {
            options.positional.push_back(arg);
            continue;
        }
        if (std::find(std::begin(kFlags), std::end(kFlags), arg) != std::end(kFlags)) {
            options.flags.push_back(arg);
            continue;
        }
        // Parsing stops at the first unknown option; the fields already filled stay as they are.
        if (std::find(std::begin(kValued), std::end(kValued), arg) == std::end(kValued)) {
            options.error = "unknown option " + arg;
            return options;
        }
        if (i + 1 >= args.size()) {
            options.error = arg + " needs a value";
            return options;
        }
        // The next argument is taken as the value even when it starts with "--": "--out --in" sets
        // --out to "--in".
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
    // An empty value is rejected explicitly because strtol reads "" as 0 with end at the
    // terminator. "17" for --channel with a range of 1 to 16 fails, and so does "5x", whose end
    // stops at 'x'. An overflowing number clamps to LONG_MAX, which falls outside the range.
    const long value = std::strtol(it->second.c_str(), &end, 10);
    if (it->second.empty() || *end != '\0' || value < low || value > high) {
        std::cerr << name << " takes a number from " << low << " to " << high << '\n';
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::shared_ptr<midi::MidiDriver> MakeDriver(const Options& options, std::string& error) {
    const auto it = options.values.find("--api");
    // Without --api the program's own driver is used; with it, the chosen system API is wrapped
    // with the built-in instrument.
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

std::optional<std::string> ResolvePort(const std::vector<std::string>& names,
                                       const std::string& wanted, const char* kind) {
    // An empty name is part of every name: it would pick the only device there is.
    if (wanted.empty()) {
        std::cerr << "an empty name names no MIDI " << kind << " (see tessaloom-cli ports)\n";
        return std::nullopt;
    }
    // An exact name wins over the index and substring rules, so a port literally named "1" is
    // picked by "1".
    if (std::find(names.begin(), names.end(), wanted) != names.end())
        return wanted;
    // All digits: an index into the listed names. An index too large, or overflowing to ULONG_MAX,
    // falls through to substring matching.
    if (!wanted.empty() && wanted.find_first_not_of("0123456789") == std::string::npos) {
        const unsigned long index = std::strtoul(wanted.c_str(), nullptr, 10);
        if (index < names.size())
            return names[index];
    }
    std::vector<std::string> matches;
    for (const std::string& name : names)
        if (name.find(wanted) != std::string::npos)
            matches.push_back(name);
    // A substring must match exactly one name; two matches are refused rather than picking the
    // first.
    if (matches.size() == 1)
        return matches.front();
    std::cerr << (matches.empty() ? "no MIDI " : "more than one MIDI ") << kind << " matches \""
              << PrintedName(wanted) << "\" (see tessaloom-cli ports)\n";
    return std::nullopt;
}

std::atomic<bool> g_interrupted{false};

// The handler only sets the atomic flag, keeping it to a single store.
extern "C" void OnInterrupt(int) {
    g_interrupted = true;
}

} // namespace tessaloom::cli
