// What the main window costs while nobody uses it, with its MIDI ports open on a running JACK
// server.
//
// Starts a private JACK server and the standalone virtual JD-990 on it, opens the real main window
// (offscreen) with the program's own MIDI driver and the instrument's ports chosen, lets it sit for
// a while and reports the process's CPU time over that wall time, as a share of one core. Checks
// every second that the output's port is on the server. For reference, it measures first what a
// bare JACK client with an empty process callback costs on the same server (the floor of any
// client that can carry MIDI: the server wakes it every period).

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

#include <jack/jack.h>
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
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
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
    return (CpuSeconds() - cpuBefore) / (static_cast<double>(wall.elapsed()) / 1000.0);
}

int EmptyProcess(jack_nframes_t, void*) {
    return 0;
}

// A JACK client without a process callback: the server leaves it out of its graph, so it costs
// nothing while it only looks at the ports.
class PortLookout {
public:
    PortLookout() { m_client = jack_client_open("idle-bench-lookout", JackNoStartServer, nullptr); }
    ~PortLookout() {
        if (m_client)
            jack_client_close(m_client);
    }
    bool Has(const char* port) const {
        return m_client && jack_port_by_name(m_client, port) != nullptr;
    }

private:
    jack_client_t* m_client = nullptr;
};

// Runs the event loop for `ms`, looking every second whether `port` is there; the CPU share.
double IdleShareWatching(int ms, const PortLookout& lookout, const char* port, int& missing) {
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        if (!lookout.Has(port))
            ++missing;
    });
    look.start(1000);
    return IdleShare(ms);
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

    const double nothing = IdleShare(3000);
    double bare = -1;
    if (jack_client_t* client = jack_client_open("idle-bench-bare", JackNoStartServer, nullptr)) {
        jack_set_process_callback(client, EmptyProcess, nullptr);
        if (jack_activate(client) == 0)
            bare = IdleShare(seconds * 1000 / 2);
        jack_client_close(client);
    }

    {
        auto window = std::make_unique<ui::CLibrarianDlg>();
        window->show();
        // The window keeps its output open for its whole run: the output's port stays on the
        // server, and so do the connections a musician makes to it. The input opens for a
        // receive or a recording.
        const char* ownPort = "Tessaloom:Tessaloom Out";
        PortLookout lookout;
        int missing = lookout.Has(ownPort) ? 0 : 1;
        const double share = IdleShareWatching(seconds * 1000, lookout, ownPort, missing);
        if (!lookout.Has(ownPort))
            ++missing;
        std::printf("idle main window, JACK period 256 frames at 48 kHz, %d s:\n", seconds);
        std::printf("  the output's port %s\n", missing == 0
                                                    ? "on the server at every look (once a second)"
                                                    : "MISSING at some look");
        std::printf("  before the window (the driver alone): %.2f %% of one core\n",
                    nothing * 100.0);
        std::printf("  a bare JACK client with an empty process callback: %.2f %% of one core\n",
                    bare * 100.0);
        std::printf(
            "  the idle window with its output open: %.2f %% of one core  (goal < 0.5 %%)\n",
            share * 100.0);
        window->done(0);
    }
    CloseMidiPorts();
    g_midiDriver.reset();
    g_prompter = nullptr;
    return 0;
}
