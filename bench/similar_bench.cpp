// `similar` and `find` over a large library against the time it takes just to read the same files.
//
// For each library size the benchmark writes that many 33,216-byte dump files (every 50th file
// repeats a few sounds of the one before under other names), reads them once so the page cache is
// warm, and then times, round by round, in this process:
//   read      the files read whole (open, read, close): the floor of any command that reads them;
//   bodies    every file's patches taken out as the library view reads them (ReadFileBodies);
//   similar   RankBySound of one patch against the library, the nearest 20;
//   find      FindBySound with a condition on every switched-on tone and one on the name;
//   distance  SoundDistance alone over every patch already in memory;
//   lookup    the same distances by SoundDistanceFrom (tables made once for the one patch).
// Medians of wall and processor time; the figures show how much of `similar` and `find` is the
// reading of the files and how much the measuring.
//
// usage: tessaloom-similar-bench [--files N]... [--rounds R] [--dir DIR]
//        (default: --files 2000 --files 20000 --rounds 3, a fresh directory under /tmp; a library
//        left in DIR by an earlier run is used again)

#include "generated_library.h"
#include "library/dump_files.h"
#include "library/sound_index.h"
#include "library/sound_search.h"
#include "protocol/sysex_layout.h"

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
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace tessaloom;
using Clock = std::chrono::steady_clock;

struct Time {
    double wall = 0;
    double cpu = 0;
};

double CpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

Time Timed(const std::function<void()>& work) {
    const double cpu = CpuMs();
    const auto start = Clock::now();
    work();
    return {std::chrono::duration<double, std::milli>(Clock::now() - start).count(), CpuMs() - cpu};
}

Time MedianTime(std::vector<Time> times) {
    std::vector<double> wall, cpu;
    for (const Time& t : times) {
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

void Measure(const std::filesystem::path& dir, int count, int rounds) {
    bench::WriteSoundLibrary(dir, count);
    const std::vector<std::string> files = library::ListDumpFiles(dir);
    bench::ReadAll(dir, files); // warm the page cache
    const protocol::PatchBody target = bench::GeneratedSound(count / 2, 5);
    std::vector<library::SoundCondition> conditions;
    for (const char* text :
         {"Tone * > TVF > Filter Mode = LF", "Tone * > TVF > Resonance >= 90", "name ~ 7"})
        conditions.push_back(library::ParseSoundCondition(text).condition);

    std::vector<Time> read, bodies, similar, find, distance, lookup;
    std::size_t patches = 0;
    std::size_t found = 0;
    double nearest = 0;
    std::vector<protocol::PatchBody> all;
    for (const std::string& name : files) {
        const library::FileBodies got = library::ReadFileBodies(dir / name);
        all.insert(all.end(), got.bodies.begin(), got.bodies.end());
    }
    for (int r = 0; r < rounds; ++r) {
        read.push_back(Timed([&] { bench::ReadAll(dir, files); }));
        bodies.push_back(Timed([&] {
            patches = 0;
            for (const std::string& name : files)
                patches += library::ReadFileBodies(dir / name).bodies.size();
        }));
        similar.push_back(Timed([&] {
            const library::SoundRanking ranking = library::RankBySound(target, dir, files, 20);
            nearest = ranking.nearest.size() > 1 ? ranking.nearest[1].distance : 0;
        }));
        find.push_back(
            Timed([&] { found = library::FindBySound(conditions, dir, files).found.size(); }));
        distance.push_back(Timed([&] {
            double sum = 0;
            for (const protocol::PatchBody& body : all)
                sum += library::SoundDistance(target, body);
            if (sum < 0)
                std::cout << sum;
        }));
        lookup.push_back(Timed([&] {
            const library::SoundDistanceFrom from(target);
            double sum = 0;
            for (const protocol::PatchBody& body : all)
                sum += from(body);
            if (sum < 0)
                std::cout << sum;
        }));
    }
    const auto line = [](const char* what, const Time& t) {
        std::printf("  %-9s %9.1f ms wall %9.1f ms cpu\n", what, t.wall, t.cpu);
    };
    std::printf("%d files, %zu patches (second nearest %.3f, %zu found):\n", count, patches,
                nearest, found);
    line("read", MedianTime(read));
    line("bodies", MedianTime(bodies));
    line("similar", MedianTime(similar));
    line("find", MedianTime(find));
    line("distance", MedianTime(distance));
    line("lookup", MedianTime(lookup));
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    int rounds = 3;
    std::filesystem::path dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files")
            counts.push_back(std::atoi(argv[i + 1]));
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--dir")
            dir = argv[i + 1];
    }
    if (counts.empty())
        counts = {2000, 20000};
    const bool fresh = dir.empty();
    if (fresh)
        dir = std::filesystem::temp_directory_path() /
              ("tessaloom-similar-bench-" + std::to_string(::getpid()));
    for (const int count : counts)
        Measure(dir / std::to_string(count), count, rounds);
    if (fresh)
        std::filesystem::remove_all(dir);
    return 0;
}
