// tessaloom-preview-bench: how late the preview player hands each message to the MIDI driver,
// against the deadline it schedules (start + k step times for an arpeggio, start + the recorded
// time for a motif), and whether a long preview drifts. A preview is music: a late note is heard.
//
// The player alone: an output that drops every message; each message's lateness from the
// player's own observer. Runs idle and with busy threads beside it. On JACK: the standalone
// instrument's log, whose millisecond stamps are quantised by the server's period.

#include "base/ui/qt_thread_mailbox.h"
#include "busy_threads.h"
#include "jack_fixture.h"

#include "audition/preview_player.h"
#include "audition/preview_settings.h"
#include "base/midi_settings.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "midi/precise_timing.h"
#include "midi/rtmidi_driver.h"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace tessaloom;
using namespace std::chrono_literals;
using Clock = audition::PreviewClock;

struct Sample {
    std::uint32_t packed;
    Clock::time_point due;
    Clock::time_point handed;
};

// The program's player, as the window owns one.
audition::PreviewPlayer& Player() {
    static audition::PreviewPlayer player(g_previewSettings);
    return player;
}

std::mutex g_samplesMutex;
std::vector<Sample> g_samples;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// Fills motif 0 with `count` notes alternating on and off, `spacingMs` apart.
void MakeLongMotif(int count, int spacingMs) {
    for (int k = 0; k < count; ++k) {
        const int note = 48 + (k / 2) % 24;
        const std::uint32_t packed =
            (k % 2 == 0) ? PackShortMessage(0x90, note, 100) : PackShortMessage(0x80, note, 100);
        g_customEvents[0][static_cast<std::size_t>(k)] = static_cast<std::int32_t>(packed);
        g_customTimes[0][static_cast<std::size_t>(k)] = k * spacingMs;
    }
    g_customTimes[0][static_cast<std::size_t>(count)] = -1;
}

struct Figures {
    double p50 = 0, p99 = 0, max = 0;
    double lastNoteDrift = 0; // arpeggio only: last note handed over against start + 48 steps
    std::size_t messages = 0;
};

// Plays one preview to its end and measures every message that has a deadline of its own (the
// notes; the closing controllers follow the last note at once).
Figures Play(int type) {
    {
        std::lock_guard lock(g_samplesMutex);
        g_samples.clear();
    }
    g_previewSettings.type = type;
    Player().Start();
    Player().WaitForEnd(60s);
    std::vector<Sample> samples;
    {
        std::lock_guard lock(g_samplesMutex);
        samples = g_samples;
    }
    Figures f;
    std::vector<double> lateness;
    const Clock::time_point start = samples.empty() ? Clock::now() : samples.front().due;
    Clock::time_point lastNoteOn{};
    for (const Sample& s : samples) {
        const int kind = static_cast<int>(s.packed & 0xF0);
        if (kind == 0xB0)
            continue;
        lateness.push_back(Ms(s.handed - s.due));
        if (kind == 0x90)
            lastNoteOn = s.handed;
    }
    f.messages = lateness.size();
    f.p50 = Percentile(lateness, 0.50);
    f.p99 = Percentile(lateness, 0.99);
    f.max = lateness.empty() ? 0 : *std::max_element(lateness.begin(), lateness.end());
    if (type == 1)
        f.lastNoteDrift = Ms(lastNoteOn - (start + 48 * std::chrono::milliseconds(15000 / 200)));
    return f;
}

void Print(const char* what, const Figures& f) {
    std::printf("  %-34s %4zu msgs  lateness p50 %6.3f  p99 %6.3f  max %6.3f ms", what, f.messages,
                f.p50, f.p99, f.max);
    if (f.lastNoteDrift != 0)
        std::printf("  last note %+.3f ms", f.lastNoteDrift);
    std::printf("\n");
}

// A driver whose output takes every message and does nothing with it: the player's own timing,
// without another thread's lock in the way (the in-process instrument's queue is shared with its
// worker, which a loaded machine can leave holding it).
class NullOutput : public midi::MidiOutPort {
public:
    void Reset() override {}
    midi::MidiStatus SendShort(std::uint32_t) override { return midi::MidiStatus::Ok(); }
    midi::MidiStatus SendLong(std::span<const std::uint8_t>, midi::DoneTicket) override {
        return midi::MidiStatus::Ok();
    }
};

class NullDriver : public midi::MidiDriver {
public:
    std::vector<std::string> OutputNames() override { return {"Null"}; }
    std::vector<std::string> InputNames() override { return {}; }
    midi::OpenResult<midi::MidiOutPort> OpenOutput(std::size_t, midi::MidiListener*) override {
        return {std::make_shared<NullOutput>(), {}};
    }
    midi::OpenResult<midi::MidiInPort> OpenInput(std::size_t, midi::MidiListener*) override {
        return {nullptr, "no inputs"};
    }
    std::string NotOpenText() const override { return "not open"; }
};

void SetUpPreview() {
    g_midiChannel = 1;
    g_previewSettings.range = 6;
    g_previewSettings.velocity = 100;
    g_previewSettings.tempo = 200;
    MakeLongMotif(999, 5);
    Player().SetSendObserver(
        [](std::uint32_t packed, Clock::time_point due, Clock::time_point handed) {
            std::lock_guard lock(g_samplesMutex);
            g_samples.push_back({packed, due, handed});
        });
}

void InProcess(int busy, int runs) {
    g_midiDriver = std::make_shared<NullDriver>();
    QtThreadMailbox context;
    midi::DefaultMidiTarget target;
    midi::MainThreadRelay relay(&context, &target);
    OpenMidiOut("Null", g_midiOut, &relay);
    SetUpPreview();
    for (int load : {0, busy}) {
        std::printf("the player alone (an output that drops every message), %d busy thread(s):\n",
                    load);
        bench::BusyThreads spinning(load);
        for (int run = 0; run < runs; ++run) {
            Print("range-6 arpeggio, tempo 200", Play(1));
            Print("999-message motif, 5 ms apart", Play(2));
        }
        if (busy == 0)
            break;
    }
    Player().Join();
    CloseMidiPorts();
    g_midiDriver.reset();
}

bool Jack(int periodFrames) {
    test::JackFixture jack(periodFrames);
    if (!jack.StartServer()) {
        std::printf("JACK: %s\n", jack.Error().c_str());
        return false;
    }
    auto driver = std::make_shared<midi::RtMidiDriver>(midi::SystemMidiApi::Jack);
    if (!jack.StartInstrument({}, *driver)) {
        std::printf("JACK: %s\n", jack.Error().c_str());
        return false;
    }
    g_midiDriver = driver;
    QtThreadMailbox context;
    midi::DefaultMidiTarget target;
    midi::MainThreadRelay relay(&context, &target);
    OpenMidiOut(test::JackFixture::InstrumentInputName(), g_midiOut, &relay);
    SetUpPreview();
    std::printf("standalone virtual JD-990 on JACK, period %d frames at 48 kHz (%.2f ms):\n",
                periodFrames, periodFrames / 48.0);
    Print("range-6 arpeggio, tempo 200 (driver)", Play(1));
    // At the instrument: note k due 75 k ms after the first; the log stamps whole ms.
    jack.WaitForLog([](const auto& log) { return log.size() >= 100; }, 5s);
    std::vector<double> deviation;
    long long first = -1;
    int k = 0;
    double last = 0;
    for (const test::LogLine& line : jack.ReadLog()) {
        if (line.bytes.size() != 3 || (line.bytes[0] & 0xF0) != 0x90)
            continue;
        if (first < 0)
            first = line.ms;
        last = static_cast<double>(line.ms - first) - 75.0 * k;
        deviation.push_back(last);
        ++k;
    }
    std::printf("  at the instrument's log: %d notes, deviation from first note + k x 75 ms: "
                "p50 %.1f  p99 %.1f  max %.1f ms, last note %+.1f ms\n",
                k, Percentile(deviation, 0.5), Percentile(deviation, 0.99),
                deviation.empty() ? 0 : *std::max_element(deviation.begin(), deviation.end()),
                last);
    Player().Join();
    CloseMidiPorts();
    g_midiDriver.reset();
    driver.reset();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    midi::UsePreciseTimers();
    QCoreApplication app(argc, argv);
    bool inProcess = true, jack = true;
    int busy = 1, runs = 3, period = 64;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--in-process-only") == 0) {
            jack = false;
        } else if (std::strcmp(argv[i], "--jack-only") == 0) {
            inProcess = false;
        } else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc) {
            busy = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--period") == 0 && i + 1 < argc) {
            period = std::max(16, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--in-process-only | --jack-only] [--busy N] [--runs N] "
                         "[--period FRAMES]\n",
                         argv[0]);
            return 2;
        }
    }
    if (inProcess)
        InProcess(busy, runs);
    if (jack && !Jack(period))
        return 1;
    return 0;
}
