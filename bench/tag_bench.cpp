// The tags of a patch list: what the library view pays to show the tags of the 64 patches of a
// bank, against a database of a large library's tagged sounds.
//
// The benchmark fills a fresh database with --sounds tagged sounds (three tags each, every tenth a
// favourite with a note), in one transaction, then times, for a list of 64 patches of which half
// are tagged:
//   read       TagStore::Read of the 64 bodies on an open store (the window's case: the store
//              stays open while the program runs);
//   open+read  opening the database and reading them (a command's case).
// The medians and the 95th percentiles of --rounds rounds are printed.
//
// usage: tessaloom-tag-bench [--sounds N] [--rounds R] [--dir DIR]
//        (default: --sounds 20000 --rounds 500, a fresh directory under /tmp)

#include "library/tag_store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

namespace {

using namespace tessaloom;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// A sound of plausible bytes (0..99), different for every seed.
protocol::PatchBody Body(std::uint32_t seed) {
    protocol::PatchBody body{};
    std::uint32_t x = seed * 2654435761u + 1u;
    for (std::size_t i = 0; i < body.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        body[i] =
            static_cast<protocol::Byte>(i < protocol::kPatchNameSize ? 'A' + x % 26 : x % 100);
    }
    return body;
}

} // namespace

int main(int argc, char** argv) {
    int sounds = 20000;
    int rounds = 500;
    std::filesystem::path dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--sounds")
            sounds = std::atoi(argv[i + 1]);
        else if (option == "--rounds")
            rounds = std::atoi(argv[i + 1]);
        else if (option == "--dir")
            dir = argv[i + 1];
    }
    const bool ownDir = dir.empty();
    if (ownDir)
        dir = std::filesystem::temp_directory_path() /
              ("tessaloom-tag-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / library::kTagStoreFileName;
    std::filesystem::remove(path);

    std::string error;
    std::optional<library::TagStore> store =
        library::TagStore::Open(path, library::TagStore::Access::Change, error);
    if (!store) {
        std::cerr << error << '\n';
        return 1;
    }
    // The filling goes through the store's own import, one transaction for all.
    std::string json = "{\"format\": \"tessaloom-tags\", \"version\": 1, \"sounds\": [";
    static const char* const kTags[] = {"Pad", "Bass", "Lead", "Warm", "Bright", "Dark", "Live"};
    for (int s = 0; s < sounds; ++s) {
        const protocol::PatchBody body = Body(static_cast<std::uint32_t>(s));
        static constexpr char kHex[] = "0123456789abcdef";
        json += s == 0 ? "{\"sound\": \"" : ", {\"sound\": \"";
        for (std::size_t i = protocol::kPatchNameSize; i < body.size(); ++i) {
            json += kHex[body[i] >> 4];
            json += kHex[body[i] & 0xF];
        }
        json += "\", \"favourite\": ";
        json += s % 10 == 0 ? "true, \"note\": \"a note\"" : "false";
        json += ", \"tags\": [\"" + std::string(kTags[s % 7]) + "\", \"" + kTags[(s + 2) % 7] +
                "\", \"" + kTags[(s + 4) % 7] + "\"]}";
    }
    json += "]}";
    const Clock::time_point fillStart = Clock::now();
    library::ImportSummary summary;
    if (!store->ImportJson(json, summary, error)) {
        std::cerr << error << '\n';
        return 1;
    }
    const double fillMs = Ms(Clock::now() - fillStart);

    // A bank: every other patch a tagged sound, the others sounds the store has never seen.
    std::vector<protocol::PatchBody> bank;
    for (int p = 0; p < 64; ++p)
        bank.push_back(p % 2 == 0 ? Body(static_cast<std::uint32_t>((p * 313) % sounds))
                                  : Body(static_cast<std::uint32_t>(sounds + p)));

    std::vector<double> read;
    std::vector<double> openRead;
    std::vector<library::SoundTags> tags;
    std::size_t tagged = 0;
    for (int r = 0; r < rounds; ++r) {
        const Clock::time_point start = Clock::now();
        if (!store->Read(bank, tags, error)) {
            std::cerr << error << '\n';
            return 1;
        }
        read.push_back(Ms(Clock::now() - start));

        const Clock::time_point openStart = Clock::now();
        std::optional<library::TagStore> fresh =
            library::TagStore::Open(path, library::TagStore::Access::Read, error);
        if (!fresh || !fresh->Read(bank, tags, error)) {
            std::cerr << error << '\n';
            return 1;
        }
        openRead.push_back(Ms(Clock::now() - openStart));
        tagged = static_cast<std::size_t>(std::count_if(
            tags.begin(), tags.end(), [](const library::SoundTags& t) { return !t.Empty(); }));
    }
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    std::printf("SQLite %s, %d tagged sounds (database %.1f MB, filled in %.0f ms), "
                "64 patches of which %zu tagged, %d rounds\n",
                sqlite3_libversion(), sounds, static_cast<double>(bytes) / 1e6, fillMs, tagged,
                rounds);
    std::printf("%-10s %10s %10s\n", "", "median ms", "p95 ms");
    std::printf("%-10s %10.3f %10.3f\n", "read", Percentile(read, 0.5), Percentile(read, 0.95));
    std::printf("%-10s %10.3f %10.3f\n", "open+read", Percentile(openRead, 0.5),
                Percentile(openRead, 0.95));
    store.reset();
    if (ownDir)
        std::filesystem::remove_all(dir);
    return 0;
}
