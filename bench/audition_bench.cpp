// tessaloom-audition-bench: browsing with Auto Preview on, as a musician arrows through a patch
// list. The real main window (offscreen) with the program's RtMidi driver and the standalone
// virtual JD-990 on a private JACK server, at timing 2 (180 ms pauses): ten selections 40 ms
// apart, then
//
// - the time from the last selection to the first Note On of the newest patch's preview (handed to
//   the driver; JACK carries it to the instrument within one period);
// - the longest the window's event loop was blocked meanwhile (gaps between the ticks of a 5 ms
//   timer of the window's thread), and the longest a selection call took;
// - what was written: the Data Sets before the note, and whether the temporary area holds the
//   tenth patch whole when the note comes.

#include "jack_fixture.h"
#include "silent_prompter.h"

#include "app/librarian_app.h"
#include "app/librarian_dlg.h"
#include "base/control_ids.h"
#include "base/profile_file.h"
#include "base/prompter.h"
#include "base/ui/dialog_builder.h"
#include "midi/midi_ports.h"
#include "midi/precise_timing.h"
#include "midi/rtmidi_driver.h"
#include "test_support.h"

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace tessaloom;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Serves the window's events until `until`.
void RunUntil(Clock::time_point until) {
    while (Clock::now() < until) {
        QEventLoop loop;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        QTimer::singleShot(static_cast<int>(std::max<long long>(left.count(), 0)), &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
}

struct Run {
    double toFirstNoteMs = -1;     // last selection -> first Note On handed over
    double longestBlockMs = 0;     // the event loop's longest gap between timer ticks
    double longestSelectionMs = 0; // the longest setCurrentRow call
    std::size_t dataSets = 0;      // Data Sets before the note
    bool newestWhole = false;      // the temporary area holds the tenth patch at the note
};

Run Browse(ui::CLibrarianDlg& window, test::JackFixture& jack,
           const std::vector<protocol::PatchBody>& bodies) {
    Run run;
    auto* patches = ui::FindControl<QListWidget>(&window, ids::kPatchList);
    // A quiet start: nothing selected, nothing playing.
    patches->clearSelection();
    patches->setCurrentRow(-1);
    while (window.Audition().Worker().Busy())
        RunUntil(Clock::now() + 20ms);
    window.Preview().Player().WaitForEnd(5s);
    RunUntil(Clock::now() + 300ms);
    const std::size_t logBefore = jack.ReadLog().size();

    // Shared with the previews, which take the observer when they start and may outlive this run.
    struct Seen {
        std::mutex mutex;
        std::optional<Clock::time_point> firstNote;
        std::atomic<bool> armed{false};
    };
    const auto seen = std::make_shared<Seen>();
    window.Preview().Player().SetSendObserver(
        [seen](std::uint32_t packed, Clock::time_point, Clock::time_point handed) {
            std::lock_guard lock(seen->mutex);
            if (seen->armed && (packed & 0xF0) == 0x90 && !seen->firstNote)
                seen->firstNote = handed;
        });

    std::vector<Clock::time_point> ticks;
    QTimer timer;
    timer.setInterval(5);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(Clock::now()); });
    timer.start();

    const Clock::time_point start = Clock::now();
    Clock::time_point last{};
    for (int row = 0; row < 10; ++row) {
        RunUntil(start + row * 40ms);
        last = Clock::now();
        if (row == 9)
            seen->armed = true;
        patches->setCurrentRow(row);
        run.longestSelectionMs = std::max(run.longestSelectionMs, Ms(Clock::now() - last));
    }
    const Clock::time_point giveUp = Clock::now() + 15s;
    for (;;) {
        {
            std::lock_guard lock(seen->mutex);
            if (seen->firstNote)
                break;
        }
        if (Clock::now() > giveUp)
            break;
        RunUntil(Clock::now() + 5ms);
    }
    timer.stop();
    window.Preview().Player().SetSendObserver({});
    window.Preview().Player().Stop();
    {
        std::lock_guard lock(seen->mutex);
        if (seen->firstNote)
            run.toFirstNoteMs = Ms(*seen->firstNote - last);
    }
    for (std::size_t i = 1; i < ticks.size(); ++i)
        run.longestBlockMs = std::max(run.longestBlockMs, Ms(ticks[i] - ticks[i - 1]));

    // What reached the instrument before the note.
    const auto isNoteOn = [](const test::LogLine& line) {
        return line.bytes.size() == 3 && (line.bytes[0] & 0xF0) == 0x90;
    };
    jack.WaitForLog(
        [&](const auto& log) {
            return std::any_of(log.begin() + static_cast<std::ptrdiff_t>(logBefore), log.end(),
                               isNoteOn);
        },
        5s);
    const auto log = jack.ReadLog();
    std::array<std::optional<protocol::Bytes>, 3> held;
    for (auto it = log.begin() + static_cast<std::ptrdiff_t>(logBefore);
         it != log.end() && !isNoteOn(*it); ++it) {
        if (it->bytes.empty() || it->bytes[0] != protocol::kExclusiveStart)
            continue;
        ++run.dataSets;
        for (int part = 1; part <= 3; ++part)
            if (it->bytes.size() == protocol::Part(part).messageLength)
                held[static_cast<std::size_t>(part - 1)] = it->bytes;
    }
    run.newestWhole = true;
    for (int part = 1; part <= 3; ++part)
        run.newestWhole =
            run.newestWhole &&
            held[static_cast<std::size_t>(part - 1)] ==
                protocol::BuildDataSet(protocol::kFactoryDeviceByte, protocol::kTemporaryPatchArea,
                                       0, part, bodies[9]);
    return run;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    midi::UsePreciseTimers();
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);
    int runs = 5, timing = 2, period = 256;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--timing") == 0 && i + 1 < argc) {
            timing = std::clamp(std::atoi(argv[++i]), 0, 8);
        } else if (std::strcmp(argv[i], "--period") == 0 && i + 1 < argc) {
            period = std::max(16, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--timing 0..8] [--period FRAMES]\n",
                         argv[0]);
            return 2;
        }
    }

    test::JackFixture jack(period);
    if (!jack.StartServer()) {
        std::fprintf(stderr, "JACK: %s\n", jack.Error().c_str());
        return 1;
    }
    auto driver = std::make_shared<midi::RtMidiDriver>(midi::SystemMidiApi::Jack);
    if (!jack.StartInstrument({}, *driver)) {
        std::fprintf(stderr, "instrument: %s\n", jack.Error().c_str());
        return 1;
    }
    bench::SilentPrompter prompter;
    g_prompter = &prompter;
    g_midiDriver = driver;

    test::TempDir programDir;
    test::TempDir library;
    std::vector<protocol::PatchBody> bodies;
    for (int i = 0; i < 16; ++i)
        bodies.push_back(test::MakeBody("BROWSE " + std::to_string(i), 13 * i + 2));
    test::WriteBytes(library / "browse.syx", test::MakeDump(bodies));
    int status = 0;
    {
        ui::CLibrarianApp app(programDir.Path());
        app.Prepare();
        g_profile.WriteString("device", "PathDef", library.Path().string());
        g_profile.WriteString("device", "MidiOut", test::JackFixture::InstrumentInputName());
        g_profile.WriteString("device", "MidiIn", test::JackFixture::InstrumentOutputName());
        g_profile.WriteString("device", "MidiTiming", std::to_string(timing));
        auto window = std::make_unique<ui::CLibrarianDlg>();
        window->show();
        ui::FindControl<QListWidget>(window.get(), ids::kFileList)->setCurrentRow(0);

        std::printf("ten selections 40 ms apart, timing %d, Auto Preview on, JACK period %d "
                    "frames at 48 kHz:\n",
                    timing, period);
        std::vector<double> toNote, block;
        for (int r = 0; r < runs; ++r) {
            const Run run = Browse(*window, jack, bodies);
            std::printf("  run %d: last selection -> first note %7.1f ms  loop blocked at most "
                        "%5.1f ms  selection call at most %5.1f ms  %2zu Data Sets, tenth patch "
                        "%s\n",
                        r + 1, run.toFirstNoteMs, run.longestBlockMs, run.longestSelectionMs,
                        run.dataSets, run.newestWhole ? "whole" : "NOT whole");
            if (run.toFirstNoteMs < 0 || !run.newestWhole)
                status = 1;
            toNote.push_back(run.toFirstNoteMs);
            block.push_back(run.longestBlockMs);
        }
        std::printf("  median: first note %.1f ms (goal <= 1600), loop blocked %.1f ms "
                    "(goal <= 50); worst loop block %.1f ms\n",
                    Median(toNote), Median(block), *std::max_element(block.begin(), block.end()));
        window->done(0);
    }
    CloseMidiPorts();
    g_midiDriver.reset();
    g_prompter = nullptr;
    return status;
}
