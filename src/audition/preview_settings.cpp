#include "audition/preview_settings.h"

namespace tessaloom {

std::atomic<int> g_previewRange{0};
std::atomic<int> g_previewVelocity{0};
std::atomic<int> g_previewTempo{0};
std::atomic<int> g_previewType{0};
std::atomic<int> g_autoPreview{0};

CustomMotifTable g_customEvents{};
CustomMotifTable g_customTimes{};

void EmptyCustomMotif(int motif) {
    g_customTimes[motif][0].store(-1);
}

} // namespace tessaloom
