// Find over a large library, against the time it takes just to read the same files.
//
// The search keeps no index and runs on the window's thread, so it must cost about what reading
// the files costs. For each library size the benchmark writes that many 33,216-byte dump files,
// reads them once so the page cache is warm, and then times, alternating round by round:
//   cat      `cat` of every file to /dev/null (one shell, one cat process): the floor the goal
//            is measured against;
//   read     the same files read whole in this process (open, read, close), without a process
//            start;
//   find     Find for a query that matches a few names per file ("PAD");
//   find-all Find for the empty query, which lists every patch (64 lines a file).
// The medians are printed with the ratios find / cat and find / read.
//
// usage: tessaloom-search-bench [--files N]... [--rounds R] [--dir DIR]
//        (default: --files 2000 --files 20000 --rounds 7, a fresh directory under /tmp)

#include "generated_library.h"
#include "library/dump_files.h"
#include "library/patch_finder.h"
#include "protocol/sysex_layout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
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

void WriteLibrary(const std::filesystem::path& dir, int count) {
    static const char* const kWords[] = {"Pad",   "Bass",  "Lead",  "Strings", "Brass", "Bell",
                                         "Organ", "Choir", "Piano", "Sweep",   "Pluck", "Noise"};
    std::filesystem::create_directories(dir);
    protocol::Bytes file;
    for (int f = 0; f < count; ++f) {
        file.clear();
        for (int p = 0; p < protocol::kBankSlots; ++p) {
            protocol::PatchBody body{};
            const std::string name = std::string(kWords[(f * 7 + p) % 12]) + " " +
                                     std::to_string(f % 1000) + "-" + std::to_string(p);
            for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
                body[i] = static_cast<protocol::Byte>(i < name.size() ? name[i] : ' ');
            for (std::size_t i = protocol::kPatchNameSize; i < body.size(); ++i)
                body[i] =
                    static_cast<protocol::Byte>((i * 31 + static_cast<std::size_t>(f + p)) % 128);
            const protocol::PatchRecord record =
                protocol::BuildPatchRecord(protocol::kFactoryDeviceByte, p, body);
            file.insert(file.end(), record.begin(), record.end());
        }
        bench::WriteBankFile(dir, f, file);
    }
}

double TimeCat(const std::filesystem::path& dir) {
    const std::string command = "cd '" + dir.string() + "' && cat -- *.syx > /dev/null";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double ms = Ms(Clock::now() - start);
    if (status != 0)
        std::cerr << "cat failed\n";
    return ms;
}

struct Figures {
    int files = 0;
    double cat = 0, read = 0, find = 0, findAll = 0;
    std::size_t lines = 0, allLines = 0;
};

Figures Measure(const std::filesystem::path& dir, int count, int rounds) {
    WriteLibrary(dir, count);
    const std::vector<std::string> files = library::ListDumpFiles(dir);
    bench::ReadAll(dir, files); // warm the page cache
    std::vector<double> cat, read, find, findAll;
    Figures figures;
    figures.files = count;
    for (int r = 0; r < rounds; ++r) {
        cat.push_back(TimeCat(dir));

        auto start = Clock::now();
        bench::ReadAll(dir, files);
        read.push_back(Ms(Clock::now() - start));

        start = Clock::now();
        figures.lines = library::FindPatchesInFiles(dir, files, "PAD").found.size();
        find.push_back(Ms(Clock::now() - start));

        start = Clock::now();
        figures.allLines = library::FindPatchesInFiles(dir, files, "").found.size();
        findAll.push_back(Ms(Clock::now() - start));
    }
    figures.cat = Median(cat);
    figures.read = Median(read);
    figures.find = Median(find);
    figures.findAll = Median(findAll);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> counts;
    int rounds = 7;
    std::filesystem::path base;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files")
            counts.push_back(std::atoi(argv[i + 1]));
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--dir")
            base = argv[i + 1];
    }
    if (counts.empty())
        counts = {2000, 20000};
    const bool ownDir = base.empty();
    if (ownDir)
        base = std::filesystem::temp_directory_path() /
               ("tessaloom-search-bench-" + std::to_string(::getpid()));

    std::printf("%8s %10s %10s %10s %10s %10s %10s %10s\n", "files", "cat ms", "read ms", "find ms",
                "find/cat", "find/read", "all ms", "all/cat");
    for (int count : counts) {
        const std::filesystem::path dir = base / std::to_string(count);
        const Figures f = Measure(dir, count, rounds);
        std::printf("%8d %10.1f %10.1f %10.1f %10.2f %10.2f %10.1f %10.2f   (%zu / %zu lines)\n",
                    f.files, f.cat, f.read, f.find, f.find / f.cat, f.find / f.read, f.findAll,
                    f.findAll / f.cat, f.lines, f.allLines);
        std::fflush(stdout);
        if (ownDir)
            std::filesystem::remove_all(dir);
    }
    if (ownDir)
        std::filesystem::remove_all(base);
    return 0;
}
