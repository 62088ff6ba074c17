#include "audition/preview_settings.h"

#include "base/settings_keys.h"

namespace tessaloom {

std::atomic<int> g_previewRange{0};
std::atomic<int> g_previewVelocity{0};
std::atomic<int> g_previewTempo{0};
std::atomic<int> g_previewType{0};
std::atomic<int> g_autoPreview{0};

CustomMotifTable g_customEvents{};
CustomMotifTable g_customTimes{};

void LoadPreviewSettings() {
    g_previewRange = settings::Read(settings::kPreviewRange);
    g_previewVelocity = settings::Read(settings::kPreviewVelocity);
    g_previewTempo = settings::Read(settings::kPreviewTempo);
    g_previewType = settings::Read(settings::kPreviewType);
    g_autoPreview = settings::Read(settings::kAutoPreview);
}

void EmptyCustomMotif(int motif) {
    g_customTimes[motif][0].store(-1);
}

} // namespace tessaloom
