// `duplicates` over a large library against the time it takes just to read the same files, and
// the Patch Sheet window's update after a selection.
//
// For each library size the benchmark writes that many 33,216-byte dump files (every 50th file
// repeats a few sounds of the one before under other names), reads them once so the page cache is
// warm, and then times, alternating round by round:
//   cat      `cat` of every file to /dev/null (one cat process, started without a shell, as
//            the command below);
//   read     the same files read whole in this process (open, read, close);
//            the floor is the faster of the two;
//   cold     `tessaloom-cli duplicates DIR` with no index: every file is read and the index
//            written (the whole process, started as a script's shell starts it but without the
//            shell itself, output to /dev/null);
//   warm     the same command again: the index is read, every file only looked at (size, time);
//   cold-in / warm-in  the same two in this process (SoundIndex::Build and Duplicates), without
//            the process start.
// Then the sheet: the window shown offscreen on the largest library, its index ready, and
// 1,000 selections of patches of the library (the file read, the sheet filled, the window
// painted): median, 99th percentile and slowest, wall and processor time.
//
// usage: tessaloom-duplicates-bench [--files N]... [--rounds R] [--selections S] [--dir DIR]
//        (default: --files 2000 --files 20000 --rounds 5 --selections 1000, a fresh directory
//        under /tmp; a library left in DIR by an earlier run is used again)

#include "generated_library.h"
#include "library/dump_files.h"
#include "library/sound_index.h"
#include "library/ui/patch_sheet_window.h"
#include "protocol/sysex_layout.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace tessaloom;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Wall time and processor time (user + system) of a piece of work: on a machine shared with
// other builds the wall time holds the waiting for a processor, the processor time does not.
struct Time {
    double wall = 0;
    double cpu = 0;
};

double CpuMs(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

template <typename F> Time Timed(int who, F work) {
    const double cpu = CpuMs(who);
    const auto start = Clock::now();
    work();
    return {Ms(Clock::now() - start), CpuMs(who) - cpu};
}

// A program started as a script's shell starts one (fork and exec, no shell in between), its
// output to /dev/null, in `directory`; the time until it has ended.
Time TimeProgram(const std::vector<std::string>& args, const std::filesystem::path& directory) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    const Time time = Timed(RUSAGE_CHILDREN, [&] {
        pid_t pid = 0;
        int status = 0;
        if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::cerr << "failed: " << args[0] << ' ' << args[1] << '\n';
    });
    ::posix_spawn_file_actions_destroy(&actions);
    return time;
}

Time TimeHere(const std::function<void()>& work) {
    return Timed(RUSAGE_SELF, work);
}

struct Figures {
    Time cat, read, cold, warm, coldIn, warmIn;
    std::size_t groups = 0;
};

Time MedianTime(const std::vector<Time>& times) {
    std::vector<double> wall, cpu;
    for (const Time& t : times) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    return {Median(wall), Median(cpu)};
}

Figures Measure(const std::filesystem::path& dir, const std::filesystem::path& programDir,
                int count, int rounds) {
    bench::WriteSoundLibrary(dir, count);
    std::filesystem::create_directories(programDir);
    const std::vector<std::string> files = library::ListDumpFiles(dir);
    bench::ReadAll(dir, files); // warm the page cache
    const std::filesystem::path index = programDir / library::kSoundIndexFileName;
    const std::vector<std::string> cli = {TESSALOOM_CLI_PATH, "duplicates", dir.string(),
                                          "--program-dir", programDir.string()};
    std::vector<std::string> catArgs = {"cat", "--"};
    catArgs.insert(catArgs.end(), files.begin(), files.end());
    std::vector<Time> cat, read, cold, warm, coldIn, warmIn;
    Figures figures;
    for (int r = 0; r < rounds; ++r) {
        cat.push_back(TimeProgram(catArgs, dir));
        read.push_back(TimeHere([&] { bench::ReadAll(dir, files); }));

        std::filesystem::remove(index);
        cold.push_back(TimeProgram(cli, dir));
        warm.push_back(TimeProgram(cli, dir));

        std::filesystem::remove(index);
        coldIn.push_back(TimeHere(
            [&] { figures.groups = library::SoundIndex::Build(dir, index).Duplicates().size(); }));
        warmIn.push_back(TimeHere(
            [&] { figures.groups = library::SoundIndex::Build(dir, index).Duplicates().size(); }));
    }
    figures.cat = MedianTime(cat);
    figures.read = MedianTime(read);
    figures.cold = MedianTime(cold);
    figures.warm = MedianTime(warm);
    figures.coldIn = MedianTime(coldIn);
    figures.warmIn = MedianTime(warmIn);
    return figures;
}

double ThreadCpuMs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Spread {
    double median = 0;
    double p99 = 0;
    double worst = 0;
};

Spread SpreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100], v.back()};
}

// The window's work after a selection, as the program does it: the patch's file read, the
// sheet filled (values, marks against the pinned patch, "Also in" from the index), the window
// painted. Wall time and the thread's processor time of each step; the wall time of a step also
// holds any time the machine gave another process.
void MeasureSheet(const std::filesystem::path& dir, const std::filesystem::path& programDir,
                  int selections, int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    library::PatchSheetWindow window;
    window.show();
    window.WatchLibrary(dir, programDir / library::kSoundIndexFileName);
    const auto waitStart = Clock::now();
    while (!window.IndexReady() && Clock::now() - waitStart < std::chrono::seconds(120))
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    QApplication::processEvents();
    const std::vector<std::string> files = library::ListDumpFiles(dir);
    std::vector<double> total, totalCpu, read, show, paint;
    for (int i = 0; i < selections; ++i) {
        // Every 50th file's first patches have their sound elsewhere: some selections list
        // places in "Also in".
        const std::size_t fileIndex = (i % 5 == 0) ? static_cast<std::size_t>(i / 5 * 50 + 1)
                                                   : static_cast<std::size_t>(i * 7);
        const std::string& name = files[fileIndex % files.size()];
        const int record = (i % 5 == 0) ? 0 : (i * 13) % protocol::kBankSlots;
        const double cpu0 = ThreadCpuMs();
        const auto t0 = Clock::now();
        const library::FileBodies bodies = library::ReadFileBodies(dir / name);
        const auto t1 = Clock::now();
        window.ShowPatch({name, record, bodies.bodies[static_cast<std::size_t>(record)]});
        const auto t2 = Clock::now();
        window.repaint();
        const auto t3 = Clock::now();
        totalCpu.push_back(ThreadCpuMs() - cpu0);
        total.push_back(Ms(t3 - t0));
        read.push_back(Ms(t1 - t0));
        show.push_back(Ms(t2 - t1));
        paint.push_back(Ms(t3 - t2));
        if (i == 10)
            window.TogglePin(); // the rest compared with a pinned patch
    }
    auto print = [](const char* what, const std::vector<double>& v) {
        const Spread s = SpreadOf(v);
        std::printf("  %-28s median %6.2f ms, 99th %6.2f ms, slowest %6.2f ms\n", what, s.median,
                    s.p99, s.worst);
    };
    std::printf("sheet after a selection (%d selections, compared with a pinned patch):\n",
                selections);
    print("whole update (wall)", total);
    print("whole update (processor)", totalCpu);
    print("  file read (wall)", read);
    print("  sheet filled (wall)", show);
    print("  window painted (wall)", paint);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    int rounds = 5;
    int selections = 1000;
    std::filesystem::path base;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files")
            counts.push_back(std::atoi(argv[i + 1]));
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--selections")
            selections = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--dir")
            base = argv[i + 1];
    }
    if (counts.empty())
        counts = {2000, 20000};
    const bool ownDir = base.empty();
    if (ownDir)
        base = std::filesystem::temp_directory_path() /
               ("tessaloom-duplicates-bench-" + std::to_string(::getpid()));

    std::printf("wall ms / processor ms (user + system); floor = the faster of cat and read\n");
    std::printf("%7s %13s %13s %13s %11s %13s %13s %11s %13s\n", "files", "cat", "read", "cold",
                "cold/floor", "warm", "cold-in", "in/floor", "warm-in");
    for (std::size_t k = 0; k < counts.size(); ++k) {
        const int count = counts[k];
        const std::filesystem::path dir = base / std::to_string(count);
        const Figures f = Measure(dir, base / ("program" + std::to_string(count)), count, rounds);
        const Time floor{std::min(f.cat.wall, f.read.wall), std::min(f.cat.cpu, f.read.cpu)};
        auto pair = [](const Time& t) {
            char text[32];
            std::snprintf(text, sizeof text, "%.0f/%.0f", t.wall, t.cpu);
            return std::string(text);
        };
        std::printf("%7d %13s %13s %13s %5.2f/%5.2f %13s %13s %5.2f/%5.2f %13s  (%zu groups)\n",
                    count, pair(f.cat).c_str(), pair(f.read).c_str(), pair(f.cold).c_str(),
                    f.cold.wall / floor.wall, f.cold.cpu / floor.cpu, pair(f.warm).c_str(),
                    pair(f.coldIn).c_str(), f.coldIn.wall / floor.wall, f.coldIn.cpu / floor.cpu,
                    pair(f.warmIn).c_str(), f.groups);
        std::fflush(stdout);
        if (k + 1 == counts.size())
            MeasureSheet(dir, base / ("program" + std::to_string(count)), selections, argc, argv);
        if (ownDir)
            std::filesystem::remove_all(dir);
    }
    if (ownDir)
        std::filesystem::remove_all(base);
    return 0;
}
