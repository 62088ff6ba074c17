// What the main window costs while nobody uses it, with its MIDI ports open on a running JACK
// server.
//
// Starts a private JACK server and the standalone virtual JD-990 on it, opens the real main window
// (offscreen) with the program's own MIDI driver and the instrument's ports chosen, lets it sit for
// a while and reports the process's CPU time over that wall time, as a share of one core.

#include "jack_fixture.h"

#include "app/librarian_app.h"
#include "app/librarian_dlg.h"
#include "base/profile_file.h"
#include "base/prompter.h"
#include "instrument/builtin_driver.h"
#include "midi/midi_ports.h"
#include "midi/rtmidi_driver.h"
#include "silent_prompter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace tessaloom;

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs the event loop for `ms` and returns the CPU share of one core spent meanwhile.
double IdleShare(int ms) {
    const double cpuBefore = CpuSeconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return (CpuSeconds() - cpuBefore) / (wall.elapsed() / 1000.0);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);
    int seconds = 20;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds")
            seconds = std::max(1, std::atoi(argv[i + 1]));

    // The JACK server's default period: what a desktop set-up runs.
    test::JackFixture jack(256);
    if (!jack.StartServer()) {
        std::fprintf(stderr, "JACK: %s\n", jack.Error().c_str());
        return 1;
    }
    auto driver = midi::MakeProgramMidiDriver();
    if (!jack.StartInstrument({}, *driver)) {
        std::fprintf(stderr, "instrument: %s\n", jack.Error().c_str());
        return 1;
    }
    bench::SilentPrompter prompter;
    g_prompter = &prompter;
    g_midiDriver = driver;

    test::TempDir programDir;
    test::TempDir library;
    ui::CLibrarianApp app(programDir.Path());
    app.Prepare();
    g_profile.WriteString("device", "PathDef", library.Path().string());
    g_profile.WriteString("device", "MidiOut", test::JackFixture::InstrumentInputName());
    g_profile.WriteString("device", "MidiIn", test::JackFixture::InstrumentOutputName());

    {
        auto window = std::make_unique<ui::CLibrarianDlg>();
        window->show();
        // The window keeps its output open; the input opens for a receive or a recording. The
        // output's JACK client, woken every period, closes once the output has been idle for a
        // while and opens again for the next message.
        const bool portsOpen = g_midiOut.IsOpen();
        const int settleMs = static_cast<int>(midi::kJackIdleClose.count()) + 2000;
        const double active = IdleShare(settleMs);
        const double share = IdleShare(seconds * 1000);
        const bool stillOpen = g_midiOut.IsOpen();
        // What the idle close costs the next message: the client opened and connected again.
        double reopenMs = -1;
        if (auto output = g_midiOut.Get()) {
            const auto start = std::chrono::steady_clock::now();
            if (output->SendShort(0x00C0)) // Program Change 1 on channel 1
                reopenMs = std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        }
        std::printf("idle main window, output %s, JACK period 256 frames at 48 kHz:\n",
                    portsOpen && stillOpen ? "open" : "NOT open");
        std::printf("  first %.0f s (the output's JACK client active): %.2f %% of one core\n",
                    settleMs / 1000.0, active * 100.0);
        std::printf("  next %d s (idle, the output's JACK client closed): %.2f %% of one core  "
                    "(goal < 0.3 %%)\n",
                    seconds, share * 100.0);
        std::printf("  the next message, handed over with the client opened again: %.1f ms\n",
                    reopenMs);
        window->done(0);
    }
    CloseMidiPorts();
    g_midiDriver.reset();
    g_prompter = nullptr;
    return 0;
}
