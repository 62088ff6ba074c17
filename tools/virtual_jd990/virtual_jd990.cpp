// tessaloom-virtual-jd990: the virtual JD-990 on real MIDI ports (ALSA or JACK), to try the
// librarian without the hardware, to check a MIDI setup, and for the end-to-end tests.

#include "instrument/jd990_model.h"
#include "midi/midi_driver.h"
#include "midi/precise_timing.h"
#include "midi/rtmidi_close.h"

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <condition_variable>
#include <pthread.h>

namespace {

using namespace tessaloom;
using Clock = std::chrono::steady_clock;
using midi::WireTime;

constexpr const char* kDefaultName = "Tessaloom Virtual JD-990";

constexpr const char* kUsage =
    "usage: tessaloom-virtual-jd990 [options]\n"
    "Opens a MIDI input \"NAME In\" and a MIDI output \"NAME Out\" and answers as a JD-990.\n"
    "It holds a JD-990's whole memory: the system settings, the temporary patch, 16\n"
    "performances, 64 patches and the rhythm setup, and with --card the same on a memory\n"
    "card. At start these are demo data: invented names on plain settings; the patches\n"
    "carry the parameters of an empty patch (all zero). A dump received from it holds no\n"
    "real sounds. It answers a Data Request for any range inside one block in the Data Sets\n"
    "the instrument sends that block in, each of at most 256 data bytes.\n"
    "  --api jack|alsa     MIDI system (default: ALSA when available, else JACK)\n"
    "  --name NAME         port name prefix (default \"Tessaloom Virtual JD-990\")\n"
    "  --log FILE          write every received message with a millisecond time stamp\n"
    "  --device-id N       device ID it listens to, 17..32 as on the instrument (default 17)\n"
    "  --channel N         MIDI channel 1..16 (default 1)\n"
    "  --silent            never answer a Data Request\n"
    "  --short N           answer N bytes short\n"
    "  --long N            answer N bytes long\n"
    "  --delay MS          answer after MS milliseconds\n"
    "  --wrong-every K     answer every K-th request one byte short\n"
    "  --lose-every K      lose every K-th Data Set it is sent, as an overloaded MIDI\n"
    "                      server drops messages\n"
    "  --split-answers     accepted for older scripts: answers always come in Data Sets of\n"
    "                      at most 256 data bytes now, as the real instrument sends them\n"
    "  --card              start with a memory card inserted (without one, its addresses\n"
    "                      read as nothing: Data Sets to them are ignored, requests for\n"
    "                      them are not answered)\n"
    "  --din               answer at the speed of a DIN cable (320 us a byte), as the\n"
    "                      instrument does, instead of at once\n"
    "  --random-memory SEED  fill the whole memory, the card's too, with bytes 0..127 drawn\n"
    "                      from SEED (names stay readable), for tests; these are no\n"
    "                      sounds or settings for a real JD-990\n"
    "  --help              print this text\n";

struct Options {
    std::optional<RtMidi::Api> api;
    std::string name = kDefaultName;
    std::string logPath;
    instrument::InstrumentSwitches switches;
    bool din = false;
    bool card = false;
    std::optional<std::uint32_t> randomMemorySeed;
    bool help = false;
};

bool ParseInt(const std::string& text, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || parsed < 0 || parsed > 1000000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        int number = 0;
        if (arg == "--help") {
            options.help = true;
        } else if (arg == "--silent") {
            options.switches.silent = true;
        } else if (arg == "--split-answers") {
            options.switches.splitAnswers = true;
        } else if (arg == "--din") {
            options.din = true;
        } else if (arg == "--card") {
            options.card = true;
        } else if (arg == "--api" && hasValue) {
            const std::string api = argv[++i];
            if (api == "jack")
                options.api = RtMidi::UNIX_JACK;
            else if (api == "alsa")
                options.api = RtMidi::LINUX_ALSA;
            else
                return std::nullopt;
        } else if (arg == "--name" && hasValue) {
            options.name = argv[++i];
        } else if (arg == "--log" && hasValue) {
            options.logPath = argv[++i];
        } else if (hasValue && ParseInt(argv[i + 1], number)) {
            ++i;
            if (arg == "--device-id" && number >= 1 && number <= 128)
                options.switches.deviceId = number;
            else if (arg == "--channel" && number >= 1 && number <= 16)
                options.switches.channel = number;
            else if (arg == "--short")
                options.switches.answerLengthDelta = -number;
            else if (arg == "--long")
                options.switches.answerLengthDelta = number;
            else if (arg == "--delay")
                options.switches.answerDelay = std::chrono::milliseconds(number);
            else if (arg == "--wrong-every")
                options.switches.wrongEvery = number;
            else if (arg == "--lose-every")
                options.switches.loseDataSetEvery = number;
            else if (arg == "--random-memory")
                options.randomMemorySeed = static_cast<std::uint32_t>(number);
            else
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return options;
}

// Set by any RtMidi error that is more than a warning. RtMidi reports a virtual port that could not
// be made only through its error callback (isPortOpen() tells about connections, not about
// virtual ports).
std::atomic<bool> g_midiFailed{false};

void ReportError(RtMidiError::Type type, const std::string& text, void*) {
    if (type == RtMidiError::DEBUG_WARNING)
        return;
    std::cerr << "tessaloom-virtual-jd990: " << text << '\n';
    if (type != RtMidiError::WARNING)
        g_midiFailed = true;
}

// Answers go out from a thread of their own so that a late answer never holds up the input.
class AnswerSender {
public:
    // With `din`, each answer arrives whole once its last byte would have left a DIN port, the
    // cable carrying one answer after the other.
    AnswerSender(RtMidiOut& out, bool din) : m_out(out), m_din(din), m_thread([this] { Run(); }) {}
    ~AnswerSender() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    // `requestBytes`: the message being answered, which on a DIN cable has only just begun to
    // arrive when a port hands it over whole.
    // `arrived`: when the request came in whole.
    void Post(instrument::InstrumentReply reply, std::size_t requestBytes,
              Clock::time_point arrived) {
        {
            std::lock_guard lock(m_mutex);
            auto due = arrived + reply.delay;
            if (m_din)
                due += WireTime(requestBytes);
            for (auto& message : reply.messages)
                m_queue.push_back({due, std::move(message)});
        }
        m_wake.notify_all();
    }

private:
    struct Pending {
        Clock::time_point due;
        protocol::Bytes bytes;
        bool onWire = false;
    };
    void Run() {
        // A JD-990 answers on time whatever else runs on the computer.
        midi::AskForRealtimeScheduling();
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            if (m_queue.empty()) {
                m_wake.wait(lock);
                continue;
            }
            // The delay is the same for every answer, so the queue is in order of due times.
            if (Clock::now() < m_queue.front().due) {
                m_wake.wait_until(lock, m_queue.front().due);
                continue;
            }
            if (m_din && !m_queue.front().onWire) {
                const auto start = std::max(m_queue.front().due, m_wireFreeAt);
                m_queue.front().due = start + WireTime(m_queue.front().bytes.size());
                m_queue.front().onWire = true;
                m_wireFreeAt = m_queue.front().due;
                continue;
            }
            protocol::Bytes bytes = std::move(m_queue.front().bytes);
            m_queue.pop_front();
            lock.unlock();
            try {
                m_out.sendMessage(bytes.data(), bytes.size());
            } catch (const RtMidiError& e) {
                std::cerr << "tessaloom-virtual-jd990: " << e.getMessage() << '\n';
            }
            lock.lock();
        }
    }

    RtMidiOut& m_out;
    const bool m_din;
    Clock::time_point m_wireFreeAt = Clock::now();
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::deque<Pending> m_queue;
    std::thread m_thread;
};

struct Instrument {
    instrument::Jd990Model model;
    AnswerSender* sender = nullptr;
    std::ofstream log;
    std::mutex logMutex;
    Clock::time_point start = Clock::now();
};

void Received(double, std::vector<unsigned char>* message, void* data) {
    if (!message || message->empty())
        return;
    // Taken before the model and the log take their time, which a JD-990 does not spend: its
    // answer counts from here.
    const Clock::time_point arrived = Clock::now();
    auto* instrument = static_cast<Instrument*>(data);
    const auto reply = instrument->model.Receive(*message);
    if (instrument->log.is_open()) {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(arrived - instrument->start)
                .count();
        std::ostringstream line;
        line << ms;
        for (unsigned char b : *message)
            line << ' ' << std::uppercase << std::hex << std::setw(2) << std::setfill('0')
                 << static_cast<int>(b);
        std::lock_guard lock(instrument->logMutex);
        instrument->log << line.str() << std::endl;
    }
    if (!reply.messages.empty())
        instrument->sender->Post(reply, message->size(), arrived);
}

int RunOn(RtMidi::Api api, const Options& options, Instrument& instrument) {
    try {
        RtMidiOut out(api, options.name + " Out");
        // Destroyed right before `out`, after the sender and the input are gone.
        struct SafeClose {
            RtMidiOut& out;
            ~SafeClose() { midi::PrepareRtMidiOutForDestruction(out); }
        } safeClose{out};
        out.setErrorCallback(&ReportError);
        out.openVirtualPort("MIDI Out");
        if (g_midiFailed)
            return 1;
        AnswerSender sender(out, options.din);
        instrument.sender = &sender;
        // Declared after the sender, so the input closes first and no answer is posted to a
        // sender that is gone.
        RtMidiIn in(api, options.name + " In");
        in.setErrorCallback(&ReportError);
        in.ignoreTypes(false, true, true);
        in.setCallback(&Received, &instrument);
        in.openVirtualPort("MIDI In");
        if (g_midiFailed)
            return 1;
        std::cout << "ready: " << RtMidi::getApiName(in.getCurrentApi()) << " \"" << options.name
                  << " In\" \"" << options.name << " Out\"" << std::endl;

        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        int signal = 0;
        sigwait(&signals, &signal);
        in.cancelCallback();
        in.closePort();
    } catch (const RtMidiError& e) {
        std::cerr << "tessaloom-virtual-jd990: " << e.getMessage() << '\n';
        return 1;
    }
    return 0;
}

int Run(const Options& options) {
    Instrument instrument;
    instrument.model.SetSwitches(options.switches);
    instrument.model.SetCardInserted(options.card);
    if (options.randomMemorySeed)
        instrument.model.FillRandomMemory(*options.randomMemorySeed);
    if (!options.logPath.empty()) {
        instrument.log.open(options.logPath, std::ios::out | std::ios::trunc);
        if (!instrument.log) {
            std::cerr << "tessaloom-virtual-jd990: cannot write " << options.logPath << '\n';
            return 1;
        }
    }
    if (options.api)
        return RunOn(*options.api, options, instrument);
#if defined(__linux__)
    // The ALSA sequencer when it can be opened, otherwise JACK, as the librarian chooses.
    try {
        RtMidiOut probe(RtMidi::LINUX_ALSA, options.name);
    } catch (const RtMidiError&) {
        return RunOn(RtMidi::UNIX_JACK, options, instrument);
    }
    return RunOn(RtMidi::LINUX_ALSA, options, instrument);
#else
    return RunOn(RtMidi::UNSPECIFIED, options, instrument);
#endif
}

} // namespace

int main(int argc, char** argv) {
    tessaloom::midi::UsePreciseTimers();
    const auto options = ParseOptions(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }
    if (options->help) {
        std::cout << kUsage;
        return 0;
    }
    // SIGINT and SIGTERM are taken by sigwait on the main thread; every thread started after this
    // inherits the blocked mask, so none of RtMidi's threads is interrupted by them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return Run(*options);
}
