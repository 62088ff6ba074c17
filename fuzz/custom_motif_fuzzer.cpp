// custom.dat as it may come back from a damaged disk or an older program: any bytes, any length.
//
// Besides what the sanitizers catch, it checks what the preview player relies on: every motif,
// up to the entry that ends it, holds only channel messages with 7-bit data bytes at times that
// never go backwards; and the storage written back to a file loads as the same motifs.

#include "audition/custom_motif_file.h"
#include "audition/preview_settings.h"

#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

using namespace tessaloom;

// A broken promise: reported with its line, and a crash for libFuzzer to keep the input.
void Check(bool condition, int line = __builtin_LINE()) {
    if (condition)
        return;
    std::fprintf(stderr, "%s:%d: check failed\n", __FILE__, line);
    std::abort();
}

void CheckPlayable() {
    for (int motif = 0; motif < kCustomMotifCount; ++motif) {
        const auto& times = g_customTimes[static_cast<std::size_t>(motif)];
        const auto& events = g_customEvents[static_cast<std::size_t>(motif)];
        std::int32_t previous = 0;
        for (int k = 0; k < kCustomMotifLength; ++k) {
            const std::int32_t time = times[static_cast<std::size_t>(k)].load();
            if (time < 0)
                break;
            Check(time >= previous);
            Check(audition::PlayableMotifEvent(events[static_cast<std::size_t>(k)].load()));
            previous = time;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (int motif = 0; motif < kCustomMotifCount; ++motif)
        EmptyCustomMotif(motif);
    audition::LoadCustomMotifBytes(std::span(data, size));
    CheckPlayable();

    const std::vector<std::uint8_t> saved = audition::CustomMotifBytes();
    Check(saved.size() == audition::kCustomMotifFileSize);
    audition::LoadCustomMotifBytes(saved);
    CheckPlayable();
    Check(audition::CustomMotifBytes() == saved);
    return 0;
}
