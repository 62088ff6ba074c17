// The settings file as a user may have edited it: any bytes in "tessaloom.ini".
//
// Reads every key the program reads, then writes one and checks the promise of the settings
// file: the written value reads back, and every other key reads as it did before. The file's
// rules run on its text in memory, exactly as ProfileFile applies them to what it read; the disk
// around them (the capped reader, the atomic writer) has tests of its own.

#include "base/profile_file.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace profile = tessaloom::profile;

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the key to write; the value is taken from the end of the input.
    const auto& [section, key] = kKeys[data[0] % kKeys.size()];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);

    std::vector<std::optional<std::string>> before;
    for (const auto& [s, k] : kKeys) {
        before.push_back(profile::Lookup(text, s, k));
        if (before.back())
            tessaloom::LeadingInteger(*before.back());
    }

    // Any bytes as a value (a file name may hold line ends, tabs, escape sequences, bytes that are
    // not UTF-8): written escaped as the program writes it, it reads back as it was.
    std::string value;
    for (std::size_t i = size; i > 1 && value.size() < 40; --i)
        value.push_back(static_cast<char>(data[i - 1]));
    const std::string written = profile::WithValue(text, section, key, profile::EscapeValue(value));
    const std::optional<std::string> stored = profile::Lookup(written, section, key);
    Check(stored && profile::UnescapeValue(*stored) == value);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
        const auto& [s, k] = kKeys[i];
        if (!SameName(s, section) || !SameName(k, key))
            Check(profile::Lookup(written, s, k) == before[i]);
    }
    return 0;
}
