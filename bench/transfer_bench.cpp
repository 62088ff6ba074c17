// How much time the program adds to a dump transfer beyond what the instrument needs.
//
// 1. In-process virtual JD-990 at timing 8 (no pauses, no wire): the program's own cost per
//    message of a full send and a full receive.
// 2. The standalone virtual JD-990 on a private JACK server at timing 6 (60 ms pauses): a full send
//    and a full receive divided by their floor, the wire time of their bytes at 320 us a byte plus
//    the 192 pauses; optionally with threads spinning beside them (--busy N). A receive also
//    waits for JACK to carry every request and every answer, which no program can avoid; the
//    benchmark measures that carrying time on the same server, without the program, and gives
//    the receive's ratio to the floor with it as well as without it.
// 3. A verified send (the send, then every patch read back) against a plain send plus a receive,
//    in both set-ups: the check should cost no more than the receive it amounts to.
// 4. On JACK, a restore of the whole instrument (the system settings, 16 performances, 64 patches
//    and the rhythm setup: 287 messages) against its floor, its wire time plus 287 pauses
//    (--restore-only: this alone).
// 5. --backup: a receive of the whole instrument (287 requests) and of a memory card from the
//    standalone instrument on JACK, timing 6, each against its floor as in 2.

#include "base/ui/qt_thread_mailbox.h"
#include "busy_threads.h"
#include "jack_fixture.h"
#include "transfer_fixture.h"

#include "base/midi_settings.h"
#include "instrument/instrument_driver.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "midi/precise_timing.h"
#include "midi/rtmidi_close.h"
#include "midi/rtmidi_driver.h"
#include "transfer/dump_receiver.h"
#include "transfer/transfers.h"

#include <rtmidi/RtMidi.h>

#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tessaloom;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr double kWireSecondsPerByte = 320e-6;
constexpr int kMessages = protocol::kDumpMessageCount;

// Answers the receive's file question as a user would, and notes when: the window opens the MIDI
// input before it asks, so the transfer the user waits for starts with that answer.
class TimedPrompter : public test::ScriptedPrompter {
public:
    std::optional<std::string> SaveFile(const FileDialogOptions& options) override {
        answeredAt = Clock::now();
        return ScriptedPrompter::SaveFile(options);
    }
    Clock::time_point answeredAt;
};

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
        m_transfers = std::make_unique<transfer::Transfers>(&m_view, m_relay);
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
    double Send(const std::filesystem::path& file, bool verify = false) {
        m_view.SetListedFile(file.string());
        return Run([&] { return m_transfers->SendDumpFile(verify); });
    }
    // The window's Receive command: the input opens, the file question is answered with `file`,
    // and the time runs from that answer. `inputOpening`, when given, gets the seconds from the
    // command to the question.
    double Receive(const std::filesystem::path& file, double* inputOpening = nullptr,
                   transfer::ReceiveScope scope = transfer::ReceiveScope::Patches) {
        m_prompter.saveAnswer = file.string();
        const auto command = Clock::now();
        m_prompter.answeredAt = {};
        return Run([&] { return m_transfers->ReceiveDump(scope); },
                   [&] {
                       if (inputOpening)
                           *inputOpening = Seconds(m_prompter.answeredAt - command).count();
                       return m_prompter.answeredAt;
                   });
    }

private:
    template <typename Start> double Run(Start start) {
        return Run(start, [] { return Clock::time_point{}; });
    }
    // `startedAt` gives the moment the transfer started, or nothing for the moment of the command.
    template <typename Start, typename StartedAt> double Run(Start start, StartedAt startedAt) {
        auto began = Clock::now();
        if (!start())
            return -1;
        if (const Clock::time_point at = startedAt(); at != Clock::time_point{})
            began = at;
        test::PumpUntil([&] { return !m_transfers->IsRunning(); }, 300s);
        const double seconds = Seconds(Clock::now() - began).count();
        const transfer::TransferResult result = m_transfers->LastResult();
        if (!result.completed) {
            std::fprintf(stderr, "transfer failed: %s\n", result.error.c_str());
            return -1;
        }
        return seconds;
    }

    TimedPrompter m_prompter;
    QtThreadMailbox m_context;
    midi::DefaultMidiTarget m_target;
    std::shared_ptr<midi::MainThreadRelay> m_relay =
        std::make_shared<midi::MainThreadRelay>(&m_context, &m_target);
    test::RecordingView m_view{&m_context};
    std::unique_ptr<transfer::Transfers> m_transfers;
};

std::filesystem::path WriteDemoBank(const test::TempDir& dir) {
    const auto path = dir / "bank.syx";
    test::WriteBytes(path, test::MakeNamedDump(protocol::kBankSlots));
    return path;
}

// A backup of the whole internal memory, every block of it random.
std::filesystem::path WriteWholeBackup(const test::TempDir& dir) {
    const auto path = dir / "whole.syx";
    test::WriteBytes(path, test::MakeBlocksFile(protocol::InternalBackupBlocks(), 990));
    return path;
}

// The Data Sets of a file of whole messages.
int MessagesIn(const protocol::Bytes& file) {
    return static_cast<int>(std::count(file.begin(), file.end(), protocol::kEndOfExclusive));
}

bool InProcess(int runs) {
    test::TempDir dir;
    const auto bank = WriteDemoBank(dir);
    auto driver = std::make_shared<instrument::InstrumentDriver>();
    Bench bench(driver, instrument::kInProcessInstrumentName, instrument::kInProcessInstrumentName,
                8);
    std::vector<double> sends, receives, verified;
    for (int i = 0; i < runs; ++i) {
        sends.push_back(bench.Send(bank));
        receives.push_back(bench.Receive(dir / "received.syx"));
        verified.push_back(bench.Send(bank, true));
    }
    if (std::ranges::min(sends) < 0 || std::ranges::min(receives) < 0 ||
        std::ranges::min(verified) < 0)
        return false;
    std::sort(sends.begin(), sends.end());
    std::sort(receives.begin(), receives.end());
    std::sort(verified.begin(), verified.end());
    const auto perMessageMs = [](double s) { return s * 1000.0 / kMessages; };
    std::printf("in-process instrument, timing 8, %d runs (median):\n", runs);
    std::printf("  send:    %7.3f ms per message  (goal < 0.2 ms)\n",
                perMessageMs(sends[sends.size() / 2]));
    std::printf("  receive: %7.3f ms per part     (goal < 0.2 ms)\n",
                perMessageMs(receives[receives.size() / 2]));
    const std::size_t m = sends.size() / 2;
    std::printf("  verified send: %7.3f ms, send + receive %7.3f ms, ratio %.3f\n",
                verified[m] * 1000.0, (sends[m] + receives[m]) * 1000.0,
                verified[m] / (sends[m] + receives[m]));
    return true;
}

// The machine's load average over the last minute, as the kernel gives it; empty where it cannot.
std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string oneMinute;
    file >> oneMinute;
    return oneMinute;
}

// Measures how long JACK takes to carry a 15-byte SysEx message from one RtMidi client to another
// on the running server, from sendMessage() to the receiving callback: RtMidi alone, not the
// program, at moments spread over the server's period as a transfer's messages are.
class JackCarryProbe {
public:
    // Opens a receiving client and a sending client connected to it; Error() says why not.
    JackCarryProbe() {
        try {
            m_in = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "Carry probe in");
            m_in->ignoreTypes(false, true, true);
            m_in->setCallback(&JackCarryProbe::Arrived, this);
            m_in->openVirtualPort("In");
            m_out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Carry probe out");
            for (unsigned i = 0; i < m_out->getPortCount(); ++i)
                if (m_out->getPortName(i).rfind("Carry probe in:", 0) == 0) {
                    m_out->openPort(i, "Out");
                    break;
                }
            if (!m_out->isPortOpen())
                m_error = "the probe's own port is not listed";
        } catch (const RtMidiError& e) {
            m_error = e.getMessage();
        }
    }
    ~JackCarryProbe() {
        if (m_out)
            midi::PrepareRtMidiOutForDestruction(*m_out);
    }
    const std::string& Error() const { return m_error; }

    // False when nothing gets through within two seconds: the connection made by openPort()
    // takes effect with a later cycle of the server, and what is sent before then is dropped.
    bool WaitUntilConnected() {
        for (int i = 0; i < 200 && m_error.empty(); ++i) {
            {
                std::lock_guard lock(m_mutex);
                m_arrivedAt.reset();
            }
            m_out->sendMessage(&kMessage);
            std::unique_lock lock(m_mutex);
            if (m_arrived.wait_for(lock, 10ms, [&] { return m_arrivedAt.has_value(); })) {
                lock.unlock();
                std::this_thread::sleep_for(20ms); // any earlier one still on its way
                return true;
            }
        }
        if (m_error.empty())
            m_error = "nothing sent arrived within two seconds";
        return false;
    }

    // The mean over `samples` messages, in milliseconds; negative when a message did not arrive.
    double MeanMs(int samples) {
        if (!m_error.empty())
            return -1;
        std::uniform_int_distribution<int> gapUs(2000, 4000);
        double total = 0;
        for (int i = 0; i < samples; ++i) {
            {
                std::lock_guard lock(m_mutex);
                m_arrivedAt.reset();
            }
            const auto sent = Clock::now();
            m_out->sendMessage(&kMessage);
            std::unique_lock lock(m_mutex);
            if (!m_arrived.wait_for(lock, 1s, [&] { return m_arrivedAt.has_value(); })) {
                m_error = "a message was not carried within a second";
                return -1;
            }
            total += std::chrono::duration<double, std::milli>(*m_arrivedAt - sent).count();
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(gapUs(m_random)));
        }
        return total / samples;
    }

private:
    // A receive's request.
    inline static const std::vector<unsigned char> kMessage = {
        0xF0, 0x41, 0x10, 0x57, 0x11, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76, 0x04, 0xF7};

    static void Arrived(double, std::vector<unsigned char>*, void* data) {
        const auto now = Clock::now();
        auto* self = static_cast<JackCarryProbe*>(data);
        std::lock_guard lock(self->m_mutex);
        self->m_arrivedAt = now;
        self->m_arrived.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::optional<Clock::time_point> m_arrivedAt;
    std::mt19937 m_random{990};
    std::string m_error;
    std::unique_ptr<RtMidiOut> m_out;
    std::unique_ptr<RtMidiIn> m_in; // last: its callback stops before the members above go
};

// JACK's carrying time under the load of the moment; negative, having said why, when it cannot be
// measured. The probe is closed again before the transfer runs: its two clients, woken every
// period, would keep the processors from sleeping and so make the transfer look faster.
double MeasureJackCarryMs() {
    JackCarryProbe carry;
    const double ms = carry.WaitUntilConnected() ? carry.MeanMs(300) : -1;
    if (ms < 0)
        std::fprintf(stderr, "JACK carrying time: %s\n", carry.Error().c_str());
    return ms;
}

// A whole restore on JACK, `runs` times, against its floor; false when a send failed.
bool WholeRestoreOnJack(Bench& bench, const test::TempDir& dir, int runs, double goal) {
    const auto backup = WriteWholeBackup(dir);
    const protocol::Bytes file = test::ReadBytes(backup);
    const int messages = MessagesIn(file);
    const double floor = static_cast<double>(file.size()) * kWireSecondsPerByte +
                         messages * SysexDelayForTiming(6) / 1000.0;
    std::vector<double> ratios;
    for (int i = 0; i < runs; ++i) {
        const std::string load = LoadAverage();
        const double restore = bench.Send(backup);
        if (restore < 0)
            return false;
        ratios.push_back(restore / floor);
        std::printf("  whole restore run %d (load average %s): %.3f s, floor %.3f s (%zu bytes, "
                    "%d messages): %.4f (%+.2f ms a message)\n",
                    i + 1, load.c_str(), restore, floor, file.size(), messages, restore / floor,
                    (restore - floor) * 1000.0 / messages);
        std::fflush(stdout);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  whole restore, median of %d: ratio %.4f  (goal <= %.3f)\n", runs,
                ratios[ratios.size() / 2], goal);
    return true;
}

bool OnJack(int busy, int runs, bool realtime, bool restoreOnly) {
    // A short period: the time a message waits for the server is not the program's own cost.
    test::JackFixture jack(16);
    if (!jack.StartServer(realtime)) {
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
    std::vector<double> sends, receives, carried, verifiedSends, inputOpenings;
    {
        Bench bench(driver, test::JackFixture::InstrumentInputName(),
                    test::JackFixture::InstrumentOutputName(), 6);
        if (!bench.Ready())
            return false;
        bench::BusyThreads spinning(busy);
        if (restoreOnly)
            return WholeRestoreOnJack(bench, dir, runs, goal);
        for (int i = 0; i < runs; ++i) {
            const std::string load = LoadAverage();
            const double send = bench.Send(bank);
            // Measured between the transfers, under the same load as they run.
            const double carryMs = MeasureJackCarryMs();
            double inputOpening = 0;
            const double receive = bench.Receive(dir / "received.syx", &inputOpening);
            const double verified = bench.Send(bank, true);
            if (send < 0 || receive < 0 || carryMs < 0 || verified < 0)
                return false;
            // Every part of a receive is a request carried there and an answer carried back.
            const double carryFloor = receiveFloor + kMessages * 2 * carryMs / 1000.0;
            std::printf("  run %d (load average %s): send %.4f (%+.2f ms a message)\n"
                        "    receive %.4f (%+.2f ms a message); JACK carries a message in %.3f ms, "
                        "so %.4f (%+.2f ms a message) with the carrying in the floor; "
                        "the input opened in %.1f ms before the file question\n",
                        i + 1, load.c_str(), send / sendFloor,
                        (send - sendFloor) * 1000.0 / kMessages, receive / receiveFloor,
                        (receive - receiveFloor) * 1000.0 / kMessages, carryMs,
                        receive / carryFloor, (receive - carryFloor) * 1000.0 / kMessages,
                        inputOpening * 1000.0);
            std::printf("    verified send %.4f s: %.4f x the send and the receive, %.4f x with "
                        "the receive's opening of the input\n",
                        verified, verified / (send + receive),
                        verified / (send + receive + inputOpening));
            std::fflush(stdout);
            sends.push_back(send);
            receives.push_back(receive);
            carried.push_back(carryMs);
            verifiedSends.push_back(verified);
            inputOpenings.push_back(inputOpening);
        }
        if (!WholeRestoreOnJack(bench, dir, runs, goal))
            return false;
    }
    driver.reset();
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double send = median(sends);
    const double receive = median(receives);
    const double carryFloor = receiveFloor + kMessages * 2 * median(carried) / 1000.0;
    std::printf("  median of %d: send %7.3f s, floor %7.3f s, ratio %.4f  (goal <= %.3f)\n", runs,
                send, sendFloor, send / sendFloor, goal);
    std::printf("               receive %7.3f s, floor %7.3f s, ratio %.4f\n", receive,
                receiveFloor, receive / receiveFloor);
    std::printf("               receive with JACK's carrying (%.3f ms a message each way) in the "
                "floor: floor %7.3f s, ratio %.4f  (goal <= %.3f)\n",
                median(carried), carryFloor, receive / carryFloor, goal);
    std::vector<double> verifiedRatios;
    for (std::size_t i = 0; i < sends.size(); ++i)
        verifiedRatios.push_back(verifiedSends[i] / (sends[i] + receives[i] + inputOpenings[i]));
    std::printf("               verified send %7.3f s, ratio to the send and the receive (with "
                "its input's opening) %.4f  (goal <= 1.02)\n",
                median(verifiedSends), median(verifiedRatios));
    return true;
}

// A receive of the whole instrument and of a memory card, each divided by its floor: the wire time
// of every request and of every answer byte (the instrument answers at DIN speed, so that holds
// its answer time) and a pause after every answer; and by that floor with JACK's carrying of each
// request and answer in it.
bool BackupOnJack(int busy, int runs, bool realtime) {
    test::JackFixture jack(16);
    if (!jack.StartServer(realtime)) {
        std::fprintf(stderr, "JACK: %s\n", jack.Error().c_str());
        return false;
    }
    auto driver = std::make_shared<midi::RtMidiDriver>(midi::SystemMidiApi::Jack);
    if (driver->ApiName() != "jack" ||
        !jack.StartInstrument({"--din", "--card", "--random-memory", "990"}, *driver)) {
        std::fprintf(stderr, "JACK instrument: %s %s\n", driver->StartupError().c_str(),
                     jack.Error().c_str());
        return false;
    }
    test::TempDir dir;
    const double pause = SysexDelayForTiming(6) / 1000.0;
    const double goal = 1.01;
    std::printf("backup receives from the standalone instrument on JACK (answering at DIN speed), "
                "timing 6 (60 ms pauses), %d busy thread(s):\n",
                busy);
    struct Scope {
        const char* name;
        transfer::ReceiveScope scope;
        // Answer bytes that are not written to the file: the card's look for the instrument.
        std::size_t unwritten;
        std::vector<double> ratios, carriedRatios;
    };
    Scope scopes[] = {
        {"whole instrument", transfer::ReceiveScope::WholeInstrument, 0, {}, {}},
        {"memory card",
         transfer::ReceiveScope::Card,
         protocol::kSystemSize + protocol::kDataSetOverhead,
         {},
         {}},
    };
    {
        Bench bench(driver, test::JackFixture::InstrumentInputName(),
                    test::JackFixture::InstrumentOutputName(), 6);
        if (!bench.Ready())
            return false;
        bench::BusyThreads spinning(busy);
        for (int i = 0; i < runs; ++i) {
            for (Scope& s : scopes) {
                const std::string load = LoadAverage();
                const double carryMs = MeasureJackCarryMs();
                const auto file = dir / "backup.syx";
                const double took = bench.Receive(file, nullptr, s.scope);
                if (took < 0 || carryMs < 0)
                    return false;
                const int requests = transfer::ReceiveRequestCount(s.scope);
                const std::size_t answerBytes = std::filesystem::file_size(file) + s.unwritten;
                const double floor = (static_cast<double>(requests) * protocol::kDataRequestSize +
                                      static_cast<double>(answerBytes)) *
                                         kWireSecondsPerByte +
                                     requests * pause;
                const double carryFloor = floor + requests * 2 * carryMs / 1000.0;
                s.ratios.push_back(took / floor);
                s.carriedRatios.push_back(took / carryFloor);
                std::printf("  run %d, %s (load average %s): %.3f s, %d requests, %zu answer "
                            "bytes, floor %.3f s, ratio %.4f (%+.2f ms a request); JACK carries "
                            "a message in %.3f ms, so %.4f with the carrying in the floor\n",
                            i + 1, s.name, load.c_str(), took, requests, answerBytes, floor,
                            took / floor, (took - floor) * 1000.0 / requests, carryMs,
                            took / carryFloor);
                std::fflush(stdout);
            }
        }
    }
    driver.reset();
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (const Scope& s : scopes)
        std::printf("  median of %d, %s: ratio %.4f, with JACK's carrying in the floor %.4f  "
                    "(goal <= %.3f)\n",
                    runs, s.name, median(s.ratios), median(s.carriedRatios), goal);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    tessaloom::midi::UsePreciseTimers();
    QCoreApplication app(argc, argv);
    bool inProcess = true, jack = true;
    int runs = 5, jackRuns = 1, busy = 0;
    bool realtime = false, backup = false, restoreOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--in-process-only") == 0) {
            jack = false;
        } else if (std::strcmp(argv[i], "--jack-only") == 0) {
            inProcess = false;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--jack-runs") == 0 && i + 1 < argc) {
            jackRuns = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--backup") == 0) {
            backup = true;
        } else if (std::strcmp(argv[i], "--restore-only") == 0) {
            inProcess = false;
            restoreOnly = true;
        } else if (std::strcmp(argv[i], "--realtime-jack") == 0) {
            realtime = true;
        } else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc) {
            busy = std::max(0, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr,
                         "usage: %s [--in-process-only | --jack-only | --restore-only | --backup] "
                         "[--runs N] "
                         "[--jack-runs N] [--busy N] [--realtime-jack]\n",
                         argv[0]);
            return 2;
        }
    }
    if (backup)
        return BackupOnJack(busy, jackRuns, realtime) ? 0 : 1;
    bool ok = true;
    if (inProcess)
        ok = InProcess(runs) && ok;
    if (jack)
        ok = OnJack(busy, jackRuns, realtime, restoreOnly) && ok;
    return ok ? 0 : 1;
}
