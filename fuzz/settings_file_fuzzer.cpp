// The settings file as a user may have edited it: any bytes in "tessaloom.ini".
//
// Reads every key the program reads, then writes one and checks the promise of the settings
// file: the written value reads back, and every other key reads as it did before.

#include "base/profile_file.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

using tessaloom::ProfileFile;

// A broken promise: reported with its line, and a crash for libFuzzer to keep the input.
void Check(bool condition, int line = __builtin_LINE()) {
    if (condition)
        return;
    std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
    std::abort();
}

// The program's own sections and keys, with a few spellings a hand-edited file may use.
const std::vector<std::pair<std::string, std::string>> kKeys = {
    {"device", "MidiIn"},    {"device", "MidiOut"},    {"device", "MidiChanel"},
    {"device", "MidiID"},    {"device", "MidiTiming"}, {"device", "PathDef"},
    {"config", "DerPath"},   {"config", "par_Range"},  {"config", "par_Velo"},
    {"config", "par_Tempo"}, {"config", "par_Motif"},  {"config", "par_TestSel"},
    {"DEVICE", "midiid"},    {"Config", "derpath"},    {"other", "x"},
};

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::filesystem::path g_path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/tessaloom-settings-fuzz-XXXXXX";
    if (!::mkdtemp(dir))
        std::abort();
    g_path = std::filesystem::path(dir) / "tessaloom.ini";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the key to write; the value is taken from the end of the input.
    const auto& [section, key] = kKeys[data[0] % kKeys.size()];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    ProfileFile profile(g_path);
    std::vector<std::string> before;
    for (const auto& [s, k] : kKeys) {
        before.push_back(profile.GetString(s, k, "\x01missing"));
        profile.GetInt(s, k, -7);
    }

    // A value as the program writes one: a number or a path, without line breaks and without
    // blanks at its ends (reading trims them).
    std::string value;
    for (std::size_t i = size; i > 1 && value.size() < 40; --i) {
        const char c = static_cast<char>(data[i - 1]);
        if (c >= 0x21 && c <= 0x7E)
            value.push_back(c);
    }
    if (!profile.WriteString(section, key, value))
        return 0;

    Check(profile.GetString(section, key, "\x01missing") == value);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const auto& [s, k] = kKeys[i];
        if (!SameName(s, section) || !SameName(k, key))
            Check(profile.GetString(s, k, "\x01missing") == before[i]);
    }
    return 0;
}
