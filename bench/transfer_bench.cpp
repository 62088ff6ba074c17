// How much time the program adds to a dump transfer beyond what the instrument needs.
//
// 1. In-process virtual JD-990 at timing 8 (no pauses, no wire): the program's own cost per
//    message of a full send and a full receive.
// 2. The standalone virtual JD-990 on a private JACK server at timing 6 (60 ms pauses): a full send
//    and a full receive divided by their floor, the wire time of their bytes at 320 us a byte plus
//    the 192 pauses; optionally with threads spinning beside them (--busy N).

#include "busy_threads.h"
#include "jack_fixture.h"
#include "transfer_fixture.h"

#include "base/midi_settings.h"
#include "instrument/instrument_driver.h"
#include "library/transfers.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "midi/precise_timing.h"
#include "midi/rtmidi_driver.h"

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tessaloom;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr double kWireSecondsPerByte = 320e-6;
constexpr int kMessages = protocol::kDumpMessageCount;

// One program-side set-up: a driver, the relay to this thread, a window that only records.
class Bench {
public:
    explicit Bench(std::shared_ptr<midi::MidiDriver> driver, std::string out, std::string in,
                   int timing) {
        g_midiDriver = std::move(driver);
        g_prompter = &m_prompter;
        g_deviceId = 17;
        g_midiChannel = 1;
        g_midiTiming = timing;
        g_midiOutName = std::move(out);
        g_midiInName = std::move(in);
        OpenMidiOut(g_midiOutName, g_midiOut, m_relay.get());
        m_transfers = std::make_unique<library::Transfers>(&m_view, m_relay);
    }
    ~Bench() {
        m_transfers->StopAndJoin(5s);
        m_transfers.reset();
        CloseMidiPorts();
        QCoreApplication::processEvents();
        g_midiDriver.reset();
        g_prompter = nullptr;
        g_midiOutName = kNoPortName;
        g_midiInName = kNoPortName;
    }

    bool Ready() const { return g_midiOut.IsOpen(); }

    // Seconds from the command to the end of the transfer's thread; negative on failure.
    double Send(const std::filesystem::path& file) {
        m_view.SetListedFile(file.string());
        return Run([&] { return m_transfers->SendDumpFile(); });
    }
    double Receive(const std::filesystem::path& file) {
        return Run([&] { return m_transfers->ReceiveDumpTo(file.string()); });
    }

private:
    template <typename Start> double Run(Start start) {
        const auto began = Clock::now();
        if (!start())
            return -1;
        test::PumpUntil([&] { return !m_transfers->IsRunning(); }, 300s);
        const double seconds = Seconds(Clock::now() - began).count();
        const library::TransferResult result = m_transfers->LastResult();
        if (!result.completed) {
            std::fprintf(stderr, "transfer failed: %s\n", result.error.c_str());
            return -1;
        }
        return seconds;
    }

    test::ScriptedPrompter m_prompter;
    QObject m_context;
    midi::DefaultMidiTarget m_target;
    std::shared_ptr<midi::MainThreadRelay> m_relay =
        std::make_shared<midi::MainThreadRelay>(&m_context, &m_target);
    test::RecordingView m_view{&m_context};
    std::unique_ptr<library::Transfers> m_transfers;
};

std::filesystem::path WriteDemoBank(const test::TempDir& dir) {
    const auto path = dir / "bank.syx";
    test::WriteBytes(path, test::MakeNamedDump(protocol::kBankSlots));
    return path;
}

bool InProcess(int runs) {
    test::TempDir dir;
    const auto bank = WriteDemoBank(dir);
    auto driver = std::make_shared<instrument::InstrumentDriver>();
    Bench bench(driver, instrument::kInProcessInstrumentName, instrument::kInProcessInstrumentName,
                8);
    std::vector<double> sends, receives;
    for (int i = 0; i < runs; ++i) {
        sends.push_back(bench.Send(bank));
        receives.push_back(bench.Receive(dir / "received.syx"));
    }
    if (std::ranges::min(sends) < 0 || std::ranges::min(receives) < 0)
        return false;
    std::sort(sends.begin(), sends.end());
    std::sort(receives.begin(), receives.end());
    const auto perMessageMs = [](double s) { return s * 1000.0 / kMessages; };
    std::printf("in-process instrument, timing 8, %d runs (median):\n", runs);
    std::printf("  send:    %7.3f ms per message  (goal < 0.2 ms)\n",
                perMessageMs(sends[sends.size() / 2]));
    std::printf("  receive: %7.3f ms per part     (goal < 0.2 ms)\n",
                perMessageMs(receives[receives.size() / 2]));
    return true;
}

// The machine's load average over the last minute, as the kernel gives it; empty where it cannot.
std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string oneMinute;
    file >> oneMinute;
    return oneMinute;
}

bool OnJack(int busy, int runs) {
    // A short period: the time a message waits for the server is not the program's own cost.
    test::JackFixture jack(16);
    if (!jack.StartServer()) {
        std::fprintf(stderr, "JACK: %s\n", jack.Error().c_str());
        return false;
    }
    auto driver = std::make_shared<midi::RtMidiDriver>(midi::SystemMidiApi::Jack);
    // The instrument answers at DIN speed, as a JD-990 does, so the receive's floor holds the
    // answers' wire time too.
    if (driver->ApiName() != "jack" || !jack.StartInstrument({"--din"}, *driver)) {
        std::fprintf(stderr, "JACK instrument: %s %s\n", driver->StartupError().c_str(),
                     jack.Error().c_str());
        return false;
    }
    test::TempDir dir;
    const auto bank = WriteDemoBank(dir);
    const double pauses = kMessages * SysexDelayForTiming(6) / 1000.0;
    const double dumpWire = protocol::kDumpFileSize * kWireSecondsPerByte;
    const double requestWire = kMessages * protocol::kDataRequestSize * kWireSecondsPerByte;
    const double sendFloor = dumpWire + pauses;
    const double receiveFloor = requestWire + dumpWire + pauses;
    const double quietGoal = 1.005, busyGoal = 1.01;
    const double goal = busy > 0 ? busyGoal : quietGoal;
    std::printf("standalone instrument on JACK (answering at DIN speed), timing 6 (60 ms "
                "pauses), %d busy thread(s):\n",
                busy);
    std::vector<double> sends, receives;
    {
        Bench bench(driver, test::JackFixture::InstrumentInputName(),
                    test::JackFixture::InstrumentOutputName(), 6);
        if (!bench.Ready())
            return false;
        bench::BusyThreads spinning(busy);
        for (int i = 0; i < runs; ++i) {
            const std::string load = LoadAverage();
            const double send = bench.Send(bank);
            const double receive = bench.Receive(dir / "received.syx");
            if (send < 0 || receive < 0)
                return false;
            // Beyond the floor a message also waits for JACK to carry it, a process cycle (16
            // frames at 48 kHz, 0.33 ms, in this server) or so each way.
            std::printf("  run %d (load average %s): send %.4f (%+.2f ms a message), receive "
                        "%.4f (%+.2f ms a message)\n",
                        i + 1, load.c_str(), send / sendFloor,
                        (send - sendFloor) * 1000.0 / kMessages, receive / receiveFloor,
                        (receive - receiveFloor) * 1000.0 / kMessages);
            std::fflush(stdout);
            sends.push_back(send);
            receives.push_back(receive);
        }
    }
    driver.reset();
    std::sort(sends.begin(), sends.end());
    std::sort(receives.begin(), receives.end());
    const double send = sends[sends.size() / 2];
    const double receive = receives[receives.size() / 2];
    std::printf("  median of %d: send %7.3f s, floor %7.3f s, ratio %.4f  (goal <= %.3f)\n", runs,
                send, sendFloor, send / sendFloor, goal);
    std::printf("               receive %7.3f s, floor %7.3f s, ratio %.4f  (goal <= %.3f)\n",
                receive, receiveFloor, receive / receiveFloor, goal);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    tessaloom::midi::UsePreciseTimers();
    QCoreApplication app(argc, argv);
    bool inProcess = true, jack = true;
    int runs = 5, jackRuns = 1, busy = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--in-process-only") == 0) {
            jack = false;
        } else if (std::strcmp(argv[i], "--jack-only") == 0) {
            inProcess = false;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--jack-runs") == 0 && i + 1 < argc) {
            jackRuns = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc) {
            busy = std::max(0, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--in-process-only | --jack-only] [--runs N] [--jack-runs N] "
                         "[--busy N]\n",
                         argv[0]);
            return 2;
        }
    }
    bool ok = true;
    if (inProcess)
        ok = InProcess(runs) && ok;
    if (jack)
        ok = OnJack(busy, jackRuns) && ok;
    return ok ? 0 : 1;
}
