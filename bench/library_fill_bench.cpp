// How long the main window takes to appear with a large library, against an empty one.
//
// For each library size the benchmark writes that many small dump files into a temporary library,
// then measures two things (median of the runs, and the ratio to the empty library):
// - the program's start as a user sees it: a fresh process that creates the application, builds
//   and shows the real main window (offscreen, in-process virtual instrument) and has it laid out
//   and painted;
// - the window alone, built and shown again in a running process.
// Beside each program start, the processor time the fresh process used (user and system): on a
// machine that others load too, the wall-clock figures wait for a core and scatter; the processor
// time shows the program's own work.

#include "app/librarian_app.h"
#include "app/librarian_dlg.h"
#include "base/midi_settings.h"
#include "base/profile_file.h"
#include "base/prompter.h"
#include "instrument/instrument_driver.h"
#include "midi/midi_ports.h"
#include "silent_prompter.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPixmap>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace tessaloom;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

fs::path MakeTempDir(const char* tag) {
    std::string pattern =
        (fs::temp_directory_path() / (std::string("tessaloom-") + tag + "-XXXXXX"));
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    return pattern;
}

// Names that do not arrive in list order, as a real library's do not.
void FillLibrary(const fs::path& dir, int files) {
    for (int i = 0; i < files; ++i) {
        const unsigned scrambled = (static_cast<unsigned>(i) * 2654435761u) % 1000003u;
        std::ofstream(dir / ("Bank " + std::to_string(scrambled) + ".syx"));
    }
}

double ShowWindowMs() {
    const auto start = Clock::now();
    auto window = std::make_unique<ui::CLibrarianDlg>();
    window->show();
    // Grabbing renders the whole window: layout and paint of every visible control.
    (void)window->grab();
    QApplication::processEvents();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    window->done(0);
    window.reset();
    CloseMidiPorts();
    return ms;
}

struct Figures {
    double startMs;    // a fresh program, until its window is painted
    double startCpuMs; // the processor time of that program
    double windowMs;   // the window alone
};

struct StartTimes {
    double wallMs;
    double cpuMs;
};

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Runs this benchmark again as a child that starts the program's window once and exits.
StartTimes ProgramStart(const std::string& self, const fs::path& programDir,
                        const fs::path& library) {
    std::vector<std::string> args = {self, "--child", programDir.string(), library.string()};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::perror("posix_spawn");
        std::exit(1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "the program's start failed\n");
        std::exit(1);
    }
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return {wallMs, ms(usage.ru_utime) + ms(usage.ru_stime)};
}

void PrepareProgram(const fs::path& programDir, const fs::path& library) {
    ui::CLibrarianApp app(programDir);
    app.Prepare();
    g_profile.WriteString("device", "PathDef", library.string());
}

Figures Measure(const std::string& self, int files, int runs) {
    const fs::path programDir = MakeTempDir("bench-program");
    const fs::path library = MakeTempDir("bench-library");
    FillLibrary(library, files);
    std::vector<double> starts;
    std::vector<double> startCpus;
    std::vector<double> windows;
    for (int run = 0; run < runs; ++run) {
        const StartTimes times = ProgramStart(self, programDir, library);
        starts.push_back(times.wallMs);
        startCpus.push_back(times.cpuMs);
        PrepareProgram(programDir, library);
        windows.push_back(ShowWindowMs());
    }
    std::error_code ec;
    fs::remove_all(programDir, ec);
    fs::remove_all(library, ec);
    return {Median(starts), Median(startCpus), Median(windows)};
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);
    bench::SilentPrompter prompter;
    g_prompter = &prompter;
    g_midiDriver = std::make_shared<instrument::InstrumentDriver>();

    if (argc == 4 && std::string(argv[1]) == "--child") {
        PrepareProgram(argv[2], argv[3]);
        ShowWindowMs();
        g_midiDriver.reset();
        return 0;
    }

    int runs = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[i + 1]));
    const std::string self = QCoreApplication::applicationFilePath().toStdString();

    // A first round warms up the page cache, fonts and styles, so that the empty library's
    // figures are fair.
    Measure(self, 0, 1);
    const Figures empty = Measure(self, 0, runs);
    std::printf("library    program start             its processor time        window alone\n");
    std::printf("%7d  %8.1f ms               %8.1f ms               %8.1f ms\n", 0, empty.startMs,
                empty.startCpuMs, empty.windowMs);
    for (int files : {2000, 20000}) {
        const Figures figures = Measure(self, files, runs);
        std::printf(
            "%7d  %8.1f ms (%.2f x empty)  %8.1f ms (%.2f x empty)  %8.1f ms (%.2f x empty)\n",
            files, figures.startMs, figures.startMs / empty.startMs, figures.startCpuMs,
            figures.startCpuMs / empty.startCpuMs, figures.windowMs,
            figures.windowMs / empty.windowMs);
    }
    std::printf("goal: program start with 20,000 files within 1.3 x the empty library's\n");
    g_midiDriver.reset();
    g_prompter = nullptr;
    return 0;
}
