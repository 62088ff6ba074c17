// What a one-patch send costs on JACK from nothing, as the command-line tool runs it: the
// program's MIDI driver started, the output opened to the instrument, the patch's three Data Sets
// sent with their pauses, the output silenced and closed, the driver ended. Against its floor:
// the three messages' wire time at 320 us a byte, their pauses, and two bare JACK clients started
// and ended on the same server (the driver's own client and the output's), measured in the same
// run.

#include "base/ui/qt_thread_mailbox.h"
#include "jack_fixture.h"
#include "silent_prompter.h"
#include "test_support.h"

#include "base/midi_settings.h"
#include "midi/main_thread_relay.h"
#include "midi/midi_ports.h"
#include "midi/rtmidi_driver.h"
#include "protocol/sysex_layout.h"
#include "transfer/dump_sender.h"
#include "transfer/transfer_control.h"

#include <QCoreApplication>
#include <QObject>

#include <jack/jack.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tessaloom;
using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

class NullView : public transfer::TransferView {
public:
    explicit NullView(std::filesystem::path path) : m_path(std::move(path)) {}
    std::filesystem::path ListedFilePath() override { return m_path; }
    void SetProgressRange(int) override {}
    void SetProgressPosition(int) override {}
    void SelectFirstPatch() override {}
    void SetLastSentFile(const std::string&) override {}
    void RefreshLibrary() override {}

private:
    std::filesystem::path m_path;
};

int EmptyProcess(jack_nframes_t, void*) {
    return 0;
}

// A bare JACK client with a process callback, started and ended: the least any client costs.
double BareClientMs() {
    const auto start = Clock::now();
    jack_client_t* client = jack_client_open("bench-bare", JackNoStartServer, nullptr);
    if (!client)
        return -1;
    jack_set_process_callback(client, EmptyProcess, nullptr);
    jack_activate(client);
    jack_client_close(client);
    return Ms(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    int runs = 7;
    int timing = 8;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--timing")
            timing = std::clamp(std::atoi(argv[i + 1]), 0, 8);
    }

    test::JackFixture jack(256);
    if (!jack.StartServer()) {
        std::fprintf(stderr, "JACK: %s\n", jack.Error().c_str());
        return 1;
    }
    {
        midi::RtMidiDriver lookout(midi::SystemMidiApi::Jack);
        if (!jack.StartInstrument({}, lookout)) {
            std::fprintf(stderr, "instrument: %s\n", jack.Error().c_str());
            return 1;
        }
    }
    bench::SilentPrompter prompter;
    g_prompter = &prompter;
    g_deviceId = 17;
    g_midiChannel = 1;
    g_midiTiming = timing;
    test::TempDir dir;
    const auto path = dir / "one.syx";
    test::WriteBytes(path, test::MakeDump({test::MakeBody("ONE PATCH", 7)}));
    std::size_t bytes = 0;
    for (int part = 1; part <= protocol::kPartCount; ++part)
        bytes += protocol::Part(part).messageLength;
    const double wireMs = static_cast<double>(bytes) * 0.320;
    const double pausesMs = 3.0 * (240 - 30 * timing);

    QtThreadMailbox context;
    midi::DefaultMidiTarget target;
    midi::MainThreadRelay relay(&context, &target);
    NullView view(path);
    std::vector<double> sends, floors, ratios;
    bool allSent = true;
    for (int run = 0; run < runs; ++run) {
        const double bare = BareClientMs() + BareClientMs();
        const auto start = Clock::now();
        {
            g_midiDriver = std::make_shared<midi::RtMidiDriver>(midi::SystemMidiApi::Jack);
            g_midiOutName = test::JackFixture::InstrumentInputName();
            OpenMidiOut(g_midiOutName, g_midiOut, &relay);
            transfer::TransferControl control(&view, transfer::TransferTimings{});
            transfer::RunDumpSender(control, path);
            allSent = allSent && control.Result().completed;
            CloseMidiPorts();
            g_midiDriver.reset();
        }
        const double sendMs = Ms(Clock::now() - start).count();
        const double floorMs = wireMs + pausesMs + bare;
        sends.push_back(sendMs);
        floors.push_back(floorMs);
        ratios.push_back(sendMs / floorMs);
        std::printf("run %d: send %.1f ms, floor %.1f ms (wire %.1f + pauses %.0f + two bare "
                    "clients %.1f): %.3f\n",
                    run + 1, sendMs, floorMs, wireMs, pausesMs, bare, sendMs / floorMs);
        QCoreApplication::processEvents();
    }
    std::printf("one-patch send at timing %d on JACK (256 frames at 48 kHz), median of %d: "
                "%.1f ms against %.1f ms: %.3f  (goal <= 1.2)\n",
                timing, runs, Median(sends), Median(floors), Median(ratios));
    g_prompter = nullptr;
    return allSent ? 0 : 1;
}
