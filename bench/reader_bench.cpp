// The one reader of outside files over a large library: listing the names of every file's patches
// when the files are standard dumps (read by strides), against the same patches written as other
// tools write them (256 + 230 bytes a patch, read by the addresses of the messages), and inside
// Standard MIDI Files. Goal: the 256 + 230 library within 1.3 x the standard one.
//
// For each layout the benchmark writes N files of 64 patches, reads them once so the page cache
// is warm, and then times, alternating round by round:
//   names    every file's names through one PatchFileScanner (as a search for everything reads),
//            wall time and the process's processor time;
//   list     ReadPatchNames of every file (as the patch list reads the file selected);
// The medians are printed with the ratio of each layout to the standard one.
//
// usage: tessaloom-reader-bench [--files N] [--rounds R] [--dir DIR]
//        (default: --files 20000 --rounds 7, a fresh directory under /tmp)

#include "library/dump_files.h"
#include "protocol/patch_file_reader.h"
#include "protocol/sysex_layout.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

namespace {

using namespace tessaloom;
using protocol::Byte;
using protocol::Bytes;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// The process's processor time (user and system) in ms: on a shared machine the wall time also
// holds the time others had the processor.
double CpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

enum class Layout { Standard, Split256, Midi };
constexpr const char* kLayoutNames[] = {"standard", "256+230", "MIDI file"};

Bytes DataSet(int patch, int hi, int lo, std::span<const Byte> data) {
    Bytes m = {0xF0,
               0x41,
               0x10,
               0x57,
               0x12,
               0x06,
               static_cast<Byte>(patch),
               static_cast<Byte>(hi),
               static_cast<Byte>(lo)};
    m.reserve(m.size() + data.size() + 2);
    m.insert(m.end(), data.begin(), data.end());
    m.push_back(protocol::RolandChecksum(std::span<const Byte>(m).subspan(5)));
    m.push_back(0xF7);
    return m;
}

Bytes Varlen(std::size_t value) {
    Bytes out = {static_cast<Byte>(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), static_cast<Byte>(0x80 | (value & 0x7F)));
    return out;
}

Bytes FileOf(Layout layout, int f) {
    static const char* const kWords[] = {"Pad",   "Bass",  "Lead",  "Strings", "Brass", "Bell",
                                         "Organ", "Choir", "Piano", "Sweep",   "Pluck", "Noise"};
    Bytes sysex;
    for (int p = 0; p < protocol::kBankSlots; ++p) {
        protocol::PatchBody body{};
        const std::string name = std::string(kWords[(f * 7 + p) % 12]) + " " +
                                 std::to_string(f % 1000) + "-" + std::to_string(p);
        for (std::size_t i = 0; i < protocol::kPatchNameSize; ++i)
            body[i] = static_cast<Byte>(i < name.size() ? name[i] : ' ');
        for (std::size_t i = protocol::kPatchNameSize; i < body.size(); ++i)
            body[i] = static_cast<Byte>((i * 31 + static_cast<std::size_t>(f + p)) % 128);
        if (layout == Layout::Standard) {
            const protocol::PatchRecord record =
                protocol::BuildPatchRecord(protocol::kFactoryDeviceByte, p, body);
            sysex.insert(sysex.end(), record.begin(), record.end());
        } else {
            const std::span<const Byte> b(body);
            for (const Bytes& m :
                 {DataSet(p, 0, 0, b.first(256)), DataSet(p, 2, 0, b.subspan(256))})
                sysex.insert(sysex.end(), m.begin(), m.end());
        }
    }
    if (layout != Layout::Midi)
        return sysex;
    // One F0 packet a message, in one track.
    Bytes track;
    for (std::size_t at = 0; at < sysex.size();) {
        const auto end = static_cast<std::size_t>(
            std::find(sysex.begin() + static_cast<long>(at), sysex.end(), 0xF7) - sysex.begin() +
            1);
        track.push_back(0x00);
        track.push_back(0xF0);
        const Bytes length = Varlen(end - at - 1);
        track.insert(track.end(), length.begin(), length.end());
        track.insert(track.end(), sysex.begin() + static_cast<long>(at + 1),
                     sysex.begin() + static_cast<long>(end));
        at = end;
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    const auto size = static_cast<std::uint32_t>(track.size());
    Bytes file = {'M',
                  'T',
                  'h',
                  'd',
                  0,
                  0,
                  0,
                  6,
                  0,
                  0,
                  0,
                  1,
                  0,
                  96,
                  'M',
                  'T',
                  'r',
                  'k',
                  static_cast<Byte>(size >> 24),
                  static_cast<Byte>(size >> 16),
                  static_cast<Byte>(size >> 8),
                  static_cast<Byte>(size)};
    file.insert(file.end(), track.begin(), track.end());
    return file;
}

std::vector<std::filesystem::path> WriteLibrary(const std::filesystem::path& dir, Layout layout,
                                                int count) {
    std::filesystem::create_directories(dir);
    std::vector<std::filesystem::path> paths;
    for (int f = 0; f < count; ++f) {
        const Bytes file = FileOf(layout, f);
        char fileName[32];
        std::snprintf(fileName, sizeof fileName, "bank%05d.%s", f,
                      layout == Layout::Midi ? "mid" : "syx");
        std::ofstream out(dir / fileName, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()),
                  static_cast<std::streamsize>(file.size()));
        paths.push_back(dir / fileName);
    }
    return paths;
}

std::size_t NamesThroughOneScanner(const std::vector<std::filesystem::path>& paths) {
    protocol::PatchFileScanner scanner;
    std::size_t names = 0;
    for (const auto& path : paths) {
        scanner.Scan(path);
        names += scanner.Count();
    }
    return names;
}

std::size_t NamesOneByOne(const std::vector<std::filesystem::path>& paths) {
    std::size_t names = 0;
    for (const auto& path : paths)
        names += protocol::ReadPatchNames(path).names.size();
    return names;
}

} // namespace

int main(int argc, char** argv) {
    int count = 20000;
    int rounds = 7;
    std::filesystem::path base;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--files")
            count = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (option == "--dir")
            base = argv[i + 1];
    }
    const bool ownDir = base.empty();
    if (ownDir)
        base = std::filesystem::temp_directory_path() /
               ("tessaloom-reader-bench-" + std::to_string(::getpid()));

    std::vector<std::vector<std::filesystem::path>> libraries;
    for (Layout layout : {Layout::Standard, Layout::Split256, Layout::Midi}) {
        libraries.push_back(
            WriteLibrary(base / kLayoutNames[static_cast<int>(layout)], layout, count));
        NamesThroughOneScanner(libraries.back()); // warm the page cache
    }

    std::vector<std::vector<double>> names(3), list(3), cpu(3);
    std::size_t counted[3] = {};
    for (int r = 0; r < rounds; ++r) {
        for (std::size_t l = 0; l < libraries.size(); ++l) {
            auto start = Clock::now();
            const double cpuStart = CpuMs();
            counted[l] = NamesThroughOneScanner(libraries[l]);
            cpu[l].push_back(CpuMs() - cpuStart);
            names[l].push_back(Ms(Clock::now() - start));
            start = Clock::now();
            NamesOneByOne(libraries[l]);
            list[l].push_back(Ms(Clock::now() - start));
        }
    }
    std::printf("%d files of 64 patches, median of %d rounds\n", count, rounds);
    std::printf("%-10s %10s %7s %10s %7s %12s %7s %8s\n", "layout", "names ms", "ratio", "cpu ms",
                "ratio", "one-by-one", "ratio", "patches");
    const double standardNames = Median(names[0]);
    const double standardCpu = Median(cpu[0]);
    const double standardList = Median(list[0]);
    for (std::size_t l = 0; l < libraries.size(); ++l) {
        std::printf("%-10s %10.1f %7.2f %10.1f %7.2f %12.1f %7.2f %8zu\n", kLayoutNames[l],
                    Median(names[l]), Median(names[l]) / standardNames, Median(cpu[l]),
                    Median(cpu[l]) / standardCpu, Median(list[l]), Median(list[l]) / standardList,
                    counted[l]);
    }
    if (ownDir)
        std::filesystem::remove_all(base);
    return 0;
}
